// Parameterised end-to-end cases carry a name of their own: it names the
// test, so a case is reported and run by that name.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace e2e {

struct case_name {
    template <typename named_case>
    std::string operator()(const testing::TestParamInfo<named_case>& info) const {
        return info.param.name;
    }
};

}  // namespace e2e

#include "startup.h"

namespace platform {

word_list build_word_list(int argument_count, char** arguments) {
    return {argument_count, arguments};
}

}  // namespace platform

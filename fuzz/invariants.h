// Checks that every fuzz target makes after each input: what must hold for
// any input whatever, not the bytes that one input should give.
#pragma once

#include <cstddef>

#include "client.h"

namespace fuzz {

// Reports the broken rule on standard error and aborts, so that the fuzzer
// keeps the input.
void require(bool holds, const char* rule);

// The text has its zero byte within its capacity.
void require_terminated(const char* text, int capacity, const char* field);

// Every text field of both records is terminated within its capacity.
void require_records_terminated(const voq::settings_t& settings,
                                const voq::request_fields_t& fields);

// request_text is the request for these records: at most 25491 bytes, the
// fixed head with the encoded language and the host, a Content-Length equal
// to the body's length, and a form body of the form's characters whose
// fields, in their fixed order, carry exactly the encoded texts, cut only at
// a clean point once the body is full.
void require_request_for(const voq::request_fields_t& fields,
                         const voq::settings_t& settings);

}  // namespace fuzz

// The three standard descriptors, made safe before anything else runs.
#pragma once

namespace platform {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed, so
// that no file or socket opened later (by the client or by the system's
// resolver) takes one of those numbers and receives what is meant for a
// standard stream. A closed standard input then reads as empty input; a
// closed standard output or error writes nowhere.
void open_closed_standard_descriptors();

}  // namespace platform

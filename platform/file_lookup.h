// Finding a file of the current directory by a name that other spellings
// match too, as DOS finds a file in any case of A-Z.
#pragma once

#include "text_input.h"

namespace platform {

// True when a directory entry's name counts as the name looked for.
using same_name_test = bool (*)(const char* entry_name, const char* name);

// Opens, as a text stream, the file of the current directory that a bare
// name (no directory part) names: the name exactly as given first, then the
// entry names that same_name counts as equal to it, in byte order. A
// candidate that is not a readable regular file is passed over. False when
// none opens.
bool text_open_matching(text_stream& stream, const char* name, same_name_test same_name);

}  // namespace platform

// Fixed-capacity text: bounded copy and append, trim, A-Z folding and
// comparison, over byte classes of our own (no locale).
#include <cstring>

#include "client.h"

namespace voq {

namespace {

// Entries 0 to 32 are listed; the other 223 start as false, so no byte from 0x80 up counts as
// white space.
constexpr bool white_space_table[256] = {
    // 0x09 tab, 0x0A line feed, 0x0B vertical tab, 0x0C form feed,
    // 0x0D carriage return; 0x20 space is set below.
    false, false, false, false, false, false, false, false,
    false, true,  true,  true,  true,  true,  false, false,
    false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false,
    true,
};

}  // namespace

// The unsigned parameter keeps the index within 0 to 255; a plain char may be negative, hence the
// casts in the callers.
bool is_white_space(unsigned char byte) { return white_space_table[byte]; }

unsigned char fold_lower_byte(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte + 0x20) : byte;
}

void bounded_copy(char* destination, const char* source, int capacity) {
    // With no capacity there is not even room for the zero.
    if (capacity <= 0) {
        return;
    }
    int i = 0;
    for (; i < capacity - 1 && source[i] != '\0'; ++i) {
        destination[i] = source[i];
    }
    destination[i] = '\0';
}

void append_bounded(char* destination, const char* source, int capacity) {
    const long length = static_cast<long>(std::strlen(destination));
    // One byte is set aside for the zero: capacity 8 and length 5 leave room for 2. A full
    // destination gives 0 and stays untouched.
    const long room = static_cast<long>(capacity) - length - 1;
    if (room <= 0) {
        return;
    }
    char* out = destination + length;
    long appended = 0;
    while (appended < room && source[appended] != '\0') {
        out[appended] = source[appended];
        ++appended;
    }
    out[appended] = '\0';
}

void trim(char* text) {
    std::size_t length = std::strlen(text);
    if (length == 0) {
        return;
    }
    std::size_t end = length;
    while (end > 0 && is_white_space(static_cast<unsigned char>(text[end - 1]))) {
        text[--end] = '\0';
    }
    if (text[0] == '\0') {
        return;
    }
    std::size_t start = 0;
    // This needs no bound: the text is not empty and its last byte is not white space, so the scan
    // stops there at the latest.
    while (is_white_space(static_cast<unsigned char>(text[start]))) {
        ++start;
    }
    if (start > 0) {
        // The ranges may overlap, hence memmove. The extra byte is the terminator: for "  ab",
        // start is 2 and end is 4, so 3 bytes move.
        std::memmove(text, text + start, end - start + 1);
    }
}

void fold_lower(char* text) {
    for (; *text != '\0'; ++text) {
        *text = static_cast<char>(fold_lower_byte(static_cast<unsigned char>(*text)));
    }
}

bool equal_ignore_case(const char* first, const char* second) {
    for (std::size_t i = 0;; ++i) {
        const unsigned char a = fold_lower_byte(static_cast<unsigned char>(first[i]));
        const unsigned char b = fold_lower_byte(static_cast<unsigned char>(second[i]));
        if (a != b) {
            return false;
        }
        // Both bytes are equal here, so a zero ends both texts at once. When only one text ends,
        // the test above has already returned, and neither is read past its terminator.
        if (a == '\0') {
            return true;
        }
    }
}

}  // namespace voq

// application/x-www-form-urlencoded: RFC 3986 unreserved bytes stand for
// themselves, a space is "+", every other byte a "%XX" triplet.
#include "client.h"

namespace voq {

namespace {

constexpr bool stands_for_itself(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == '-' || byte == '.' || byte == '_' ||
           byte == '~';
}

constexpr const char hex_digits[] = "0123456789ABCDEF";

}  // namespace

void form_urlencode(const char* source, char* destination, std::int32_t capacity) {
    std::int32_t length = 0;
    for (std::int32_t i = 0; source[i] != '\0'; ++i) {
        const auto byte = static_cast<unsigned char>(source[i]);
        if (stands_for_itself(byte)) {
            destination[length++] = static_cast<char>(byte);
        } else if (byte == ' ') {
            destination[length++] = '+';
        } else {
            destination[length++] = '%';
            destination[length++] = hex_digits[byte >> 4];
            destination[length++] = hex_digits[byte & 0x0F];
        }
        // The test comes after a byte is written, so the first byte is
        // always encoded and a cut never splits a triplet.
        if (source[i + 1] != '\0' && length >= capacity - 4) {
            break;
        }
    }
    destination[length] = '\0';
}

}  // namespace voq

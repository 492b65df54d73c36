/*
 * Formats in one pass over the format string, handing each plain stretch and each inserted value
 * to the stream as it is met, so no result buffer limits the length.
 */
#include "runtime/format.h"

#include <cstring>

namespace runtime {
namespace {

std::int32_t length_of(const char* text) { return static_cast<std::int32_t>(std::strlen(text)); }

// Digits of a signed integer, the most negative one included.
std::int32_t decimal_digits(int value, char* digits) {
    // Digits come out lowest first and are then turned round: -120 gives "021" here and "-120" in
    // the answer, length 4.
    char reversed[16];
    std::int32_t count = 0;
    // Widened before the negation, because the most negative int has no positive counterpart in
    // int.
    long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::int32_t length = 0;
    if (value < 0) digits[length++] = '-';
    while (count > 0) digits[length++] = reversed[--count];
    return length;
}

}  // namespace

std::int32_t format_onto(Stream* stream, const char* format, std::va_list arguments) {
    std::int32_t total = 0;
    const char* plain = format;
    auto put = [&](const char* bytes, std::int32_t count) {
        write_bytes(stream, bytes, count);
        total += count;
    };
    for (const char* at = format; *at != '\0'; ++at) {
        // A "%" at the very end is followed by the zero byte, matches none of the three and stays
        // plain text.
        if (at[0] != '%' || (at[1] != 's' && at[1] != 'd' && at[1] != '%')) continue;
        put(plain, static_cast<std::int32_t>(at - plain));
        ++at;
        if (*at == 's') {
            const char* text = va_arg(arguments, const char*);
            put(text, length_of(text));
        } else if (*at == 'd') {
            char digits[16];
            put(digits, decimal_digits(va_arg(arguments, int), digits));
        } else {
            put("%", 1);
        }
        plain = at + 1;
    }
    put(plain, length_of(plain));
    // The total also counts bytes a failed stream dropped, so the error indicator decides.
    return has_error(stream) ? -1 : total;
}

}  // namespace runtime

/*
 * Turns a serial number into the exact bytes that go into an image. ParseSerialFormat reads the
 * operator's text once into a SerialFormat, and the other two functions work from that value
 * alone. FormatSerial yields exactly as many bytes as SerialWidth says, so room can be checked
 * before a number is known.
 */
#include "serial_format.h"

#include <cstdlib>

namespace {

constexpr int kMostDigits = 20;  // of a 64-bit number

// Shifts out the lowest byte first, so the result does not depend on the host's byte order:
// 0x01020304 in 4 bytes gives 04 03 02 01.
std::vector<uint8_t> LittleEndian(uint64_t value, size_t width)
{
    std::vector<uint8_t> bytes(width);
    for (size_t i = 0; i < width; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
    return bytes;
}

}  // namespace

// Leaves *format untouched on false. For "SN%08u" the width text is "08", so the prefix is "SN",
// the digits 8 and the suffix empty.
bool ParseSerialFormat(const std::string &text, SerialFormat *format)
{
    if (text == "u32le" || text == "u64le") {
        *format = SerialFormat{};
        format->kind = text == "u32le" ? SerialFormat::Kind::U32Le : SerialFormat::Kind::U64Le;
        return true;
    }
    size_t percent = text.find('%');
    if (percent == std::string::npos || text.find('%', percent + 1) != std::string::npos)
        return false;
    // The first 'u' after the percent sign ends the field, so a suffix may contain further ones.
    size_t u = text.find('u', percent);
    std::string width = u == std::string::npos ? "" : text.substr(percent + 1, u - percent - 1);
    // One zero and one or two more digits: this also keeps atoi's input far too short to overflow.
    if (width.size() < 2 || width.size() > 3 || width[0] != '0' ||
        width.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int digits = std::atoi(width.c_str() + 1);
    if (digits < 1 || digits > kMostDigits)
        return false;
    *format = SerialFormat{SerialFormat::Kind::Ascii, text.substr(0, percent), text.substr(u + 1), digits};
    return true;
}

size_t SerialWidth(const SerialFormat &format)
{
    switch (format.kind) {
    case SerialFormat::Kind::U32Le:
        return 4;
    case SerialFormat::Kind::U64Le:
        return 8;
    case SerialFormat::Kind::Ascii:
        break;
    }
    return format.prefix.size() + size_t(format.digits) + format.suffix.size();
}

// Writes *bytes only on success. With "SN%08u", 42 is padded with six zeros to "SN00000042", while
// 123456789 has nine digits and is refused.
bool FormatSerial(const SerialFormat &format, uint64_t serial, std::vector<uint8_t> *bytes, std::string *error)
{
    if (format.kind == SerialFormat::Kind::U64Le) {
        *bytes = LittleEndian(serial, 8);
        return true;
    }
    if (format.kind == SerialFormat::Kind::U32Le) {
        if (serial > 0xFFFFFFFFull) {
            *error = "serial number " + std::to_string(serial) + " does not fit u32le";
            return false;
        }
        *bytes = LittleEndian(serial, 4);
        return true;
    }
    std::string number = std::to_string(serial);
    if (number.size() > size_t(format.digits)) {
        *error = "serial number " + number + " does not fit " + std::to_string(format.digits) + " digits";
        return false;
    }
    std::string text = format.prefix + std::string(size_t(format.digits) - number.size(), '0') + number + format.suffix;
    bytes->assign(text.begin(), text.end());
    return true;
}

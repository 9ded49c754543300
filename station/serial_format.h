// A board's serial number as the bytes written into its image: u32le,
// u64le, or a fixed-width ASCII form such as "SN%08u".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SerialFormat {
    enum class Kind {
        U32Le,
        U64Le,
        Ascii
    } kind = Kind::U32Le;
    std::string prefix, suffix;  // Ascii: the text around the number
    int digits = 0;              // Ascii: the number's fixed width
};

// False for anything but "u32le", "u64le" or text with one "%0Nu" (N from
// 1 to 20) and no other '%'.
bool ParseSerialFormat(const std::string &text, SerialFormat *format);

// The bytes the format always takes.
size_t SerialWidth(const SerialFormat &format);

// False, with the reason, for a number that does not fit the format's
// width; nothing is ever cut or written past it.
bool FormatSerial(const SerialFormat &format, uint64_t serial, std::vector<uint8_t> *bytes, std::string *error);

// Firmware files as builds make them, turned into the raw RAM image the
// library burns: the image's bytes from its lowest load address on, word 0
// the initial MSP, word 1 the entry, placed by the library at the 4 KiB page
// of that entry. Takes an ELF file (32-bit little-endian, its PT_LOAD
// segments at their physical addresses), an Intel HEX file (records 00 to
// 05), or a raw image as it is.
//
// A file is an ELF file when it starts with the ELF magic, a HEX file when
// it starts with ':', and a raw image otherwise, once it holds the two
// words. Neither start can be a raw image's: its first byte is the low byte
// of a word-aligned stack pointer, and 0x7F and ':' (0x3A) are not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FirmwareImage {
    bool ok;
    std::vector<uint8_t> raw;  // what the library burns
    uint32_t base;             // load address of raw[0]
    std::string format;        // "ELF", "Intel HEX" or "raw"
    std::string error;         // why the file was refused; empty when ok
};

// Gaps between segments are filled with zeros up to this size; a wider one
// is refused, as a sign of a segment that does not belong to the RAM image.
constexpr uint32_t kFirmwareGapLimit = 1024 * 1024;

// Converts a whole file's bytes; an image larger than sizeLimit is refused.
FirmwareImage ConvertFirmwareFile(const std::vector<uint8_t> &bytes, uint64_t sizeLimit);

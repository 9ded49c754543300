// The image of a round: read once at its start, turned into the bytes to
// burn, hashed, and kept as images/<sha256>.bin beside the round folders,
// the copy every worker burns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "station_options.h"

// The smallest image with its stack pointer and entry address.
constexpr size_t kMinImageBytes = 8;

struct RoundImage {
    std::string copyPath;  // absolute, as the workers get it
    std::string sha256;    // of the copy
    uint64_t bytes = 0;
    std::vector<uint8_t> data;  // the copy's bytes
};

// The one place where the bytes of the file named become the image to
// burn: an ELF or Intel HEX file converted, a raw image as it is; none
// larger than maxBytes.
bool ImageToBurn(const std::vector<uint8_t> &fileBytes, uint64_t maxBytes, std::vector<uint8_t> *image,
                 std::string *error);

// False, with the reason, for an image that cannot be read, is refused, or
// is not the one --expect-sha256 names.
bool PrepareRoundImage(const StationOptions &options, RoundImage *image, std::string *error);

// A board's own copy: the round's image with its serial number's bytes at
// offset, kept as images/<sha256>.bin like the round's. False, with the
// reason, when the bytes do not fit inside the image or the copy cannot be
// written.
bool KeepBoardImage(const StationOptions &options, const std::vector<uint8_t> &roundImage, uint32_t offset,
                    const std::vector<uint8_t> &serialBytes, RoundImage *copy, std::string *error);

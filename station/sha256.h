// SHA-256 of a byte string, for naming the image a board was burnt with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Lower-case hex, 64 digits.
std::string Sha256Hex(const uint8_t *data, size_t size);

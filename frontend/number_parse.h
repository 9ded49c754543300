// Numbers from the command line: hex when the text holds "0x", else decimal.
#pragma once

#include <cstdint>

// Both scan from the last character backwards and wrap modulo 2^32.
int32_t ParseNumber(const char *text);
// Hex digits add, spaces are skipped, anything else ends the scan.
int32_t ParseHex(const char *text);
// Decimal digits add; space, "\n" and "\r" are skipped; anything else ends it.
int32_t ParseDec(const char *text);

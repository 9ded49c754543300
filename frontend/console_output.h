// What the front end prints. The library writes to the same stdout and
// flushes after every line, so each print here is flushed too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "VarnLink.h"

// Bytes of a chip UID.
constexpr int kUidSize = 16;

// Writes text whole, in one call under the stream's lock, and flushes, so
// that lines of other threads never land inside it.
void PrintText(const std::string &text);

// Each byte as "%02x ", a "\n" after every 16th; a count of 0 or less gives
// nothing. The caller prints the closing "\n\n". Written as it goes through a
// small fixed buffer, so a dump of any length needs no more memory than that.
// False when the stream refused a write.
bool WriteHexDump(std::FILE *stream, const uint8_t *bytes, int32_t count);
void PrintHexDump(const uint8_t *bytes, int32_t count);

// "GetUid success:\n", the 16 bytes as "%02x" with nothing between, "\n\n".
std::string UidBlockText(const uint8_t *uid);
// "GetMemData success:\n", the dump, "\n\n", all under the console's lock.
void PrintMemoryBlock(const uint8_t *bytes, int32_t count);

// Text callback given to RegisterCall: prints the text as it is.
int32_t VARN_CALL PrintCallback(const char *text);

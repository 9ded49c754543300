// The LinkFrame protocol of the target's serial debug bridge: debug mode,
// memory reads and writes, and the framed receive with resynchronisation.
#pragma once

#include <cstdint>

#include "VarnLink.h"

// Target address as it goes out on the wire.
uint32_t MapDebugAddress(uint32_t address);
// Time-out of a transfer of byteCount bytes.
uint32_t LinkTimeoutMs(uint32_t byteCount);

// Receives length bytes into buffer; with a pattern, resynchronises on it.
bool RecvFrame(PortHandle port, uint8_t *buffer, uint32_t length, const uint8_t *pattern, uint32_t timeoutMs);
bool EnterDebugMode(PortHandle port);
// Reads length bytes (rounded up to whole words) from target memory.
bool ReadMem(PortHandle port, void *destination, uint32_t address, uint32_t length);
// Writes length bytes (rounded up to whole words) to target memory.
bool WriteMem(PortHandle port, const void *source, uint32_t address, uint32_t length);
// Writes one 32-bit value, in the target's little-endian byte order.
bool WriteMemWord(PortHandle port, uint32_t address, uint32_t value);
// Reads one 32-bit value, in the target's little-endian byte order. When no
// data arrive, *value keeps what it held.
bool ReadMemWord(PortHandle port, uint32_t address, uint32_t *value);

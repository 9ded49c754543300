// Copies a RAM image from a host file into target memory.
#pragma once

#include <cstdint>

#include "VarnLink.h"

struct ImageEntry {
    uint32_t entry;  // image word 1
    uint32_t msp;    // image word 0
    uint32_t third;  // external interface: always 0, read by nothing
};

// entry is written only once the file has been read.
bool DownloadImage(const char *path, PortHandle port, ImageEntry *entry);

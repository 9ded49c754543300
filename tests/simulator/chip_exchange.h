// A small driver for the chip model in tests: frames in, answers out.
#pragma once

#include <cstdint>

#include "chip_model.h"
#include "wire_frames.h"

// Everything the chip sends by nowUs.
inline Bytes Drain(ChipModel *chip, uint64_t nowUs)
{
    Bytes out;
    uint8_t block[256];
    size_t got;
    while ((got = ChipTransmit(chip, nowUs, block, sizeof block)) > 0)
        out.insert(out.end(), block, block + got);
    return out;
}

// Sends message at *nowUs, collects the whole answer; the clock moves on a second.
inline Bytes Exchange(ChipModel *chip, const Bytes &message, uint64_t *nowUs)
{
    ChipReceive(chip, message.data(), message.size(), *nowUs);
    *nowUs += 1000000;
    return Drain(chip, *nowUs);
}

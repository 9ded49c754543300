// Host-side messages and a small driver for the chip model in tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "chip_model.h"

using Bytes = std::vector<uint8_t>;

inline Bytes EnterDebugMessage() {
    return {0x7E, 0x79, 0x08, 0x00, 0x10, 0x00, 'W', 'S', 'C', 'Z', '6', '0', 0x05, 0x21};
}

inline const Bytes kEnterDebugAck = {0x7E, 0x79, 0x02, 0x00, 0x10, 0x00, 0xD1, 0x06};
inline const Bytes kWriteAck = {0x7E, 0x79, 0x02, 0x00, 0x10, 0x00, 0xD3, 0x06};

inline void PutLe32(Bytes *out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out->push_back(uint8_t(value >> (8 * i)));
    }
}

inline Bytes ReadMessage(uint32_t address, uint16_t wordCount) {
    Bytes m = {0x7E, 0x79, 0x08, 0x00, 0x10, 0x00, 0x40, 0x72};
    PutLe32(&m, address);
    m.push_back(uint8_t(wordCount));
    m.push_back(uint8_t(wordCount >> 8));
    return m;
}

// The 14-byte head of a write of wordCount words.
inline Bytes WriteHead(uint32_t address, uint16_t wordCount) {
    uint32_t length = wordCount * 4u + 8;
    Bytes m = {0x7E, 0x79, uint8_t(length), uint8_t(length >> 8), 0x10, 0x00, 0x40, 0x77};
    PutLe32(&m, address);
    m.push_back(uint8_t(wordCount));
    m.push_back(uint8_t(wordCount >> 8));
    return m;
}

inline Bytes WriteMessage(uint32_t address, std::initializer_list<uint32_t> words) {
    Bytes m = WriteHead(address, uint16_t(words.size()));
    for (uint32_t w : words) {
        PutLe32(&m, w);
    }
    return m;
}

inline Bytes ReadReply(const Bytes &data) {
    uint32_t length = uint32_t(data.size()) + 2;
    Bytes m = {0x7E, 0x79, uint8_t(length), uint8_t(length >> 8), 0x10, 0x00, 0xD2};
    // Byte by byte: g++ 12 sees a bound that cannot occur in a range insert
    // after a list-initialised head and warns (array-bounds).
    for (uint8_t byte : data) {
        m.push_back(byte);
    }
    m.push_back(0x06);
    return m;
}

inline Bytes WordBytes(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words) {
        PutLe32(&out, w);
    }
    return out;
}

inline Bytes TextBytes(const char *text) {
    Bytes out;
    while (*text) {
        out.push_back(uint8_t(*text++));
    }
    return out;
}

// Everything the chip sends by nowUs.
inline Bytes Drain(ChipModel *chip, uint64_t nowUs) {
    Bytes out;
    uint8_t block[256];
    size_t got;
    while ((got = ChipTransmit(chip, nowUs, block, sizeof block)) > 0) {
        out.insert(out.end(), block, block + got);
    }
    return out;
}

// Sends message at *nowUs, collects the whole answer; the clock moves on a second.
inline Bytes Exchange(ChipModel *chip, const Bytes &message, uint64_t *nowUs) {
    ChipReceive(chip, message.data(), message.size(), *nowUs);
    *nowUs += 1000000;
    return Drain(chip, *nowUs);
}

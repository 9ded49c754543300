// The frames of the serial debug bridge as bytes, for tests on both ends of
// the line: what the host sends and what the chip answers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

using Bytes = std::vector<uint8_t>;

// size bytes of value, least significant first.
inline void AppendLe(Bytes *out, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Appended byte by byte: g++ 12 sees a bound that cannot occur in a range
// insert after a list-initialised head and warns (array-bounds).
inline void AppendBytes(Bytes *out, const Bytes &bytes)
{
    for (uint8_t byte : bytes)
        out->push_back(byte);
}

inline Bytes WordBytes(std::initializer_list<uint32_t> words)
{
    Bytes out;
    for (uint32_t word : words)
        AppendLe(&out, word, 4);
    return out;
}

inline Bytes TextBytes(const char *text)
{
    Bytes out;
    while (*text)
        out.push_back(static_cast<uint8_t>(*text++));
    return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &part : parts)
        AppendBytes(&out, part);
    return out;
}

inline const Bytes kEnterDebugFrame = {0x7E, 0x79, 0x08, 0x00, 0x10, 0x00, 'W', 'S', 'C', 'Z', '6', '0', 0x05, 0x21};
inline const Bytes kEnterDebugAck = {0x7E, 0x79, 0x02, 0x00, 0x10, 0x00, 0xD1, 0x06};
inline const Bytes kWriteAck = {0x7E, 0x79, 0x02, 0x00, 0x10, 0x00, 0xD3, 0x06};

inline Bytes ReadFrame(uint32_t wireAddress, uint16_t wordCount)
{
    Bytes frame = {0x7E, 0x79, 0x08, 0x00, 0x10, 0x00, 0x40, 0x72};
    AppendLe(&frame, wireAddress, 4);
    AppendLe(&frame, wordCount, 2);
    return frame;
}

// The 14 bytes in front of the data of a write of byteCount bytes.
inline Bytes WriteHeadOfBytes(uint32_t wireAddress, uint32_t byteCount)
{
    Bytes frame = {0x7E, 0x79};
    AppendLe(&frame, byteCount + 8, 2);
    AppendBytes(&frame, {0x10, 0x00, 0x40, 0x77});
    AppendLe(&frame, wireAddress, 4);
    AppendLe(&frame, byteCount / 4, 2);
    return frame;
}

inline Bytes WriteHead(uint32_t wireAddress, uint16_t wordCount)
{
    return WriteHeadOfBytes(wireAddress, wordCount * 4u);
}

inline Bytes WriteFrame(uint32_t wireAddress, const Bytes &data)
{
    Bytes frame = WriteHeadOfBytes(wireAddress, static_cast<uint32_t>(data.size()));
    AppendBytes(&frame, data);
    return frame;
}

inline Bytes ReadReply(const Bytes &data, uint8_t trailer = 0x06)
{
    Bytes frame = {0x7E, 0x79};
    AppendLe(&frame, static_cast<uint32_t>(data.size()) + 2, 2);
    AppendBytes(&frame, {0x10, 0x00, 0xD2});
    AppendBytes(&frame, data);
    frame.push_back(trailer);
    return frame;
}

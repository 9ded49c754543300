#include "link_protocol.h"

#include <cstring>

#include "log_sink.h"
#include "serial_line.h"

namespace {

constexpr uint32_t kPollStepMs = 10;
constexpr uint32_t kEnterDebugTimeoutMs = 500;
constexpr uint32_t kTrailerTimeoutMs = 100;
constexpr uint32_t kResetSettleMs = 1000;
constexpr uint32_t kResetRestartMs = 500;
constexpr uint32_t kTimeoutStepBytes = 51200;
constexpr uint32_t kTimeoutStepMs = 1000;

constexpr uint32_t kCommandSize = 14;
constexpr uint32_t kReplyHeaderSize = 7;
constexpr uint32_t kAckSize = 8;
constexpr uint32_t kReadPayloadSize = 8;
constexpr uint32_t kWritePayloadOverhead = 8;
constexpr uint32_t kReplyPayloadOverhead = 2;
// The 16-bit length field of a frame limits the data it can carry.
constexpr uint32_t WholeWordsUpTo(uint32_t bytes)
{
    return bytes / 4 * 4;
}
constexpr uint32_t kMaxReadFrameBytes = WholeWordsUpTo(0xFFFF - kReplyPayloadOverhead);   // 65532
constexpr uint32_t kMaxWriteFrameBytes = WholeWordsUpTo(0xFFFF - kWritePayloadOverhead);  // 65524
static_assert(kMaxReadFrameBytes == 65532 && kMaxWriteFrameBytes == 65524, "frame limits");

constexpr uint8_t kMagic0 = 0x7E;
constexpr uint8_t kMagic1 = 0x79;
constexpr uint8_t kChannel0 = 0x10;
constexpr uint8_t kChannel1 = 0x00;
constexpr uint8_t kMemoryCommand = 0x40;
constexpr uint8_t kReadOpcode = 0x72;
constexpr uint8_t kWriteOpcode = 0x77;
constexpr uint8_t kReadReplyTag = 0xD2;
constexpr uint8_t kTrailer = 0x06;

constexpr uint8_t kEnterDebugMessage[kCommandSize] = {kMagic0, kMagic1, 0x08, 0x00, kChannel0, kChannel1, 'W',
                                                      'S',     'C',     'Z',  '6',  '0',       0x05,      0x21};
constexpr uint8_t kEnterDebugAck[kAckSize] = {0x7E, 0x79, 0x02, 0x00, 0x10, 0x00, 0xD1, 0x06};
constexpr uint8_t kWriteAck[kAckSize] = {0x7E, 0x79, 0x02, 0x00, 0x10, 0x00, 0xD3, 0x06};

// AIRCR in its plain, translated and alias forms; bit 26 of the word is SYSRESETREQ.
constexpr uint32_t kResetAddresses[] = {0xE000ED0C, 0xF000ED0C, 0x3000ED0C};
constexpr uint8_t kResetRequestBitInTopByte = 0x04;

enum ReadMemError : uint32_t {
    kReadErrHeader = 1,
    kReadErrData = 4,
    kReadErrTrailerByte = 8,
    kReadErrTrailer = 16,
};

void PutLe16(uint8_t *out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t *out, uint32_t value)
{
    PutLe16(out, value);
    PutLe16(out + 2, value >> 16);
}

uint64_t RoundUpToWords(uint32_t length)
{
    return (static_cast<uint64_t>(length) + 3) & ~uint64_t{3};
}

// The 14-byte head shared by the read message and the write message.
void BuildMemoryCommand(uint8_t *out, uint32_t payloadLength, uint8_t opcode, uint32_t wireAddress, uint32_t byteCount)
{
    out[0] = kMagic0;
    out[1] = kMagic1;
    PutLe16(out + 2, payloadLength);
    out[4] = kChannel0;
    out[5] = kChannel1;
    out[6] = kMemoryCommand;
    out[7] = opcode;
    PutLe32(out + 8, wireAddress);
    PutLe16(out + 12, byteCount / 4);
}

// First start i at which buffer[i..got) begins the pattern; got when none does.
uint32_t MatchStart(const uint8_t *buffer, uint32_t got, const uint8_t *pattern)
{
    for (uint32_t i = 0; i < got; ++i)
        if (std::memcmp(buffer + i, pattern, got - i) == 0)
            return i;
    return got;
}

// One read frame; returns 0 or the error code.
uint32_t ReadFrame(PortHandle port, uint8_t *destination, uint32_t wireAddress, uint32_t byteCount)
{
    const uint32_t timeoutMs = LinkTimeoutMs(byteCount);
    uint8_t message[kCommandSize];
    BuildMemoryCommand(message, kReadPayloadSize, kReadOpcode, wireAddress, byteCount);
    uint8_t expectedHeader[kReplyHeaderSize] = {kMagic0, kMagic1, 0, 0, kChannel0, kChannel1, kReadReplyTag};
    PutLe16(expectedHeader + 2, byteCount + kReplyPayloadOverhead);

    SerialPurgeReceive(port);
    SerialWrite(port, message, kCommandSize);
    uint8_t header[kReplyHeaderSize];
    if (!RecvFrame(port, header, kReplyHeaderSize, expectedHeader, timeoutMs))
        return kReadErrHeader;
    if (!RecvFrame(port, destination, byteCount, nullptr, timeoutMs))
        return kReadErrData;
    uint8_t trailer = 0;
    if (!RecvFrame(port, &trailer, 1, nullptr, kTrailerTimeoutMs))
        return kReadErrTrailer;
    if (trailer != kTrailer)
        return kReadErrTrailerByte;
    return 0;
}

bool IsResetRequest(uint32_t address, const uint8_t *source, uint64_t byteCount)
{
    if (byteCount < 4)
        return false;  // no word goes out, so none can request a reset
    for (uint32_t resetAddress : kResetAddresses)
        if (address == resetAddress)
            return (source[3] & kResetRequestBitInTopByte) != 0;
    return false;
}

// One write frame. A reset request gets no acknowledgement: the bridge
// restarts, so the link waits and switches it into debug mode again.
bool WriteFrame(PortHandle port, const uint8_t *source, uint32_t wireAddress, uint32_t byteCount, bool resetRequest)
{
    uint8_t head[kCommandSize];
    BuildMemoryCommand(head, byteCount + kWritePayloadOverhead, kWriteOpcode, wireAddress, byteCount);
    SerialPurgeReceive(port);
    SerialWrite(port, head, kCommandSize);
    if (byteCount > 0)
        SerialWrite(port, source, byteCount);
    if (resetRequest) {
        SerialPause(port, kResetSettleMs);
        SerialPause(port, kResetRestartMs);
        EnterDebugMode(port);
        return true;
    }
    uint8_t ack[kAckSize];
    return RecvFrame(port, ack, kAckSize, kWriteAck, LinkTimeoutMs(byteCount));
}

uint32_t FrameBytes(uint64_t total, uint64_t offset, uint32_t limit)
{
    const uint64_t left = total - offset;
    return left < limit ? static_cast<uint32_t>(left) : limit;
}

}  // namespace

uint32_t MapDebugAddress(uint32_t address)
{
    if (address >= 0xE0000000 && address <= 0xEFFFFFFF)
        return address | 0xF0000000;
    if (address <= 0x0000FFFF)
        return address + 0xA0000000;
    if (address >= 0x10000000 && address <= 0x1FFFFFFF)
        return (address & 0x0FFFFFFF) | 0x60000000;
    return address;
}

uint32_t LinkTimeoutMs(uint32_t byteCount)
{
    return (byteCount / kTimeoutStepBytes + 1) * kTimeoutStepMs;
}

// Bytes are taken only once the whole missing part is waiting; anything
// beyond the expected length stays queued for the next receive. A port
// found gone ends the receive at once: nothing will come.
bool RecvFrame(PortHandle port, uint8_t *buffer, uint32_t length, const uint8_t *pattern, uint32_t timeoutMs)
{
    if (port == -1 || buffer == nullptr)
        return false;
    const uint32_t tries = timeoutMs / kPollStepMs;
    uint32_t got = 0;
    PollGrid grid = PollGridStart(kPollStepMs);
    for (uint32_t attempt = 0; attempt < tries && !SerialGone(port); ++attempt) {
        PollGridWait(&grid);
        const uint32_t waiting = SerialWaiting(port);
        if (SerialGone(port))
            return false;
        if (waiting == 0 || waiting < length - got)
            continue;
        got += SerialRead(port, buffer + got, length - got);
        if (got < length)
            continue;
        if (pattern == nullptr)
            return true;
        const uint32_t start = MatchStart(buffer, got, pattern);
        if (start == 0)
            return true;
        // Keep the tail that may begin the frame; the rest was line noise.
        std::memmove(buffer, buffer + start, got - start);
        got -= start;
    }
    return false;
}

bool EnterDebugMode(PortHandle port)
{
    if (port == -1)
        return false;
    SerialPurgeReceive(port);
    SerialWrite(port, kEnterDebugMessage, kCommandSize);
    uint8_t ack[kAckSize];
    return RecvFrame(port, ack, kAckSize, kEnterDebugAck, kEnterDebugTimeoutMs);
}

// The ReadMem and WriteMem error lines, leading and trailing spaces included,
// are an external interface: callers and log readers rely on these bytes.
// Longer transfers than one frame carries go out as consecutive frames of
// whole words; the wire address advances with the data, as it would within
// one frame. The first frame that fails ends the transfer.
bool ReadMem(PortHandle port, void *destination, uint32_t address, uint32_t length)
{
    if (port == -1)
        return false;
    uint8_t *bytes = static_cast<uint8_t *>(destination);
    const uint64_t total = RoundUpToWords(length);
    const uint32_t wireAddress = MapDebugAddress(address);
    uint64_t offset = 0;
    do {
        const uint32_t frameBytes = FrameBytes(total, offset, kMaxReadFrameBytes);
        const uint32_t frameAddress = wireAddress + static_cast<uint32_t>(offset);
        const uint32_t error = ReadFrame(port, bytes + offset, frameAddress, frameBytes);
        if (error != 0) {
            LogPrint(port, " (ReadMem 0x%x 0x%x err:%x)  \n", frameAddress, frameBytes, error);
            return false;
        }
        offset += frameBytes;
    } while (offset < total);
    return true;
}

bool WriteMemWord(PortHandle port, uint32_t address, uint32_t value)
{
    uint8_t bytes[4];
    PutLe32(bytes, value);
    return WriteMem(port, bytes, address, 4);
}

bool ReadMemWord(PortHandle port, uint32_t address, uint32_t *value)
{
    uint8_t bytes[4];
    PutLe32(bytes, *value);
    const bool ok = ReadMem(port, bytes, address, 4);
    *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return ok;
}

bool WriteMem(PortHandle port, const void *source, uint32_t address, uint32_t length)
{
    if (port == -1)
        return false;
    const uint8_t *bytes = static_cast<const uint8_t *>(source);
    const uint64_t total = RoundUpToWords(length);
    const bool resetRequest = IsResetRequest(address, bytes, total);
    const uint32_t wireAddress = MapDebugAddress(address);
    uint64_t offset = 0;
    do {
        const uint32_t frameBytes = FrameBytes(total, offset, kMaxWriteFrameBytes);
        const uint32_t frameAddress = wireAddress + static_cast<uint32_t>(offset);
        if (!WriteFrame(port, bytes + offset, frameAddress, frameBytes, resetRequest && offset == 0)) {
            LogPrint(port, " (WriteMem 0x%x 0x%x err) \n", frameAddress, frameBytes);
            return false;
        }
        offset += frameBytes;
    } while (offset < total);
    return true;
}

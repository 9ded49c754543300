// Per-port receive buffers in a table that grows with the open ports.
#include "receive_buffer.h"

#include <cstring>
#include <new>

#include "platform.h"

namespace {

// data[begin, end) is held, not yet read.
struct ReceiveBuffer {
    PortHandle port;
    uint8_t *data;
    uint32_t begin;
    uint32_t end;
    bool gone;  // the OS reported the device lost; it is not asked again
    bool goneTold;
};

// Plain pointers with no destructor to run at exit, whatever order the
// process tears itself down in. Each buffer stays where it is while the
// table grows, so a port's thread may use it unlocked.
ReceiveBuffer **gBuffers = nullptr;
size_t gBufferCount = 0;
size_t gBufferCapacity = 0;

// Callers hold the lock.
size_t IndexOf(PortHandle port)
{
    for (size_t i = 0; i < gBufferCount; i++)
        if (gBuffers[i]->port == port)
            return i;
    return gBufferCount;
}

// Callers hold the lock.
bool MakeRoomForOne()
{
    if (gBufferCount < gBufferCapacity)
        return true;
    size_t capacity = gBufferCapacity == 0 ? 16 : 2 * gBufferCapacity;
    ReceiveBuffer **grown = new (std::nothrow) ReceiveBuffer *[capacity];
    if (grown == nullptr)
        return false;
    for (size_t i = 0; i < gBufferCount; i++)
        grown[i] = gBuffers[i];
    delete[] gBuffers;
    gBuffers = grown;
    gBufferCapacity = capacity;
    return true;
}

// With no port open the library holds no memory, so that unloading it after
// the last close leaves nothing behind. Callers hold the lock.
void ReleaseTable()
{
    delete[] gBuffers;
    gBuffers = nullptr;
    gBufferCapacity = 0;
}

ReceiveBuffer *BufferOf(PortHandle port)
{
    if (port == -1)
        return nullptr;
    PlatformLock();
    size_t index = IndexOf(port);
    ReceiveBuffer *buffer = index < gBufferCount ? gBuffers[index] : nullptr;
    PlatformUnlock();
    return buffer;
}

void Compact(ReceiveBuffer *buffer)
{
    if (buffer->begin > 0)
        std::memmove(buffer->data, buffer->data + buffer->begin, buffer->end - buffer->begin);
    buffer->end -= buffer->begin;
    buffer->begin = 0;
}

void Fill(ReceiveBuffer *buffer, OsReadFunction osRead)
{
    Compact(buffer);
    while (!buffer->gone && buffer->end < kPortReceiveBufferSize) {
        int32_t got = osRead(buffer->port, buffer->data + buffer->end, kPortReceiveBufferSize - buffer->end);
        buffer->gone = got < 0;
        if (got <= 0)
            return;
        buffer->end += static_cast<uint32_t>(got);
    }
}

}  // namespace

bool ReceiveBufferClaim(PortHandle port)
{
    if (port == -1)
        return false;
    ReceiveBuffer *buffer = new (std::nothrow) ReceiveBuffer{port, nullptr, 0, 0, false, false};
    uint8_t *data = new (std::nothrow) uint8_t[kPortReceiveBufferSize];
    bool claimed = false;
    if (buffer != nullptr && data != nullptr) {
        buffer->data = data;
        PlatformLock();
        claimed = IndexOf(port) == gBufferCount && MakeRoomForOne();
        if (claimed)
            gBuffers[gBufferCount++] = buffer;
        PlatformUnlock();
    }
    if (!claimed) {
        delete[] data;
        delete buffer;
    }
    return claimed;
}

void ReceiveBufferRelease(PortHandle port)
{
    ReceiveBuffer *buffer = nullptr;
    PlatformLock();
    size_t index = IndexOf(port);
    if (index < gBufferCount) {
        buffer = gBuffers[index];
        gBuffers[index] = gBuffers[--gBufferCount];
    }
    if (gBufferCount == 0)
        ReleaseTable();
    PlatformUnlock();
    if (buffer != nullptr)
        delete[] buffer->data;
    delete buffer;
}

bool ReceiveBufferHeld(PortHandle port)
{
    return BufferOf(port) != nullptr;
}

uint32_t ReceiveBufferFill(PortHandle port, OsReadFunction osRead)
{
    ReceiveBuffer *buffer = BufferOf(port);
    if (buffer == nullptr)
        return 0;
    Fill(buffer, osRead);
    return buffer->end - buffer->begin;
}

uint32_t ReceiveBufferTake(PortHandle port, uint8_t *out, uint32_t count, OsReadFunction osRead)
{
    ReceiveBuffer *buffer = BufferOf(port);
    if (buffer == nullptr || out == nullptr)
        return 0;
    if (buffer->end - buffer->begin < count)
        Fill(buffer, osRead);
    uint32_t held = buffer->end - buffer->begin;
    uint32_t taken = count < held ? count : held;
    std::memcpy(out, buffer->data + buffer->begin, taken);
    buffer->begin += taken;
    return taken;
}

bool ReceiveBufferGone(PortHandle port)
{
    ReceiveBuffer *buffer = BufferOf(port);
    return buffer != nullptr && buffer->gone;
}

bool ReceiveBufferLossNews(PortHandle port)
{
    ReceiveBuffer *buffer = BufferOf(port);
    if (buffer == nullptr || !buffer->gone || buffer->goneTold)
        return false;
    buffer->goneTold = true;
    return true;
}

void ReceiveBufferDiscard(PortHandle port)
{
    ReceiveBuffer *buffer = BufferOf(port);
    if (buffer != nullptr)
        buffer->begin = buffer->end = 0;
}

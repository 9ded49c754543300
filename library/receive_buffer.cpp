// Per-port receive buffers in a table that grows with the open ports.
#include "receive_buffer.h"

#include <atomic>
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
    // Entry points running on the port, and a close that came while one ran:
    // the buffer and the OS handle then stay until the last of them returns,
    // so neither is freed under it nor handed to a port opened meanwhile.
    uint32_t calls;
    std::atomic<bool> closed;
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

// Takes the buffer at index out of the table; callers hold the lock and
// free it once they have let go of the lock.
ReceiveBuffer *Unlink(size_t index)
{
    ReceiveBuffer *buffer = gBuffers[index];
    gBuffers[index] = gBuffers[--gBufferCount];
    return buffer;
}

void Free(ReceiveBuffer *buffer)
{
    if (buffer != nullptr)
        delete[] buffer->data;
    delete buffer;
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
    while (!buffer->gone && !buffer->closed.load() && buffer->end < kPortReceiveBufferSize) {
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
    ReceiveBuffer *buffer = new (std::nothrow) ReceiveBuffer{port, nullptr, 0, 0, false, false, 0, {false}};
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

bool ReceiveBufferRelease(PortHandle port)
{
    ReceiveBuffer *freed = nullptr;
    bool closeNow = false;
    PlatformLock();
    size_t index = IndexOf(port);
    if (index < gBufferCount && !gBuffers[index]->closed.load()) {
        gBuffers[index]->closed.store(true);
        closeNow = gBuffers[index]->calls == 0;
        if (closeNow)
            freed = Unlink(index);
    }
    if (gBufferCount == 0)
        ReleaseTable();
    PlatformUnlock();
    Free(freed);
    return closeNow;
}

bool ReceiveBufferCallBegin(PortHandle port)
{
    PlatformLock();
    size_t index = IndexOf(port);
    bool open = index < gBufferCount && !gBuffers[index]->closed.load();
    if (open)
        gBuffers[index]->calls++;
    PlatformUnlock();
    return open;
}

bool ReceiveBufferCallEnd(PortHandle port)
{
    ReceiveBuffer *freed = nullptr;
    PlatformLock();
    size_t index = IndexOf(port);
    if (index < gBufferCount && gBuffers[index]->calls > 0) {
        ReceiveBuffer *buffer = gBuffers[index];
        buffer->calls--;
        if (buffer->calls == 0 && buffer->closed.load())
            freed = Unlink(index);
    }
    if (gBufferCount == 0)
        ReleaseTable();
    PlatformUnlock();
    Free(freed);
    return freed != nullptr;
}

bool ReceiveBufferHeld(PortHandle port)
{
    ReceiveBuffer *buffer = BufferOf(port);
    return buffer != nullptr && !buffer->closed.load();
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
    return buffer != nullptr && (buffer->gone || buffer->closed.load());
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

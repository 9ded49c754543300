// The link layer against a target answering with arbitrary bytes: the first
// input byte picks the operation and its length, the rest are the replies.
// Every destination is exactly as large as the operation may write.
#include <cstdio>
#include <memory>

#include "link_protocol.h"
#include "platform_sim.h"
#include "replay_peer.h"
#include "serial_line.h"

namespace {

constexpr char kDevice[] = "/sim/fuzz-link";

void RunOperation(PortHandle port, uint8_t pick)
{
    const uint32_t length = (pick >> 2) * 4 + (pick & 3);  // 0 to 255, odd lengths too
    const uint32_t bytes = (length + 3) / 4 * 4;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bytes == 0 ? 1 : bytes]());
    switch (pick % 4) {
    case 0:
        EnterDebugMode(port);
        break;
    case 1:
        ReadMem(port, buffer.get(), 0x20000000, length);
        break;
    case 2:
        WriteMem(port, buffer.get(), 0x20000000, length);
        break;
    default:
        // Read then write on one line: leftovers of one reply meet the next.
        ReadMem(port, buffer.get(), 0xE000EDF0, length);
        WriteMem(port, buffer.get(), 0xE000ED0C, length);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The link layer logs every failure; the console is not what is tested.
    return std::freopen("/dev/null", "w", stdout) != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    ReplayPeer peer;
    SimAddDevice(kDevice, ReplayPeerOf(&peer, data + 1, size - 1));
    const PortHandle port = SerialOpen(kDevice);
    if (port != -1) {
        RunOperation(port, data[0]);
        SerialClose(port);
    }
    SimRemoveDevice(kDevice);
    return 0;
}

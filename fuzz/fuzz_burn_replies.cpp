// The burn sequence and its result poll against a target answering with
// arbitrary bytes, on the virtual clock: every pause and time-out costs no
// real time.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "VarnLink.h"
#include "burn.h"
#include "platform_sim.h"
#include "replay_peer.h"

namespace {

constexpr char kDevice[] = "/sim/fuzz-burn";
constexpr int kPolls = 2;
char gImagePath[64] = "/tmp/varn-fuzz-image-XXXXXX";

// Two blocks and a remainder at 0x20050000.
bool WriteImage()
{
    const int fd = mkstemp(gImagePath);
    if (fd < 0)
        return false;
    uint8_t image[2 * 4096 + 16] = {0xF8, 0x36, 0x02, 0x20, 0xD5, 0x07, 0x05, 0x20};
    const bool written = write(fd, image, sizeof image) == static_cast<ssize_t>(sizeof image);
    close(fd);
    return written;
}

void RemoveImage()
{
    unlink(gImagePath);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr || !WriteImage())
        return 1;
    std::atexit(RemoveImage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ReplayPeer peer;
    SimAddDevice(kDevice, ReplayPeerOf(&peer, data, size));
    PortHandle port = -1;
    if (OpenUart(kDevice, &port) == 0) {
        RunBurnSequence(port, gImagePath);
        for (int i = 0; i < kPolls && !GetResult(port); i++) {
        }
        CloseUart(port);
    }
    SimRemoveDevice(kDevice);
    return 0;
}

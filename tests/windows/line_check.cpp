// The Win32 serial layer under Wine, against VarnSim on two COM ports whose
// terminals were left with flow control on: every byte value crosses the
// line both ways unchanged, a name that is already a device path (\\.\COM8)
// opens as it is, and the 1 ms timer resolution is held from the first open
// to the last close. With "lost PORT", against a VarnSim that hangs its line
// up after the second message: the receive in flight fails within a few
// polls and the next one at once. Built and run by scripts/windows-line-check.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VarnLink.h"
#include "load_time_setup.h"
#include "link_protocol.h"
#include "platform_win32.h"

namespace {

constexpr uint32_t kRamStart = 0x20000000;
constexpr size_t kBlockBytes = 4096;

int gFailed = 0;

void Check(bool ok, const char *what)
{
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", what);
    std::fflush(stdout);
    if (!ok)
        gFailed++;
}

bool TimerIs(int openPorts, int raises, int restores)
{
    const Win32TimerPeriodCounts counts = Win32TimerPeriod();
    return counts.openPorts == openPorts && counts.raises == raises && counts.restores == restores;
}

// Every byte value 16 times, each run in another order, XON (0x11), XOFF
// (0x13), NUL and CR included.
std::vector<uint8_t> EveryByteValue()
{
    std::vector<uint8_t> bytes(kBlockBytes);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return bytes;
}

// The line dies once the second message (the word write) is answered.
int CheckLostPort(const char *name)
{
    PortHandle port = -1;
    Check(OpenUart(name, &port) == 0, "the port that will be lost opens");
    Check(EnterDebugMode(port) && WriteMemWord(port, kRamStart, 1), "it answers until its line dies");
    uint32_t word = 0;
    DWORD start = GetTickCount();
    Check(!ReadMem(port, &word, kRamStart, 4), "a read on the dead line fails");
    const DWORD inFlightMs = GetTickCount() - start;
    std::printf("read in flight failed after %lu ms\n", static_cast<unsigned long>(inFlightMs));
    Check(inFlightMs < 500, "within a few polls, not its 1000 ms time-out");
    start = GetTickCount();
    Check(!ReadMem(port, &word, kRamStart, 4) && GetTickCount() - start < 5, "the next read fails at once");
    CloseUart(port);
    return gFailed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: line_check PORT1 PORT2 | line_check lost PORT\n");
        return 2;
    }
    // Links the library's load-time set-up into this program, which has
    // run it before main, and starts the log afresh.
    LibraryAttach();
    if (std::strcmp(argv[1], "lost") == 0)
        return CheckLostPort(argv[2]);
    Check(TimerIs(0, 0, 0), "no timer resolution raised before a port is open");

    PortHandle first = -1;
    PortHandle second = -1;
    Check(OpenUart(argv[1], &first) == 0, "first port opens");
    Check(TimerIs(1, 1, 0), "the first open raises the timer resolution");
    Check(OpenUart(argv[2], &second) == 0, "second port opens, named by its own \\\\.\\ device path");
    Check(TimerIs(2, 1, 0), "a second open raises it no further");

    const std::vector<uint8_t> sent = EveryByteValue();
    std::vector<uint8_t> back(sent.size(), 0);
    Check(EnterDebugMode(first), "the target enters debug mode");
    Check(WriteMem(first, sent.data(), kRamStart, kBlockBytes), "4096 bytes of every byte value written");
    Check(ReadMem(first, back.data(), kRamStart, kBlockBytes) && back == sent, "and read back unchanged");

    CloseUart(first);
    Check(TimerIs(1, 1, 0), "closing one of two ports keeps the resolution");
    CloseUart(second);
    Check(TimerIs(0, 1, 1), "the last close restores it");
    return gFailed == 0 ? 0 : 1;
}

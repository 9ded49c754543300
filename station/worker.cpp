#include "worker.h"

#include <atomic>
#include <cstring>
#include <string>

#include "VarnLink.h"
#include "station_platform.h"
#include "varnlink_entry_points.h"
#include "worker_protocol.h"

namespace {

constexpr int kWatchStepMs = 100;
constexpr int kExitSetupFailed = 3;
constexpr int kExitLineLost = 4;
constexpr int kExitParentGone = 5;

VarnLinkApi gLibrary;
// The open port, for the watch thread; -1 while there is none.
std::atomic<int32_t> gPort{-1};

void Report(ReportKind kind, int code, const std::string &text = "")
{
    PlatformWriteReport(FormatReport(WorkerReport{kind, code, text}));
}

bool BindLibrary()
{
    LibraryHandle library = RuntimeLoadLibrary(kVarnLinkFileName);
    if (library == nullptr) {
        Report(ReportKind::Setup, 1, std::string(kVarnLinkFileName) + " could not be loaded");
        return false;
    }
    // Only the five entry points a worker calls must be there.
    ResolveEntryPoints(library, &gLibrary);
    if (!gLibrary.OpenUart || !gLibrary.CloseUart || !gLibrary.BurnImg_Handle || !gLibrary.GetUid_Handle ||
        !gLibrary.BreakFunc) {
        Report(ReportKind::Setup, 2, std::string(kVarnLinkFileName) + " lacks an entry point");
        return false;
    }
    return true;
}

// Stop requests go to the library's stop flag, which a polling burn reads.
// A port that hung up will only give time-outs from here on: the worker
// says so and ends, and the system closes the port.
void WatchLoop(void *)
{
    for (;;) {
        int32_t port = gPort.load();
        switch (PlatformWatch(port, kWatchStepMs)) {
        case WatchEvent::Nothing:
            break;
        case WatchEvent::StopRequested:
            if (port != -1)
                gLibrary.BreakFunc(port);
            break;
        case WatchEvent::ParentGone:
            PlatformExitNow(kExitParentGone);
        case WatchEvent::LineLost:
            if (gPort.load() == port) {
                Report(ReportKind::Lost, 0);
                PlatformExitNow(kExitLineLost);
            }
            break;
        }
    }
}

std::string UidHex(const uint8_t (&uid)[16])
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : uid) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

int WorkOnPort(const std::string &port, bool burn, const char *image)
{
    PortHandle handle = -1;
    if (gLibrary.OpenUart(port.c_str(), &handle) != VARN_OK || handle == -1) {
        Report(ReportKind::Open, VARN_PORT_FAILED, PlatformDescribeOpenFailure(port));
        return 0;
    }
    gPort.store(handle);
    Report(ReportKind::Open, VARN_OK);
    uint8_t uid[16] = {};
    int32_t code = gLibrary.GetUid_Handle(handle, uid);
    Report(ReportKind::Uid, code, code == VARN_OK ? UidHex(uid) : "");
    if (code == VARN_OK && burn)
        Report(ReportKind::Burn, gLibrary.BurnImg_Handle(handle, image));
    gPort.store(-1);
    gLibrary.CloseUart(handle);
    Report(ReportKind::Done, 0);
    return 0;
}

}  // namespace

int RunWorker(int argc, char **argv)
{
    bool burn = argc == 6 && std::strcmp(argv[2], "burn") == 0;
    bool uid = argc == 5 && std::strcmp(argv[2], "uid") == 0;
    if (!burn && !uid) {
        Report(ReportKind::Setup, 1, "bad worker arguments");
        return kExitSetupFailed;
    }
    // The library makes its log folder in the current directory when it is
    // loaded: in the round's folder, not the operator's.
    if (!PlatformChangeDir(argv[3])) {
        Report(ReportKind::Setup, 1, "cannot enter the round's folder");
        return kExitSetupFailed;
    }
    if (!BindLibrary())
        return kExitSetupFailed;
    if (!RuntimeStartThread(WatchLoop, nullptr)) {
        Report(ReportKind::Setup, 1, "cannot start the watch thread");
        return kExitSetupFailed;
    }
    return WorkOnPort(argv[4], burn, burn ? argv[5] : nullptr);
}

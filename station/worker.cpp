#include "worker.h"

#include <atomic>
#include <string>
#include <vector>

#include "VarnLink.h"
#include "port_listing.h"
#include "station_files.h"
#include "varnlink_entry_points.h"
#include "worker_platform.h"
#include "worker_protocol.h"

namespace {

constexpr int kWatchStepMs = 100;
constexpr int kGoAheadStepMs = 1;

VarnLinkApi gLibrary;
// The open port, for the watch thread; -1 while there is none.
std::atomic<int32_t> gPort{-1};
// The parent's word on the burn, from the watch thread.
std::atomic<bool> gGoAhead{false};
std::atomic<bool> gStopped{false};
// The board's own image, when the go-ahead names one; written before
// gGoAhead is set, read after it is seen.
std::string gBoardImage;

void Report(ReportKind kind, int code, const std::string &text = "")
{
    StationWriteReport(FormatReport(WorkerReport{kind, code, text}));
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

// A stop goes to the library's stop flag, which a polling burn reads; a
// stop before the go-ahead means no burn at all.
void TakeParentLine(const std::string &line)
{
    ParentMessage message;
    if (!ParseParentMessage(line, &message))
        return;
    if (message.kind == ParentMessageKind::GoAhead) {
        if (!gGoAhead.load())
            gBoardImage = message.image;
        gGoAhead.store(true);
        return;
    }
    gStopped.store(true);
    int32_t port = gPort.load();
    if (port != -1)
        gLibrary.BreakFunc(port);
}

// The parent's messages, and the line's health. A port that hung up will
// only give time-outs from here on: the worker says so and ends, and the
// system closes the port.
void WatchLoop(void *)
{
    std::string input;
    for (;;) {
        int32_t port = gPort.load();
        switch (StationWatch(port, kWatchStepMs, &input)) {
        case WatchEvent::Nothing:
            break;
        case WatchEvent::Input:
            for (size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1))
                TakeParentLine(input.substr(0, end + 1));
            break;
        case WatchEvent::ParentGone:
            StationExitNow(kWorkerExitParentGone);
        case WatchEvent::LineLost:
            if (gPort.load() == port) {
                Report(ReportKind::Lost, 0);
                StationExitNow(kWorkerExitLineLost);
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

// Until the parent has seen the UID and says go ahead, or stop; a parent
// that goes away ends the worker from the watch thread.
bool WaitForGoAhead()
{
    while (!gGoAhead.load() && !gStopped.load())
        StationSleepMs(kGoAheadStepMs);
    return !gStopped.load();
}

int WorkOnPort(const WorkerArguments &arguments)
{
    PortHandle handle = -1;
    if (gLibrary.OpenUart(arguments.port.c_str(), &handle) != VARN_OK || handle == -1) {
        Report(ReportKind::Open, VARN_PORT_FAILED, StationDescribeOpenFailure(arguments.port));
        return kWorkerExitDone;
    }
    gPort.store(handle);
    Report(ReportKind::Open, VARN_OK);
    uint8_t uid[16] = {};
    int32_t code = gLibrary.GetUid_Handle(handle, uid);
    Report(ReportKind::Uid, code, code == VARN_OK ? UidHex(uid) : "");
    if (code == VARN_OK && arguments.burn && WaitForGoAhead()) {
        const std::string &image = gBoardImage.empty() ? arguments.image : gBoardImage;
        Report(ReportKind::Burn, gLibrary.BurnImg_Handle(handle, image.c_str()));
    }
    gPort.store(-1);
    gLibrary.CloseUart(handle);
    Report(ReportKind::Done, 0);
    return kWorkerExitDone;
}

}  // namespace

int RunWorker(int argc, char **argv)
{
    WorkerArguments arguments;
    if (!ParseWorkerArguments(std::vector<std::string>(argv + 1, argv + argc), &arguments)) {
        Report(ReportKind::Setup, 1, "bad worker arguments");
        return kWorkerExitSetupFailed;
    }
    // The library makes its log folder in the current directory when it is
    // loaded: in the round's folder, not the operator's.
    if (!StationChangeDir(arguments.runDir)) {
        Report(ReportKind::Setup, 1, "cannot enter the round's folder");
        return kWorkerExitSetupFailed;
    }
    if (!BindLibrary())
        return kWorkerExitSetupFailed;
    if (!RuntimeStartThread(WatchLoop, nullptr)) {
        Report(ReportKind::Setup, 1, "cannot start the watch thread");
        return kWorkerExitSetupFailed;
    }
    return WorkOnPort(arguments);
}

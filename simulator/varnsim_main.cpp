// VarnSim: serves one emulated target chip per pseudo-terminal (or serial
// device), paced in real time, until a signal or the end of its lifetime.
#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "chip_model.h"
#include "pty_line.h"
#include "serial_device.h"
#include "varn_version.h"
#include "varnsim_options.h"

namespace {

// Due bytes closer than this are waited for with an absolute sleep; further
// ones with poll(), which also wakes on host input.
constexpr uint64_t kSleepWindowUs = 2000;
// Also bounds how long a stop signal can go unnoticed when it lands between the loop's check and
// the poll() call.
constexpr int kIdlePollMs = 50;
// A dead line hangs up once the host has read the last answer (closing the
// terminal drops what it holds), or at the latest after the bound.
constexpr uint64_t kHangUpGraceUs = 20000;
constexpr uint64_t kHangUpBoundUs = 1000000;

// volatile sig_atomic_t is a type a signal handler may write while the interrupted code reads it.
volatile sig_atomic_t gStopRequested = 0;

void RequestStop(int)
{
    gStopRequested = 1;
}

// The handler just sets the flag; links, terminals and the record file are dealt with in main once
// Serve returns. With SIGPIPE ignored, a write to a closed pipe fails with an error instead of
// ending the process before that cleanup.
void InstallSignals()
{
    struct sigaction action = {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// Owns its chip: CloseTargets destroys it. A closed target keeps the chip, so WriteRecord can
// still take events after ServeOutput has hung up.
struct Target {
    PtyLine line;
    ChipModel *chip = nullptr;
    bool closed = false;       // the line went dead and its terminal is gone
    uint64_t drainedAtUs = 0;  // when a dead line had sent its last byte
};

struct Server {
    std::vector<Target> targets;
    FILE *record = nullptr;
    uint64_t baseUs = 0;  // model time 0
};

uint64_t ModelNowUs(const Server &server)
{
    // Chip calls and the loop's deadlines use this clock; WaitForWork adds baseUs back for its
    // absolute sleep.
    return MonotonicUs() - server.baseUs;
}

bool OpenTargets(const SimOptions &options, Server *server, std::string *error)
{
    // Sized in full first: if a later port fails to open, the slots not reached have a null chip,
    // which CloseTargets checks for.
    server->targets.resize(static_cast<size_t>(options.ports));
    for (int k = 0; k < options.ports; ++k) {
        Target &target = server->targets[static_cast<size_t>(k)];
        bool opened = options.devices.empty()
                          ? PtyOpen(&target.line, error)
                          : DeviceOpen(&target.line, options.devices[static_cast<size_t>(k)], error);
        if (!opened)
            return false;
        if (static_cast<size_t>(k) < options.links.size() &&
            !PtyLink(&target.line, options.links[static_cast<size_t>(k)], error))
            return false;
        ChipConfig config = options.chip;
        // Byte 15 wraps without a carry into byte 14: 0x77 on port 3 gives 0x7A, 0xFF on port 1
        // gives 0x00. With at most 32 ports the UIDs still differ.
        config.uid[15] = static_cast<uint8_t>(config.uid[15] + k);
        target.chip = ChipCreate(config);
    }
    return true;
}

void CloseTargets(Server *server)
{
    for (Target &target : server->targets) {
        if (!target.line.link.empty())
            unlink(target.line.link.c_str());
        PtyClose(&target.line);
        if (target.chip)
            ChipDestroy(target.chip);
    }
    server->targets.clear();
}

void WriteRecord(Server *server, int port, ChipModel *chip)
{
    if (!server->record)
        return;
    std::vector<WireEvent> events = ChipTakeRecord(chip);
    for (const WireEvent &event : events)
        std::fprintf(server->record, "%d %" PRIu64 " %s\n", port, event.timeUs, ChipFormatEvent(event).c_str());
    // Flushed per batch, so the file can be read while VarnSim runs and keeps these lines if the
    // process is killed.
    if (!events.empty())
        std::fflush(server->record);
}

void ServeInput(Server *server, Target *target)
{
    uint8_t buffer[4096];
    size_t got;
    // Reads until nothing is left; a chunk gets the time at which it was read, not the time the
    // pass began.
    while ((got = PtyReadHost(&target->line, buffer, sizeof buffer)) > 0)
        ChipReceive(target->chip, buffer, got, ModelNowUs(*server));
}

void HangUpWhenRead(Target *target, uint64_t nowUs)
{
    // 0 means not yet drained. Drained at 500000 us, the line closes from 520000 us on if the host
    // has read everything, and from 1500000 us on regardless.
    if (target->drainedAtUs == 0)
        target->drainedAtUs = nowUs;
    uint64_t since = nowUs - target->drainedAtUs;
    if ((since >= kHangUpGraceUs && PtyUnread(&target->line) == 0) || since >= kHangUpBoundUs) {
        PtyClose(&target->line);
        target->closed = true;
    }
}

// Everything due goes out in one write, so late wake-ups do not slow the line.
void ServeOutput(Server *server, Target *target)
{
    std::vector<uint8_t> due;
    uint8_t buffer[4096];
    size_t got;
    // Taken once, so the loop below asks for bytes due by one fixed instant and does not chase the
    // clock.
    uint64_t now = ModelNowUs(*server);
    while ((got = ChipTransmit(target->chip, now, buffer, sizeof buffer)) > 0)
        due.insert(due.end(), buffer, buffer + got);
    // Also called with no new bytes, to push out what an earlier send left in unsent.
    if (!due.empty() || !target->line.unsent.empty())
        PtySend(&target->line, due.data(), due.size());
    // Both places must be empty: the model's queue and the bytes the terminal has not yet taken.
    bool drained = ChipNextDueUs(target->chip) == UINT64_MAX && target->line.unsent.empty();
    if (ChipLineDead(target->chip) && drained)
        HangUpWhenRead(target, now);
}

uint64_t NextDueUs(const Server &server)
{
    // Stays at UINT64_MAX when no open target has a byte due; WaitForWork then polls for the full
    // idle time.
    uint64_t next = UINT64_MAX;
    for (const Target &target : server.targets)
        if (!target.closed)
            next = std::min(next, ChipNextDueUs(target.chip));
    return next;
}

void WaitForWork(const Server &server, uint64_t stopAtUs)
{
    uint64_t now = ModelNowUs(server);
    uint64_t next = std::min(NextDueUs(server), stopAtUs);
    if (next <= now + kSleepWindowUs) {
        SleepUntilUs(server.baseUs + next);
        return;
    }
    std::vector<pollfd> fds;
    for (const Target &target : server.targets) {
        if (!target.closed) {
            // POLLOUT is asked for just while bytes are waiting: a writable terminal would
            // otherwise end the poll at once and the loop would spin.
            short events = POLLIN | (target.line.unsent.empty() ? 0 : POLLOUT);
            fds.push_back({target.line.master, events, 0});
        }
    }
    // Aims 1 ms short of the due time, and the next pass sleeps out the rest. Due in 12500 us:
    // (12500 - 1000) / 1000 = 11 ms. The branch above took gaps up to 2000 us, so the subtraction
    // cannot wrap and the timeout is at least 1 ms.
    uint64_t timeoutMs = std::min<uint64_t>((next - now - kSleepWindowUs / 2) / 1000, kIdlePollMs);
    poll(fds.data(), fds.size(), static_cast<int>(timeoutMs));
}

void Serve(Server *server, double lifetimeSeconds)
{
    // A lifetime of 0 means no end; 2.5 s becomes 2500000 us.
    uint64_t stopAtUs = lifetimeSeconds > 0 ? static_cast<uint64_t>(lifetimeSeconds * 1e6) : UINT64_MAX;
    while (!gStopRequested && ModelNowUs(*server) < stopAtUs) {
        for (size_t k = 0; k < server->targets.size(); ++k) {
            Target &target = server->targets[k];
            if (target.closed)
                continue;
            // Input goes first, so an answer already due can leave in the same pass.
            ServeInput(server, &target);
            if (target.line.gone) {
                std::fprintf(stderr, "VarnSim: %s hung up or failed; its target stops\n",
                             target.line.slavePath.c_str());
                PtyClose(&target.line);
                target.closed = true;
                continue;
            }
            ServeOutput(server, &target);
            WriteRecord(server, static_cast<int>(k), target.chip);
        }
        WaitForWork(*server, stopAtUs);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    SimOptions options;
    std::string error;
    if (!ParseSimOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "VarnSim: %s (VarnSim --help lists the options)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(SimUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("VarnSim %s\n", VARN_VERSION);
        return 0;
    }
    // Must come before OpenTargets, which copies options.chip for each port.
    if (!options.uidGiven)
        PutProcessIdInUid(static_cast<uint32_t>(getpid()), options.chip.uid);
    InstallSignals();
    TightenTimerSlack();
    Server server;
    if (!options.recordPath.empty()) {
        server.record = std::fopen(options.recordPath.c_str(), "w");
        if (!server.record) {
            std::fprintf(stderr, "VarnSim: cannot write %s\n", options.recordPath.c_str());
            return 1;
        }
    }
    int status = 0;
    if (OpenTargets(options, &server, &error)) {
        for (const Target &target : server.targets)
            std::printf("%s\n", target.line.slavePath.c_str());
        // stdout is buffered when it is a pipe; without the flush a parent waiting for the port
        // lines would not see them while VarnSim serves.
        std::fflush(stdout);
        // Set after opening, so the time spent opening devices does not count towards the
        // lifetime.
        server.baseUs = MonotonicUs();
        Serve(&server, options.lifetimeSeconds);
    } else {
        std::fprintf(stderr, "VarnSim: %s\n", error.c_str());
        status = 1;
    }
    // Runs after a failed open too, to release the ports opened before the failure.
    CloseTargets(&server);
    if (server.record)
        std::fclose(server.record);
    return status;
}

// The burn on the virtual clock against the chip model: the wire sequence
// with its pauses, the log, the result poll and its codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "burn.h"
#include "sim_target.h"
#include "test_support.h"

namespace {

constexpr uint32_t kImageEntry = 0x20040101;
constexpr uint32_t kImageMsp = 0x20048000;
constexpr uint32_t kImageBase = 0x20040000;
constexpr uint32_t kImageSize = 2 * 4096 + 16;

// Time the host handed a message over: its last byte arrived after the whole
// message crossed the 1 Mbaud line at 10 us a byte.
double StartMs(const WireEvent &e)
{
    size_t bytes = 14;
    if (e.kind == WireKind::Write)
        bytes += e.data.size();
    else if (e.kind == WireKind::Text)
        bytes = e.text.size();
    return (double(e.timeUs) - 10.0 * double(bytes)) / 1000.0;
}

std::vector<std::string> ReadRegWire()
{
    return {"W f000edf4 0000000f", "R f000edf0 1", "R f000edf8 1",
            "W f000edf4 00000011", "R f000edf0 1", "R f000edf8 1"};
}

std::vector<std::string> WriteRegWire(uint32_t pc, uint32_t msp)
{
    char a[32], b[32];
    std::snprintf(a, sizeof a, "W f000edf8 %08x", unsigned(pc));
    std::snprintf(b, sizeof b, "W f000edf8 %08x", unsigned(msp));
    return {a, "W f000edf4 0001000f", "R f000edf0 1", b, "W f000edf4 00010011", "R f000edf0 1"};
}

void Append(std::vector<std::string> *to, const std::vector<std::string> &more)
{
    to->insert(to->end(), more.begin(), more.end());
}

// From the enter-debug message up to the first poll; blocks is the image's
// part of it.
std::vector<std::string> BurnWire(const std::vector<std::string> &blocks, uint32_t pc, uint32_t msp)
{
    std::vector<std::string> wire = {
        "E", "W f000edf0 a05f0003", "R f000ee08 1", "W f000ee08 00010000", "W f000edfc 01000001", "W f000ed0c 05fa0004",
        "E", "R f000edf0 1",        "R f000edf0 1", "W f000edf0 a05f0003", "W f000edfc 01000000",
    };
    Append(&wire, blocks);
    Append(&wire, ReadRegWire());
    Append(&wire, WriteRegWire(pc, msp));
    Append(&wire, ReadRegWire());
    Append(&wire, {"W ffa57200 00000001", "R 5000b000 1", "R f000edf0 1", "R f0001000 1", "W f000ed30 0000001f",
                   "R f000edf0 1", "R f000edfc 1", "W f000edf0 a05f0001", "T \\r\\n", "T \\r\\n", "T get_result\\r"});
    return wire;
}

int CountText(const std::vector<WireEvent> &events, const std::string &text)
{
    int n = 0;
    for (const WireEvent &e : events)
        n += e.kind == WireKind::Text && e.text == text;
    return n;
}

int CountMessages(const std::vector<std::string> &messages, const std::string &m)
{
    int n = 0;
    for (const std::string &s : messages)
        n += s == m;
    return n;
}

class BurnTest : public testing::Test {
  protected:
    void Open(const ChipConfig &config)
    {
        OpenSimTarget(config, &target);
    }
    void TearDown() override
    {
        if (target.chip != nullptr)
            CloseSimTarget(&target);
    }

    // Runs one burn with the console captured.
    int32_t Burn(const char *image)
    {
        StdoutCapture capture;
        CaptureBegin(&capture);
        const uint64_t start = SimNowUs();
        const int32_t code = BurnImg_Handle(target.port, image);
        elapsedMs = double(SimNowUs() - start) / 1000.0;
        const std::string out = CaptureEnd(&capture);
        EXPECT_TRUE(SplitLogMessages(out, &log)) << out;
        return code;
    }

    SimTarget target;
    std::vector<std::string> log;
    double elapsedMs = 0;
};

TEST_F(BurnTest, WholeBurnWireSequencePausesAndLog)
{
    const std::string image = testing::TempDir() + "burn_whole_" + std::to_string(getpid()) + ".bin";
    EXPECT_TRUE(WriteWholeFile(
        image, ImageBytes(kImageSize, kImageMsp, kImageEntry, [](size_t i) { return uint8_t(i * 7 + 3); })));
    ChipConfig config;
    config.runningPolls = 0;
    config.expectedImage = image;
    Open(config);

    ASSERT_EQ(Burn(image.c_str()), 0);

    const std::vector<WireEvent> wire = ChipRecord(target.chip);
    char b0[32], b1[32], b2[32];
    std::snprintf(b0, sizeof b0, "W %08x n=4096", unsigned(kImageBase));
    std::snprintf(b1, sizeof b1, "W %08x n=4096", unsigned(kImageBase + 0x1000));
    std::snprintf(b2, sizeof b2, "W %08x n=16", unsigned(kImageBase + 0x2000));
    EXPECT_EQ(DescribeWire(wire), BurnWire({b0, b1, b2}, kImageEntry, kImageMsp));
    EXPECT_TRUE(ChipRunning(target.chip));
    EXPECT_EQ(ChipPollCount(target.chip), 1);

    // The pauses between the messages, from the time each was handed over.
    const int reset = FindEvent(wire, "W f000ed0c 05fa0004");
    const int catchOff = FindEvent(wire, "W f000edfc 01000000");
    const int run = FindEvent(wire, "W f000edf0 a05f0001");
    const int wake = FindEvent(wire, "T \\r\\n");
    const int poll = FindEvent(wire, "T get_result\\r");
    ASSERT_TRUE(reset > 0 && catchOff > reset && run > catchOff && wake > run && poll > wake);
    EXPECT_NEAR(StartMs(wire[reset + 1]) - StartMs(wire[reset]), 1500.0, 0.05);
    // The write's acknowledgement takes one 10 ms receive try, then 2 s.
    EXPECT_NEAR(StartMs(wire[catchOff + 1]) - StartMs(wire[catchOff]), 2010.0, 0.05);
    EXPECT_NEAR(StartMs(wire[wake]) - StartMs(wire[run]), 10.0 + 2000.0 + 100.0, 0.05);
    EXPECT_NEAR(StartMs(wire[wake + 1]) - StartMs(wire[wake]), 0.0, 0.05);
    EXPECT_NEAR(StartMs(wire[poll]) - StartMs(wire[wake + 1]), 100.0 + 2000.0, 0.05);
    std::printf("[ measured ] whole burn: %.3f ms virtual\n", elapsedMs);
    EXPECT_GT(elapsedMs, 1500.0 + 2000.0 + 2110.0 + 2100.0);

    char setRegs[64];
    std::snprintf(setRegs, sizeof setRegs, "[R] PC: 0x%08x  MSP: 0x%08x\n", unsigned(kImageEntry & ~1u),
                  unsigned(kImageMsp));
    // DHCSR after the reset: C_DEBUGEN, C_HALT, S_REGRDY, S_HALT.
    EXPECT_EQ(log, (std::vector<std::string>{"BurnImg enter!\n", "[R] 0xf000ee08: 0x00000000\n",
                                             "[R] 0xf000edf0: 0x00030003\n", "[R] 0xf000edf0: 0x00030003\n",
                                             "[R] PC: 0x000007d4  MSP: 0x20001000\n", setRegs, "[R] BMR: 0x00000001\n",
                                             "R: algo_result:PASS\r\nOK\r\n\n", "GetResult success \n",
                                             "BurnImg success \n"}));
    std::remove(image.c_str());
}

// "OK" without "algo_result:PASS" is a failed poll; the next one passes.
TEST_F(BurnTest, OkWithoutPassIsAFailedPoll)
{
    ChipConfig config;
    config.runningPolls = 1;
    Open(config);
    ChipPokeWord(target.chip, 0x20050000, 0x200236F8);
    ChipPokeWord(target.chip, 0x20050004, 0x200507D5);

    ASSERT_EQ(Burn("/nonexistent/image.bin"), 0);
    EXPECT_EQ(ChipPollCount(target.chip), 2);
    const std::vector<std::string> tail(log.end() - 7, log.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{"[R] BMR: 0x00000001\n", "R: algo_result:RUNNING\r\nOK\r\n\n",
                                        "get result error!\n", "GetResult fail \n", "R: algo_result:PASS\r\nOK\r\n\n",
                                        "GetResult success \n", "BurnImg success \n"}));
    const std::vector<WireEvent> wire = ChipRecord(target.chip);
    const int first = FindEvent(wire, "T get_result\\r");
    const int second = FindEvent(wire, "T get_result\\r", first + 1);
    ASSERT_GT(second, first);
    // The reply is read on the first 10 ms try, then 10 ms before the retry.
    EXPECT_NEAR(StartMs(wire[second]) - StartMs(wire[first]), 20.0, 0.05);
}

// A missing image still runs every step, with the default entry and stack.
TEST_F(BurnTest, MissingImageUsesDefaultEntryAndStack)
{
    ChipConfig config;
    config.runningPolls = 0;
    Open(config);
    // The target's own check of the running image wants a vector table there.
    ChipPokeWord(target.chip, 0x20050000, 0x200236F8);
    ChipPokeWord(target.chip, 0x20050004, 0x200507D5);

    ASSERT_EQ(Burn("/nonexistent/image.bin"), 0);
    EXPECT_EQ(DescribeWire(ChipRecord(target.chip)), BurnWire({}, 0x200507D5, 0x200236F8));
    EXPECT_EQ(ChipCoreRegister(target.chip, 0x0F), 0x200507D4u);
    EXPECT_EQ(ChipCoreRegister(target.chip, 0x11), 0x200236F8u);
    ASSERT_EQ(log.size(), 10u);
    EXPECT_EQ(log[5], "[R] PC: 0x200507d4  MSP: 0x200236f8\n");
}

// BMR with bit 0 clear: 1 is written again and BMR read and logged again.
TEST_F(BurnTest, BootModeClearIsTriedOnceMore)
{
    ChipConfig config;
    config.runningPolls = 0;
    config.bmrValue = 0;
    Open(config);
    ChipPokeWord(target.chip, 0x20050000, 0x200236F8);
    ChipPokeWord(target.chip, 0x20050004, 0x200507D5);

    Burn("/nonexistent/image.bin");
    const std::vector<std::string> wire = DescribeWire(ChipRecord(target.chip));
    const auto first = std::find(wire.begin(), wire.end(), "W ffa57200 00000001");
    ASSERT_NE(first, wire.end());
    EXPECT_EQ(std::vector<std::string>(first, first + 5),
              (std::vector<std::string>{"W ffa57200 00000001", "R 5000b000 1", "W ffa57200 00000001", "R 5000b000 1",
                                        "R f000edf0 1"}));
    EXPECT_EQ(CountMessages(log, "[R] BMR: 0x00000000\n"), 2);
}

TEST_F(BurnTest, FailRepliesRunToTheRetryLimit)
{
    ChipConfig config;
    config.pollAlwaysFail = true;
    Open(config);

    EXPECT_EQ(Burn("/nonexistent/image.bin"), -5);
    const std::vector<WireEvent> wire = ChipRecord(target.chip);
    EXPECT_EQ(CountText(wire, "get_result\r"), 502);
    EXPECT_EQ(ChipPollCount(target.chip), 502);
    EXPECT_EQ(CountMessages(log, "GetResult fail \n"), 502);
    EXPECT_EQ(CountMessages(log, "get result error!\n"), 502);
    EXPECT_EQ(CountMessages(log, "R: algo_result:FAIL\r\nFail\r\n\n"), 502);
    EXPECT_EQ(log.back(), "BurnImg fail \n");
    std::printf("[ measured ] burn with 502 failed polls: %.3f ms virtual\n", elapsedMs);
}

// Every wake-up late, as real sleeps are: the pauses between polls and the
// receives' steps share one grid from the first poll, so poll n goes out
// (n - 1) * 20 ms after it, late by one wake-up only, however many came
// before.
TEST_F(BurnTest, PollsAndTheirPausesStayOnOneGrid)
{
    for (const uint64_t latencyUs : {150u, 5600u}) {
        ChipConfig config;
        config.pollAlwaysFail = true;
        Open(config);
        SimSetWakeLatencyUs(latencyUs);
        EXPECT_EQ(Burn("/nonexistent/image.bin"), -5);
        SimSetWakeLatencyUs(0);
        std::vector<uint64_t> pollsUs;
        for (const WireEvent &e : ChipRecord(target.chip))
            if (e.kind == WireKind::Text && e.text == "get_result\r")
                pollsUs.push_back(e.timeUs);
        CloseSimTarget(&target);
        ASSERT_EQ(pollsUs.size(), 502u);
        EXPECT_EQ(pollsUs[1] - pollsUs[0], 20000 + latencyUs);
        for (size_t n = 2; n < pollsUs.size(); n++)
            ASSERT_EQ(pollsUs[n] - pollsUs[1], (n - 1) * 20000) << "latency " << latencyUs << ", poll " << n;
    }
}

struct InputCase {
    bool noPort;
    const char *image;
};

TEST_F(BurnTest, NoPortOrNoPathIsRefusedWithoutTraffic)
{
    Open(ChipConfig());
    const InputCase cases[] = {{true, "image.bin"}, {false, nullptr}, {true, nullptr}};
    for (const InputCase &c : cases) {
        const PortHandle port = target.port;
        if (c.noPort)
            target.port = -1;
        EXPECT_EQ(Burn(c.image), -1);
        target.port = port;
        EXPECT_EQ(log, (std::vector<std::string>{"BurnImg enter!\n", "input para error, null pointer!\n",
                                                 "BurnImg fail \n"}));
    }
    EXPECT_TRUE(ChipRecord(target.chip).empty());
}

TEST_F(BurnTest, NoDebugModeGivesMinusTwo)
{
    ChipConfig config;
    config.ignoreEnterDebug = true;
    Open(config);
    EXPECT_EQ(Burn("image.bin"), -2);
    EXPECT_EQ(log, (std::vector<std::string>{"BurnImg enter!\n", "enter debug mode fail!\n", "BurnImg fail \n"}));
    EXPECT_EQ(DescribeWire(ChipRecord(target.chip)), std::vector<std::string>{"E"});
    EXPECT_NEAR(elapsedMs, 500.0, 0.5);
}

// Holds the Nth "get_result\r" on the wire until the test has called
// BreakFunc, so the stop lands in the middle of that poll.
struct PollGate {
    SimPeer inner;
    int holdPoll;
    int polls;
    std::mutex lock;
    std::condition_variable changed;
    bool reached;
    bool released;
};

void GateReceive(void *context, const uint8_t *data, size_t count, uint64_t sendTimeUs)
{
    PollGate *gate = static_cast<PollGate *>(context);
    gate->inner.receive(gate->inner.context, data, count, sendTimeUs);
    if (count != 11 || std::memcmp(data, "get_result\r", 11) != 0)
        return;
    std::unique_lock<std::mutex> hold(gate->lock);
    if (++gate->polls != gate->holdPoll)
        return;
    gate->reached = true;
    gate->changed.notify_all();
    gate->changed.wait(hold, [gate] { return gate->released; });
}

size_t GateTransmit(void *context, uint64_t nowUs, uint8_t *out, size_t capacity)
{
    PollGate *gate = static_cast<PollGate *>(context);
    return gate->inner.transmit(gate->inner.context, nowUs, out, capacity);
}

void GateSignals(void *context, bool dtr, bool rts)
{
    PollGate *gate = static_cast<PollGate *>(context);
    if (gate->inner.signals != nullptr)
        gate->inner.signals(gate->inner.context, dtr, rts);
}

SimPeer WrapInGate(SimPeer inner, void *context)
{
    static_cast<PollGate *>(context)->inner = inner;
    return SimPeer{context, GateReceive, GateTransmit, GateSignals};
}

TEST_F(BurnTest, BreakFuncDuringPollingStopsUntilReopened)
{
    PollGate gate;
    gate.holdPoll = 2;
    gate.polls = 0;
    gate.reached = false;
    gate.released = false;
    ChipConfig config;
    config.runningPolls = 1000;
    OpenSimTargetWrapped(config, &target, WrapInGate, &gate);
    const uint64_t mainClockUs = SimNowUs();

    // The burn runs on a thread of its own, as a caller's worker would.
    int32_t code = 0;
    uint64_t burnerClockUs = 0;
    StdoutCapture capture;
    CaptureBegin(&capture);
    std::thread burner([&] {
        SimAdvanceUs(SimNowUs() < mainClockUs ? mainClockUs - SimNowUs() : 0);
        code = BurnImg_Handle(target.port, "/nonexistent/image.bin");
        burnerClockUs = SimNowUs();
    });
    {
        std::unique_lock<std::mutex> hold(gate.lock);
        gate.changed.wait(hold, [&] { return gate.reached; });
    }
    BreakFunc(target.port);
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.released = true;
    }
    gate.changed.notify_all();
    burner.join();
    // Each thread keeps its own virtual clock; the line's time must not run back.
    SimAdvanceUs(burnerClockUs > SimNowUs() ? burnerClockUs - SimNowUs() : 0);
    const std::string out = CaptureEnd(&capture);
    ASSERT_TRUE(SplitLogMessages(out, &log)) << out;
    EXPECT_EQ(code, -6);
    EXPECT_EQ(ChipPollCount(target.chip), 2);
    // The stopped poll reads nothing.
    const std::vector<std::string> tail(log.end() - 4, log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"R: \n", "get result error!\n", "GetResult fail \n", "BurnImg fail \n"}));

    // The flag stays set: the next burn stops after its first poll.
    ChipClearRecord(target.chip);
    EXPECT_EQ(Burn("/nonexistent/image.bin"), -6);
    EXPECT_EQ(CountText(ChipRecord(target.chip), "get_result\r"), 1);

    // Closing and reopening the port clears it: the polls run to the limit.
    CloseUart(target.port);
    target.port = -1;
    ASSERT_EQ(OpenUart(target.path.c_str(), &target.port), 0);
    ChipClearRecord(target.chip);
    EXPECT_EQ(Burn("/nonexistent/image.bin"), -5);
    EXPECT_EQ(CountText(ChipRecord(target.chip), "get_result\r"), 502);
}

// Text reader on a scripted line: the 999-byte limit, and "OK" arriving in
// pieces.
struct TextCase {
    std::string sent;
    uint64_t perByteUs;  // 0: all at once
    bool ok;
    std::string stored;
    double ms;
};

TEST(RecvTextTest, StopsAtOkOrFailAndKeepsWithinTheBuffer)
{
    const std::string flood(1500, 'x');
    const TextCase cases[] = {
        // One byte every 7 ms: "OK" is found once its second byte is in.
        {"..OK..", 7000, true, "..OK", 30.0},
        {"Fail", 0, false, "Fail", 10.0},
        {flood, 0, false, std::string(999, 'x'), 2000.0},
        {std::string(999, 'y') + "OK", 0, false, std::string(999, 'y'), 2000.0},
    };
    int device = 0;
    std::unique_ptr<SimScript> script(new SimScript);
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.stored.substr(0, 8));
        const std::string path = "/sim/text" + std::to_string(device++);
        SimAddDevice(path.c_str(), SimScriptPeer(script.get()));
        PortHandle port = -1;
        ASSERT_EQ(OpenUart(path.c_str(), &port), 0);
        if (c.perByteUs == 0)
            SimScriptSend(script.get(), SimNowUs(), c.sent.data(), c.sent.size());
        else
            for (size_t i = 0; i < c.sent.size(); i++)
                SimScriptSend(script.get(), SimNowUs() + (i + 1) * c.perByteUs, &c.sent[i], 1);

        std::vector<char> buffer(kReplyTextSize, 'Z');
        StdoutCapture capture;
        CaptureBegin(&capture);
        const uint64_t start = SimNowUs();
        EXPECT_EQ(RecvText(port, buffer.data()), c.ok);
        const double ms = double(SimNowUs() - start) / 1000.0;
        const std::string out = CaptureEnd(&capture);
        EXPECT_EQ(std::string(buffer.data()), c.stored);
        EXPECT_EQ(buffer[kReplyTextSize - 1], '\0');
        EXPECT_NEAR(ms, c.ms, 0.01);
        EXPECT_EQ(out.substr(16), "R: " + c.stored + "\n");
        CloseUart(port);
        SimRemoveDevice(path.c_str());
    }
}
}  // namespace

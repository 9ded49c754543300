// Ports on threads of their own, on the simulated platform: BreakFunc from
// another thread, and open/close churn. Built under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "chip_sim_peer.h"
#include "in_temp_dir.h"
#include "open_close_churn.h"
#include "platform_sim.h"
#include "test_support.h"

namespace {

constexpr int kPorts = 10;

std::string DevicePath(const char *label, int k)
{
    return std::string("/sim/") + label + std::to_string(k);
}

using ConcurrencySim = InTempDir;

// Holds a port's first poll until BreakFunc has been called for it from the
// stopping thread, so that every burn sees its stop.
struct StopGate {
    SimPeer inner;
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;
};

void GateReceive(void *context, const uint8_t *data, size_t count, uint64_t sendTimeUs)
{
    StopGate *gate = static_cast<StopGate *>(context);
    gate->inner.receive(gate->inner.context, data, count, sendTimeUs);
    if (count == 11 && std::memcmp(data, "get_result\r", 11) == 0) {
        std::unique_lock<std::mutex> hold(gate->lock);
        gate->changed.wait(hold, [gate] { return gate->stopped; });
    }
}

size_t GateTransmit(void *context, uint64_t nowUs, uint8_t *out, size_t capacity)
{
    StopGate *gate = static_cast<StopGate *>(context);
    return gate->inner.transmit(gate->inner.context, nowUs, out, capacity);
}

TEST_F(ConcurrencySim, BreakFuncFromAnotherThreadStopsEveryBurn)
{
    ChipConfig config;
    config.runningPolls = 1000000;  // never passes on its own
    std::vector<ChipModel *> chips;
    std::vector<StopGate> gates(kPorts);
    std::vector<std::atomic<PortHandle>> handles(kPorts);
    for (int k = 0; k < kPorts; k++) {
        chips.push_back(ChipCreate(config));
        gates[k].inner = ChipSimPeer(chips.back());
        SimAddDevice(DevicePath("stop", k).c_str(), SimPeer{&gates[k], GateReceive, GateTransmit, nullptr});
        handles[k] = -1;
    }
    StdoutCapture capture;
    CaptureBegin(&capture);
    std::vector<int32_t> codes(kPorts, 1);
    std::vector<std::thread> burners;
    for (int k = 0; k < kPorts; k++) {
        burners.emplace_back([k, &codes, &handles] {
            PortHandle port = -1;
            if (OpenUart(DevicePath("stop", k).c_str(), &port) != 0)
                return;
            handles[k] = port;
            codes[k] = BurnImg_Handle(port, "/nonexistent/image.bin");
            CloseUart(port);
        });
    }
    std::thread stopper([&] {
        for (int k = 0; k < kPorts; k++) {
            while (handles[k] == -1)
                std::this_thread::yield();
            BreakFunc(handles[k]);
            std::lock_guard<std::mutex> hold(gates[k].lock);
            gates[k].stopped = true;
            gates[k].changed.notify_all();
        }
    });
    stopper.join();
    for (std::thread &burner : burners)
        burner.join();
    CaptureEnd(&capture);
    for (int k = 0; k < kPorts; k++) {
        EXPECT_EQ(codes[k], -6) << k;
        SimRemoveDevice(DevicePath("stop", k).c_str());
        ChipDestroy(chips[k]);
    }
}

// Ports opened and closed over and over on ten threads, while another thread
// stops every handle number in sight and file logging is switched on and off.
TEST_F(ConcurrencySim, OpenCloseChurnWithBreakFuncAndSaveLog)
{
    constexpr int kRounds = 40;
    std::vector<ChipModel *> chips;
    for (int k = 0; k < kPorts; k++) {
        chips.push_back(ChipCreate(ChipConfig()));
        SimAddDevice(DevicePath("churn", k).c_str(), ChipSimPeer(chips.back()));
    }
    StdoutCapture capture;
    CaptureBegin(&capture);
    std::vector<std::string> paths;
    for (int k = 0; k < kPorts; k++)
        paths.push_back(DevicePath("churn", k));
    std::atomic<bool> done(false);
    std::thread logSwitch([&] {
        for (int i = 0; !done; i++)
            SaveLog(i & 1);
    });
    const std::vector<int> opened =
        ChurnWithBreakFunc(paths, kRounds, [](PortHandle port, int round) { SetUartSignal(port, round & 1, 1); });
    done = true;
    logSwitch.join();
    SaveLog(0);
    CaptureEnd(&capture);
    for (int k = 0; k < kPorts; k++) {
        EXPECT_EQ(opened[k], kRounds) << k;
        SimRemoveDevice(DevicePath("churn", k).c_str());
        ChipDestroy(chips[k]);
    }
}

// Holds the first read of a poll's reply inside the device, where the
// library's receive buffer is being filled, until the test has closed the
// port from its own thread; then hands the reply over into that buffer and
// notes when, on the burn's clock.
struct CloseGate {
    SimPeer inner;
    std::mutex lock;
    std::condition_variable changed;
    bool polled = false;
    bool reached = false;
    bool closed = false;
    uint64_t releasedUs = 0;
};

void CloseGateReceive(void *context, const uint8_t *data, size_t count, uint64_t sendTimeUs)
{
    CloseGate *gate = static_cast<CloseGate *>(context);
    gate->inner.receive(gate->inner.context, data, count, sendTimeUs);
    if (count == 11 && std::memcmp(data, "get_result\r", 11) == 0)
        gate->polled = true;
}

size_t CloseGateTransmit(void *context, uint64_t nowUs, uint8_t *out, size_t capacity)
{
    CloseGate *gate = static_cast<CloseGate *>(context);
    if (gate->polled && !gate->reached) {
        std::unique_lock<std::mutex> hold(gate->lock);
        gate->reached = true;
        gate->changed.notify_all();
        gate->changed.wait(hold, [gate] { return gate->closed; });
        gate->releasedUs = SimNowUs();
    }
    return gate->inner.transmit(gate->inner.context, nowUs, out, capacity);
}

// A close from another thread in the middle of a read: the reply goes into a
// buffer that is still there, the close does not wait for the burn, and the
// burn fails at once instead of timing out poll after poll; the device stays
// open, its handle taken, until the burn has returned.
TEST_F(ConcurrencySim, CloseFromAnotherThreadEndsTheRunningBurnAtOnce)
{
    ChipConfig config;
    config.runningPolls = 1000000;
    ChipModel *chip = ChipCreate(config);
    CloseGate gate;
    gate.inner = ChipSimPeer(chip);
    SimAddDevice("/sim/closegate", SimPeer{&gate, CloseGateReceive, CloseGateTransmit, nullptr});
    PortHandle port = -1;
    ASSERT_EQ(OpenUart("/sim/closegate", &port), 0);
    StdoutCapture capture;
    CaptureBegin(&capture);
    int32_t code = 1;
    uint64_t endUs = 0;
    std::thread burner([&] {
        code = BurnImg_Handle(port, "/nonexistent/image.bin");
        endUs = SimNowUs();
    });
    {
        std::unique_lock<std::mutex> hold(gate.lock);
        gate.changed.wait(hold, [&] { return gate.reached; });
    }
    EXPECT_EQ(CloseUart(port), 0);
    EXPECT_TRUE(SimDeviceState("/sim/closegate").open);
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        gate.closed = true;
        gate.changed.notify_all();
    }
    burner.join();
    CaptureEnd(&capture);
    EXPECT_EQ(code, -5);
    EXPECT_LT(endUs - gate.releasedUs, 10000u);
    EXPECT_FALSE(SimDeviceState("/sim/closegate").open);
    SimRemoveDevice("/sim/closegate");
    ChipDestroy(chip);
}

// Closes racing running burns at every stage, many times over: nothing the
// burn still uses is freed under it (the sanitizers watch), each burn ends
// with a failure code of its own, and the device is closed once it returns.
TEST_F(ConcurrencySim, CloseRacingRunningBurns)
{
    constexpr int kRounds = 150;
    ChipConfig config;
    config.runningPolls = 1000000;
    ChipModel *chip = ChipCreate(config);
    SimAddDevice("/sim/closerace", ChipSimPeer(chip));
    std::mt19937 random(12345);
    StdoutCapture capture;
    CaptureBegin(&capture);
    for (int round = 0; round < kRounds; round++) {
        PortHandle port = -1;
        ASSERT_EQ(OpenUart("/sim/closerace", &port), 0) << round;
        std::atomic<bool> started(false);
        int32_t code = 1;
        std::thread burner([&] {
            started = true;
            code = BurnImg_Handle(port, "/nonexistent/image.bin");
        });
        while (!started)
            std::this_thread::yield();
        for (unsigned spins = random() % 20000; spins > 0; spins--)
            std::this_thread::yield();
        CloseUart(port);
        burner.join();
        EXPECT_TRUE(code == -2 || code == -5) << "round " << round << ": " << code;
        EXPECT_FALSE(SimDeviceState("/sim/closerace").open) << round;
    }
    CaptureEnd(&capture);
    SimRemoveDevice("/sim/closerace");
    ChipDestroy(chip);
}

}  // namespace

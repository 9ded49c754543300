// Ports on threads of their own with the real POSIX layer over VarnSim's
// pseudo-terminals: ten at once, and open/close churn with BreakFunc from
// another thread. Built under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "VarnLink.h"
#include "open_close_churn.h"
#include "test_support.h"
#include "varnsim_launcher.h"

namespace {

constexpr int kPorts = 10;

class ConcurrencyPty : public testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(
            StartVarnSim({"--ports", std::to_string(kPorts), "--baud", "0", "--lifetime", "120"}, kPorts, &sim_));
    }

    void TearDown() override
    {
        if (sim_.pid > 0)
            StopVarnSim(&sim_);
    }

    VarnSimProcess sim_{-1, {}};
};

TEST_F(ConcurrencyPty, TenPortsReadOnTenThreads)
{
    StdoutCapture capture;
    CaptureBegin(&capture);
    std::vector<int> failures(kPorts, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < kPorts; k++) {
        threads.emplace_back([k, this, &failures] {
            PortHandle port = -1;
            if (OpenUart(sim_.ports[k].c_str(), &port) != 0) {
                failures[k]++;
                return;
            }
            uint8_t uid[16] = {};
            std::vector<uint8_t> memory(4096);
            for (int round = 0; round < 3; round++) {
                failures[k] += GetUid_Handle(port, uid) != 0;
                failures[k] += GetMemData_Handle(port, 0x20000000, 4096, memory.data()) != 0;
            }
            failures[k] += uid[15] != (0x77 + k) % 256;
            CloseUart(port);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    CaptureEnd(&capture);
    for (int k = 0; k < kPorts; k++)
        EXPECT_EQ(failures[k], 0) << sim_.ports[k];
}

TEST_F(ConcurrencyPty, OpenCloseChurnWithBreakFunc)
{
    constexpr int kRounds = 30;
    StdoutCapture capture;
    CaptureBegin(&capture);
    const std::vector<int> opened =
        ChurnWithBreakFunc(sim_.ports, kRounds, [](PortHandle port, int round) { SetUartSignal(port, 1, round & 1); });
    CaptureEnd(&capture);
    for (int k = 0; k < kPorts; k++)
        EXPECT_EQ(opened[k], kRounds) << sim_.ports[k];
}

// Closes racing memory reads over a real pseudo-terminal, many times over:
// the read fails with its own code (or was done), nothing it uses is freed
// under it, and the port opens again at once, so its device was closed.
TEST_F(ConcurrencyPty, CloseRacingRunningReads)
{
    constexpr int kRounds = 120;
    std::mt19937 random(2024);
    StdoutCapture capture;
    CaptureBegin(&capture);
    std::vector<uint8_t> memory(65532);
    for (int round = 0; round < kRounds; round++) {
        PortHandle port = -1;
        ASSERT_EQ(OpenUart(sim_.ports[0].c_str(), &port), 0) << round;
        std::atomic<bool> started(false);
        int32_t code = 1;
        std::thread reader([&] {
            started = true;
            code = GetMemData_Handle(port, 0x20000000, static_cast<uint32_t>(memory.size()), memory.data());
        });
        while (!started)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 12000));
        CloseUart(port);
        reader.join();
        EXPECT_TRUE(code == 0 || code == -3 || code == -4) << "round " << round << ": " << code;
    }
    CaptureEnd(&capture);
}

}  // namespace

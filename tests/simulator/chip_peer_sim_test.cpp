// The chip model as the far end of a simulated serial device, one per port
// on threads of their own, as the library's tests use it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "chip_exchange.h"
#include "chip_sim_peer.h"
#include "platform.h"
#include "serial_line.h"

namespace {

Bytes SimExchange(PortHandle port, const Bytes &message, uint32_t replySize)
{
    SerialWrite(port, message.data(), static_cast<uint32_t>(message.size()));
    PlatformSleepMs(10);
    Bytes reply(SerialWaiting(port));
    reply.resize(SerialRead(port, reply.data(), static_cast<uint32_t>(reply.size())));
    EXPECT_EQ(reply.size(), replySize);
    return reply;
}

// Each port's own clock: the 8-byte ack is not there 219 us after the
// enter-debug message went out, and is whole at 220 us.
void ServePort(int k, std::vector<std::string> *failures)
{
    ChipConfig config;
    config.uid[15] = static_cast<uint8_t>(k);
    ChipModel *chip = ChipCreate(config);
    std::string path = "/sim/chip" + std::to_string(k);
    SimAddDevice(path.c_str(), ChipSimPeer(chip));
    PortHandle port = SerialOpen(path.c_str());
    Bytes message = kEnterDebugFrame;
    SerialWrite(port, message.data(), static_cast<uint32_t>(message.size()));
    SimAdvanceUs(219);
    uint32_t early = SerialWaiting(port);
    SimAdvanceUs(1);
    uint32_t onTime = SerialWaiting(port);
    SerialPurgeReceive(port);
    for (uint32_t i = 0; i < 50; ++i)
        SimExchange(port, WriteFrame(0x20000000 + 4 * i, WordBytes({i * 0x01010101u + static_cast<uint32_t>(k)})), 8);
    Bytes read = SimExchange(port, ReadFrame(0x20000000 + 4 * 49, 1), 12);
    Bytes expected = ReadReply(WordBytes({49 * 0x01010101u + static_cast<uint32_t>(k)}));
    if (early != 7 || onTime != 8 || read != expected)
        failures->push_back(path);
    SerialClose(port);
    SimRemoveDevice(path.c_str());
    ChipDestroy(chip);
}

TEST(ChipSimPeer, TenPortsOnTenThreads)
{
    std::vector<std::vector<std::string>> failures(10);
    std::vector<std::thread> threads;
    for (int k = 0; k < 10; ++k)
        threads.emplace_back(ServePort, k, &failures[static_cast<size_t>(k)]);
    for (std::thread &thread : threads)
        thread.join();
    for (const auto &failed : failures)
        EXPECT_TRUE(failed.empty()) << failed.front();
}

}  // namespace

// The per-port receive buffer over a scripted OS queue.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform.h"
#include "receive_buffer.h"

namespace {

// What the OS holds for each port, handed out at most kOsChunk bytes a call,
// as a driver's small queue would.
struct OsQueue {
    std::string bytes;
    bool failed;
};
std::map<PortHandle, OsQueue> gOs;
constexpr uint32_t kOsChunk = 1000;
int gOsReads = 0;

int32_t ScriptedOsRead(PortHandle port, uint8_t *buffer, uint32_t count)
{
    gOsReads++;
    OsQueue &queue = gOs[port];
    if (queue.failed)
        return -1;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>({queue.bytes.size(), count, kOsChunk}));
    std::memcpy(buffer, queue.bytes.data(), n);
    queue.bytes.erase(0, n);
    return static_cast<int32_t>(n);
}

std::string Pattern(size_t count, int seed)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; i++)
        bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF);
    return bytes;
}

std::string Take(PortHandle port, uint32_t count)
{
    std::vector<uint8_t> out(count);
    uint32_t got = ReceiveBufferTake(port, out.data(), count, ScriptedOsRead);
    return std::string(out.begin(), out.begin() + got);
}

class ReceiveBufferTest : public ::testing::Test {
  protected:
    void TearDown() override
    {
        for (PortHandle port : claimed_)
            ReceiveBufferRelease(port);
        gOs.clear();
    }
    void Claim(PortHandle port)
    {
        ASSERT_TRUE(ReceiveBufferClaim(port)) << port;
        claimed_.push_back(port);
    }
    std::vector<PortHandle> claimed_;
};

// More than the buffer holds arrives in small OS chunks: the buffer takes
// exactly its size, in order, and the rest follows once room is made.
TEST_F(ReceiveBufferTest, HoldsAWholeReplyInOrderAndTheRestLater)
{
    Claim(7);
    const std::string sent = Pattern(kPortReceiveBufferSize + 2500, 1);
    gOs[7].bytes = sent;
    EXPECT_EQ(kPortReceiveBufferSize, ReceiveBufferFill(7, ScriptedOsRead));
    EXPECT_EQ(sent.substr(0, 7), Take(7, 7));
    EXPECT_EQ(kPortReceiveBufferSize, ReceiveBufferFill(7, ScriptedOsRead));  // the room is refilled
    std::string rest = Take(7, kPortReceiveBufferSize);
    rest += Take(7, kPortReceiveBufferSize);
    EXPECT_EQ(sent.substr(7), rest);
    EXPECT_EQ(0u, ReceiveBufferFill(7, ScriptedOsRead));
}

TEST_F(ReceiveBufferTest, TakeAsksTheOsOnlyWhenTooFewAreHeld)
{
    Claim(3);
    gOs[3].bytes = "abcdef";
    ASSERT_EQ(6u, ReceiveBufferFill(3, ScriptedOsRead));
    gOs[3].bytes = "gh";
    gOsReads = 0;
    EXPECT_EQ("abcd", Take(3, 4));
    EXPECT_EQ(0, gOsReads);
    EXPECT_EQ("efgh", Take(3, 10));  // fills, then hands out what there is
    EXPECT_EQ("", Take(3, 10));
}

TEST_F(ReceiveBufferTest, DiscardDropsHeldBytesOnly)
{
    Claim(3);
    gOs[3].bytes = "old";
    ASSERT_EQ(3u, ReceiveBufferFill(3, ScriptedOsRead));
    ReceiveBufferDiscard(3);
    gOs[3].bytes = "new";
    EXPECT_EQ("new", Take(3, 10));
}

// A device that failed ends the fill; what was held stays readable.
TEST_F(ReceiveBufferTest, FailedDeviceKeepsWhatWasHeld)
{
    Claim(4);
    gOs[4].bytes = "kept";
    ASSERT_EQ(4u, ReceiveBufferFill(4, ScriptedOsRead));
    gOs[4] = OsQueue{"lost", true};
    EXPECT_EQ(4u, ReceiveBufferFill(4, ScriptedOsRead));
    EXPECT_EQ("kept", Take(4, 10));
}

TEST_F(ReceiveBufferTest, OnlyClaimedPortsHoldABuffer)
{
    EXPECT_FALSE(ReceiveBufferClaim(-1));
    Claim(5);
    EXPECT_FALSE(ReceiveBufferClaim(5));  // one buffer per port
    EXPECT_TRUE(ReceiveBufferHeld(5));
    EXPECT_FALSE(ReceiveBufferHeld(6));
    gOs[6].bytes = "foreign";
    uint8_t out[8];
    EXPECT_EQ(0u, ReceiveBufferFill(6, ScriptedOsRead));
    EXPECT_EQ(0u, ReceiveBufferTake(6, out, sizeof out, ScriptedOsRead));
    EXPECT_EQ("foreign", gOs[6].bytes);  // a foreign port's queue is left alone
    ReceiveBufferRelease(5);
    claimed_.clear();
    EXPECT_FALSE(ReceiveBufferHeld(5));
    ReceiveBufferRelease(5);  // twice is harmless
}

// No fixed number of ports: a few hundred hold their bytes apart, and the
// buffers released in between are taken again.
TEST_F(ReceiveBufferTest, GrowsWithTheOpenPorts)
{
    constexpr PortHandle kPorts = 300;
    for (PortHandle port = 100; port < 100 + kPorts; port++) {
        Claim(port);
        gOs[port].bytes = Pattern(10, port);
        ASSERT_EQ(10u, ReceiveBufferFill(port, ScriptedOsRead));
    }
    for (PortHandle port = 100; port < 100 + kPorts; port += 2)
        ReceiveBufferRelease(port);
    for (PortHandle port = 100 + kPorts; port < 100 + kPorts + kPorts / 2; port++)
        Claim(port);
    for (PortHandle port = 101; port < 100 + kPorts; port += 2)
        EXPECT_EQ(Pattern(10, port), Take(port, 10)) << port;
}

}  // namespace

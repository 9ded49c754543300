// The 10 ms polls of a receive on the virtual clock when every wake-up comes
// late, as real sleeps do: the steps stay on a grid from the receive's start
// and keep their number, so the lateness does not add up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burn.h"
#include "link_protocol.h"
#include "platform_sim.h"
#include "serial_line.h"

namespace {

constexpr uint64_t kStepUs = 10000;
const uint8_t kAck[8] = {0x7E, 0x79, 0x02, 0x00, 0x10, 0x00, 0xD3, 0x06};

// A peer that notes the virtual time of every poll and hands over its reply
// once due.
struct PollRecorder {
    std::vector<uint64_t> pollsUs;
    std::vector<uint8_t> reply;
    uint64_t replyDueUs = UINT64_MAX;
    bool replySent = false;
};

void RecorderReceive(void *, const uint8_t *, size_t, uint64_t) {}

size_t RecorderTransmit(void *context, uint64_t nowUs, uint8_t *out, size_t capacity)
{
    PollRecorder *recorder = static_cast<PollRecorder *>(context);
    if (recorder->pollsUs.empty() || recorder->pollsUs.back() != nowUs)
        recorder->pollsUs.push_back(nowUs);
    if (recorder->replySent || nowUs < recorder->replyDueUs || capacity < recorder->reply.size())
        return 0;
    recorder->replySent = true;
    std::copy(recorder->reply.begin(), recorder->reply.end(), out);
    return recorder->reply.size();
}

class PollGrid : public ::testing::TestWithParam<uint64_t> {
  protected:
    void SetUp() override
    {
        SimRemoveAllDevices();
        SimAddDevice("/dev/ttyGRID", SimPeer{&recorder_, RecorderReceive, RecorderTransmit, nullptr});
        port_ = SerialOpen("/dev/ttyGRID");
        ASSERT_NE(-1, port_);
        SimSetWakeLatencyUs(GetParam());
        startUs_ = SimNowUs();
        recorder_.pollsUs.clear();
    }
    void TearDown() override
    {
        SimSetWakeLatencyUs(0);
        SerialClose(port_);
        SimRemoveAllDevices();
    }
    // Poll k (from 1) falls on the grid, late by the wake-up latency only.
    void ExpectPollsOnTheGrid(size_t count)
    {
        ASSERT_EQ(count, recorder_.pollsUs.size());
        for (size_t k = 1; k <= count; k++)
            ASSERT_EQ(startUs_ + k * kStepUs + GetParam(), recorder_.pollsUs[k - 1]) << "poll " << k;
    }

    PollRecorder recorder_;
    PortHandle port_ = -1;
    uint64_t startUs_ = 0;
};

TEST_P(PollGrid, SilentLineTimesOutOnTheGridAfterItsHundredSteps)
{
    uint8_t buffer[8];
    EXPECT_FALSE(RecvFrame(port_, buffer, 8, kAck, 1000));
    ExpectPollsOnTheGrid(100);
    EXPECT_EQ(startUs_ + 1000000 + GetParam(), SimNowUs());
}

TEST_P(PollGrid, ReplyIsTakenAtTheFirstGridStepAfterItArrived)
{
    // An acknowledgement that comes in just after the fourth step, however
    // late that step woke.
    recorder_.reply.assign(kAck, kAck + 8);
    recorder_.replyDueUs = startUs_ + 45700;
    uint8_t buffer[8];
    EXPECT_TRUE(RecvFrame(port_, buffer, 8, kAck, 1000));
    ExpectPollsOnTheGrid(5);
    EXPECT_EQ(startUs_ + 50000 + GetParam(), SimNowUs());
}

TEST_P(PollGrid, ResultTextReadRunsItsTwoHundredStepsOnTheGrid)
{
    char text[kReplyTextSize];
    EXPECT_FALSE(RecvText(port_, text));
    ExpectPollsOnTheGrid(kReplyTextTries);
    EXPECT_EQ(startUs_ + 2000000 + GetParam(), SimNowUs());
}

// 0: exact sleeps, the healthy silent line's time-outs as they always were;
// then the lateness of a loaded Linux machine and of a coarse Windows tick.
INSTANTIATE_TEST_SUITE_P(WakeLatency, PollGrid, ::testing::Values(0u, 150u, 5600u));

}  // namespace

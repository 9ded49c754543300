// A burn whose port is lost mid-way (an adapter unplugged), on the virtual
// clock against the chip model: one line says so, the step it dies in ends
// at its next poll, and nothing after it waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_target.h"
#include "test_support.h"

namespace {

constexpr uint64_t kPollUs = 10000;
constexpr char kGoneLine[] = "uart gone: device lost \n";

// Loses the device lossDelayUs after the model has received its Nth message.
struct LossTrigger {
    SimPeer inner;
    const SimTarget *target;
    size_t afterMessages;
    uint64_t lossDelayUs;
    uint64_t lostAtUs;  // 0 until set
};

void TriggerReceive(void *context, const uint8_t *data, size_t count, uint64_t sendTimeUs)
{
    LossTrigger *trigger = static_cast<LossTrigger *>(context);
    trigger->inner.receive(trigger->inner.context, data, count, sendTimeUs);
    if (trigger->lostAtUs == 0 && ChipRecord(trigger->target->chip).size() >= trigger->afterMessages) {
        trigger->lostAtUs = sendTimeUs + trigger->lossDelayUs;
        SimSetDeviceLostAtUs(trigger->target->path.c_str(), trigger->lostAtUs);
    }
}

size_t TriggerTransmit(void *context, uint64_t nowUs, uint8_t *out, size_t capacity)
{
    LossTrigger *trigger = static_cast<LossTrigger *>(context);
    return trigger->inner.transmit(trigger->inner.context, nowUs, out, capacity);
}

SimPeer WrapInTrigger(SimPeer inner, void *context)
{
    static_cast<LossTrigger *>(context)->inner = inner;
    return SimPeer{context, TriggerReceive, TriggerTransmit, nullptr};
}

struct LossCase {
    const char *when;
    size_t afterMessages;
    uint64_t lossDelayUs;
    int32_t code;
    uint64_t boundUs;  // the burn ends at most this long after the loss
};

TEST(GonePortBurn, EndsWithinTheStepItDiesInAndSaysSoOnce)
{
    // Message 1 is the enter-debug message, 11 the vector catch switched off
    // (a 2 s pause follows), 12 the first image block, 43 the first poll of
    // the running image, which answers one poll every 20 ms or so.
    const LossCase cases[] = {
        {"waiting for debug mode", 1, 5000, -2, kPollUs},
        {"in the pause before the download", 11, 500000, -5, 2000000},
        {"during an image block", 12, 20000, -5, kPollUs},
        {"during the result poll", 43, 300000, -5, kPollUs},
    };
    const std::string image = MakeTempFile(testing::TempDir() + "gone_burn_");
    ASSERT_TRUE(
        WriteWholeFile(image, ImageBytes(3 * 4096, 0x20048000, 0x20040101, [](size_t i) { return uint8_t(i); })));
    for (const LossCase &c : cases) {
        ChipConfig config;
        config.runningPolls = 1000;
        SimTarget target;
        LossTrigger trigger = {SimPeer{}, &target, c.afterMessages, c.lossDelayUs, 0};
        OpenSimTargetWrapped(config, &target, WrapInTrigger, &trigger);
        ASSERT_NE(-1, target.port) << c.when;

        StdoutCapture capture;
        CaptureBegin(&capture);
        const int32_t code = BurnImg_Handle(target.port, image.c_str());
        const uint64_t endUs = SimNowUs();
        std::vector<std::string> log;
        EXPECT_TRUE(SplitLogMessages(CaptureEnd(&capture), &log)) << c.when;

        EXPECT_EQ(c.code, code) << c.when;
        ASSERT_NE(0u, trigger.lostAtUs) << c.when;
        EXPECT_GE(endUs, trigger.lostAtUs) << c.when;
        EXPECT_LE(endUs - trigger.lostAtUs, c.boundUs) << c.when;
        EXPECT_EQ(1, std::count(log.begin(), log.end(), kGoneLine)) << c.when;
        EXPECT_EQ("BurnImg fail \n", log.back()) << c.when;
        CloseSimTarget(&target);
    }
    RemoveTree(image);
}

TEST(GonePortBurn, ReceivesOnAGonePortFailAtOnceUntilItIsClosed)
{
    ChipConfig config;
    SimTarget target;
    OpenSimTarget(config, &target);
    SimSetDeviceLostAtUs(target.path.c_str(), SimNowUs());
    StdoutCapture capture;
    CaptureBegin(&capture);
    const uint64_t startUs = SimNowUs();
    uint8_t uid[16];
    EXPECT_NE(0, GetUid_Handle(target.port, uid));
    EXPECT_NE(0, GetUid_Handle(target.port, uid));
    EXPECT_EQ(-2, BurnImg_Handle(target.port, "/nonexistent/image.bin"));
    // The first receive finds the device lost at its first poll; nothing
    // after it waits.
    const uint64_t endUs = SimNowUs();
    std::vector<std::string> log;
    EXPECT_TRUE(SplitLogMessages(CaptureEnd(&capture), &log));
    EXPECT_EQ(1, std::count(log.begin(), log.end(), kGoneLine));
    EXPECT_EQ(0u, ChipRecord(target.chip).size());
    EXPECT_EQ(startUs + kPollUs, endUs);

    // Back again (replugged) and reopened: the port works.
    SimSetDeviceLostAtUs(target.path.c_str(), UINT64_MAX);
    CloseUart(target.port);
    ASSERT_EQ(0, OpenUart(target.path.c_str(), &target.port));
    EXPECT_EQ(0, GetUid_Handle(target.port, uid));
    CloseSimTarget(&target);
}

}  // namespace

// UID read, memory read and the flash-erase refusal on the virtual clock
// against the chip model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim_target.h"
#include "test_support.h"
#include "uid_memory.h"

namespace {

class UidMemoryTest : public testing::Test {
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
    void StartCapture()
    {
        CaptureBegin(&capture);
    }
    void EndCapture()
    {
        const std::string out = CaptureEnd(&capture);
        EXPECT_TRUE(SplitLogMessages(out, &log)) << out;
    }
    std::vector<std::string> Wire() const
    {
        return DescribeWire(ChipRecord(target.chip));
    }

    SimTarget target;
    StdoutCapture capture;
    std::vector<std::string> log;
};

std::string SettingWrite(uint32_t value)
{
    char line[32];
    std::snprintf(line, sizeof line, "W 500ca094 %08x", unsigned(value));
    return line;
}

struct ClampCase {
    uint32_t saved;
    uint32_t used;
};

TEST(UidReadSettingTest, RaisesByThreeWithinFourteenAndFifteen)
{
    const ClampCase cases[] = {{0, 14},          {11, 14},         {12, 15},         {13, 15},
                               {0xFFFFFFFC, 15}, {0xFFFFFFFD, 14}, {0xFFFFFFFE, 14}, {0xFFFFFFFF, 14}};
    for (const ClampCase &c : cases)
        EXPECT_EQ(UidReadSetting(c.saved), c.used) << std::hex << c.saved;
}

// The whole read, for each saved setting: the clamped value goes out, the
// saved one comes back afterwards unless it was 0.
TEST_F(UidMemoryTest, UidReadWireForEachSavedSetting)
{
    const ClampCase cases[] = {{0, 14},          {11, 14},         {12, 15},        {13, 15},
                               {0xFFFFFFFC, 15}, {0xFFFFFFFD, 14}, {0xFFFFFFFF, 14}};
    for (const ClampCase &c : cases) {
        SCOPED_TRACE(c.saved);
        ChipConfig config;
        config.uidSetting = c.saved;
        config.uidDoneAfterReads = 2;
        Open(config);

        uint8_t uid[16] = {};
        StartCapture();
        EXPECT_EQ(GetUid_Handle(target.port, uid), 0);
        EndCapture();
        EXPECT_EQ(std::memcmp(uid, config.uid, 16), 0);

        std::vector<std::string> expected = {"E",
                                             "R 500ca094 1",
                                             SettingWrite(c.used),
                                             "W 5000c000 00000001",
                                             "R 5000c008 1",
                                             "R 5000c008 1",
                                             "W 5000c008 00000001",
                                             "R 5000c030 4"};
        if (c.saved != 0)
            expected.push_back(SettingWrite(c.saved));
        EXPECT_EQ(Wire(), expected);
        // A saved 0 is not written back: the raised setting stays.
        EXPECT_EQ(ChipPeekWord(target.chip, 0x500CA094), c.saved != 0 ? c.saved : c.used);

        char setting[64];
        std::snprintf(setting, sizeof setting, "[R] 0x500CA094: 0x%08x\n", unsigned(c.saved));
        EXPECT_EQ(log, (std::vector<std::string>{"GetUid enter!\n", setting, "GetUid success \n"}));
        CloseSimTarget(&target);
    }
}

TEST_F(UidMemoryTest, DoneFlagOnTheTenthReadSucceeds)
{
    ChipConfig config;
    config.uidDoneAfterReads = 10;
    Open(config);
    uint8_t uid[16] = {};
    EXPECT_EQ(GetUid_Handle(target.port, uid), 0);
    EXPECT_EQ(std::memcmp(uid, config.uid, 16), 0);
    const std::vector<std::string> wire = Wire();
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "R 5000c008 1"), 10);
    EXPECT_EQ(std::count(wire.begin(), wire.end(), "R 5000c030 4"), 1);
}

// Ten reads, each followed by a 10 ms pause, then the restore and -2.
TEST_F(UidMemoryTest, DoneFlagNeverSetFailsAfterTenReadsAndRestores)
{
    ChipConfig config;
    config.uidSetting = 11;
    config.uidDoneAfterReads = 0;
    Open(config);
    uint8_t uid[16] = {};
    StartCapture();
    EXPECT_EQ(GetUid_Handle(target.port, uid), -2);
    EndCapture();

    const std::vector<WireEvent> events = ChipRecord(target.chip);
    std::vector<std::string> expected = {"E", "R 500ca094 1", SettingWrite(14), "W 5000c000 00000001"};
    expected.insert(expected.end(), 10, "R 5000c008 1");
    expected.push_back(SettingWrite(11));
    ASSERT_EQ(DescribeWire(events), expected);
    // A read takes three 10 ms receive tries; the pause adds 10 ms more.
    for (size_t i = 4; i + 1 < events.size(); i++)
        EXPECT_NEAR(GapMs(events[i], events[i + 1]), 40.0, 0.2) << i;
    EXPECT_EQ(ChipPeekWord(target.chip, 0x500CA094), 11u);
    EXPECT_EQ(log, (std::vector<std::string>{"GetUid enter!\n", "[R] 0x500CA094: 0x0000000b\n", "GetUid fail: -2 \n"}));
}

TEST_F(UidMemoryTest, NoPortOrNoDebugMode)
{
    ChipConfig config;
    config.ignoreEnterDebug = true;
    Open(config);
    uint8_t uid[16] = {};

    StartCapture();
    EXPECT_EQ(GetUid_Handle(-1, uid), -1);
    EndCapture();
    EXPECT_EQ(log, (std::vector<std::string>{"GetUid enter!\n", "GetUid fail: -1 \n"}));
    EXPECT_TRUE(Wire().empty());

    StartCapture();
    EXPECT_EQ(GetUid_Handle(target.port, uid), -1);
    EndCapture();
    EXPECT_EQ(log, (std::vector<std::string>{"GetUid enter!\n", "GetUid fail: -1 \n"}));
    EXPECT_EQ(Wire(), std::vector<std::string>{"E"});

    ChipClearRecord(target.chip);
    uint8_t buffer[4] = {};
    StartCapture();
    EXPECT_EQ(GetMemData_Handle(target.port, 0x20000000, 4, buffer), -3);
    EndCapture();
    EXPECT_EQ(log, (std::vector<std::string>{"GetMemData enter!\n", "GetMemData fail: -3 \n"}));
    EXPECT_EQ(Wire(), std::vector<std::string>{"E"});
}

TEST_F(UidMemoryTest, MemoryWindowIsRefusedWithoutTraffic)
{
    Open(ChipConfig());
    uint8_t buffer[8] = {};
    for (uint32_t address : {0x60000000u, 0x6FFFFFFFu, 0x6ABCDEF0u}) {
        StartCapture();
        EXPECT_EQ(GetMemData_Handle(target.port, address, 4, buffer), -2);
        EndCapture();
        EXPECT_EQ(log, (std::vector<std::string>{"GetMemData enter!\n", "GetMemData fail: -2 \n"}));
    }
    EXPECT_TRUE(Wire().empty());
}

// 0x10000000 goes out as 0x60000000; a length of 3 reads one whole word.
TEST_F(UidMemoryTest, MemoryReadTranslatesAndFillsWholeWords)
{
    Open(ChipConfig());
    ChipPokeWord(target.chip, 0x60000000, 0x44332211);
    ChipPokeWord(target.chip, 0x60000004, 0x88776655);
    uint8_t buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    StartCapture();
    EXPECT_EQ(GetMemData_Handle(target.port, 0x10000000, 3, buffer), 0);
    EndCapture();
    const uint8_t expected[8] = {0x11, 0x22, 0x33, 0x44, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);
    EXPECT_EQ(Wire(), (std::vector<std::string>{"E", "R 60000000 1"}));
    EXPECT_EQ(log, (std::vector<std::string>{"GetMemData enter!\n", "GetMemData success \n"}));

    // Just outside the refused window.
    for (uint32_t address : {0x5FFFFFFCu, 0x70000000u})
        EXPECT_EQ(GetMemData_Handle(target.port, address, 4, buffer), 0) << std::hex << address;
}

TEST_F(UidMemoryTest, MemoryReadFailureCodes)
{
    ChipConfig badTrailer;
    badTrailer.badTrailerReply = 2;  // the enter-debug acknowledgement is the first reply
    Open(badTrailer);
    uint8_t buffer[4] = {};

    StartCapture();
    EXPECT_EQ(GetMemData_Handle(-1, 0x20000000, 4, buffer), -1);
    EndCapture();
    EXPECT_EQ(log, (std::vector<std::string>{"GetMemData enter!\n", "GetMemData fail: -1 \n"}));

    StartCapture();
    EXPECT_EQ(GetMemData_Handle(target.port, 0x20000000, 4, buffer), -4);
    EndCapture();
    EXPECT_EQ(log, (std::vector<std::string>{"GetMemData enter!\n", " (ReadMem 0x20000000 0x4 err:8)  \n",
                                             "GetMemData fail: -4 \n"}));
}

// A null output buffer fails the read instead of being written through.
TEST_F(UidMemoryTest, NullOutputBufferFailsTheRead)
{
    ChipConfig config;
    config.uidSetting = 11;
    Open(config);
    EXPECT_EQ(GetUid_Handle(target.port, nullptr), -2);
    EXPECT_EQ(ChipPeekWord(target.chip, 0x500CA094), 11u);
    EXPECT_EQ(GetMemData_Handle(target.port, 0x20000000, 4, nullptr), -4);
}

TEST_F(UidMemoryTest, FlashEraseRefusesWithoutLineEndOrTraffic)
{
    Open(ChipConfig());
    for (PortHandle port : {PortHandle(-1), target.port}) {
        StartCapture();
        EXPECT_EQ(FlashErase_Handle(port, 0x10060000, 0x80), -4);
        const std::string out = CaptureEnd(&capture);
        ASSERT_EQ(out.size(), 16u + 21u) << out;
        EXPECT_EQ(out.substr(12, 4), "    ");
        EXPECT_EQ(out.substr(16), "K7x no flash in chip!");
    }
    EXPECT_TRUE(Wire().empty());
}

}  // namespace

// The link protocol on the simulated platform: exact bytes on the wire, the
// receive's resynchronisation, error codes and lines, and virtual time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link_protocol.h"
#include "link_test_support.h"

namespace {

// Checks the link protocol's functions without hardware, down to the byte and the virtual
// millisecond. Two plain tests cover the address mapping and the time-out formula. The
// ScriptedLink tests queue target bytes at chosen microseconds, make a call, then compare its
// result, the bytes the host sent and the time it took; the ChipLink tests put a simulated chip at
// the far end and look at its record and memory as well. The expected times rest on a receive that
// looks for input every 10 ms, so changing that step, or the number of receives per frame, shifts
// many figures at once.
TEST(MapDebugAddress, TranslatesTheWindowsAndLeavesTheRest)
{
    // The rows sit on the edges of the translated windows, where the offset is kept and the base
    // changes: 0x0000FFFF is the last address moved to 0xA0000000, and 0x00010000 just after it
    // stays as it is. 0xF000EDF0 maps to itself, so an address already in its wire form survives a
    // second mapping.
    const struct {
        uint32_t address;
        uint32_t wire;
    } cases[] = {
        {0x00000000, 0xA0000000}, {0x0000FFFF, 0xA000FFFF}, {0x00010000, 0x00010000}, {0x10000000, 0x60000000},
        {0x1FFFFFFF, 0x6FFFFFFF}, {0x20000000, 0x20000000}, {0xDFFFFFFF, 0xDFFFFFFF}, {0xE0000000, 0xF0000000},
        {0xE000EDF0, 0xF000EDF0}, {0xEFFFFFFF, 0xFFFFFFFF}, {0xF000EDF0, 0xF000EDF0}, {0x3000ED0C, 0x3000ED0C},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.wire, MapDebugAddress(c.address)) << std::hex << c.address;
}

TEST(LinkTimeoutMs, OneSecondPer51200Bytes)
{
    // The division drops its remainder before the base second is added: 51196 bytes give 0 + 1000
    // ms, 51200 give 1000 + 1000, and 65532, the longest read frame, still gives 2000.
    const uint32_t cases[][2] = {{0, 1000},     {4, 1000},     {4096, 1000},  {51196, 1000},
                                 {51200, 2000}, {65532, 2000}, {102400, 3000}};
    for (const auto &c : cases)
        EXPECT_EQ(c[1], LinkTimeoutMs(c[0])) << c[0];
}

// The target here is a script: nothing answers unless the test has queued it with ScriptArrive, so
// a missing reply costs the full time-out. Arrival times are in microseconds, and elapsed times
// count from sim_.startUs.
class ScriptedLink : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimScriptedStart(&sim_));
    }
    void TearDown() override
    {
        SimScriptedStop(&sim_);
    }
    SimScripted sim_;
};

// RecvFrame of a write acknowledgement (8 bytes, 1000 ms) against arrival scripts.
TEST_F(ScriptedLink, RecvFrameResynchronisesOnThePattern)
{
    const Bytes ack = kWriteAck;
    // The acknowledgement without its first byte, for the case where that byte has already come at
    // the end of unrelated input.
    const Bytes ackTail(ack.begin() + 1, ack.end());
    const Bytes ackHead7(ack.begin(), ack.begin() + 7);
    // A try reads only once as many bytes are waiting as the frame still lacks, then keeps a tail
    // that could begin the frame. With AA BB in front, the 10 ms try takes those two and six bytes
    // of the acknowledgement, drops the two, and the 20 ms try needs just the last two. Seven
    // waiting bytes of eight are therefore left in the queue.
    const struct {
        const char *name;
        std::vector<std::pair<uint64_t, Bytes>> arrivals;
        bool ok;
        uint64_t elapsedMs;
        uint32_t leftWaiting;
    } cases[] = {
        {"whole frame", {{1, ack}}, true, 10, 0},
        {"stray AA BB in front", {{1, Concat({{0xAA, 0xBB}, ack})}}, true, 20, 0},
        {"split across reads",
         {{1, Bytes(ack.begin(), ack.begin() + 5)}, {25000, Bytes(ack.begin() + 5, ack.end())}},
         true,
         30,
         0},
        {"eight bytes with no matching tail", {{1, {1, 2, 3, 4, 5, 6, 7, 8}}, {15000, ack}}, true, 20, 0},
        {"lone trailing 0x7E kept", {{1, {1, 2, 3, 4, 5, 6, 7, 0x7E}}, {15000, ackTail}}, true, 20, 0},
        {"bytes beyond the frame stay queued", {{1, Concat({ack, {0x11, 0x22, 0x33}})}}, true, 10, 3},
        {"never comes", {}, false, 1000, 0},
        {"seven of eight: never read", {{1, ackHead7}}, false, 1000, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has already started a simulation, so it is stopped before each case gets its own,
        // with an empty queue and a new start time. TearDown stops the last one.
        SimScriptedStop(&sim_);
        ASSERT_TRUE(SimScriptedStart(&sim_));
        for (const auto &arrival : c.arrivals)
            ScriptArrive(&sim_, arrival.first, arrival.second);
        uint8_t buffer[8] = {};
        EXPECT_EQ(c.ok, RecvFrame(sim_.port, buffer, 8, kWriteAck.data(), 1000));
        EXPECT_EQ(c.elapsedMs * 1000, ElapsedUs(sim_.startUs));
        if (c.ok) {
            // braces kept: gtest's assertion macros end in an else of their own
            EXPECT_EQ(ack, Bytes(buffer, buffer + 8));
        }
        EXPECT_EQ(c.leftWaiting, SerialWaiting(sim_.port));
    }
}

TEST_F(ScriptedLink, RecvFrameRefusesNoPortAndNoBufferAtOnce)
{
    uint8_t buffer[8];
    EXPECT_FALSE(RecvFrame(-1, buffer, 8, nullptr, 1000));
    EXPECT_FALSE(RecvFrame(sim_.port, nullptr, 8, nullptr, 1000));
    // The refusal has to come before the first wait: even one 10 ms try would move the clock.
    EXPECT_EQ(0u, ElapsedUs(sim_.startUs));
}

TEST_F(ScriptedLink, ReadMemSendsTheTranslatedAddress)
{
    const uint32_t cases[][2] = {
        {0x00000000, 0xA0000000}, {0x10000000, 0x60000000}, {0xE000EDF0, 0xF000EDF0}, {0x20000000, 0x20000000}};
    for (const auto &c : cases) {
        SimScriptedStop(&sim_);
        ASSERT_TRUE(SimScriptedStart(&sim_));
        ScriptArrive(&sim_, 1, ReadReply(WordBytes({0x11223344})));
        uint32_t value = 0;
        EXPECT_TRUE(ReadMem(sim_.port, &value, c[0], 4));
        EXPECT_EQ(ReadFrame(c[1], 1), ScriptHostBytes(sim_)) << std::hex << c[0];
        EXPECT_EQ(0x11223344u, value);
        // The whole reply is waiting from the first microsecond, yet header, data and trailer are
        // separate receives of one 10 ms try each.
        EXPECT_EQ(30000u, ElapsedUs(sim_.startUs));
    }
}

// Header, data and trailer come by three receives that discard nothing in
// between, also when text from the target goes before the reply.
TEST_F(ScriptedLink, ReadMemSkipsTextBeforeTheReply)
{
    const Bytes text = {'b', 'o', 'o', 't', '\r', '\n'};
    // The first try takes seven bytes, the six of text and the first of the header. That one is
    // kept, so the 20 ms try needs six more; data and trailer then add 10 ms each.
    ScriptArrive(&sim_, 1, Concat({text, ReadReply(WordBytes({0xCAFEF00D, 0x01020304}))}));
    uint32_t words[2] = {};
    EXPECT_TRUE(ReadMem(sim_.port, words, 0x20000000, 8));
    EXPECT_EQ(0xCAFEF00Du, words[0]);
    EXPECT_EQ(0x01020304u, words[1]);
    EXPECT_EQ(40u, ElapsedMs(sim_.startUs));  // the header took two tries
}

TEST_F(ScriptedLink, ReadMemFailuresGiveTheirCodeAndCostTheirTimeOut)
{
    const Bytes reply = ReadReply(WordBytes({0xA1B2C3D4}));
    const Bytes header(reply.begin(), reply.begin() + 7);
    const Bytes withoutTrailer(reply.begin(), reply.end() - 1);
    // The time shows which receive gave up. A missing header costs its 1000 ms; a header alone
    // costs 10 ms plus the 1000 ms wait for data; a missing trailer costs 10 + 10 and a wait of
    // only 100 ms. The reply for two words counts as no header at all, because the header expected
    // for one word does not match it.
    const struct {
        const char *name;
        Bytes arrives;
        uint64_t elapsedMs;
        const char *line;
        bool dataStored;
    } cases[] = {
        {"no reply", {}, 1000, " (ReadMem 0x20000000 0x4 err:1)  \n", false},
        {"wrong header", ReadReply(WordBytes({1, 2})), 1000, " (ReadMem 0x20000000 0x4 err:1)  \n", false},
        {"header only", header, 1010, " (ReadMem 0x20000000 0x4 err:4)  \n", false},
        {"no trailer", withoutTrailer, 120, " (ReadMem 0x20000000 0x4 err:10)  \n", true},
        {"bad trailer", ReadReply(WordBytes({0xA1B2C3D4}), 0x00), 30, " (ReadMem 0x20000000 0x4 err:8)  \n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SimScriptedStop(&sim_);
        ASSERT_TRUE(SimScriptedStart(&sim_));
        if (!c.arrives.empty())
            ScriptArrive(&sim_, 1, c.arrives);
        uint32_t value = 0;
        StdoutCapture capture;
        CaptureBegin(&capture);
        // The result is kept until the capture has ended, so that the output of a failing check
        // does not land among the captured lines.
        const bool ok = ReadMem(sim_.port, &value, 0x20000000, 4);
        const std::vector<std::string> lines = LogCaptureEnd(&capture);
        EXPECT_FALSE(ok);
        EXPECT_EQ(c.elapsedMs * 1000, ElapsedUs(sim_.startUs));
        EXPECT_EQ(std::vector<std::string>{c.line}, lines);
        // The data are stored before the trailer is checked, so a false result does not mean that
        // the destination is untouched. Without complete data it keeps its old value.
        EXPECT_EQ(c.dataStored ? 0xA1B2C3D4u : 0u, value);
    }
}

TEST_F(ScriptedLink, NoPortSendsAndLogsNothing)
{
    uint32_t value = 0;
    StdoutCapture capture;
    CaptureBegin(&capture);
    EXPECT_FALSE(ReadMem(-1, &value, 0x20000000, 4));
    EXPECT_FALSE(WriteMem(-1, &value, 0x20000000, 4));
    EXPECT_FALSE(EnterDebugMode(-1));
    EXPECT_TRUE(LogCaptureEnd(&capture).empty());
    // An invalid port returns at once, without waiting for a time-out.
    EXPECT_EQ(0u, ElapsedUs(sim_.startUs));
}

TEST_F(ScriptedLink, WriteMemSendsHeadThenDataAndAwaitsTheAck)
{
    ScriptArrive(&sim_, 1, Concat({{0xAA, 0xBB}, kWriteAck}));
    // Five bytes go out as two whole words, so the source must be readable up to the rounded
    // length, here all 8 bytes.
    const uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(WriteMem(sim_.port, source, 0x20000010, 5));
    const Bytes data(source, source + 8);
    const Bytes expected = WriteFrame(0x20000010, data);
    EXPECT_EQ(expected, ScriptHostBytes(sim_));
    EXPECT_EQ(0x10, expected[2]);             // length field n + 8
    EXPECT_EQ(0x02, expected[12]);            // word count
    EXPECT_EQ(2, sim_.script->receiveCalls);  // head and data are two writes
    EXPECT_EQ(20u, ElapsedMs(sim_.startUs));
}

TEST_F(ScriptedLink, WriteMemWithoutAckFailsAfterItsTimeOut)
{
    const uint32_t value = 0x12345678;
    StdoutCapture capture;
    CaptureBegin(&capture);
    const bool ok = WriteMem(sim_.port, &value, 0xE000ED00, 4);
    // The line shows the wire address 0xf000ed00, not the 0xE000ED00 that was passed in.
    EXPECT_EQ(std::vector<std::string>{" (WriteMem 0xf000ed00 0x4 err) \n"}, LogCaptureEnd(&capture));
    EXPECT_FALSE(ok);
    EXPECT_EQ(1000u, ElapsedMs(sim_.startUs));
}

// Reset requests (bit 26 of the first word, at AIRCR in any of its three
// forms) await no ack: 1000 + 500 ms, then enter-debug, whose ack is not
// needed either. Everything else waits for its ack, here in vain.
TEST_F(ScriptedLink, ResetCheckLooksAtBit26AtAircr)
{
    // Only bit 26 of the value decides: 0x05FA0000 counts as a reset although bit 2 is clear, and
    // 0xFBFFFFFF, with every bit but 26 set, does not. The address must match as well, so the same
    // value at 0xE000ED10 is an ordinary write.
    const struct {
        uint32_t address;
        uint32_t value;
        bool reset;
    } cases[] = {
        {0xE000ED0C, 0x05FA0004, true},  {0xF000ED0C, 0x05FA0004, true},  {0x3000ED0C, 0x05FA0004, true},
        {0xE000ED0C, 0x04000000, true},  {0xE000ED0C, 0x05FA0000, true},  {0xE000ED0C, 0x00000004, false},
        {0xE000ED0C, 0xFBFFFFFF, false}, {0xE000ED10, 0x05FA0004, false}, {0x2000ED0C, 0x05FA0004, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.value);
        SimScriptedStop(&sim_);
        ASSERT_TRUE(SimScriptedStart(&sim_));
        StdoutCapture capture;
        CaptureBegin(&capture);
        const bool ok = WriteMem(sim_.port, &c.value, c.address, 4);
        const std::vector<std::string> lines = LogCaptureEnd(&capture);
        const Bytes write = WriteFrame(MapDebugAddress(c.address), WordBytes({c.value}));
        EXPECT_EQ(c.reset, ok);
        if (c.reset) {
            EXPECT_EQ(Concat({write, kEnterDebugFrame}), ScriptHostBytes(sim_));
            // The 1500 ms of waiting are followed by the 500 ms that enter-debug spends on an
            // acknowledgement that never comes. Neither wait logs a line.
            EXPECT_EQ(2000u, ElapsedMs(sim_.startUs));
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(write, ScriptHostBytes(sim_));
            EXPECT_EQ(1000u, ElapsedMs(sim_.startUs));
            EXPECT_EQ(1u, lines.size());
        }
    }
}

TEST_F(ScriptedLink, ResetWriteReturnsOneEvenIfDebugModeIsAcked)
{
    // The acknowledgement arrives one microsecond after the 1500 ms of waiting, so the first try
    // of enter-debug takes it at 1510 ms.
    ScriptArrive(&sim_, 1500000 + 1, kEnterDebugAck);
    const uint32_t value = 0x05FA0004;
    EXPECT_TRUE(WriteMem(sim_.port, &value, 0xE000ED0C, 4));
    EXPECT_EQ(1510u, ElapsedMs(sim_.startUs));
}

TEST_F(ScriptedLink, EnterDebugModeSendsItsMessageAndWantsItsAck)
{
    ScriptArrive(&sim_, 1, Concat({{'>', ' '}, kEnterDebugAck}));
    EXPECT_TRUE(EnterDebugMode(sim_.port));
    EXPECT_EQ(kEnterDebugFrame, ScriptHostBytes(sim_));
    EXPECT_EQ(20u, ElapsedMs(sim_.startUs));

    // The second call finds no acknowledgement left over from the first and runs into its own 500
    // ms time-out.
    const uint64_t second = SimNowUs();
    EXPECT_FALSE(EnterDebugMode(sim_.port));
    EXPECT_EQ(500u, ElapsedMs(second));
}

// Starting the chip includes the enter-debug exchange, which counts as the first message and the
// first reply in the fault settings. Tests that need other settings stop the default chip from
// SetUp before they call Start again.
class ChipLink : public ::testing::Test {
  protected:
    void Start(const ChipConfig &config)
    {
        ASSERT_TRUE(SimChipStart(&sim_, config));
    }
    void SetUp() override
    {
        Start(ChipConfig{});
    }
    void TearDown() override
    {
        SimChipStop(&sim_);
    }
    SimChip sim_;
};

// Lengths are rounded up to whole words; the destination gets exactly those.
TEST_F(ChipLink, ReadMemRoundsTheLengthUpToWholeWords)
{
    // Each row holds the length asked for, the words on the wire and the bytes stored. A length of
    // 0 still sends a read of zero words and passes through the three receives, hence 30 ms there
    // too.
    const uint32_t cases[][3] = {{0, 0, 0}, {1, 1, 4}, {2, 1, 4}, {3, 1, 4}, {4, 1, 4}, {5, 2, 8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        for (uint32_t i = 0; i < 4; ++i)
            ChipPokeWord(sim_.chip, 0x20000100 + 4 * i, 0x11111111 * (i + 1));
        uint8_t buffer[16];
        std::memset(buffer, 0xEE, sizeof buffer);
        const uint64_t start = SimNowUs();
        EXPECT_TRUE(ReadMem(sim_.port, buffer, 0x20000100, c[0]));
        EXPECT_EQ(30u, ElapsedMs(start));
        // Taking the record also empties it; otherwise the second case would find two reads.
        EXPECT_EQ(std::vector<std::string>{"read 0x20000100 " + std::to_string(c[1])},
                  FormatRecord(ChipTakeRecord(sim_.chip)));
        const Bytes expected = ChipPeekBytes(sim_.chip, 0x20000100, c[2]);
        EXPECT_EQ(expected, Bytes(buffer, buffer + c[2]));
        EXPECT_EQ(0xEE, buffer[c[2]]);  // nothing past the byte count
    }
}

TEST_F(ChipLink, WriteMemOfFiveBytesSendsTwoWords)
{
    const uint8_t source[8] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
    EXPECT_TRUE(WriteMem(sim_.port, source, 0x20000200, 5));
    EXPECT_EQ(10u, ElapsedMs(sim_.startUs));
    EXPECT_EQ(std::vector<std::string>{"write 0x20000200 2 1020304050607080"}, FormatRecord(ChipRecord(sim_.chip)));
    EXPECT_EQ(Bytes(source, source + 8), ChipPeekBytes(sim_.chip, 0x20000200, 8));
}

TEST_F(ChipLink, AircrResetSwitchesDebugModeOnAgain)
{
    const uint32_t value = 0x05FA0004;
    EXPECT_TRUE(WriteMem(sim_.port, &value, 0xE000ED0C, 4));
    EXPECT_EQ((std::vector<std::string>{"write 0xf000ed0c 1 0400fa05", "enter-debug"}),
              FormatRecord(ChipRecord(sim_.chip)));
    // 1500 ms of waiting, then one 10 ms try, since this chip acknowledges enter-debug.
    EXPECT_EQ(1510u, ElapsedMs(sim_.startUs));
    EXPECT_TRUE(ChipInDebugMode(sim_.chip));
}

TEST_F(ChipLink, StrayAndSplitRepliesStillComplete)
{
    SimChipStop(&sim_);
    ChipConfig config;
    config.strayBeforeReply = 2;  // the enter-debug ack was the first reply
    // The third reply is the acknowledgement of the write below, so the stray bytes fall on the
    // read and the split on the write.
    config.splitReply = 3;
    Start(config);
    ChipPokeWord(sim_.chip, 0x20000000, 0x600DF00D);
    uint32_t value = 0;
    EXPECT_TRUE(ReadMem(sim_.port, &value, 0x20000000, 4));
    EXPECT_EQ(0x600DF00Du, value);
    EXPECT_TRUE(WriteMem(sim_.port, &value, 0x20000004, 4));
    EXPECT_EQ(0x600DF00Du, ChipPeekWord(sim_.chip, 0x20000004));
}

TEST_F(ChipLink, BadTrailerFailsWithCode8AfterStoringTheData)
{
    SimChipStop(&sim_);
    ChipConfig config;
    config.badTrailerReply = 2;  // the enter-debug ack was the first reply
    Start(config);
    ChipPokeWord(sim_.chip, 0x20000000, 0x0BADF00D);
    uint32_t value = 0;
    StdoutCapture capture;
    CaptureBegin(&capture);
    EXPECT_FALSE(ReadMem(sim_.port, &value, 0x20000000, 4));
    EXPECT_EQ(std::vector<std::string>{" (ReadMem 0x20000000 0x4 err:8)  \n"}, LogCaptureEnd(&capture));
    EXPECT_EQ(0x0BADF00Du, value);
    EXPECT_EQ(30u, ElapsedMs(sim_.startUs));
}

// Beyond one frame (65532 bytes read, 65524 written) a transfer goes out as
// consecutive frames of whole words at advancing wire addresses.
TEST_F(ChipLink, LongTransfersAreSplitIntoFrames)
{
    SimChipStop(&sim_);
    ChipConfig config;
    config.baud = 0;  // no pacing: each frame costs its three 10 ms receives
    Start(config);
    // 65532 bytes are 16383 words, so 65533 bytes, rounded up to 65536, need a second frame of one
    // word at 0x20000000 + 0xFFFC.
    const struct {
        uint32_t length;
        std::vector<std::string> reads;
    } cases[] = {
        {65532, {"read 0x20000000 16383"}},
        {65533, {"read 0x20000000 16383", "read 0x2000fffc 1"}},
        {65536, {"read 0x20000000 16383", "read 0x2000fffc 1"}},
        {131072, {"read 0x20000000 16383", "read 0x2000fffc 16383", "read 0x2001fff8 2"}},
    };
    Bytes pattern(131072);
    // Adding the number of the 256-byte block keeps the pattern from repeating every 256 bytes, so
    // a misplaced frame shows up in the comparison.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    EXPECT_TRUE(WriteMem(sim_.port, pattern.data(), 0x20000000, static_cast<uint32_t>(pattern.size())));
    // A write frame holds 8 bytes less than a read frame, as its length field counts n + 8. Two
    // frames of 65524 bytes leave 131072 - 131048 = 24 bytes, the 6 words of the last one.
    EXPECT_EQ((std::vector<std::string>{"write 0x20000000 16381", "write 0x2000fff4 16381", "write 0x2001ffe8 6"}),
              FormatRecordHeads(ChipTakeRecord(sim_.chip)));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        // The 8 spare bytes leave room for the guard byte checked after the rounded length.
        Bytes buffer(c.length + 8, 0xEE);
        const uint64_t start = SimNowUs();
        EXPECT_TRUE(ReadMem(sim_.port, buffer.data(), 0x20000000, c.length));
        EXPECT_EQ(30u * c.reads.size(), ElapsedMs(start));
        EXPECT_EQ(c.reads, FormatRecord(ChipTakeRecord(sim_.chip)));
        const size_t rounded = (c.length + 3) / 4 * 4;
        EXPECT_TRUE(std::equal(pattern.begin(), pattern.begin() + static_cast<long>(rounded), buffer.begin()));
        EXPECT_EQ(0xEE, buffer[rounded]);
    }
}

TEST_F(ChipLink, PacedRead65536TakesTheWireTime)
{
    std::vector<uint8_t> buffer(65536);
    EXPECT_TRUE(ReadMem(sim_.port, buffer.data(), 0x20000000, 65536));
    // First frame: 65540 reply bytes at 10 us each arrive by 656 ms, taken at
    // the 660 ms try, trailer at 670 ms; the one-word frame then costs 30 ms.
    EXPECT_EQ(700u, ElapsedMs(sim_.startUs));
}

TEST_F(ChipLink, FailedFrameEndsTheTransferWithItsLine)
{
    SimChipStop(&sim_);
    ChipConfig config;
    config.baud = 0;
    config.deadAfterMessages = 2;  // the enter-debug message and the first frame
    Start(config);
    Bytes buffer(65536);
    StdoutCapture capture;
    CaptureBegin(&capture);
    EXPECT_FALSE(ReadMem(sim_.port, buffer.data(), 0x20000000, 65536));
    // The line names the frame that failed, with its own address and length, not the transfer the
    // caller asked for.
    EXPECT_EQ(std::vector<std::string>{" (ReadMem 0x2000fffc 0x4 err:1)  \n"}, LogCaptureEnd(&capture));
    EXPECT_EQ(30u + 1000u, ElapsedMs(sim_.startUs));
}

}  // namespace

// The chip model on its own: framing, timing, registers, reset, UID, run
// and text polls, faults on demand and the record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chip_exchange.h"
#include "chip_model.h"
#include "test_support.h"

namespace {

// Frames are handed straight to the chip model, with no port or host library between, and the
// tests check both the answer bytes and the microsecond at which they fall due. The clock is a
// plain number kept by the test. StartBench brings a chip into debug mode, Send then makes one
// exchange and moves the clock on a second, and StartImage goes on to load an image and let the
// core run, after which the chip takes text polls instead of frames. Tests of exact timing bypass
// Send and call ChipReceive and Drain with times of their own. Faults are chosen in the ChipConfig
// before the chip is created.
constexpr uint32_t kWireDhcsr = 0xF000EDF0;
constexpr uint32_t kWireDcrsr = 0xF000EDF4;
constexpr uint32_t kWireDcrdr = 0xF000EDF8;
constexpr uint32_t kWireDemcr = 0xF000EDFC;
constexpr uint32_t kWireAircr = 0xF000ED0C;

using ChipPtr = std::unique_ptr<ChipModel, void (*)(ChipModel *)>;

ChipPtr MakeChip(const ChipConfig &config = ChipConfig())
{
    return ChipPtr(ChipCreate(config), ChipDestroy);
}

// A chip already in debug mode, and the host's clock.
struct Bench {
    ChipPtr chip;
    // Microseconds. A test that passes its own times to ChipReceive or Drain has to move this on
    // before it uses Send again, or the clock would run backwards.
    uint64_t now;
};

// The enter-debug exchange made here is already message 1 and reply 1, so a fault numbered 2
// strikes the first thing a test sends afterwards.
Bench StartBench(const ChipConfig &config = ChipConfig())
{
    Bench bench{MakeChip(config), 0};
    EXPECT_EQ(Exchange(bench.chip.get(), kEnterDebugFrame, &bench.now), kEnterDebugAck);
    return bench;
}

Bytes Send(Bench *bench, const Bytes &message)
{
    return Exchange(bench->chip.get(), message, &bench->now);
}

uint32_t ReadWord(Bench *bench, uint32_t address)
{
    Bytes reply = Send(bench, ReadFrame(address, 1));
    EXPECT_EQ(reply.size(), 12u);
    // A one-word reply has 7 bytes of head, 4 of data and 1 trailer. With any other length the
    // indexing below could run past the end, so a conspicuous value is returned after the failure
    // is noted.
    if (reply.size() != 12)
        return 0xDEADBEEF;
    // Data comes low byte first. The top byte is widened to unsigned before the shift, as shifting
    // it into bit 31 of an int would involve the sign bit.
    return reply[7] | reply[8] << 8 | reply[9] << 16 | static_cast<uint32_t>(reply[10]) << 24;
}

void WriteWord(Bench *bench, uint32_t address, uint32_t value)
{
    EXPECT_EQ(Send(bench, WriteFrame(address, WordBytes({value}))), kWriteAck) << std::hex << address;
}

TEST(ChipModelWire, EnterDebugAckIsPacedAfterTheLastByte)
{
    ChipPtr chip = MakeChip();
    Bytes message = kEnterDebugFrame;
    ChipReceive(chip.get(), message.data(), message.size(), 1000);
    // 14 bytes arrive by 1140 us; the 8 ack bytes follow at 10 us each.
    EXPECT_EQ(ChipNextDueUs(chip.get()), 1150u);
    // Ack byte k is due at 1140 + 10 * k us, so seven are out by 1210 and the eighth is held until
    // exactly 1220.
    EXPECT_EQ(Drain(chip.get(), 1219).size(), 7u);
    EXPECT_EQ(ChipNextDueUs(chip.get()), 1220u);
    EXPECT_EQ(Drain(chip.get(), 1220), Bytes{0x06});
    // UINT64_MAX stands for nothing left to send.
    EXPECT_EQ(ChipNextDueUs(chip.get()), UINT64_MAX);
    EXPECT_TRUE(ChipInDebugMode(chip.get()));
}

TEST(ChipModelWire, BeforeDebugModeOnlyTheExactEnterDebugIsAnswered)
{
    ChipPtr chip = MakeChip();
    uint64_t now = 0;
    // The same read gets an answer in debug mode; here it has to meet silence.
    EXPECT_TRUE(Exchange(chip.get(), ReadFrame(0x20000000, 1), &now).empty());
    Bytes almost = kEnterDebugFrame;
    // Only the last of the 14 bytes is changed, which shows that the whole frame is compared and
    // not just its start.
    almost[13] = 0x22;
    EXPECT_TRUE(Exchange(chip.get(), almost, &now).empty());
    EXPECT_FALSE(ChipInDebugMode(chip.get()));

    // Noise, a false start and a message split over three hand-overs.
    Bytes noisy = TextBytes("boot\r\n~y");
    // The text ends in ~y, the bytes 0x7E 0x79 that also open a frame, and this adds another lone
    // 0x7E. The chip has to give up both beginnings without losing the real one that follows.
    noisy.push_back(0x7E);
    Bytes message = kEnterDebugFrame;
    noisy.insert(noisy.end(), message.begin(), message.begin() + 5);
    ChipReceive(chip.get(), noisy.data(), noisy.size(), now);
    ChipReceive(chip.get(), message.data() + 5, 4, now + 500);
    EXPECT_EQ(Exchange(chip.get(), Bytes(message.begin() + 9, message.end()), &now), kEnterDebugAck);
    // Neither the unanswered read, the altered frame nor the noise leaves an entry in the record.
    EXPECT_EQ(ChipRecord(chip.get()).size(), 1u);
}

TEST(ChipModelWire, BaudZeroAnswersAtTheArrivalTime)
{
    ChipConfig config;
    config.baud = 0;
    ChipPtr chip = MakeChip(config);
    Bytes message = kEnterDebugFrame;
    ChipReceive(chip.get(), message.data(), message.size(), 777);
    // Without a byte time the whole frame arrives at 777, and all eight ack bytes are due at that
    // same moment.
    EXPECT_EQ(Drain(chip.get(), 777), kEnterDebugAck);
}

TEST(ChipModelWire, SlowerBaudStretchesByteTimes)
{
    ChipConfig config;
    // A byte takes ten bit times. Both spans are rounded down separately, 1215.3 to 1215 and 86.8
    // to 86, which gives 1301; fifteen bytes worked out in one go would give 1302.
    config.baud = 115200;
    ChipPtr chip = MakeChip(config);
    Bytes message = kEnterDebugFrame;
    ChipReceive(chip.get(), message.data(), message.size(), 0);
    // 14 bytes take 1215 us at 115200 baud, the first ack byte 86 us more.
    EXPECT_EQ(ChipNextDueUs(chip.get()), 1301u);
}

TEST(ChipModelMemory, ReadReplyCarriesMemoryInOrder)
{
    Bench bench = StartBench();
    ChipPokeWord(bench.chip.get(), 0x20000000, 0x44332211);
    ChipPokeWord(bench.chip.get(), 0x20000004, 0x88776655);
    // The third word was not set beforehand and reads as zero.
    EXPECT_EQ(Send(&bench, ReadFrame(0x20000000, 3)),
              ReadReply({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0, 0, 0, 0}));
    // A read of zero words is still answered, with a reply that carries no data.
    EXPECT_EQ(Send(&bench, ReadFrame(0x20000000, 0)), ReadReply({}));
}

TEST(ChipModelMemory, WriteHeadAndDataArriveApart)
{
    Bench bench = StartBench();
    Bytes head = WriteHead(0x60000010, 2);
    Bytes data = WordBytes({0x01020304, 0xA1B2C3D4});
    uint64_t t = bench.now;
    ChipReceive(bench.chip.get(), head.data(), head.size(), t);
    // The head alone announces two words but gets no answer; the write is complete only when its
    // data is in.
    EXPECT_EQ(ChipNextDueUs(bench.chip.get()), UINT64_MAX);
    ChipReceive(bench.chip.get(), data.data(), data.size(), t + 1000);
    // The 8 data bytes arrive by t + 1080; the ack's first byte 10 us later.
    EXPECT_EQ(ChipNextDueUs(bench.chip.get()), t + 1090);
    EXPECT_EQ(Drain(bench.chip.get(), t + 1160), kWriteAck);
    EXPECT_EQ(ChipPeekWord(bench.chip.get(), 0x60000014), 0xA1B2C3D4u);
    // ChipReceive and Drain were called with times past bench.now, so the clock has to catch up
    // before ReadWord uses it.
    bench.now = t + 2000;
    EXPECT_EQ(ReadWord(&bench, 0x60000010), 0x01020304u);
}

TEST(ChipModelMemory, GarbageInDebugModeIsDroppedUpToTheNextMagic)
{
    Bench bench = StartBench();
    // After the x's and a stray ~ come 0x7E 0x79 and bytes that fit no header. The chip has to
    // drop them and find the read frame right behind, answering once.
    Bytes message = TextBytes("xx~");
    message.push_back(0x7E);
    message.push_back(0x79);
    message.push_back(0x08);
    message.push_back(0x00);
    message.push_back(0x11);  // not a header
    Bytes read = ReadFrame(0x20000000, 1);
    message.insert(message.end(), read.begin(), read.end());
    EXPECT_EQ(Send(&bench, message), ReadReply({0, 0, 0, 0}));
}

TEST(ChipModelCore, RegistersMoveOnlyWhileHalted)
{
    Bench bench = StartBench();
    WriteWord(&bench, kWireDcrdr, 0x200507D5);
    // Bit 16 asks for a write to the core and 0x0F selects the PC. The core is still running, so
    // the request has no effect and the PC keeps its value 0x7D4.
    WriteWord(&bench, kWireDcrsr, 0x0001000F);
    EXPECT_EQ(ReadWord(&bench, kWireDhcsr) & 0x30000, 0u);  // running: no S_REGRDY, no S_HALT
    EXPECT_EQ(ChipCoreRegister(bench.chip.get(), 0x0F), 0x000007D4u);

    WriteWord(&bench, kWireDhcsr, 0xA05F0003);
    // DCRDR still holds the value written before the halt, so repeating the DCRSR write is enough
    // to move it into the PC.
    WriteWord(&bench, kWireDcrsr, 0x0001000F);
    // Bits 16 and 17 are S_REGRDY and S_HALT, and the low two bits are the control bits just
    // written. The key in the upper half of the write does not read back.
    EXPECT_EQ(ReadWord(&bench, kWireDhcsr), 0x00030003u);
    WriteWord(&bench, kWireDcrdr, 0x200236F8);
    WriteWord(&bench, kWireDcrsr, 0x00010011);
    EXPECT_EQ(ReadWord(&bench, kWireDhcsr), 0x00030003u);
    // With bit 16 clear the PC is copied into DCRDR, replacing the stack pointer value left there
    // by the write before.
    WriteWord(&bench, kWireDcrsr, 0x0000000F);
    EXPECT_NE(ReadWord(&bench, kWireDhcsr) & 0x10000, 0u);
    EXPECT_EQ(ReadWord(&bench, kWireDcrdr), 0x200507D4u);  // bit 0 cleared, as the core does
    EXPECT_EQ(ChipCoreRegister(bench.chip.get(), 0x11), 0x200236F8u);
}

TEST(ChipModelCore, ResetWithVectorCatchHaltsAndLeavesDebugMode)
{
    Bench bench = StartBench();
    WriteWord(&bench, kWireDhcsr, 0xA05F0003);
    WriteWord(&bench, kWireDcrdr, 0x20050001);
    WriteWord(&bench, kWireDcrsr, 0x0001000F);
    // Bit 0 of DEMCR, VC_CORERESET, makes the core halt as it comes out of reset.
    WriteWord(&bench, kWireDemcr, 0x01000001);
    // The key 0x05FA with bit 2, SYSRESETREQ, resets the chip. That write gets no acknowledgement,
    // so WriteWord, which expects one, cannot be used.
    EXPECT_TRUE(Send(&bench, WriteFrame(kWireAircr, WordBytes({0x05FA0004}))).empty());
    EXPECT_FALSE(ChipInDebugMode(bench.chip.get()));
    EXPECT_TRUE(Send(&bench, ReadFrame(kWireDhcsr, 1)).empty());
    EXPECT_EQ(Send(&bench, kEnterDebugFrame), kEnterDebugAck);
    // S_HALT, C_HALT and C_DEBUGEN are all set after the caught reset, and the PC below has lost
    // the planted address.
    EXPECT_EQ(ReadWord(&bench, kWireDhcsr) & 0x20003, 0x20003u);
    EXPECT_EQ(ChipCoreRegister(bench.chip.get(), 0x0F), 0x000007D4u);

    // The second reset runs with the catch bit cleared, so neither S_HALT nor C_HALT may be set
    // afterwards.
    WriteWord(&bench, kWireDemcr, 0x01000000);
    EXPECT_TRUE(Send(&bench, WriteFrame(kWireAircr, WordBytes({0x05FA0004}))).empty());
    EXPECT_EQ(Send(&bench, kEnterDebugFrame), kEnterDebugAck);
    EXPECT_EQ(ReadWord(&bench, kWireDhcsr) & 0x20002, 0u);
}

TEST(ChipModelCore, OtherAircrWritesAreAcknowledged)
{
    Bench bench = StartBench();
    // The key is right but the reset bit is missing, so this is an ordinary write: acknowledged,
    // and debug mode stays on.
    WriteWord(&bench, kWireAircr, 0x05FA0000);
    EXPECT_TRUE(ChipInDebugMode(bench.chip.get()));
}

TEST(ChipModelUid, DoneFlagFromTheConfiguredReadThenBytes)
{
    ChipConfig config;
    config.uidDoneAfterReads = 3;
    Bench bench = StartBench(config);
    EXPECT_EQ(ReadWord(&bench, 0x500CA094), 11u);
    WriteWord(&bench, 0x500CA094, 14);
    // A flag read before the start at 0x5000C000 does not count towards the three configured
    // reads; the flag still comes up on the third read after it.
    EXPECT_EQ(ReadWord(&bench, 0x5000C008), 0u);  // no read started
    WriteWord(&bench, 0x5000C000, 1);
    EXPECT_EQ(ReadWord(&bench, 0x5000C008), 0u);
    EXPECT_EQ(ReadWord(&bench, 0x5000C008), 0u);
    EXPECT_EQ(ReadWord(&bench, 0x5000C008), 1u);
    WriteWord(&bench, 0x5000C008, 1);
    Bytes uid(config.uid, config.uid + 16);
    EXPECT_EQ(Send(&bench, ReadFrame(0x5000C030, 4)), ReadReply(uid));
    EXPECT_EQ(ReadWord(&bench, 0x500CA094), 14u);
}

TEST(ChipModelUid, NeverDoneAndBmr)
{
    ChipConfig config;
    // Zero means that the flag does not come up at all, and the UID words then read as zero.
    config.uidDoneAfterReads = 0;
    config.bmrValue = 0x10;
    Bench bench = StartBench(config);
    WriteWord(&bench, 0x5000C000, 1);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(ReadWord(&bench, 0x5000C008), 0u);
    EXPECT_EQ(Send(&bench, ReadFrame(0x5000C030, 4)), ReadReply(Bytes(16, 0)));
    WriteWord(&bench, 0xFFA57200, 1);
    EXPECT_EQ(ReadWord(&bench, 0x5000B000), 0x10u);
}

void SetRegister(Bench *bench, uint8_t selector, uint32_t value)
{
    // DCRDR has to be filled first, because the DCRSR write is what sets off the transfer. The
    // core must be halted.
    WriteWord(bench, kWireDcrdr, value);
    WriteWord(bench, kWireDcrsr, 0x00010000u | selector);
}

// An image at 0x20050000 loaded and started as the host does it.
Bench StartImage(const ChipConfig &config = ChipConfig(), uint32_t msp = 0x200236F8)
{
    Bench bench = StartBench(config);
    // Without the halt, the two SetRegister calls below would leave the core registers as they
    // were.
    WriteWord(&bench, kWireDhcsr, 0xA05F0003);
    EXPECT_EQ(Send(&bench, WriteFrame(0x20050000, WordBytes({0x200236F8, 0x200507D5, 0xCAFE}))), kWriteAck);
    SetRegister(&bench, 0x0F, 0x200507D5);
    // The image's own first word stays 0x200236F8, so a caller that passes another msp gets a
    // start whose stack pointer does not match the image.
    SetRegister(&bench, 0x11, msp);
    // C_DEBUGEN stays set and C_HALT is cleared, which lets the core run from the PC just set.
    WriteWord(&bench, kWireDhcsr, 0xA05F0001);
    return bench;
}

std::string Poll(Bench *bench)
{
    Bytes reply = Send(bench, TextBytes("get_result\r"));
    return std::string(reply.begin(), reply.end());
}

TEST(ChipModelRun, PollsRunThenPassAfterTheDelay)
{
    Bench bench = StartImage();
    EXPECT_TRUE(ChipRunning(bench.chip.get()));
    // Blank lines get no answer and do not count as polls, so the count at the end is 4 for the
    // four commands.
    EXPECT_TRUE(Send(&bench, TextBytes("\r\n\r\n")).empty());
    Bytes poll = TextBytes("get_result\r");
    uint64_t t = bench.now;
    ChipReceive(bench.chip.get(), poll.data(), poll.size(), t);
    // Last command byte at t + 110 us, then the 5 ms the image takes.
    EXPECT_EQ(ChipNextDueUs(bench.chip.get()), t + 110 + 5000 + 10);
    bench.now = t + 1000000;
    // With the default configuration two polls report RUNNING; from the third on the result is
    // PASS and stays so.
    EXPECT_EQ(Drain(bench.chip.get(), bench.now), TextBytes("algo_result:RUNNING\r\nOK\r\n"));
    EXPECT_EQ(Poll(&bench), "algo_result:RUNNING\r\nOK\r\n");
    EXPECT_EQ(Poll(&bench), "algo_result:PASS\r\nOK\r\n");
    EXPECT_EQ(Poll(&bench), "algo_result:PASS\r\nOK\r\n");
    EXPECT_EQ(ChipPollCount(bench.chip.get()), 4);
}

TEST(ChipModelRun, WrongStackPointerOrImageFileFails)
{
    Bench wrongMsp = StartImage(ChipConfig(), 0x20020000);
    // The first poll already fails, without the RUNNING stage that a correct start goes through.
    EXPECT_EQ(Poll(&wrongMsp), "algo_result:FAIL\r\nFail\r\n");

    std::string path = ::testing::TempDir() + "chip_model_image.bin";
    // The third word is 0xCAFF where StartImage loads 0xCAFE, a difference in a single byte.
    Bytes image = WordBytes({0x200236F8, 0x200507D5, 0xCAFF});
    ASSERT_TRUE(WriteWholeFile(path, image));
    ChipConfig config;
    config.expectedImage = path;
    // With no RUNNING polls the first answer is the verdict.
    config.runningPolls = 0;
    Bench wrongByte = StartImage(config);
    EXPECT_EQ(Poll(&wrongByte), "algo_result:FAIL\r\nFail\r\n");
    // Offset 8 is the low byte of the third word, after four bytes each of stack pointer and
    // entry. Setting it to 0xFE makes the file equal to the loaded image.
    image[8] = 0xFE;
    ASSERT_TRUE(WriteWholeFile(path, image));
    Bench matching = StartImage(config);
    EXPECT_EQ(Poll(&matching), "algo_result:PASS\r\nOK\r\n");
    std::remove(path.c_str());
}

TEST(ChipModelRun, EnterDebugWhileRunningReturnsToTheBridge)
{
    Bench bench = StartImage();
    EXPECT_EQ(Send(&bench, kEnterDebugFrame), kEnterDebugAck);
    // The loaded image is still in memory after the return to debug mode, where the text command
    // below gets no answer.
    EXPECT_EQ(ReadWord(&bench, 0x20050008), 0xCAFEu);
    EXPECT_TRUE(Send(&bench, TextBytes("get_result\r")).empty());
}

TEST(ChipModelRecord, DecodedInOrder)
{
    Bench bench = StartImage();
    Send(&bench, TextBytes("\r\n"));
    Poll(&bench);
    // This is a copy, so its entries can still be checked after the chip's own record has been
    // printed and taken.
    std::vector<WireEvent> record = ChipRecord(bench.chip.get());
    std::vector<std::string> lines;
    for (const WireEvent &event : record)
        lines.push_back(ChipFormatEvent(event));
    std::vector<std::string> expected = {
        "enter-debug",
        "write 0xf000edf0 1 03005fa0",
        "write 0x20050000 3 f8360220d5070520feca0000",
        "write 0xf000edf8 1 d5070520",
        "write 0xf000edf4 1 0f000100",
        "write 0xf000edf8 1 f8360220",
        "write 0xf000edf4 1 11000100",
        "write 0xf000edf0 1 01005fa0",
        "text \"\\r\\n\"",
        "text \"get_result\\r\"",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(record[2].address, 0x20050000u);
    EXPECT_EQ(record[2].wordCount, 3u);
    EXPECT_EQ(record[9].text, "get_result\r");
    // Taking the record hands over its ten entries and leaves the chip with an empty one, as the
    // next check shows.
    EXPECT_EQ(ChipTakeRecord(bench.chip.get()).size(), 10u);
    EXPECT_TRUE(ChipRecord(bench.chip.get()).empty());
}

// Faults on the Nth reply count every framed answer: the enter-debug
// acknowledgement of the bench is reply 1.
TEST(ChipModelFaults, StrayBytesBeforeTheNthReply)
{
    ChipConfig config;
    config.strayBeforeReply = 2;
    Bench bench = StartBench(config);
    Bytes expected = config.strayBytes;
    expected.insert(expected.end(), kWriteAck.begin(), kWriteAck.end());
    EXPECT_EQ(Send(&bench, WriteFrame(0x20000000, WordBytes({1}))), expected);
    // The fault strikes once; the same write sent again gets a plain acknowledgement.
    EXPECT_EQ(Send(&bench, WriteFrame(0x20000000, WordBytes({1}))), kWriteAck);
}

TEST(ChipModelFaults, SplitReplyArrivesInPartsWithGaps)
{
    ChipConfig config;
    config.splitReply = 2;
    config.splitParts = 3;
    config.splitGapUs = 15000;
    Bench bench = StartBench(config);
    Bytes read = ReadFrame(0x20000000, 1);  // 12-byte reply: 4 + 4 + 4
    uint64_t t = bench.now;
    ChipReceive(bench.chip.get(), read.data(), read.size(), t);
    // The read frame has 14 bytes at 10 us each, so it is complete 140 us after t.
    uint64_t arrival = t + 140;
    EXPECT_EQ(Drain(bench.chip.get(), arrival + 40).size(), 4u);
    // The gap counts from the last byte of the part before, and the next byte then takes its usual
    // 10 us.
    EXPECT_EQ(ChipNextDueUs(bench.chip.get()), arrival + 40 + 15000 + 10);
    EXPECT_EQ(Drain(bench.chip.get(), arrival + 40 + 15000 + 40).size(), 4u);
    // The last part ends after two gaps and twelve byte times, at arrival + 30120 us; one
    // microsecond earlier its fourth byte is still outstanding.
    EXPECT_EQ(Drain(bench.chip.get(), arrival + 80 + 30000 + 39).size(), 3u);
    EXPECT_EQ(Drain(bench.chip.get(), arrival + 80 + 30000 + 40), Bytes{0x06});
}

TEST(ChipModelFaults, WrongTrailerOnTheNthReply)
{
    ChipConfig config;
    config.badTrailerReply = 2;
    Bench bench = StartBench(config);
    Bytes expected = ReadReply({0, 0, 0, 0});
    // Just the closing byte differs; length and data are those of a good reply.
    expected.back() = 0x00;
    EXPECT_EQ(Send(&bench, ReadFrame(0x20000000, 1)), expected);
}

TEST(ChipModelFaults, NthWriteGoesUnacknowledgedButTakesEffect)
{
    ChipConfig config;
    // This counts writes, not replies, so the enter-debug exchange is left out and the second
    // write below is the one that goes unanswered.
    config.dropWriteAck = 2;
    Bench bench = StartBench(config);
    EXPECT_EQ(Send(&bench, WriteFrame(0x20000000, WordBytes({1}))), kWriteAck);
    EXPECT_TRUE(Send(&bench, WriteFrame(0x20000000, WordBytes({2}))).empty());
    EXPECT_EQ(Send(&bench, WriteFrame(0x20000004, WordBytes({3}))), kWriteAck);
    EXPECT_EQ(ChipPeekWord(bench.chip.get(), 0x20000000), 2u);
}

TEST(ChipModelFaults, IgnoredEnterDebug)
{
    ChipConfig config;
    config.ignoreEnterDebug = true;
    ChipPtr chip = MakeChip(config);
    uint64_t now = 0;
    EXPECT_TRUE(Exchange(chip.get(), kEnterDebugFrame, &now).empty());
    // As the chip did not enter debug mode, it leaves ordinary frames unanswered too.
    EXPECT_TRUE(Exchange(chip.get(), ReadFrame(0x20000000, 1), &now).empty());
    EXPECT_FALSE(ChipInDebugMode(chip.get()));
}

TEST(ChipModelFaults, DhcsrReadyOnlyFromTheConfiguredRead)
{
    ChipConfig config;
    config.dhcsrReadyAfterReads = 20;
    Bench bench = StartBench(config);
    WriteWord(&bench, kWireDhcsr, 0xA05F0003);
    WriteWord(&bench, kWireDcrsr, 0x0000000F);
    // Reads 1 to 19 after the register request must show S_REGRDY clear, and the 20th shows it
    // set.
    for (int i = 1; i < 20; ++i)
        EXPECT_EQ(ReadWord(&bench, kWireDhcsr) & 0x10000, 0u) << i;
    EXPECT_NE(ReadWord(&bench, kWireDhcsr) & 0x10000, 0u);

    // The count of 20 is still configured, but the flag overrides it; 25 reads go well past that
    // point.
    config.dhcsrNeverReady = true;
    Bench never = StartBench(config);
    WriteWord(&never, kWireDhcsr, 0xA05F0003);
    WriteWord(&never, kWireDcrsr, 0x0000000F);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(ReadWord(&never, kWireDhcsr) & 0x10000, 0u);
}

TEST(ChipModelFaults, EveryPollFailsWhenAsked)
{
    ChipConfig config;
    config.pollAlwaysFail = true;
    Bench bench = StartImage(config);
    // The stack pointer is right and RUNNING polls are configured by default, yet the very first
    // poll fails.
    EXPECT_EQ(Poll(&bench), "algo_result:FAIL\r\nFail\r\n");
}

TEST(ChipModelFaults, ReplyDelayHoldsEveryReplyBack)
{
    ChipConfig config;
    config.replyDelayUs = 3000000;
    // StartBench would not do here: its exchange collects the answer after one second, and this
    // one is held for three. The ack starts at 3000000 + 140 + 10 us.
    ChipPtr chip = MakeChip(config);
    Bytes message = kEnterDebugFrame;
    ChipReceive(chip.get(), message.data(), message.size(), 0);
    EXPECT_EQ(ChipNextDueUs(chip.get()), 3000150u);
}

TEST(ChipModelFaults, LineGoesDeadAfterTheNthMessage)
{
    ChipConfig config;
    config.deadAfterMessages = 2;
    Bench bench = StartBench(config);
    EXPECT_FALSE(ChipLineDead(bench.chip.get()));
    // Message 2 is still answered in full; the line goes dead behind it.
    EXPECT_EQ(Send(&bench, ReadFrame(0x20000000, 1)).size(), 12u);
    EXPECT_TRUE(ChipLineDead(bench.chip.get()));
    EXPECT_TRUE(Send(&bench, kEnterDebugFrame).empty());
    // A message sent on the dead line is not recorded either, so the record stops at two.
    EXPECT_EQ(ChipRecord(bench.chip.get()).size(), 2u);
}

}  // namespace

// Core register access and image download on the simulated platform: the
// exact sequence of debug register accesses, the DHCSR poll limit, and the
// blocks, retries and remainder of a download.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core_registers.h"
#include "image_download.h"
#include "link_test_support.h"

namespace {

// Register access and image download run here against simulated ports on the virtual clock, so
// time-outs and polls can be checked to the millisecond. The Registers fixture puts a chip model
// behind the port, halts its core, then clears the record and restarts the stopwatch, which leaves
// the tests only their own traffic to compare. The Download fixture uses a peer that withholds
// chosen write acknowledgements, which is how retries are provoked. Results are judged by return
// value, wire traffic, captured log lines and elapsed time together.
constexpr uint8_t kPcMsp[] = {kRegSelectPc, kRegSelectMsp, kRegSelectEnd};

class Registers : public ::testing::Test {
  protected:
    // The core has to be halted before a test starts, because the chip model moves core registers
    // only while it is halted. Entering debug mode alone does not halt it.
    void Start(const ChipConfig &config)
    {
        ASSERT_TRUE(SimChipStart(&sim_, config));
        // The upper half 0xA05F is the DHCSR write key; bits 0 and 1 are C_DEBUGEN and C_HALT.
        const uint32_t halt = 0xA05F0003;
        ASSERT_TRUE(WriteMem(sim_.port, &halt, 0xE000EDF0, 4));
        // The halt write has used up a record entry and some virtual time, so both are reset again
        // after it; otherwise the exact sequences and durations below would not match.
        ChipClearRecord(sim_.chip);
        sim_.startUs = SimNowUs();
    }
    void SetUp() override
    {
        Start(ChipConfig{});
    }
    void TearDown() override
    {
        SimChipStop(&sim_);
    }
    void Restart(const ChipConfig &config)
    {
        // SetUp has already started a default chip. It must be stopped first, since Start
        // overwrites the chip pointer and the port handle that are needed to release it.
        SimChipStop(&sim_);
        Start(config);
    }
    SimChip sim_;
};

TEST_F(Registers, WriteRegSendsTheDebugRegisterSequence)
{
    const uint32_t values[] = {0x200507D5, 0x200236F8};
    EXPECT_TRUE(WriteReg(sim_.port, kPcMsp, values));
    // Data is printed as it goes over the wire, low byte first: 0x200507D5 becomes d5070520. The
    // DCRSR value 0x0001000F, printed 0f000100, has bit 16 set for a write and the register number
    // in its low byte.
    EXPECT_EQ(
        (std::vector<std::string>{"write 0xf000edf8 1 d5070520", "write 0xf000edf4 1 0f000100", "read 0xf000edf0 1",
                                  "write 0xf000edf8 1 f8360220", "write 0xf000edf4 1 11000100", "read 0xf000edf0 1"}),
        FormatRecord(ChipRecord(sim_.chip)));
    EXPECT_EQ(0x200507D4u, ChipCoreRegister(sim_.chip, kRegSelectPc));  // the core drops the Thumb bit
    EXPECT_EQ(0x200236F8u, ChipCoreRegister(sim_.chip, kRegSelectMsp));
    // An acknowledged write takes 10 ms and a read 30 ms, so two registers at two writes and one
    // DHCSR read each come to 100 ms.
    EXPECT_EQ(2u * (10 + 10 + 30), ElapsedMs(sim_.startUs));
}

TEST_F(Registers, ReadRegReadsBackInListOrder)
{
    const uint32_t values[] = {0x20001235, 0x20003FF0};
    ASSERT_TRUE(WriteReg(sim_.port, kPcMsp, values));
    // The values were planted with WriteReg, so its six accesses are dropped here and a fresh
    // start time is taken below.
    ChipClearRecord(sim_.chip);
    const uint64_t start = SimNowUs();
    uint32_t read[2] = {};
    EXPECT_TRUE(ReadReg(sim_.port, kPcMsp, read));
    EXPECT_EQ(0x20001234u, read[0]);
    EXPECT_EQ(0x20003FF0u, read[1]);
    // With bit 16 of DCRSR clear the transfer goes from the core to DCRDR, so the data is read
    // after DHCSR has reported ready, not written before.
    EXPECT_EQ((std::vector<std::string>{"write 0xf000edf4 1 0f000000", "read 0xf000edf0 1", "read 0xf000edf8 1",
                                        "write 0xf000edf4 1 11000000", "read 0xf000edf0 1", "read 0xf000edf8 1"}),
              FormatRecord(ChipRecord(sim_.chip)));
    EXPECT_EQ(2u * (10 + 30 + 30), ElapsedMs(start));
}

// A DCRDR read whose reply never comes leaves the caller's value as it was;
// one whose data came but whose closing byte is wrong has stored the data.
TEST_F(Registers, FailedDataReadKeepsOrStoresTheValueAsTheReadLeftIt)
{
    const uint8_t pc[] = {kRegSelectPc, kRegSelectEnd};
    const struct {
        const char *what;
        int deadAfterMessages;  // enter-debug, halt, DCRSR, DHCSR, then DCRDR
        // This counts replies, not messages. The four messages before the DCRDR read are each
        // answered once, so reply 5 belongs to that read.
        int badTrailerReply;
        bool dataArrived;
        const char *line;
    } cases[] = {
        {"no reply", 4, 0, false, " (ReadMem 0xf000edf8 0x4 err:1)  \n"},
        {"bad closing byte", 0, 5, true, " (ReadMem 0xf000edf8 0x4 err:8)  \n"},
    };
    const uint32_t before = 0x20000101;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ChipConfig config;
        config.deadAfterMessages = c.deadAfterMessages;
        config.badTrailerReply = c.badTrailerReply;
        Restart(config);
        const uint32_t corePc = ChipCoreRegister(sim_.chip, kRegSelectPc);
        // If the core's PC happened to equal the starting value, a stored and an untouched result
        // would look the same.
        ASSERT_NE(before, corePc);
        uint32_t value = before;
        StdoutCapture capture;
        CaptureBegin(&capture);
        EXPECT_FALSE(ReadReg(sim_.port, pc, &value));
        EXPECT_EQ(std::vector<std::string>{c.line}, LogCaptureEnd(&capture));
        EXPECT_EQ(c.dataArrived ? corePc : before, value);
    }
}

TEST_F(Registers, EmptyListSendsNothing)
{
    const uint8_t empty[] = {kRegSelectEnd};
    uint32_t values[1] = {0x1234};
    // A list that starts with the end mark is reported as a failure in both directions, although
    // no access was tried.
    EXPECT_FALSE(ReadReg(sim_.port, empty, values));
    EXPECT_FALSE(WriteReg(sim_.port, empty, values));
    EXPECT_TRUE(ChipRecord(sim_.chip).empty());
    EXPECT_EQ(0u, ElapsedUs(sim_.startUs));
    EXPECT_EQ(0x1234u, values[0]);
}

// The DHCSR poll reads back to back, 20 times at most, for both directions;
// the ready bit first set on the 20th read still counts.
TEST_F(Registers, DhcsrPollEndsAfterTwentyReads)
{
    const struct {
        int readyAfter;  // 0: never ready
        bool ok;
    } cases[] = {{20, true}, {21, false}, {0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.readyAfter);
        for (bool writing : {true, false}) {
            ChipConfig config;
            // Never being ready is a flag of its own that overrides the count, so for that case
            // the count just gets the valid value 1.
            config.dhcsrReadyAfterReads = c.readyAfter > 0 ? c.readyAfter : 1;
            config.dhcsrNeverReady = c.readyAfter == 0;
            Restart(config);
            const uint8_t pc[] = {kRegSelectPc, kRegSelectEnd};
            uint32_t value = 0x20000101;
            StdoutCapture capture;
            CaptureBegin(&capture);
            const bool ok = writing ? WriteReg(sim_.port, pc, &value) : ReadReg(sim_.port, pc, &value);
            const std::vector<std::string> lines = LogCaptureEnd(&capture);
            EXPECT_EQ(c.ok, ok);
            int dhcsrReads = 0;
            for (const std::string &event : FormatRecord(ChipRecord(sim_.chip)))
                dhcsrReads += event == "read 0xf000edf0 1";
            // The count is the same in all three cases: success on the 20th read needs 20 reads,
            // and giving up happens after the 20th as well.
            EXPECT_EQ(20, dhcsrReads);
            const uint64_t selectMs = writing ? 20 : 10;  // DCRDR and DCRSR written, or DCRSR only
            // DCRDR is fetched only once the ready bit was seen, so a failed ReadReg has no data
            // read to pay for.
            const uint64_t dataMs = !writing && c.ok ? 30 : 0;
            // A write takes 20 + 600 = 620 ms whether or not it succeeds, a successful read 10 +
            // 600 + 30 = 640 ms and a failed one 610 ms.
            EXPECT_EQ(selectMs + 20 * 30 + dataMs, ElapsedMs(sim_.startUs));
            if (c.ok)
                EXPECT_TRUE(lines.empty());
            else
                EXPECT_EQ(
                    std::vector<std::string>{writing ? " (WriteReg err (DHCSR))  \n" : " (ReadReg err (DHCSR))  \n"},
                    lines);
        }
    }
}

TEST_F(Registers, FirstFailureStopsTheList)
{
    ChipConfig config;
    config.deadAfterMessages = 4;  // enter-debug, halt, then DCRDR and DCRSR of PC
    SimChipStop(&sim_);
    Start(config);
    const uint32_t values[] = {0x200507D5, 0x200236F8};
    StdoutCapture capture;
    CaptureBegin(&capture);
    EXPECT_FALSE(WriteReg(sim_.port, kPcMsp, values));
    // One line means one failed read: a DHCSR read without an answer ends the poll at once instead
    // of using up the 20 tries, and the MSP entry is not started.
    EXPECT_EQ(std::vector<std::string>{" (ReadMem 0xf000edf0 0x4 err:1)  \n"}, LogCaptureEnd(&capture));
    // Two acknowledged writes at 10 ms, then the 1000 ms time-out of the first DHCSR read.
    EXPECT_EQ(10u + 10 + 1000, ElapsedMs(sim_.startUs));
}

// A download's files live in a directory of the test's own.
class Download : public ::testing::Test {
  protected:
    void SetUp() override
    {
        dir_ = MakeTempDir("/tmp/varn-link-image-");
        ASSERT_FALSE(dir_.empty());
        SimRemoveAllDevices();
        // The device keeps a pointer to peer_, which is why TearDown removes the devices while the
        // fixture still exists. This peer answers writes without an enter-debug exchange, so none
        // is made.
        SimAddDevice("/sim/link-ack", AckPeerOf(&peer_));
        port_ = SerialOpen("/sim/link-ack");
        ASSERT_NE(-1, port_);
        startUs_ = SimNowUs();
    }
    void TearDown() override
    {
        SerialClose(port_);
        SimRemoveAllDevices();
        // The files go first, because rmdir removes only an empty directory.
        for (const std::string &file : files_)
            unlink(file.c_str());
        rmdir(dir_.c_str());
    }
    // An image of size bytes whose first words are msp and entry; the rest
    // counts up.
    std::string Image(uint32_t size, uint32_t msp, uint32_t entry, Bytes *bytes = nullptr)
    {
        // i * 13 alone repeats every 256 bytes, which would make the body of every 4096-byte block
        // alike. The term i >> 9 shifts each block by 8 from the one before, so swapped or
        // repeated blocks show up in the comparison.
        const Bytes image =
            ImageBytes(size, msp, entry, [](size_t i) { return static_cast<uint8_t>(i * 13 + (i >> 9)); });
        const std::string path = dir_ + "/image" + std::to_string(files_.size()) + ".bin";
        // ASSERT_TRUE cannot be used in a function that returns a value, so a failed write is only
        // noted here.
        EXPECT_TRUE(WriteWholeFile(path, image));
        files_.push_back(path);
        if (bytes != nullptr)
            *bytes = image;
        return path;
    }
    // Retries appear as repeated pairs, since the peer stores a write before it decides whether to
    // acknowledge it.
    std::vector<std::pair<uint32_t, uint32_t>> Writes() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        for (const AckPeerFrame &frame : peer_.writes)
            writes.push_back({frame.wireAddress, frame.byteCount});
        return writes;
    }

    std::string dir_;
    std::vector<std::string> files_;
    AckPeer peer_;
    PortHandle port_ = -1;
    uint64_t startUs_ = 0;
};

// Marker values that no test image yields, so a test can tell whether DownloadImage wrote to the
// entry.
const ImageEntry kUntouched = {0xDEAD0001, 0xDEAD0002, 0xDEAD0003};

bool SameEntry(const ImageEntry &a, const ImageEntry &b)
{
    return a.entry == b.entry && a.msp == b.msp && a.third == b.third;
}

TEST_F(Download, BlocksOf4096AndTheRemainder)
{
    // The load address is the image's entry word rounded down to 4096: 0x200507D5 gives
    // 0x20050000, and 0x20000009 gives 0x20000000. A remainder is sent in whole words, so 4097
    // bytes end in a 4-byte write.
    const struct {
        uint32_t size;
        uint32_t entry;
        std::vector<std::pair<uint32_t, uint32_t>> writes;
    } cases[] = {
        {2 * 4096 + 16, 0x200507D5, {{0x20050000, 4096}, {0x20051000, 4096}, {0x20052000, 16}}},
        {4096, 0x20010101, {{0x20010000, 4096}}},
        {4097, 0x20010101, {{0x20010000, 4096}, {0x20011000, 4}}},
        {8, 0x20000009, {{0x20000000, 8}}},
        {4096, 0xFFFFF001, {{0xFFFFF000, 4096}}},  // ends exactly at the top of the address space
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        peer_.writes.clear();
        Bytes bytes;
        const std::string path = Image(c.size, 0x200236F8, c.entry, &bytes);
        ImageEntry entry = kUntouched;
        EXPECT_TRUE(DownloadImage(path.c_str(), port_, &entry));
        EXPECT_TRUE(SameEntry(ImageEntry{c.entry, 0x200236F8, 0}, entry));
        EXPECT_EQ(c.writes, Writes());
        Bytes sent;
        for (const AckPeerFrame &frame : peer_.writes)
            sent.insert(sent.end(), frame.data.begin(), frame.data.end());
        // Rounds up to whole words, for example 4097 to 4100, which appends three zero bytes to
        // the expected data.
        bytes.resize((c.size + 3) / 4 * 4, 0);  // pad bytes are zero
        EXPECT_EQ(bytes, sent);
    }
}

TEST_F(Download, NothingIsSentForImagesWithoutEntryOrPastTheTop)
{
    // Seven bytes cannot hold both the stack pointer and the entry word. In the case past the top,
    // 4100 bytes from 0xFFFFF000 would overrun the 4096 bytes left there.
    const struct {
        const char *name;
        std::string path;
    } cases[] = {
        {"missing file", dir_ + "/no-such-image.bin"},
        {"empty file", Image(0, 0, 0)},
        {"seven bytes", Image(7, 0x200236F8, 0x200507D5)},
        {"past the top", Image(4100, 0x200236F8, 0xFFFFF001)},
        {"a directory", dir_},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ImageEntry entry = kUntouched;
        EXPECT_FALSE(DownloadImage(c.path.c_str(), port_, &entry));
        EXPECT_TRUE(SameEntry(kUntouched, entry));
        EXPECT_TRUE(peer_.writes.empty());
        // Pending would hold an incomplete frame, so this also rules out a download that was begun
        // and broken off.
        EXPECT_TRUE(peer_.pending.empty());
        EXPECT_EQ(0u, ElapsedUs(startUs_));
    }
}

// Each block gets one retry; a block that fails twice ends the full blocks,
// and the remainder is still sent.
TEST_F(Download, RetriesAndTheCutShortRule)
{
    const struct {
        const char *name;
        // One item per write in sending order, retries included. Writes beyond the list are
        // acknowledged, so {false, true} settles just the two tries of block 0.
        std::vector<bool> acks;
        bool ok;
        std::vector<std::pair<uint32_t, uint32_t>> writes;
        size_t errorLines;
    } cases[] = {
        {"first try of block 0 lost",
         {false, true},
         true,
         {{0x20050000, 4096}, {0x20050000, 4096}, {0x20051000, 4096}, {0x20052000, 16}},
         1},
        {"block 0 fails twice", {false, false}, false, {{0x20050000, 4096}, {0x20050000, 4096}, {0x20052000, 16}}, 2},
        {"block 1 fails twice",
         {true, false, false},
         false,
         {{0x20050000, 4096}, {0x20051000, 4096}, {0x20051000, 4096}, {0x20052000, 16}},
         2},
        {"remainder fails twice",
         {true, true, false, false},
         false,
         {{0x20050000, 4096}, {0x20051000, 4096}, {0x20052000, 16}, {0x20052000, 16}},
         2},
    };
    const std::string path = Image(2 * 4096 + 16, 0x200236F8, 0x200507D5);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The peer takes the number of stored writes as the turn, so the list has to be empty for
        // the first item of acks to meet the first write.
        peer_.writes.clear();
        peer_.ackWrite = c.acks;
        ImageEntry entry = kUntouched;
        // The clock runs on from case to case, so each takes its own start. The first case has one
        // lost and three answered writes: 1000 + 3 * 10 = 1030 ms.
        const uint64_t start = SimNowUs();
        StdoutCapture capture;
        CaptureBegin(&capture);
        const bool ok = DownloadImage(path.c_str(), port_, &entry);
        const std::vector<std::string> lines = LogCaptureEnd(&capture);
        EXPECT_EQ(c.ok, ok);
        EXPECT_EQ(c.writes, Writes());
        EXPECT_EQ(c.errorLines, lines.size());
        for (const std::string &line : lines)
            EXPECT_EQ(0u, line.find(" (WriteMem 0x2005")) << line;
        // A lost ack costs 1000 ms, an answered write 10 ms.
        EXPECT_EQ(c.errorLines * 1000 + (c.writes.size() - c.errorLines) * 10, ElapsedMs(start));
        // The entry is filled in even when blocks failed, so callers must go by the return value,
        // not by the entry.
        EXPECT_TRUE(SameEntry(ImageEntry{0x200507D5, 0x200236F8, 0}, entry));
    }
}

TEST(DownloadToChip, ImageLandsInRamAtItsPage)
{
    const std::string path = MakeTempFile("/tmp/varn-link-chip-image-");
    ASSERT_FALSE(path.empty());
    const Bytes image =
        ImageBytes(2 * 4096 + 16, 0x200236F8, 0x200507D5, [](size_t i) { return static_cast<uint8_t>(i ^ (i >> 8)); });
    ASSERT_TRUE(WriteWholeFile(path, image));

    SimChip sim;
    // The core is left running here: writing memory takes debug mode but no halt.
    ASSERT_TRUE(SimChipStart(&sim, ChipConfig{}));
    ImageEntry entry = kUntouched;
    EXPECT_TRUE(DownloadImage(path.c_str(), sim.port, &entry));
    unlink(path.c_str());
    EXPECT_TRUE(SameEntry(ImageEntry{0x200507D5, 0x200236F8, 0}, entry));
    // Reading the model's memory directly checks where the bytes landed without adding traffic to
    // the record or time to the clock.
    EXPECT_EQ(image, ChipPeekBytes(sim.chip, 0x20050000, static_cast<uint32_t>(image.size())));
    // The record counts words, so 4096 bytes show as 1024 and the 16-byte remainder as 4.
    EXPECT_EQ((std::vector<std::string>{"write 0x20050000 1024", "write 0x20051000 1024", "write 0x20052000 4"}),
              FormatRecordHeads(ChipRecord(sim.chip)));
    // A 4096-byte block is 4110 bytes, 41.1 ms on the wire: its ack comes
    // at the fifth 10 ms try. The 16-byte remainder is acked at the first.
    EXPECT_EQ(50u + 50 + 10, ElapsedMs(sim.startUs));
    SimChipStop(&sim);
}

}  // namespace

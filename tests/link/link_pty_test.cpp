// The link over real pseudo-terminals against the VarnSim program, with the
// real POSIX platform layer: memory, registers, a download, a 65536-byte
// read split into two frames, and faults of the line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core_registers.h"
#include "image_download.h"
#include "link_protocol.h"
#include "link_test_support.h"
#include "platform.h"
#include "serial_line.h"
#include "varnsim_launcher.h"

namespace {

// Runs the link against a separate VarnSim process over a pseudo-terminal, in real time, so
// results, memory and the order of messages are checked but no durations. Each test calls Start
// first, which launches the program, opens its port and enters debug mode; the test then makes its
// transfers and compares the events that the program wrote to its record file. TearDown closes the
// port, stops the program and deletes the record.
class PtyLink : public ::testing::Test {
  protected:
    void Start(std::vector<std::string> args)
    {
        // The process id keeps test processes running at the same time from sharing one record
        // file.
        recordPath_ = ::testing::TempDir() + "varn_link_record_" + std::to_string(getpid()) + ".txt";
        args.insert(args.end(), {"--record", recordPath_, "--lifetime", "60"});
        ASSERT_TRUE(StartVarnSim(args, 1, &sim_));
        port_ = SerialOpen(sim_.ports[0].c_str());
        ASSERT_NE(-1, port_);
        // The line is configured and emptied before the first message, so that enter-debug does
        // not start on old input. Its acknowledgement is reply 1 for the fault options.
        SerialConfigure(port_);
        SerialPurgeAll(port_);
        ASSERT_TRUE(EnterDebugMode(port_));
    }
    void TearDown() override
    {
        // Start may have failed before the port was opened, which leaves port_ at -1.
        if (port_ != -1)
            SerialClose(port_);
        StopVarnSim(&sim_);
        unlink(recordPath_.c_str());
    }
    // The record's events ("read 0x20000000 1", ...), write data left out.
    std::vector<std::string> RecordedEvents()
    {
        std::vector<std::string> events;
        std::ifstream in(recordPath_);
        std::string port;
        std::string time;
        std::string event;
        while (in >> port >> time && std::getline(in, event)) {
            // Extraction stops at the blank after the time, so getline returns the event with that
            // blank in front.
            event.erase(0, 1);
            if (event.compare(0, 6, "write ") == 0)
                event.erase(event.rfind(' '));
            // A write has lost its last field by now: its address and word count stay, its data
            // are gone.
            events.push_back(event);
        }
        return events;
    }

    VarnSimProcess sim_{-1, {}};
    PortHandle port_ = -1;
    std::string recordPath_;
};

TEST_F(PtyLink, MemoryRegistersAndDownload)
{
    Start({});
    const uint8_t source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(WriteMem(port_, source, 0x20000010, 5));
    uint8_t back[8] = {};
    EXPECT_TRUE(ReadMem(port_, back, 0x20000010, 5));
    EXPECT_EQ(Bytes(source, source + 8), Bytes(back, back + 8));

    const uint32_t halt = 0xA05F0003;
    // The core is halted first, because a Cortex-M core gives debug access to its registers only
    // while halted.
    EXPECT_TRUE(WriteMem(port_, &halt, 0xE000EDF0, 4));
    const uint8_t list[] = {kRegSelectPc, kRegSelectMsp, kRegSelectEnd};
    const uint32_t values[] = {0x200507D5, 0x200236F8};
    EXPECT_TRUE(WriteReg(port_, list, values));
    uint32_t read[2] = {};
    EXPECT_TRUE(ReadReg(port_, list, read));
    // The PC was written as 0x200507D5 and reads back with bit 0, the Thumb bit, cleared; the
    // stack pointer comes back unchanged.
    EXPECT_EQ(0x200507D4u, read[0]);
    EXPECT_EQ(0x200236F8u, read[1]);

    const std::string path = MakeTempFile("/tmp/varn-link-pty-image-");
    ASSERT_FALSE(path.empty());
    const Bytes image = ImageBytes(2 * 4096 + 16, 0x200236F8, 0x200507D5,
                                   [](size_t i) { return static_cast<uint8_t>(i * 5 + (i >> 10)); });
    ASSERT_TRUE(WriteWholeFile(path, image));
    // The 7 is there to be overwritten: the check for 0 below proves that the download sets this
    // field.
    ImageEntry entry = {0, 0, 7};
    EXPECT_TRUE(DownloadImage(path.c_str(), port_, &entry));
    unlink(path.c_str());
    EXPECT_EQ(0x200507D5u, entry.entry);
    EXPECT_EQ(0x200236F8u, entry.msp);
    EXPECT_EQ(0u, entry.third);
    Bytes loaded(image.size());
    EXPECT_TRUE(ReadMem(port_, loaded.data(), 0x20050000, static_cast<uint32_t>(loaded.size())));
    EXPECT_EQ(image, loaded);

    // A register write shows as data to 0xf000edf8, selector to 0xf000edf4, then a status read at
    // 0xf000edf0; a register read sends the selector, reads the status, then fetches the data. The
    // image of 8208 bytes goes out in blocks of 4096, 4096 and 16 bytes, that is 1024, 1024 and 4
    // words.
    EXPECT_EQ((std::vector<std::string>{
                  "enter-debug",           "write 0x20000010 2",    "read 0x20000010 2",  "write 0xf000edf0 1",
                  "write 0xf000edf8 1",    "write 0xf000edf4 1",    "read 0xf000edf0 1",  "write 0xf000edf8 1",
                  "write 0xf000edf4 1",    "read 0xf000edf0 1",     "write 0xf000edf4 1", "read 0xf000edf0 1",
                  "read 0xf000edf8 1",     "write 0xf000edf4 1",    "read 0xf000edf0 1",  "read 0xf000edf8 1",
                  "write 0x20050000 1024", "write 0x20051000 1024", "write 0x20052000 4", "read 0x20050000 2052"}),
              RecordedEvents());
}

TEST_F(PtyLink, ReadOf65536BytesGoesAsTwoFrames)
{
    Start({});
    Bytes pattern(65536);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i * 3 + (i >> 8));
    EXPECT_TRUE(WriteMem(port_, pattern.data(), 0x20000000, 65536));
    Bytes back(65536);
    EXPECT_TRUE(ReadMem(port_, back.data(), 0x20000000, 65536));
    EXPECT_EQ(pattern, back);
    // The write splits after 65524 bytes and leaves 12, or 3 words; the read splits after 65532
    // and leaves 1 word.
    EXPECT_EQ((std::vector<std::string>{"enter-debug", "write 0x20000000 16381", "write 0x2000fff4 3",
                                        "read 0x20000000 16383", "read 0x2000fffc 1"}),
              RecordedEvents());
}

TEST_F(PtyLink, StraySplitAndBadTrailerReplies)
{
    // Replies: 1 the enter-debug ack, 2 the write ack, 3 and 4 read replies.
    Start({"--stray-before-reply", "2", "--split-reply", "3", "--bad-trailer-reply", "4"});
    const uint32_t value = 0x5EED1234;
    EXPECT_TRUE(WriteMem(port_, &value, 0x20000100, 4));
    uint32_t back = 0;
    EXPECT_TRUE(ReadMem(port_, &back, 0x20000100, 4));
    EXPECT_EQ(value, back);
    // Cleared so that the last check proves the second read stored the value, not the first.
    back = 0;
    StdoutCapture capture;
    CaptureBegin(&capture);
    const bool ok = ReadMem(port_, &back, 0x20000100, 4);
    EXPECT_EQ(std::vector<std::string>{" (ReadMem 0x20000100 0x4 err:8)  \n"}, LogCaptureEnd(&capture));
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, back);  // the data were stored before the trailer was seen
}

}  // namespace

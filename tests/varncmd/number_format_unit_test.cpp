// ParseNumber and the printed formats of VarnCmd.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console_output.h"
#include "number_parse.h"
#include "test_support.h"

namespace {

struct NumberCase {
    const char *text;
    int32_t expected;
};

TEST(ParseNumberTest, PicksHexOnLowerCaseXAndScansFromTheEnd)
{
    // Digits are weighed from the right, so "0x20" takes 0, then 2 times 16, and stops at the x
    // with 32. Results wrap to 32 bits rather than saturate: 2147483648 is 2^31 and comes out as
    // INT32_MIN, while 0xFFFFFFFF comes out as -1.
    const NumberCase cases[] = {
        {"0x10000000", 0x10000000},
        {"0x20", 32},
        {"32", 32},
        {"1a", 0},        // the a ends a decimal scan at once
        {"0X20", 20},     // no "0x": decimal, stopping at the X
        {"12 34", 1234},  // spaces are skipped
        {"0x1g2", 2},     // the g ends the hex scan
        {"", 0},
        {"0x", 0},
        {"0xAbCd", 0xABCD},
        {"0x12 34", 0x1234},
        {"ab0x10", 16},  // text before the last non-digit is ignored
        {"-5", 5},       // no sign: the '-' ends the scan
        {"12\r\n", 12},
        {"\xff"
         "7",
         7},  // bytes above 0x7F end the scan
        {"0xFFFFFFFF", -1},
        {"0x80000000", INT32_MIN},
        {"0x123456789", 0x23456789},  // the ninth digit's weight wraps to 0
        {"4294967297", 1},            // 2^32 + 1 wraps
        {"2147483648", INT32_MIN},
    };
    for (const NumberCase &c : cases)
        EXPECT_EQ(ParseNumber(c.text), c.expected) << "text \"" << c.text << "\"";
}

TEST(ParseNumberTest, HexAndDecimalSkipDifferentBytes)
{
    // ParseDec skips "\n" and "\r"; ParseHex skips only spaces.
    EXPECT_EQ(ParseDec("1\n2\r3 4"), 1234);
    // The line feed ends the hex scan after the 2, where the decimal scan above carries on past
    // it.
    EXPECT_EQ(ParseHex("1\n2"), 2);
    EXPECT_EQ(ParseHex("1 f"), 0x1f);
    EXPECT_EQ(ParseDec("1f"), 0);
    EXPECT_EQ(ParseNumber(nullptr), 0);
}

// The dump as WriteHexDump streams it.
std::string HexDumpText(const uint8_t *bytes, int32_t count)
{
    char *data = nullptr;
    size_t size = 0;
    std::FILE *stream = open_memstream(&data, &size);
    EXPECT_TRUE(WriteHexDump(stream, bytes, count));
    // Closing flushes the stream and brings data and size up to date, so it has to come before the
    // copy. The buffer belongs to the caller and is released with free.
    std::fclose(stream);
    std::string text(data, size);
    std::free(data);
    return text;
}

std::string MemoryBlockText(const uint8_t *bytes, int32_t count)
{
    StdoutCapture capture;
    CaptureBegin(&capture);
    PrintMemoryBlock(bytes, count);
    return CaptureEnd(&capture);
}

// Neighbouring bytes differ in both hex digits, so a swapped or dropped byte shows in the dump.
// Values wrap at 8 bits: byte 15 is 0xFF + 0x0A = 0x109, stored as 09, and byte 16 is 1a.
std::vector<uint8_t> CountingBytes(int count)
{
    std::vector<uint8_t> bytes(count);
    for (int i = 0; i < count; i++)
        bytes[i] = static_cast<uint8_t>(i * 0x11 + 0x0A);
    return bytes;
}

std::string Repeat(const std::string &part, int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += part;
    return text;
}

TEST(HexDumpTest, SixteenBytesALineAndNoFinalLineFeedOnAPartialLine)
{
    struct DumpCase {
        int32_t count;
        std::string expected;
    };
    const std::string firstLine = "0a 1b 2c 3d 4e 5f 70 81 92 a3 b4 c5 d6 e7 f8 09 \n";
    // The counts sit on both sides of the line length: 15 leaves the line open, 16 closes it, 17
    // starts a second. Zero and negative counts must give no text.
    const DumpCase cases[] = {
        {0, ""},
        {-4, ""},
        {1, "0a "},
        {8, "0a 1b 2c 3d 4e 5f 70 81 "},
        {15, "0a 1b 2c 3d 4e 5f 70 81 92 a3 b4 c5 d6 e7 f8 "},
        {16, firstLine},
        {17, firstLine + "1a "},
        {32, firstLine + "1a 2b 3c 4d 5e 6f 80 91 a2 b3 c4 d5 e6 f7 08 19 \n"},
    };
    const std::vector<uint8_t> bytes = CountingBytes(32);
    for (const DumpCase &c : cases)
        EXPECT_EQ(HexDumpText(bytes.data(), c.count), c.expected) << "count " << c.count;
}

// Long enough to be written in several pieces.
TEST(HexDumpTest, LongDumpKeepsTheLineRule)
{
    // 3208 bytes make 200 full lines of 49 characters and an open line of 24, 9824 characters in
    // all.
    const std::vector<uint8_t> zeros(16 * 200 + 8, 0);
    const std::string expected = Repeat(Repeat("00 ", 16) + "\n", 200) + Repeat("00 ", 8);
    EXPECT_EQ(HexDumpText(zeros.data(), static_cast<int32_t>(zeros.size())), expected);
}

TEST(HexDumpTest, PrintHexDumpWritesTheTextAlone)
{
    const std::vector<uint8_t> bytes = CountingBytes(17);
    StdoutCapture capture;
    CaptureBegin(&capture);
    PrintHexDump(bytes.data(), 17);
    EXPECT_EQ(CaptureEnd(&capture), HexDumpText(bytes.data(), 17));
}

TEST(OutputBlockTest, UidAndMemoryBlocks)
{
    const uint8_t uid[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                             0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(UidBlockText(uid), "GetUid success:\n00112233445566778899aabbccddeeff\n\n");
    const uint8_t word[4] = {0xde, 0xad, 0xbe, 0xef};
    // A partial dump line has no line feed of its own, so the first of the two closing ones ends
    // it and the second leaves a blank line. With no bytes, both still follow the header.
    EXPECT_EQ(MemoryBlockText(word, 4), "GetMemData success:\nde ad be ef \n\n");
    EXPECT_EQ(MemoryBlockText(word, 0), "GetMemData success:\n\n\n");
}

TEST(OutputBlockTest, TextCallbackPrintsFormatCharactersAsText)
{
    StdoutCapture capture;
    CaptureBegin(&capture);
    PrintCallback("HAHAHA\n");
    // Taken as a format string, this text would make %s and %n fetch arguments that were never
    // passed. The null call after it must add nothing to the output.
    PrintCallback("100% %s %n %x\n");
    PrintCallback(nullptr);
    EXPECT_EQ(CaptureEnd(&capture), "HAHAHA\n100% %s %n %x\n");
}

}  // namespace

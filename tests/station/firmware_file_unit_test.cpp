// The firmware file converter on small files the test builds from tables:
// ELF files with their program headers, HEX files with extended address and
// start records, raw images, and the malformed and misplaced ones refused;
// then MakeImage --from on such files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware_file.h"
#include "test_support.h"

namespace {

// Builds small ELF, Intel HEX and raw images in memory, passes them to ConvertFirmwareFile and
// compares format, base address and bytes, or the error text. VectorHead makes the two leading
// words that the converter checks, and MakeElf and MakeHex wrap such data in a file. Both take
// tables that may describe faulty files, so the refusal cases use the same builders as the good
// ones. The last test writes such files to a temporary directory and runs the MakeImage program on
// them through RunMakeImage.
constexpr uint64_t kLimit = 16 * 1024 * 1024;
// The converter wants the page of the entry word to be the image's base: entry 0x20010041 lies in
// page 0x20010000, which is kBase. A test that moves the data without moving the entry word is
// refused for that.
constexpr uint32_t kBase = 0x20010000;
constexpr uint32_t kMsp = 0x20008000;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtNote = 4;

using Bytes = std::vector<uint8_t>;

// Overwrites size bytes in place, lowest first. The range from at must already exist in out, since
// nothing is grown or checked. Bits above size bytes are dropped.
void PutLe(Bytes *out, size_t at, uint32_t value, int size)
{
    for (int i = 0; i < size; i++)
        (*out)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A vector table head: MSP, then the entry, then count bytes of pattern.
Bytes VectorHead(uint32_t entry, size_t count)
{
    // A count of 0 gives just the two words, the smallest head used here. The pattern starts at
    // 0xA0 so that data stands out from zero fill; it wraps to 0x00 at the 97th byte, which only
    // the 100-byte raw images reach.
    Bytes head(8 + count);
    PutLe(&head, 0, kMsp, 4);
    PutLe(&head, 4, entry, 4);
    for (size_t i = 0; i < count; i++)
        head[8 + i] = static_cast<uint8_t>(0xA0 + i);
    return head;
}

// memSize is given apart from data so that a case can ask for zero fill (memSize above the data's
// size) or for a size that no file could hold.
struct ElfSegment {
    uint32_t type;
    uint32_t paddr;
    Bytes data;
    uint32_t memSize;
};

// An ELF32 little-endian file: header, program headers, then each
// segment's bytes. classByte 1 is ELFCLASS32.
Bytes MakeElf(uint32_t entry, const std::vector<ElfSegment> &segments, uint8_t classByte = 1)
{
    // 52 bytes is the ELF32 header and 32 one program header. With two segments of 16 and 1 bytes
    // the table spans 52 to 115, the first data starts at 116 and the second at 132.
    const size_t tableAt = 52;
    size_t dataAt = tableAt + 32 * segments.size();
    Bytes file(dataAt);
    // The two bytes after classByte say little-endian and ELF version 1. Passing 2 as classByte
    // marks the file as 64-bit while its layout stays the same, which is enough for the refusal
    // case.
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', classByte, 1, 1};
    std::copy(ident, ident + sizeof ident, file.begin());
    PutLe(&file, 16, 2, 2);   // ET_EXEC
    PutLe(&file, 18, 40, 2);  // EM_ARM
    PutLe(&file, 24, entry, 4);
    PutLe(&file, 28, tableAt, 4);
    // Entry size and entry count of the program header table. No section headers are written, so
    // their fields stay 0 and the converter has to work from the segments alone.
    PutLe(&file, 42, 32, 2);
    PutLe(&file, 44, static_cast<uint32_t>(segments.size()), 2);
    for (size_t i = 0; i < segments.size(); i++) {
        const ElfSegment &s = segments[i];
        const size_t h = tableAt + 32 * i;
        // Fills one program header in its fixed order: type, file offset, virtual address,
        // physical address, file size, memory size. Flags and alignment stay 0.
        PutLe(&file, h, s.type, 4);
        PutLe(&file, h + 4, static_cast<uint32_t>(dataAt), 4);
        PutLe(&file, h + 8, s.paddr + 0x08000000, 4);  // a virtual address that must not be used
        PutLe(&file, h + 12, s.paddr, 4);
        PutLe(&file, h + 16, static_cast<uint32_t>(s.data.size()), 4);
        PutLe(&file, h + 20, s.memSize, 4);
        // Appending moves the end of the file and dataAt by the same amount, so the next header's
        // offset points at the bytes that will be added for it.
        file.insert(file.end(), s.data.begin(), s.data.end());
        dataAt += s.data.size();
    }
    return file;
}

// The count byte of a record is not kept here; MakeHex takes it from data.size(), so a record can
// hold at most 255 bytes.
struct HexRecord {
    uint8_t type;
    uint16_t offset;
    Bytes data;
};

// Intel HEX text, CR LF line ends, every checksum right unless bad is the
// index of the record to spoil.
Bytes MakeHex(const std::vector<HexRecord> &records, int bad = -1)
{
    std::string text;
    for (size_t r = 0; r < records.size(); r++) {
        const HexRecord &record = records[r];
        Bytes line = {static_cast<uint8_t>(record.data.size()), static_cast<uint8_t>(record.offset >> 8),
                      static_cast<uint8_t>(record.offset), record.type};
        line.insert(line.end(), record.data.begin(), record.data.end());
        uint8_t sum = 0;
        for (uint8_t b : line)
            sum = static_cast<uint8_t>(sum + b);
        // The checksum makes all bytes of a record add up to 0 modulo 256. For the end record 00
        // 00 00 01 that is FF. The spoiled record gets one more, so its sum is 1.
        line.push_back(static_cast<uint8_t>(-sum + (static_cast<int>(r) == bad ? 1 : 0)));
        text += ':';
        for (uint8_t b : line) {
            // Two digits and the terminator that snprintf writes.
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", b);
            text += pair;
        }
        text += "\r\n";
    }
    return Bytes(text.begin(), text.end());
}

// The highest byte comes first, as addresses in HEX records are written. Be(kBase >> 16, 2) gives
// 20 01, the upper half of 0x20010000. Bits above size bytes are dropped.
Bytes Be(uint32_t value, int size)
{
    Bytes out;
    for (int i = size - 1; i >= 0; i--)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

// Passes text on as it stands, for files MakeHex cannot make, such as records with wrong digits or
// a wrong count.
Bytes Text(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

TEST(FirmwareFile, ElfSegmentsLaidOutByPhysicalAddressWithZerosBetween)
{
    // The segments stand out of address order to show that the file's order does not matter. The
    // note segment at 0x30000000 must be left out, or it would stretch the image. The last segment
    // is empty and must not extend the image to 0x200.
    const Bytes head = VectorHead(kBase + 0x41, 8);
    const FirmwareImage image = ConvertFirmwareFile(MakeElf(kBase + 0x41,
                                                            {
                                                                {kPtLoad, kBase + 0x100, {1, 2, 3, 4}, 4},
                                                                {kPtNote, 0x30000000, {9, 9}, 2},
                                                                {kPtLoad, kBase, head, 32},  // 16 zeros of .bss
                                                                {kPtLoad, kBase + 0x200, {}, 0},
                                                            }),
                                                    kLimit);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.format, "ELF");
    EXPECT_EQ(image.base, kBase);
    // The image ends with the segment at 0x100 plus its 4 bytes. Everything from 0x10 to 0xFF is
    // zero, partly from memSize 32 of the first segment and partly from the gap.
    Bytes expected(0x104, 0);
    std::copy(head.begin(), head.end(), expected.begin());
    // The temporary vector lives until the end of the whole statement, so its iterator is still
    // valid during the copy.
    std::copy_n(Bytes{1, 2, 3, 4}.begin(), 4, expected.begin() + 0x100);
    EXPECT_EQ(image.raw, expected);
}

TEST(FirmwareFile, HexWithExtendedAddressesAndStartRecords)
{
    const Bytes head = VectorHead(kBase + 0x41, 4);
    // The head takes 12 bytes, so the record at 0x000C continues it directly while 0x0020 and
    // 0x0030 leave gaps. The start record repeats the entry word; a different value would be
    // refused.
    const std::vector<HexRecord> records = {
        {4, 0, Be(kBase >> 16, 2)},
        {0, 0x0000, head},
        {0, 0x000C, {0x11, 0x22}},  // follows on: one segment
        {0, 0x0020, {0x33}},
        {2, 0, Be(0x2002000 >> 4, 2)},  // segment base 0x02002000 ...
        {4, 0, Be(kBase >> 16, 2)},     // ... replaced by the linear one again
        {0, 0x0030, {0x44, 0x55}},
        {5, 0, Be(kBase + 0x41, 4)},
        {1, 0, {}},
    };
    const FirmwareImage image = ConvertFirmwareFile(MakeHex(records), kLimit);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.format, "Intel HEX");
    EXPECT_EQ(image.base, kBase);
    // The last data record has two bytes at 0x30, which makes 0x32 bytes. What no record covers
    // must come out as zero.
    Bytes expected(0x32, 0);
    std::copy(head.begin(), head.end(), expected.begin());
    expected[0x0C] = 0x11;
    expected[0x0D] = 0x22;
    expected[0x20] = 0x33;
    expected[0x30] = 0x44;
    expected[0x31] = 0x55;
    EXPECT_EQ(image.raw, expected);

    // Segment addressing (type 02) and a CS:IP start (type 03) below 1 MiB;
    // LF line ends and a trailing blank line.
    const uint32_t low = 0x00010000;
    // The type 02 value 0x1000 stands for 16 times as much, 0x00010000. The start record holds CS
    // 0x1000 and IP 0x0041, which gives 0x10041 and so agrees with the entry word.
    Bytes lowHex = MakeHex({{2, 0, Be(low >> 4, 2)},
                            {0, 0, VectorHead(low + 0x41, 0)},
                            {3, 0, Be((low >> 4) << 16 | 0x41, 4)},
                            {1, 0, {}}});
    std::string text(lowHex.begin(), lowHex.end());
    for (size_t at; (at = text.find('\r')) != std::string::npos;)
        text.erase(at, 1);
    // The extra line break makes an empty line after the end record. That is accepted, whereas a
    // single colon in the same place is refused in the cases further down.
    const FirmwareImage lowImage = ConvertFirmwareFile(Text(text + "\n"), kLimit);
    ASSERT_TRUE(lowImage.ok) << lowImage.error;
    EXPECT_EQ(lowImage.base, low);
    EXPECT_EQ(lowImage.raw, VectorHead(low + 0x41, 0));
}

TEST(FirmwareFile, RawImageTakenAsItIs)
{
    const Bytes raw = VectorHead(0x20050041, 100);
    const FirmwareImage image = ConvertFirmwareFile(raw, kLimit);
    ASSERT_TRUE(image.ok) << image.error;
    EXPECT_EQ(image.format, "raw");
    // A raw file carries no addresses, so the base can only come from the entry word: 0x20050041
    // lies in the page at 0x20050000.
    EXPECT_EQ(image.base, 0x20050000u);
    EXPECT_EQ(image.raw, raw);
}

// The format is expected even on refusal, so that the message can name what the file was taken
// for. The limit is set per case, as two cases fail on size alone.
struct RefusedCase {
    const char *what;
    Bytes file;
    uint64_t limit;
    const char *format;
    const char *error;  // a part of the message
};

TEST(FirmwareFile, RefusalsNameTheProblem)
{
    // A good head of 16 bytes, used where the fault lies elsewhere, so that the expected message
    // does not compete with one about the entry word.
    const Bytes head = VectorHead(kBase + 0x41, 8);
    // The shortest complete HEX file, a lone end record. One case refuses it for having no data
    // and another adds text to it.
    const Bytes end = MakeHex({{1, 0, {}}});
    // Each file aims at one fault, often by the smallest margin. The MakeElf cases pass entry 0,
    // which in ELF means no entry point, except the one about that address. The gap is one byte
    // over the limit, and the size limit is one below 0x100000. In ":0400000001FB" the checksum is
    // right (04 + 01 + FB = 0x100), so only the count is wrong. The data at 0xFFFFFFFC has 5 bytes
    // where 4 would just fit.
    const std::vector<RefusedCase> cases = {
        {"entry in another page", MakeElf(0, {{kPtLoad, kBase, VectorHead(kBase + 0x1041, 8), 16}}), kLimit, "ELF",
         "the entry page 0x20011000 (word 1: 0x20011041) is not the base 0x20010000"},
        {"base not a page start", MakeElf(0, {{kPtLoad, kBase + 0x80, VectorHead(kBase + 0xC1, 0), 8}}), kLimit, "ELF",
         "is not the base 0x20010080"},
        {"ELF entry not word 1", MakeElf(kBase + 0x81, {{kPtLoad, kBase, head, 16}}), kLimit, "ELF",
         "start address 0x20010081 is not the entry word 0x20010041"},
        {"gap over 1 MiB",
         MakeElf(0, {{kPtLoad, kBase, head, 16}, {kPtLoad, kBase + 16 + kFirmwareGapLimit + 1, {7}, 1}}), kLimit, "ELF",
         "a gap of 1048577 bytes from 0x20010010"},
        {"segment beyond 4 GiB", MakeElf(0, {{kPtLoad, kBase, head, 16}, {kPtLoad, 0xFFFFFF00, {}, 0x200}}), kLimit,
         "ELF", "segment 1 at 0xffffff00 (512 bytes) is outside the 32-bit space"},
        {"segment past the file's end",
         [&] {
             // The file is 52 + 32 + 16 = 100 bytes; cutting one leaves a header that promises 16
             // bytes of data where 15 remain.
             Bytes f = MakeElf(0, {{kPtLoad, kBase, head, 16}});
             f.resize(f.size() - 1);
             return f;
         }(),
         kLimit, "ELF", "segment 0 runs past the end of the file"},
        {"64-bit ELF", MakeElf(0, {{kPtLoad, kBase, head, 16}}, 2), kLimit, "ELF", "not a 32-bit little-endian"},
        {"ELF header cut", Bytes{0x7F, 'E', 'L', 'F', 1, 1}, kLimit, "ELF", "header is cut short"},
        {"ELF without loadable data", MakeElf(0, {{kPtNote, kBase, head, 16}}), kLimit, "ELF", "no loadable data"},
        {"overlapping segments", MakeElf(0, {{kPtLoad, kBase, head, 16}, {kPtLoad, kBase + 8, {1}, 1}}), kLimit, "ELF",
         "overlap at 0x20010008"},
        {"over the size limit", MakeElf(0, {{kPtLoad, kBase, head, 0x100000}}), 0xFFFFF, "ELF",
         "an image of 1048576 bytes, over the limit of 1048575"},
        {"HEX checksum", MakeHex({{4, 0, Be(kBase >> 16, 2)}, {0, 0, head}, {1, 0, {}}}, 1), kLimit, "Intel HEX",
         "line 2: checksum mismatch"},
        {"HEX not hex digits", Text(":10000000ZZ\r\n"), kLimit, "Intel HEX", "line 1: malformed record"},
        {"HEX count not the length", Text(":0400000001FB\n"), kLimit, "Intel HEX",
         "line 1: record length does not match its count"},
        {"HEX unknown record", MakeHex({{6, 0, {}}, {1, 0, {}}}), kLimit, "Intel HEX", "unknown record type 6"},
        {"HEX extended address of 3 bytes", MakeHex({{4, 0, {1, 2, 3}}, {1, 0, {}}}), kLimit, "Intel HEX",
         "record of type 4 has the wrong length"},
        {"HEX without end record", MakeHex({{4, 0, Be(kBase >> 16, 2)}, {0, 0, head}}), kLimit, "Intel HEX",
         "no end-of-file record"},
        {"HEX text after the end",
         [&] {
             Bytes f = end;
             f.push_back(':');
             return f;
         }(),
         kLimit, "Intel HEX", "line 2: text after the end-of-file record"},
        {"HEX data beyond 4 GiB", MakeHex({{4, 0, Be(0xFFFF, 2)}, {0, 0xFFFC, {1, 2, 3, 4, 5}}, {1, 0, {}}}), kLimit,
         "Intel HEX", "data at 0xfffffffc is outside the 32-bit space"},
        {"HEX start address not word 1",
         MakeHex({{4, 0, Be(kBase >> 16, 2)}, {0, 0, head}, {5, 0, Be(kBase + 0x101, 4)}, {1, 0, {}}}), kLimit,
         "Intel HEX", "start address 0x20010101 is not the entry word 0x20010041"},
        {"HEX without data", end, kLimit, "Intel HEX", "no loadable data"},
        {"HEX image too short", MakeHex({{0, 0x1000, {1, 2, 3, 4}}, {1, 0, {}}}), kLimit, "Intel HEX",
         "an image of 4 bytes holds no MSP and entry words"},
        {"neither format", Text("hello"), kLimit, "raw", "neither an ELF nor an Intel HEX file"},
        {"empty file", Bytes{}, kLimit, "raw", "too short for a raw image (0 bytes)"},
        {"raw over the limit", VectorHead(0x20050041, 100), 64, "raw", "over the limit of 64"},
    };
    for (const RefusedCase &c : cases) {
        const FirmwareImage image = ConvertFirmwareFile(c.file, c.limit);
        EXPECT_FALSE(image.ok) << c.what;
        // A refused file must leave no partial image behind that a caller could write out by
        // mistake.
        EXPECT_TRUE(image.raw.empty()) << c.what;
        EXPECT_EQ(image.format, c.format) << c.what;
        // Only a part is compared, because the cases leave out the rest of the sentence; on
        // failure the whole message is printed.
        EXPECT_NE(image.error.find(c.error), std::string::npos) << c.what << ": " << image.error;
    }
}

struct MakeImageRun {
    int status;
    std::string out;
    std::string err;
};

// Runs MakeImage inside dir so that file names in its messages stay relative and can be compared
// exactly. The arguments are left unquoted and split at spaces, while dir stands in single quotes
// and so must not contain one. Each run overwrites the files out and err. A status of -1 means the
// command did not exit normally.
MakeImageRun RunMakeImage(const std::string &dir, const std::string &arguments)
{
    const std::string command = "cd '" + dir + "' && '" MAKEIMAGE_PATH "' " + arguments + " >out 2>err";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(dir + "/out"), ReadWholeFile(dir + "/err")};
}

// The raw image written from an ELF and from a HEX file holds what the
// converter makes of them; a refused file writes nothing and says why.
TEST(MakeImageFrom, WritesTheConvertedImageOrRefusesWithTheReason)
{
    const std::string dir = MakeTempDir(testing::TempDir() + "make_image_from_");
    ASSERT_FALSE(dir.empty());
    const Bytes head = VectorHead(kBase + 0x41, 8);
    const Bytes elf = MakeElf(kBase + 0x41, {{kPtLoad, kBase, head, 16}, {kPtLoad, kBase + 0x40, {5, 6}, 2}});
    const Bytes hex = MakeHex({{4, 0, Be(kBase >> 16, 2)}, {0, 0, head}, {0, 0x40, {5, 6}}, {1, 0, {}}});
    // Both files hold 16 bytes at 0 and two at 0x40, so the image has 0x42 = 66 bytes with zeros
    // from 0x10 to 0x3F. That is the size the program prints.
    Bytes expected(0x42, 0);
    std::copy(head.begin(), head.end(), expected.begin());
    expected[0x40] = 5;
    expected[0x41] = 6;
    ASSERT_TRUE(WriteWholeFile(dir + "/app.elf", elf));
    ASSERT_TRUE(WriteWholeFile(dir + "/app.hex", hex));

    MakeImageRun run = RunMakeImage(dir, "--from app.elf elf.bin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "elf.bin: 66 bytes at 0x20010000 from app.elf (ELF), MSP 0x20008000, entry 0x20010041\n");
    EXPECT_EQ(ReadWholeFile(dir + "/elf.bin"), std::string(expected.begin(), expected.end()));
    run = RunMakeImage(dir, "--from=app.hex hex.bin");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadWholeFile(dir + "/hex.bin"), std::string(expected.begin(), expected.end()));

    ASSERT_TRUE(WriteWholeFile(dir + "/bad.hex", MakeHex({{0, 0, head}, {1, 0, {}}}, 0)));
    run = RunMakeImage(dir, "--from bad.hex bad.bin");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "MakeImage: bad.hex (Intel HEX): line 1: checksum mismatch\n");
    EXPECT_NE(access((dir + "/bad.bin").c_str(), F_OK), 0);
    // Nothing writes to this fifo, so a plain blocking open for reading would hang the test. The
    // refusal has to come from the file's type, and the message names no format because no content
    // was read.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    run = RunMakeImage(dir, "--from fifo fifo.bin");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "MakeImage: fifo: not a regular file\n");
    // An extra argument beside --from is a wrong command line and gives 2, unlike the 1 for input
    // that is refused.
    EXPECT_EQ(RunMakeImage(dir, "--from app.elf one.bin 4096").status, 2);
    RemoveTree(dir);
}

}  // namespace

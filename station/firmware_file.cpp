// ELF and Intel HEX to a raw image: each format yields its loadable
// segments, and one assembly lays them out from the lowest address, checks
// the gaps, the size and the entry page, and fills what no segment holds
// with zeros.
#include "firmware_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// One past the last 32-bit address, held in 64 bits so that a segment may end exactly here.
constexpr uint64_t kAddressSpace = uint64_t{1} << 32;
constexpr uint32_t kEntryPageMask = 0xFFFFF000;
constexpr uint32_t kHeaderWords = 8;  // MSP and entry

// A run of bytes at address; memSize at least data.size(), the rest zeros.
struct Segment {
    uint64_t address;
    std::vector<uint8_t> data;
    uint64_t memSize;
};

// What a format's reader found, before the common layout.
struct Loadable {
    std::vector<Segment> segments;
    bool hasEntry;
    uint32_t entry;
    std::string error;
};

std::string Hex32(uint64_t value)
{
    // Eight digits are the minimum, not the limit: an end address of 0x100000000 prints in full,
    // and the buffer has room for all 16 digits.
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

uint32_t Le16(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t Le32(const uint8_t *p)
{
    return Le16(p) | Le16(p + 2) << 16;
}

FirmwareImage Refuse(const std::string &format, const std::string &error)
{
    return FirmwareImage{false, {}, 0, format, error};
}

// ---- ELF ----

constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfLittleEndian = 1;
constexpr uint32_t kElfHeaderSize = 52;
constexpr uint32_t kProgramHeaderSize = 32;
constexpr uint32_t kPtLoad = 1;

bool IsElf(const std::vector<uint8_t> &bytes)
{
    return bytes.size() >= 4 && std::memcmp(bytes.data(), kElfMagic, 4) == 0;
}

// One program header; false with the reason when it does not fit the file.
bool ReadProgramHeader(const std::vector<uint8_t> &bytes, const uint8_t *header, unsigned index, Loadable *found)
{
    if (Le32(header) != kPtLoad)
        return true;
    // The 32-bit fields are widened so that the sums below cannot wrap: offset 0xFFFFFFF0 plus
    // size 0x20 is 0x100000010 and is refused, where 32 bits would give 0x10 and pass.
    const uint64_t offset = Le32(header + 4);
    const uint64_t address = Le32(header + 12);  // p_paddr: where the bytes are loaded
    const uint64_t fileSize = Le32(header + 16);
    const uint64_t memSize = Le32(header + 20);
    const std::string name = "segment " + std::to_string(index);
    // LayOut sizes the image by memSize but copies all of data, so a larger file size could write
    // past the end of the image.
    if (fileSize > memSize) {
        found->error = name + " holds more file bytes than memory bytes";
        return false;
    }
    if (offset + fileSize > bytes.size()) {
        found->error = name + " runs past the end of the file";
        return false;
    }
    if (address + memSize > kAddressSpace) {
        found->error =
            name + " at " + Hex32(address) + " (" + std::to_string(memSize) + " bytes) is outside the 32-bit space";
        return false;
    }
    // An empty segment is dropped, or its address could become the image's base or open a gap that
    // no bytes account for.
    if (memSize == 0)
        return true;
    const uint8_t *start = bytes.data() + offset;
    // Only the file's bytes are copied. With fileSize 0x100 and memSize 0x180, the last 0x80 bytes
    // come from the zeros LayOut starts with.
    found->segments.push_back(Segment{address, std::vector<uint8_t>(start, start + fileSize), memSize});
    return true;
}

Loadable ReadElf(const std::vector<uint8_t> &bytes)
{
    Loadable found{{}, false, 0, {}};
    if (bytes.size() < kElfHeaderSize) {
        found.error = "the ELF header is cut short";
        return found;
    }
    // The size check above covers every fixed header field read below, the last of which ends at
    // byte 46.
    const uint8_t *header = bytes.data();
    if (header[4] != kElfClass32 || header[5] != kElfLittleEndian) {
        found.error = "not a 32-bit little-endian ELF file";
        return found;
    }
    const uint64_t tableOffset = Le32(header + 28);
    const uint32_t entrySize = Le16(header + 42);
    const uint32_t count = Le16(header + 44);
    // Larger entries are accepted because the loop steps by entrySize. Smaller ones would let a
    // header's fields run into the next entry or past the table. Without headers the size does not
    // matter.
    if (count > 0 && entrySize < kProgramHeaderSize) {
        found.error = "program headers of " + std::to_string(entrySize) + " bytes";
        return found;
    }
    // This must pass before the loop, which reads each header without a bounds check of its own.
    if (tableOffset + static_cast<uint64_t>(count) * entrySize > bytes.size()) {
        found.error = "the program headers run past the end of the file";
        return found;
    }
    // The first bad header ends the reading; its error makes LayOut refuse the file, whatever
    // segments were gathered before it.
    for (uint32_t i = 0; i < count; i++)
        if (!ReadProgramHeader(bytes, header + tableOffset + i * entrySize, i, &found))
            return found;
    const uint32_t entry = Le32(header + 24);
    found.hasEntry = entry != 0;  // 0: the link named no entry
    found.entry = entry;
    return found;
}

// ---- Intel HEX ----

enum HexRecord : uint8_t {
    kHexData = 0,
    kHexEnd = 1,
    kHexSegmentBase = 2,
    kHexSegmentStart = 3,
    kHexLinearBase = 4,
    kHexLinearStart = 5,
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One line's bytes after the ':'; false when the line is not whole hex pairs.
bool DecodeHexLine(const std::string &line, std::vector<uint8_t> *out)
{
    // The ':' and two digits for each byte make an odd length: ":00000001FF" has 11 characters and
    // yields 5 bytes.
    if (line.size() % 2 != 1)
        return false;
    out->clear();
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
        const int high = HexDigit(line[i]);
        const int low = HexDigit(line[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// The state of a HEX file's reading: the address base the records set, and
// whether the end record came.
struct HexReading {
    Loadable found;
    uint64_t base;
    bool ended;
};

bool HexError(HexReading *reading, size_t lineNumber, const std::string &what)
{
    // The result is false every time, so a caller can record the reason and return in one
    // statement.
    reading->found.error = "line " + std::to_string(lineNumber) + ": " + what;
    return false;
}

uint32_t Be16(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// Data at address: joined to the segment before it when it follows on.
bool AddHexData(HexReading *reading, size_t lineNumber, uint64_t address, const uint8_t *data, size_t count)
{
    // A data record without bytes is valid and leaves no segment, so the segments of a HEX file
    // are never empty.
    if (count == 0)
        return true;
    if (address + count > kAddressSpace)
        return HexError(reading, lineNumber, "data at " + Hex32(address) + " is outside the 32-bit space");
    std::vector<Segment> &segments = reading->found.segments;
    // Only the last segment is tried, which is enough for records in ascending order. One out of
    // order starts a segment of its own, and LayOut sorts it into place. memSize grows with data,
    // so the two stay equal here.
    if (!segments.empty() && segments.back().address + segments.back().memSize == address) {
        segments.back().data.insert(segments.back().data.end(), data, data + count);
        segments.back().memSize += count;
        return true;
    }
    segments.push_back(Segment{address, std::vector<uint8_t>(data, data + count), count});
    return true;
}

// The lengths each record type must have; data records any.
bool HexLengthFits(uint8_t type, size_t count)
{
    switch (type) {
    case kHexData:
        return true;
    case kHexEnd:
        return count == 0;
    case kHexSegmentBase:
    case kHexLinearBase:
        return count == 2;
    default:
        return count == 4;
    }
}

bool ReadHexRecord(HexReading *reading, size_t lineNumber, const std::string &line)
{
    std::vector<uint8_t> record;
    // Five bytes are the shortest record: the count, two of offset, the type and the checksum. The
    // fixed positions read below rely on this.
    if (line.empty() || line[0] != ':' || !DecodeHexLine(line, &record) || record.size() < 5)
        return HexError(reading, lineNumber, "malformed record");
    const size_t count = record[0];
    if (record.size() != count + 5)
        return HexError(reading, lineNumber, "record length does not match its count");
    // The checksum byte makes all bytes add up to 0 modulo 256: for ":00000001FF", 0x01 + 0xFF =
    // 0x100, which is 0 in eight bits.
    uint8_t sum = 0;
    for (uint8_t b : record)
        sum = static_cast<uint8_t>(sum + b);
    if (sum != 0)
        return HexError(reading, lineNumber, "checksum mismatch");
    const uint8_t type = record[3];
    const uint8_t *data = record.data() + 4;
    // Unknown types must be refused before the length check, whose default case takes whatever is
    // left for a start record.
    if (type > kHexLinearStart)
        return HexError(reading, lineNumber, "unknown record type " + std::to_string(type));
    if (!HexLengthFits(type, count))
        return HexError(reading, lineNumber, "record of type " + std::to_string(type) + " has the wrong length");
    const uint32_t offset = Be16(record.data() + 1);
    switch (type) {
    case kHexData:
        // The base stays in force until another base record replaces it. After a linear base of
        // 0x2000, offset 0x0100 means address 0x20000100.
        return AddHexData(reading, lineNumber, reading->base + offset, data, count);
    case kHexEnd:
        reading->ended = true;
        return true;
    case kHexSegmentBase:
        // A segment base counts in units of 16 bytes: 0x1000 becomes 0x10000. A linear base is the
        // upper half of the address.
        reading->base = static_cast<uint64_t>(Be16(data)) << 4;
        return true;
    case kHexLinearBase:
        reading->base = static_cast<uint64_t>(Be16(data)) << 16;
        return true;
    case kHexSegmentStart:
        // Segment and offset are added, not joined: 0x1000 and 0x0200 give 0x10200.
        reading->found.entry = (Be16(data) << 4) + Be16(data + 2);
        break;
    default:
        reading->found.entry = Be16(data) << 16 | Be16(data + 2);
        break;
    }
    // Only the two start records get here; the other types have returned above.
    reading->found.hasEntry = true;
    return true;
}

bool IsBlank(const std::string &line)
{
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// Lines end in LF or CR LF; blank lines are skipped, and after the end
// record nothing but blank lines may follow.
Loadable ReadHex(const std::vector<uint8_t> &bytes)
{
    HexReading reading{{{}, false, 0, {}}, 0, false};
    size_t lineNumber = 0;
    for (size_t start = 0; start < bytes.size();) {
        const uint8_t *newline =
            static_cast<const uint8_t *>(std::memchr(bytes.data() + start, '\n', bytes.size() - start));
        // A last line without a newline runs to the end of the bytes; start then lands past the
        // end, which stops the loop.
        const size_t end = newline != nullptr ? static_cast<size_t>(newline - bytes.data()) : bytes.size();
        std::string line(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
        start = end + 1;
        // Blank lines are counted too, so the numbers in errors match the file as an editor shows
        // it.
        lineNumber++;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (IsBlank(line))
            continue;
        if (reading.ended) {
            HexError(&reading, lineNumber, "text after the end-of-file record");
            return reading.found;
        }
        if (!ReadHexRecord(&reading, lineNumber, line))
            return reading.found;
    }
    // Without the end record the file may have been cut short between two whole lines, which no
    // checksum would show.
    if (!reading.ended)
        reading.found.error = "no end-of-file record";
    return reading.found;
}

// ---- the common layout ----

FirmwareImage LayOut(Loadable found, const std::string &format, uint64_t sizeLimit)
{
    // The error is looked at before the segments, as a reader may have gathered some before it
    // failed.
    if (!found.error.empty())
        return Refuse(format, found.error);
    std::vector<Segment> &segments = found.segments;
    if (segments.empty())
        return Refuse(format, "no loadable data");
    // Segments may come in any order; the single pass below compares each only with the end of the
    // one before it.
    std::sort(segments.begin(), segments.end(),
              [](const Segment &a, const Segment &b) { return a.address < b.address; });
    const uint64_t base = segments.front().address;
    uint64_t end = base;
    for (const Segment &segment : segments) {
        // This has to come before the gap is computed, as the unsigned difference would wrap. A
        // segment at 0x20000080 after one that ends at 0x20000100 is an overlap; one at 0x20000100
        // simply follows on.
        if (segment.address < end)
            return Refuse(format, "data overlap at " + Hex32(segment.address));
        if (segment.address - end > kFirmwareGapLimit)
            return Refuse(format, "a gap of " + std::to_string(segment.address - end) + " bytes from " + Hex32(end) +
                                      " to " + Hex32(segment.address) + " (at most 1 MiB)");
        end = segment.address + segment.memSize;
    }
    const uint64_t size = end - base;
    // The limit is applied before the buffer is allocated, since a file can declare far more
    // memory than it has bytes.
    if (size > sizeLimit)
        return Refuse(format,
                      "an image of " + std::to_string(size) + " bytes, over the limit of " + std::to_string(sizeLimit));
    // Word 1 is read from bytes 4 to 7 below, so the image must hold at least eight.
    if (size < kHeaderWords)
        return Refuse(format, "an image of " + std::to_string(size) + " bytes holds no MSP and entry words");
    std::vector<uint8_t> raw(size, 0);
    for (const Segment &segment : segments)
        std::copy(segment.data.begin(), segment.data.end(),
                  raw.begin() + static_cast<std::ptrdiff_t>(segment.address - base));
    const uint32_t entryWord = Le32(raw.data() + 4);
    // The image must start at the 4 KiB page that holds its entry: word 1 of 0x20000101 gives page
    // 0x20000000, which must equal base. A base that is not page-aligned can never match.
    if ((entryWord & kEntryPageMask) != base)
        return Refuse(format, "the entry page " + Hex32(entryWord & kEntryPageMask) + " (word 1: " + Hex32(entryWord) +
                                  ") is not the base " + Hex32(base));
    // The Thumb bit apart: tools differ in whether they keep it.
    if (found.hasEntry && ((found.entry ^ entryWord) & ~1u) != 0)
        return Refuse(format,
                      "the file's start address " + Hex32(found.entry) + " is not the entry word " + Hex32(entryWord));
    // The base fits 32 bits: no segment is empty and none ends past the address space.
    return FirmwareImage{true, std::move(raw), static_cast<uint32_t>(base), format, {}};
}

FirmwareImage TakeRaw(const std::vector<uint8_t> &bytes, uint64_t sizeLimit)
{
    if (bytes.size() < kHeaderWords)
        return Refuse("raw", "neither an ELF nor an Intel HEX file, and too short for a raw image (" +
                                 std::to_string(bytes.size()) + " bytes)");
    if (bytes.size() > sizeLimit)
        return Refuse("raw", "an image of " + std::to_string(bytes.size()) + " bytes, over the limit of " +
                                 std::to_string(sizeLimit));
    // Raw bytes carry no address, so the base is derived from word 1: 0x20000101 gives 0x20000000.
    // There is no second source to check it against, as LayOut has.
    return FirmwareImage{true, bytes, Le32(bytes.data() + 4) & kEntryPageMask, "raw", {}};
}

}  // namespace

// The start of the file alone chooses the reader, and a reader's failure is final: a damaged ELF
// or HEX file is not tried as raw. An empty file goes to TakeRaw, which refuses it as too short.
FirmwareImage ConvertFirmwareFile(const std::vector<uint8_t> &bytes, uint64_t sizeLimit)
{
    if (IsElf(bytes))
        return LayOut(ReadElf(bytes), "ELF", sizeLimit);
    if (!bytes.empty() && bytes[0] == ':')
        return LayOut(ReadHex(bytes), "Intel HEX", sizeLimit);
    return TakeRaw(bytes, sizeLimit);
}

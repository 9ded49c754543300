// The target behind the bridge: sparse memory, the core's debug registers,
// the UID block, the boot mode register, and the start of the RAM image.
#include <cstdio>

#include "chip_state.h"

namespace {

constexpr uint32_t kDhcsrDebugEnable = 1u << 0;
constexpr uint32_t kDhcsrHalt = 1u << 1;
constexpr uint32_t kDhcsrRegReady = 1u << 16;
constexpr uint32_t kDhcsrHaltStatus = 1u << 17;
constexpr uint32_t kDcrsrWrite = 1u << 16;
constexpr uint32_t kDfsrHalted = 1u << 0;
constexpr uint32_t kDfsrVectorCatch = 1u << 3;
constexpr uint32_t kDemcrVectorCatch = 1u << 0;

// Subtracting only after the lower bound holds keeps the difference from wrapping, and base + size
// is never formed. With base 0x20000000 and size 0x80000, 0x2007FFFF is inside and 0x20080000 is
// not.
bool InRange(uint32_t address, uint32_t base, uint32_t size)
{
    return address >= base && address - base < size;
}

// Combines the stored control bits with live state, without changing either, so peeks and counted
// reads share it. Ready needs a halted core and no pending transfer.
uint32_t DhcsrValue(const ChipModel *chip)
{
    bool ready = !chip->transferPending && chip->halted && !chip->config.dhcsrNeverReady;
    return chip->dhcsrControl | (chip->halted ? kDhcsrHalt | kDhcsrHaltStatus : 0) | (ready ? kDhcsrRegReady : 0);
}

uint32_t ReadDhcsr(ChipModel *chip)
{
    // Only an accepted transfer counts reads. With dhcsrReadyAfterReads at 3, two reads show not
    // ready and the third clears the pending flag before its own value is built, so it already
    // shows ready.
    if (chip->transferPending && chip->transferAccepted && !chip->config.dhcsrNeverReady) {
        ++chip->dhcsrReadsSinceTransfer;
        if (chip->dhcsrReadsSinceTransfer >= chip->config.dhcsrReadyAfterReads)
            chip->transferPending = false;
    }
    return DhcsrValue(chip);
}

// Core registers move only while the core is halted, as on the real part.
void StartTransfer(ChipModel *chip, uint32_t dcrsr)
{
    chip->dhcsrReadsSinceTransfer = 0;
    chip->transferPending = true;
    // A transfer refused here stays pending even if the core halts later; it takes a new DCRSR
    // write or a reset to end it.
    chip->transferAccepted = chip->halted;  // a running core never gets ready
    if (!chip->halted)
        return;
    // Seven bits keep the index inside the 128 entries of coreRegisters.
    uint8_t selector = dcrsr & 0x7F;
    if (dcrsr & kDcrsrWrite) {
        // The value comes from DCRDR as it stands now, so the host must write DCRDR before DCRSR.
        uint32_t value = chip->dcrdr;
        // The PC is kept without bit 0; ImageCheck masks the same bit off the vector table's entry
        // before comparing.
        if (selector == kSelectPc)
            value &= ~1u;
        chip->coreRegisters[selector] = value;
    } else {
        chip->dcrdr = chip->coreRegisters[selector];
    }
}

std::vector<uint8_t> ReadWholeFile(const std::string &path, bool *ok)
{
    std::vector<uint8_t> bytes;
    *ok = false;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return bytes;
    uint8_t block[4096];
    size_t got;
    // A zero count means either end of file or an error; ferror below tells them apart, so a
    // partly read file is not reported as ok.
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    *ok = !std::ferror(file);
    std::fclose(file);
    return bytes;
}

// Compares RAM with the file byte by byte, reading the file anew on each call. The load address
// comes from the file itself: bytes 4 to 7, little-endian, rounded down to 4 KiB, so an entry of
// 0x20000101 puts the image at 0x20000000.
bool RamHoldsImageFile(const ChipModel *chip)
{
    bool ok;
    std::vector<uint8_t> image = ReadWholeFile(chip->config.expectedImage, &ok);
    // Below 8 bytes there is no complete entry word to take the base from.
    if (!ok || image.size() < 8)
        return false;
    uint32_t entry = image[4] | image[5] << 8 | image[6] << 16 | static_cast<uint32_t>(image[7]) << 24;
    uint32_t base = entry & 0xFFFFF000;
    for (size_t k = 0; k < image.size(); ++k)
        if (MemoryByte(chip, base + static_cast<uint32_t>(k)) != image[k])
            return false;
    return true;
}

// The image's vector table sits at the page of the entry address.
bool ImageCheck(const ChipModel *chip)
{
    uint32_t pc = chip->coreRegisters[kSelectPc];
    uint32_t msp = chip->coreRegisters[kSelectMsp];
    uint32_t base = pc & 0xFFFFF000;
    if (!InRange(base, chip->config.ramBase, chip->config.ramSize))
        return false;
    // The first word must equal MSP and the second the PC, apart from bit 0. With PC 0x20000100,
    // the word at 0x20000004 may be 0x20000101. The entry must therefore lie in the image's first
    // 4 KiB.
    if ((MemoryWord(chip, base + 4) & ~1u) != pc || MemoryWord(chip, base) != msp)
        return false;
    return chip->config.expectedImage.empty() || RamHoldsImageFile(chip);
}

void WriteDhcsr(ChipModel *chip, uint32_t value, WriteEffect *effect)
{
    // Without the key in the upper half the whole write is ignored, leaving both control bits and
    // run state alone.
    if ((value & 0xFFFF0000) != kDebugKey)
        return;
    // The halt bit is left out because chip->halted holds it and DhcsrValue adds it back.
    chip->dhcsrControl = value & 0x0D;
    // Halt counts only together with debug enable; a keyed write lacking either bit lets a halted
    // core run.
    bool halt = (value & kDhcsrDebugEnable) && (value & kDhcsrHalt);
    if (halt) {
        if (!chip->halted)
            chip->dfsr |= kDfsrHalted;
        chip->halted = true;
        return;
    }
    // Only the step from halted to running starts the image, so repeating the write on a running
    // core does not reset pollCount. The check sees memory and registers as they are at this
    // moment.
    if (chip->halted) {
        chip->halted = false;
        chip->imageCheckPassed = ImageCheck(chip);
        chip->imageRunning = true;
        chip->pollCount = 0;
        effect->imageStarted = true;
    }
}

uint32_t ReadUidDone(ChipModel *chip)
{
    // Reads count only after a start. With uidDoneAfterReads at 2 the first read gives 0 and the
    // second 1; at 0 the flag never sets.
    if (chip->uidStarted) {
        ++chip->uidReadsSinceStart;
        int after = chip->config.uidDoneAfterReads;
        if (after > 0 && chip->uidReadsSinceStart >= after) {
            chip->uidDone = true;
            chip->uidAvailable = true;
        }
    }
    return chip->uidDone ? 1 : 0;
}

// The UID bytes read as zero until a read of them has completed.
uint32_t ReadUidWord(const ChipModel *chip, uint32_t address)
{
    if (!chip->uidAvailable)
        return 0;
    // The caller has checked that address is a word boundary within the 16 UID bytes, so b[3]
    // stays inside the array.
    const uint8_t *b = chip->config.uid + (address - kWireUidBytes);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

}  // namespace

uint8_t MemoryByte(const ChipModel *chip, uint32_t address)
{
    // A page never written reads as zero and is not created, which lets peeks work on a const
    // model.
    auto page = chip->pages.find(address / kPageSize);
    return page == chip->pages.end() ? 0 : page->second[address % kPageSize];
}

namespace {

void MemoryStoreByte(ChipModel *chip, uint32_t address, uint8_t value)
{
    // Indexing creates an empty vector for a new page; it must be sized before the store below.
    std::vector<uint8_t> &page = chip->pages[address / kPageSize];
    if (page.empty())
        page.assign(kPageSize, 0);
    page[address % kPageSize] = value;
}

}  // namespace

// Little-endian, built from the highest byte down: bytes 78 56 34 12 give 0x12345678. Going byte
// by byte lets an unaligned word span two pages.
uint32_t MemoryWord(const ChipModel *chip, uint32_t address)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | MemoryByte(chip, address + static_cast<uint32_t>(i));
    return value;
}

void MemoryStoreWord(ChipModel *chip, uint32_t address, uint32_t value)
{
    for (uint32_t i = 0; i < 4; ++i)
        MemoryStoreByte(chip, address + i, static_cast<uint8_t>(value >> (8 * i)));
}

// Needs chip->config filled in first, since the UID setting is copied from it.
void CoreInit(ChipModel *chip)
{
    chip->uidSetting = chip->config.uidSetting;
    chip->coreRegisters[kSelectPc] = kResetPc;
    chip->coreRegisters[kSelectMsp] = kResetMsp;
}

uint32_t CorePeekWord(const ChipModel *chip, uint32_t address)
{
    switch (address) {
    case kWireDhcsr:
        return DhcsrValue(chip);
    case kWireDcrdr:
        return chip->dcrdr;
    case kWireDfsr:
        return chip->dfsr;
    case kWireBmr:
        return chip->config.bmrValue;
    case kWireUidSetting:
        return chip->uidSetting;
    case kWireUidDone:
        return chip->uidDone ? 1 : 0;
    default:
        break;
    }
    if (InRange(address, kWireUidBytes, 16) && (address - kWireUidBytes) % 4 == 0)
        return ReadUidWord(chip, address);
    // DCRSR, DEMCR, AIRCR and the UID start register have no case above: CoreWriteWord stores them
    // in plain memory, and they are read back from there.
    return MemoryWord(chip, address);
}

// DHCSR and the UID done flag are the two registers whose reads advance a counter; the rest can
// share the peek.
uint32_t CoreReadWord(ChipModel *chip, uint32_t address)
{
    switch (address) {
    case kWireDhcsr:
        return ReadDhcsr(chip);
    case kWireUidDone:
        return ReadUidDone(chip);
    default:
        return CorePeekWord(chip, address);
    }
}

void CorePokeWord(ChipModel *chip, uint32_t address, uint32_t value)
{
    switch (address) {
    case kWireDcrdr:
        chip->dcrdr = value;
        return;
    case kWireDfsr:
        // Sets the bits directly, unlike a wire write, which clears them.
        chip->dfsr = value;
        return;
    case kWireUidSetting:
        chip->uidSetting = value;
        return;
    default:
        MemoryStoreWord(chip, address, value);
    }
}

void CoreWriteWord(ChipModel *chip, uint32_t address, uint32_t value, WriteEffect *effect)
{
    switch (address) {
    case kWireDhcsr:
        WriteDhcsr(chip, value, effect);
        return;
    case kWireDcrsr:
        StartTransfer(chip, value);
        break;
    case kWireDcrdr:
        chip->dcrdr = value;
        return;
    case kWireDfsr:
        // With dfsr at 0x9, writing 0x8 leaves 0x1.
        chip->dfsr &= ~value;
        return;  // write one to clear
    case kWireBmr:
        return;  // read only
    case kWireUidSetting:
        chip->uidSetting = value;
        return;
    case kWireUidStart:
        // A new start hides an earlier done flag and begins the read count again.
        if (value & 1) {
            chip->uidStarted = true;
            chip->uidReadsSinceStart = 0;
            chip->uidDone = false;
        }
        break;
    case kWireUidDone:
        if (value & 1) {
            chip->uidDone = false;
            // Clearing uidStarted too keeps later reads from raising the flag again before a new
            // start.
            chip->uidStarted = false;
        }
        return;
    case kWireAircr:
        if (value == kResetRequest) {
            // The reset is only requested here; the caller finds it in effect and the value is not
            // stored.
            effect->reset = true;
            return;
        }
        break;
    default:
        break;
    }
    MemoryStoreWord(chip, address, value);
}

// System reset: the debug logic (DHCSR enable, DEMCR) survives it, RAM too.
void CoreReset(ChipModel *chip)
{
    // DEMCR lives in plain memory, so this picks up the last value written over the wire. With
    // vector catch set the core comes out of reset halted, otherwise running.
    bool vectorCatch = MemoryWord(chip, kWireDemcr) & kDemcrVectorCatch;
    chip->halted = vectorCatch;
    if (vectorCatch)
        chip->dfsr |= kDfsrVectorCatch;
    chip->coreRegisters[kSelectPc] = kResetPc;
    chip->coreRegisters[kSelectMsp] = kResetMsp;
    chip->transferPending = false;
    chip->dhcsrReadsSinceTransfer = 0;
    chip->uidSetting = chip->config.uidSetting;
    chip->uidStarted = false;
    chip->uidDone = false;
    chip->uidReadsSinceStart = 0;
    chip->imageRunning = false;
    chip->imageCheckPassed = false;
    chip->pollCount = 0;
}

// The chip model's entry points: each takes the model's lock, so a model
// may be fed and drained from different threads.
#include "chip_model.h"

#include <cstdio>

#include "chip_state.h"

// The caller owns the result and ends it with ChipDestroy. The config must be copied before
// CoreInit, which reads it.
ChipModel *ChipCreate(const ChipConfig &config)
{
    ChipModel *chip = new ChipModel;
    chip->config = config;
    CoreInit(chip);
    return chip;
}

// Takes no lock, because the mutex goes away with the chip: all other threads must be done with
// the model first.
void ChipDestroy(ChipModel *chip)
{
    delete chip;
}

void ChipReceive(ChipModel *chip, const uint8_t *data, size_t count, uint64_t sendTimeUs)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    BridgeReceive(chip, data, count, sendTimeUs);
}

size_t ChipTransmit(ChipModel *chip, uint64_t nowUs, uint8_t *out, size_t capacity)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    size_t count = 0;
    // Stops at the first byte not yet due, so bytes leave in queue order and a later one never
    // overtakes. A byte due exactly at nowUs is included.
    while (count < capacity && !chip->tx.empty() && chip->tx.front().dueUs <= nowUs) {
        out[count++] = chip->tx.front().value;
        chip->tx.pop_front();
    }
    return count;
}

uint64_t ChipNextDueUs(const ChipModel *chip)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    return chip->tx.empty() ? UINT64_MAX : chip->tx.front().dueUs;
}

bool ChipLineDead(const ChipModel *chip)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    return chip->lineDead;
}

std::vector<WireEvent> ChipRecord(const ChipModel *chip)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    return chip->record;
}

void ChipClearRecord(ChipModel *chip)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    chip->record.clear();
}

std::vector<WireEvent> ChipTakeRecord(ChipModel *chip)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    std::vector<WireEvent> taken;
    // Swapping under a single lock hands the events over without copying them, and none can slip
    // in between reading and clearing, as it could with ChipRecord followed by ChipClearRecord.
    taken.swap(chip->record);
    return taken;
}

namespace {

std::string EscapedText(const std::string &text)
{
    std::string out;
    // The unsigned type matters: as a negative char, byte 0x80 would be widened to a negative int
    // and print as more than two hex digits.
    for (unsigned char c : text) {
        char hex[8];
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        default:
            // Other control bytes and everything from 0x7F up become four characters, so 0x07
            // turns into \x07 and the line stays plain ASCII.
            if (c < 0x20 || c >= 0x7F) {
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

}  // namespace

std::string ChipFormatEvent(const WireEvent &event)
{
    char head[64];
    switch (event.kind) {
    case WireKind::EnterDebug:
        return "enter-debug";
    case WireKind::Text:
        return "text \"" + EscapedText(event.text) + "\"";
    case WireKind::Read:
        std::snprintf(head, sizeof head, "read 0x%08x %u", static_cast<unsigned>(event.address),
                      static_cast<unsigned>(event.wordCount));
        return head;
    case WireKind::Write:
        break;
    }
    std::snprintf(head, sizeof head, "write 0x%08x %u ", static_cast<unsigned>(event.address),
                  static_cast<unsigned>(event.wordCount));
    // The data is appended to a string because its length varies, while head has a fixed size.
    // Each byte gives two digits, high half first: 0x4b becomes 4b.
    std::string line = head;
    static const char digits[] = "0123456789abcdef";
    for (uint8_t b : event.data) {
        line += digits[b >> 4];
        line += digits[b & 15];
    }
    return line;
}

uint32_t ChipPeekWord(const ChipModel *chip, uint32_t address)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    return CorePeekWord(chip, address);
}

void ChipPokeWord(ChipModel *chip, uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    CorePokeWord(chip, address, value);
}

// Reads the memory pages only. Registers that the core keeps in its own fields, such as DCRDR, do
// not show here; ChipPeekWord gives those.
std::vector<uint8_t> ChipPeekBytes(const ChipModel *chip, uint32_t address, uint32_t count)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; ++i)
        bytes[i] = MemoryByte(chip, address + i);
    return bytes;
}

uint32_t ChipCoreRegister(const ChipModel *chip, uint8_t selector)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    // The mask keeps any selector within the 128 registers.
    return chip->coreRegisters[selector & 0x7F];
}

bool ChipInDebugMode(const ChipModel *chip)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    return chip->mode == BridgeMode::Debug;
}

bool ChipRunning(const ChipModel *chip)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    // Halting leaves imageRunning set, so both flags are needed to tell a running image from a
    // stopped one.
    return chip->imageRunning && !chip->halted;
}

int ChipPollCount(const ChipModel *chip)
{
    std::lock_guard<std::mutex> hold(chip->lock);
    return chip->pollCount;
}

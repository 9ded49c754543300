// The emulated target: a Cortex-M chip behind its serial debug bridge, and
// the RAM image it runs. The model does no I/O of its own: host bytes go in
// with the time they were handed over, target bytes come out when they are
// due at the host. It paces both directions at the configured baud rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ChipConfig {
    uint32_t baud = 1000000;  // 10 bits a byte on the wire; 0 turns pacing off
    uint32_t ramBase = 0x20000000;
    uint32_t ramSize = 0x80000;
    uint8_t uid[16] = {0x4b, 0x37, 0x58, 0x01, 0x20, 0x26, 0x12, 0x22, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    uint32_t uidSetting = 11;   // initial value at 0x500CA094
    int uidDoneAfterReads = 2;  // done flag set from this read after the start; 0: never
    uint32_t bmrValue = 1;      // value of BMR at 0x5000B000
    int runningPolls = 2;       // "get_result\r" answered RUNNING this many times, then PASS
    uint32_t pollReplyDelayMs = 5;
    std::string expectedImage;  // when set, RAM must hold this file's bytes at run

    // Faults on demand; a count N of 0 means off.
    int strayBeforeReply = 0;  // stray bytes sent before the Nth reply
    std::vector<uint8_t> strayBytes = {'b', 'o', 'o', 't', '\r', '\n'};
    int splitReply = 0;  // the Nth reply arrives in parts
    int splitParts = 3;
    uint32_t splitGapUs = 15000;
    int badTrailerReply = 0;  // the Nth read reply ends in badTrailerByte
    uint8_t badTrailerByte = 0x00;
    int dropWriteAck = 0;  // the Nth write gets no acknowledgement
    bool ignoreEnterDebug = false;
    bool dhcsrNeverReady = false;  // S_REGRDY never set
    int dhcsrReadyAfterReads = 1;  // S_REGRDY shows from this DHCSR read after a transfer
    bool pollAlwaysFail = false;   // every poll answered "Fail"
    std::string passText;          // the passing poll's answer; empty: "algo_result:PASS\r\nOK\r\n"
    uint32_t replyDelayUs = 0;     // every reply held back this long
    int deadAfterMessages = 0;     // the line goes dead after the Nth message
};

enum class WireKind {
    EnterDebug,
    Read,
    Write,
    Text
};

// One message the model received, decoded.
struct WireEvent {
    WireKind kind;
    uint32_t address;  // as sent on the wire (already translated)
    uint32_t wordCount;
    std::vector<uint8_t> data;  // write data
    std::string text;           // a text line, "\r" or "\r\n" included
    uint64_t timeUs;            // when its last byte arrived
};

struct ChipModel;

ChipModel *ChipCreate(const ChipConfig &config);
void ChipDestroy(ChipModel *chip);

// Host handed count bytes over at sendTimeUs (they arrive paced after it).
void ChipReceive(ChipModel *chip, const uint8_t *data, size_t count, uint64_t sendTimeUs);
// Moves up to capacity target bytes due by nowUs into out; returns the count.
size_t ChipTransmit(ChipModel *chip, uint64_t nowUs, uint8_t *out, size_t capacity);
// Time the next target byte is due; UINT64_MAX when nothing is queued.
uint64_t ChipNextDueUs(const ChipModel *chip);
// True once the line went dead (deadAfterMessages).
bool ChipLineDead(const ChipModel *chip);

std::vector<WireEvent> ChipRecord(const ChipModel *chip);
void ChipClearRecord(ChipModel *chip);
// Hands over the record so far and clears it.
std::vector<WireEvent> ChipTakeRecord(ChipModel *chip);
// One line, no line end: "enter-debug", "read 0xf000edf0 1",
// "write 0x20000000 2 0011223344556677", "text \"get_result\\r\"".
std::string ChipFormatEvent(const WireEvent &event);

// Test access to the target's state; addresses as on the wire. A peek shows
// a register as a read would, without the read's effects (counting reads).
uint32_t ChipPeekWord(const ChipModel *chip, uint32_t address);
void ChipPokeWord(ChipModel *chip, uint32_t address, uint32_t value);
std::vector<uint8_t> ChipPeekBytes(const ChipModel *chip, uint32_t address, uint32_t count);
uint32_t ChipCoreRegister(const ChipModel *chip, uint8_t selector);  // 0x0F PC, 0x11 MSP
bool ChipInDebugMode(const ChipModel *chip);
bool ChipRunning(const ChipModel *chip);
int ChipPollCount(const ChipModel *chip);

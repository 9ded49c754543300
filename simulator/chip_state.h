// Inside the chip model: the state shared by its bridge (the wire side) and
// its core (memory, debug registers, UID block, the running image).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "chip_model.h"

// Addresses as the wire carries them (the library's debug_registers.h
// names the chip's own, which differ).
constexpr uint32_t kWireDhcsr = 0xF000EDF0;
constexpr uint32_t kWireDcrsr = 0xF000EDF4;
constexpr uint32_t kWireDcrdr = 0xF000EDF8;
constexpr uint32_t kWireDemcr = 0xF000EDFC;
constexpr uint32_t kWireAircr = 0xF000ED0C;
constexpr uint32_t kWireDfsr = 0xF000ED30;
constexpr uint32_t kWireBmr = 0x5000B000;
constexpr uint32_t kWireUidSetting = 0x500CA094;
constexpr uint32_t kWireUidStart = 0x5000C000;
constexpr uint32_t kWireUidDone = 0x5000C008;
constexpr uint32_t kWireUidBytes = 0x5000C030;

constexpr uint32_t kDebugKey = 0xA05F0000;
constexpr uint32_t kResetRequest = 0x05FA0004;
constexpr uint32_t kResetPc = 0x000007D4;
constexpr uint32_t kResetMsp = 0x20001000;
constexpr uint8_t kSelectPc = 0x0F;
constexpr uint8_t kSelectMsp = 0x11;
constexpr uint32_t kPageSize = 4096;

enum class BridgeMode {
    Idle,
    Debug,
    Text
};

struct TxByte {
    uint8_t value;
    uint64_t dueUs;
};

struct ChipModel {
    mutable std::mutex lock;
    ChipConfig config;

    // Wire.
    std::vector<uint8_t> rxBytes;   // received, not yet consumed, from rxStart on
    std::vector<uint64_t> rxTimes;  // arrival of each byte's last bit
    size_t rxStart = 0;
    uint64_t rxLineFreeUs = 0;
    uint64_t txLineFreeUs = 0;
    std::deque<TxByte> tx;
    BridgeMode mode = BridgeMode::Idle;
    std::string textLine;
    bool textEndedInCr = false;
    int replyCount = 0;
    int writeCount = 0;
    int messageCount = 0;
    bool lineDead = false;
    std::vector<WireEvent> record;

    // Target.
    std::unordered_map<uint32_t, std::vector<uint8_t>> pages;
    uint32_t coreRegisters[128] = {};
    uint32_t dhcsrControl = 0;  // C_DEBUGEN, C_STEP, C_MASKINTS as last written
    bool halted = false;
    int dhcsrReadsSinceTransfer = 0;
    bool transferPending = false;  // a DCRSR write awaits S_REGRDY
    bool transferAccepted = false;
    uint32_t dcrdr = 0;
    uint32_t dfsr = 0;
    uint32_t uidSetting = 0;
    bool uidStarted = false;
    int uidReadsSinceStart = 0;
    bool uidDone = false;
    bool uidAvailable = false;
    bool imageRunning = false;
    bool imageCheckPassed = false;
    int pollCount = 0;
};

// What a memory write asked of the chip beyond storing.
struct WriteEffect {
    bool reset = false;
    bool imageStarted = false;
};

// Core (chip_core.cpp); the caller holds the lock.
void CoreInit(ChipModel *chip);
uint32_t CoreReadWord(ChipModel *chip, uint32_t address);
// Register or memory value as a read would give it, without a read's effects.
uint32_t CorePeekWord(const ChipModel *chip, uint32_t address);
void CorePokeWord(ChipModel *chip, uint32_t address, uint32_t value);
void CoreWriteWord(ChipModel *chip, uint32_t address, uint32_t value, WriteEffect *effect);
void CoreReset(ChipModel *chip);
uint32_t MemoryWord(const ChipModel *chip, uint32_t address);
void MemoryStoreWord(ChipModel *chip, uint32_t address, uint32_t value);
uint8_t MemoryByte(const ChipModel *chip, uint32_t address);

// Bridge (chip_bridge.cpp); the caller holds the lock.
void BridgeReceive(ChipModel *chip, const uint8_t *data, size_t count, uint64_t sendTimeUs);

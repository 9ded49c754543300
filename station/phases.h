// A board's progress, read from the library's own log lines for that board.
#pragma once

#include <cstdint>
#include <string>

enum class Phase {
    Waiting,    // the worker has not reported yet
    Opening,    // OpenUart
    Uid,        // GetUid_Handle
    DebugMode,  // BurnImg_Handle: entering debug mode
    Reset,      // halted; reset with the vector catch
    Download,   // the settle pause, then the image in 4096-byte blocks
    Starting,   // PC and MSP set, the image about to run
    Running,    // the image runs; the first poll follows
    Polling,    // "get_result" polls, up to kMaxPolls
    Closing,    // CloseUart
};

// The library's pace, as the station's estimates and texts use it; a test
// (station_library_test) holds each against the library itself.
// The burn's retry limit: at most this many polls.
constexpr int kMaxPolls = 502;
// The pause between the halt after the reset and the first block.
constexpr int64_t kSettlePauseMs = 2000;
constexpr uint64_t kBlockBytes = 4096;
constexpr uint64_t kBitsPerByte = 10;  // 8N1
constexpr uint64_t kBaud = 1000000;

struct BoardProgress {
    Phase phase = Phase::Waiting;
    int64_t phaseStartMs = 0;
    int polls = 0;       // polls answered so far
    int resetReads = 0;  // DHCSR reads after the reset
    bool nameTooLong = false;
};

// A log line as the library prints it with file logging off: the time
// stamp "hh:mm:ss:mmm" and four spaces, then the message. Lines without
// the stamp (the rest of a multi-line reply) have no message.
bool MessageOfLine(const std::string &line, std::string *message);

// Moves progress on by one library line received at nowMs. True when the
// phase changed.
bool ApplyLibraryLine(BoardProgress *progress, const std::string &line, int64_t nowMs);

// The phase in the operator's words, e.g. "download" or "polling 3 of 502".
std::string PhaseText(const BoardProgress &progress);

// Estimated time of the download proper at 1 Mbaud, 10 bits a byte, with
// each 4096-byte block's framing and acknowledgement.
int64_t DownloadEstimateMs(uint64_t imageBytes);

// Estimated per cent of the download done, 0 to 99: from the time in the
// phase, less the library's 2 s settle pause, against DownloadEstimateMs.
int DownloadPercentEstimate(const BoardProgress &progress, uint64_t imageBytes, int64_t nowMs);

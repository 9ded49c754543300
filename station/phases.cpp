/*
 * Follows one board through a burn by matching the library's log messages against known
 * beginnings. ApplyLibraryLine strips the time stamp with MessageOfLine, then updates the
 * BoardProgress the caller owns; PhaseText and the download estimate only read it. Lines must
 * arrive in the order they were logged, since the meaning of some depends on the phase reached so
 * far.
 */
#include "phases.h"

#include <cstring>

namespace {

// Write message framing plus its acknowledgement, and the turn-around.
constexpr uint64_t kBlockOverheadBytes = 24;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool StartsWith(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Phase changes keyed by the start of a message; the reset reads and the
// polls, which count, are handled apart.
struct PhaseMark {
    const char *prefix;
    Phase phase;
};

// No prefix here begins another, so the order of the entries does not matter.
constexpr PhaseMark kMarks[] = {
    {"OpenUart enter ", Phase::Opening},  {"GetUid enter!", Phase::Uid}, {"BurnImg enter!", Phase::DebugMode},
    {"[R] 0xf000ee08: ", Phase::Reset},   {"[R] PC: ", Phase::Starting}, {"[R] BMR: ", Phase::Running},
    {"CloseUart enter!", Phase::Closing},
};

bool Enter(BoardProgress *progress, Phase phase, int64_t nowMs)
{
    // Staying in a phase keeps its start time; otherwise a repeated message would restart the
    // clock the estimate runs on.
    if (progress->phase == phase)
        return false;
    progress->phase = phase;
    progress->phaseStartMs = nowMs;
    return true;
}

}  // namespace

bool MessageOfLine(const std::string &line, std::string *message)
{
    // A 'd' stands for any digit and every other character for itself, so "12:34:56:789    GetUid
    // enter!" leaves "GetUid enter!".
    static const char kPattern[] = "dd:dd:dd:ddd    ";
    size_t length = sizeof kPattern - 1;
    if (line.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        bool digitWanted = kPattern[i] == 'd';
        if (digitWanted ? !IsDigit(line[i]) : line[i] != kPattern[i])
            return false;
    }
    *message = line.substr(length);
    return true;
}

bool ApplyLibraryLine(BoardProgress *progress, const std::string &line, int64_t nowMs)
{
    std::string message;
    if (!MessageOfLine(line, &message))
        return false;
    // Only sets the flag; the phase stays as it is, so the caller has to look at nameTooLong
    // itself.
    if (StartsWith(message, "input para error, name too long!")) {
        progress->nameTooLong = true;
        return false;
    }
    // Outside Reset the same register read matches nothing below and is ignored.
    if (StartsWith(message, "[R] 0xf000edf0: ") && progress->phase == Phase::Reset) {
        // The second read after the reset is the last line before the download.
        return ++progress->resetReads == 2 && Enter(progress, Phase::Download, nowMs);
    }
    // Every answer is counted, but only the first one changes the phase. Later ones return false
    // although PhaseText now gives a new number.
    if (StartsWith(message, "GetResult fail") || StartsWith(message, "GetResult success")) {
        ++progress->polls;
        return Enter(progress, Phase::Polling, nowMs);
    }
    for (const PhaseMark &mark : kMarks) {
        if (StartsWith(message, mark.prefix)) {
            // The PC is read twice; only the first read ends the download.
            if (mark.phase == Phase::Starting && progress->phase != Phase::Download)
                return false;
            return Enter(progress, mark.phase, nowMs);
        }
    }
    return false;
}

std::string PhaseText(const BoardProgress &progress)
{
    switch (progress.phase) {
    case Phase::Waiting:
        return "waiting";
    case Phase::Opening:
        return "opening";
    case Phase::Uid:
        return "reading UID";
    case Phase::DebugMode:
        return "debug mode";
    case Phase::Reset:
        return "reset";
    case Phase::Download:
        return "download";
    case Phase::Starting:
        return "starting image";
    case Phase::Running:
        return "running";
    case Phase::Polling:
        return "polling " + std::to_string(progress.polls) + " of " + std::to_string(kMaxPolls);
    case Phase::Closing:
        return "closing";
    }
    // With no default above, a compiler can warn when a new Phase lacks its text.
    return "";
}

int64_t DownloadEstimateMs(uint64_t imageBytes)
{
    // The image is sent in whole 4-byte words, and a partly filled last block still costs a full
    // overhead.
    uint64_t padded = (imageBytes + 3) / 4 * 4;
    uint64_t blocks = (padded + kBlockBytes - 1) / kBlockBytes;
    uint64_t wireBytes = padded + blocks * kBlockOverheadBytes;
    // Rounded up to a whole millisecond: 5000 bytes make 2 blocks and 5048 bytes on the wire,
    // 50.48 ms, so 51.
    return int64_t((wireBytes * kBitsPerByte * 1000 + kBaud - 1) / kBaud);
}

int DownloadPercentEstimate(const BoardProgress &progress, uint64_t imageBytes, int64_t nowMs)
{
    if (progress.phase != Phase::Download)
        return 0;
    // Zero or negative while the settle pause lasts. With a total of 10000 ms, 7000 ms into the
    // phase means 5000 ms of sending, 50 per cent.
    int64_t sending = nowMs - progress.phaseStartMs - kSettlePauseMs;
    int64_t total = DownloadEstimateMs(imageBytes);
    // An empty image has a total of 0, which must not reach the division.
    if (sending <= 0 || total <= 0)
        return 0;
    int64_t percent = sending * 100 / total;
    // Held at 99, since only the library's next message shows that the download is over.
    return percent > 99 ? 99 : int(percent);
}

// The chip's serial debug bridge: decodes host bytes as they arrive on the
// paced line, answers framed messages (and, once the image runs, its text
// commands), and schedules every answer byte at its wire time.
#include <algorithm>
#include <cstring>

#include "chip_state.h"

namespace {

constexpr uint8_t kEnterDebug[14] = {0x7E, 0x79, 0x08, 0x00, 0x10, 0x00, 'W', 'S', 'C', 'Z', '6', '0', 0x05, 0x21};
constexpr uint8_t kEnterDebugAck[8] = {0x7E, 0x79, 0x02, 0x00, 0x10, 0x00, 0xD1, 0x06};
constexpr uint8_t kWriteAck[8] = {0x7E, 0x79, 0x02, 0x00, 0x10, 0x00, 0xD3, 0x06};
constexpr size_t kHeadSize = 14;  // magic .. word count of a read or write
constexpr size_t kTextLineLimit = 256;
constexpr char kPollCommand[] = "get_result\r";
constexpr char kPollRunning[] = "algo_result:RUNNING\r\nOK\r\n";
constexpr char kPollPass[] = "algo_result:PASS\r\nOK\r\n";
constexpr char kPollFail[] = "algo_result:FAIL\r\nFail\r\n";

enum class Step {
    Consumed,
    NeedMore
};
enum class Match {
    No,
    Prefix,
    Full
};

// Wire time of k bytes: 10 bits each.
uint64_t WireTimeUs(const ChipConfig &config, uint64_t k)
{
    // At 1000000 baud a byte takes 10 us. Multiplying first keeps the rounding from adding up: 3
    // bytes at 115200 baud give 260 us, not 3 * 86 = 258. A baud of 0 switches pacing off.
    return config.baud == 0 ? 0 : k * 10 * 1000000 / config.baud;
}

// Each byte is stamped with the time its last bit is through, and txLineFreeUs carries the end
// over to the next call, so answers never overlap. At 1000000 baud, 8 bytes starting at 500 us are
// stamped 510 to 580, and the next answer starts at 580 or later.
void QueueBytes(ChipModel *chip, const uint8_t *data, size_t count, uint64_t earliestUs)
{
    uint64_t start = std::max(earliestUs, chip->txLineFreeUs);
    for (size_t i = 0; i < count; ++i)
        chip->tx.push_back({data[i], start + WireTimeUs(chip->config, i + 1)});
    chip->txLineFreeUs = start + WireTimeUs(chip->config, count);
}

void QueueSplit(ChipModel *chip, const std::vector<uint8_t> &frame, uint64_t earliestUs)
{
    // The last part takes the remainder: 8 bytes in 3 parts go out as 2, 2 and 4. With more parts
    // than bytes, each part is one byte and the loop ends when the frame does.
    size_t parts = static_cast<size_t>(std::max(chip->config.splitParts, 1));
    size_t partSize = std::max<size_t>(frame.size() / parts, 1);
    size_t offset = 0;
    for (size_t k = 0; k < parts && offset < frame.size(); ++k) {
        size_t size = k + 1 == parts ? frame.size() - offset : std::min(partSize, frame.size() - offset);
        // QueueBytes has just moved txLineFreeUs to the end of the previous part, so the gap is
        // measured from there.
        uint64_t earliest = k == 0 ? earliestUs : chip->txLineFreeUs + chip->config.splitGapUs;
        QueueBytes(chip, frame.data() + offset, size, earliest);
        offset += size;
    }
}

// Every framed answer counts as a reply, for the faults on the Nth reply.
void QueueReply(ChipModel *chip, std::vector<uint8_t> frame, uint64_t arrivalUs)
{
    const ChipConfig &config = chip->config;
    // Counted from 1, so a fault setting of 0 matches no reply.
    int n = ++chip->replyCount;
    uint64_t earliest = arrivalUs + config.replyDelayUs;
    if (n == config.badTrailerReply)
        frame.back() = config.badTrailerByte;
    // The stray bytes occupy the line first; the frame, though queued with the same earliest time,
    // then starts behind them.
    if (n == config.strayBeforeReply)
        QueueBytes(chip, config.strayBytes.data(), config.strayBytes.size(), earliest);
    if (n == config.splitReply)
        QueueSplit(chip, frame, earliest);
    else
        QueueBytes(chip, frame.data(), frame.size(), earliest);
}

void RecordMessage(ChipModel *chip, WireKind kind, uint32_t address, uint32_t wordCount, const uint8_t *data,
                   size_t dataSize, uint64_t arrivalUs)
{
    WireEvent event{kind, address, wordCount, std::vector<uint8_t>(data, data + dataSize), {}, arrivalUs};
    chip->record.push_back(std::move(event));
    // BridgeReceive compares this count with deadAfterMessages, so messages that get no answer
    // bring the dead line nearer too.
    ++chip->messageCount;
}

void RecordText(ChipModel *chip, const std::string &text, uint64_t arrivalUs)
{
    chip->record.push_back({WireKind::Text, 0, 0, {}, text, arrivalUs});
    ++chip->messageCount;
}

uint32_t Le16(const uint8_t *p)
{
    return p[0] | p[1] << 8;
}
uint32_t Le32(const uint8_t *p)
{
    // Only the top byte needs the cast: shifted as an int, a value of 0x80 or more would not fit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

const uint8_t *Pending(const ChipModel *chip)
{
    return chip->rxBytes.data() + chip->rxStart;
}
size_t Available(const ChipModel *chip)
{
    return chip->rxBytes.size() - chip->rxStart;
}
// Arrival of the last of the first count pending bytes.
uint64_t ArrivalOf(const ChipModel *chip, size_t count)
{
    // count must be from 1 to Available, and the call must come before rxStart is moved past the
    // message.
    return chip->rxTimes[chip->rxStart + count - 1];
}

Match MatchEnterDebug(const uint8_t *p, size_t available)
{
    size_t n = std::min(available, sizeof kEnterDebug);
    // Compares only what has arrived. A read request shares its first six bytes with this message,
    // so it stays a Prefix until the seventh byte, 0x40 instead of 'W', tells them apart.
    if (std::memcmp(p, kEnterDebug, n) != 0)
        return Match::No;
    return n == sizeof kEnterDebug ? Match::Full : Match::Prefix;
}

void HandleEnterDebug(ChipModel *chip, uint64_t arrivalUs)
{
    // Recorded even when the message is then ignored, in which case the mode stays as it was and
    // nothing is answered.
    RecordMessage(chip, WireKind::EnterDebug, 0, 0, nullptr, 0, arrivalUs);
    if (chip->config.ignoreEnterDebug)
        return;
    chip->mode = BridgeMode::Debug;
    chip->textLine.clear();
    QueueReply(chip, std::vector<uint8_t>(kEnterDebugAck, kEnterDebugAck + 8), arrivalUs);
}

void HandleRead(ChipModel *chip, uint32_t address, uint32_t wordCount, uint64_t arrivalUs)
{
    RecordMessage(chip, WireKind::Read, address, wordCount, nullptr, 0, arrivalUs);
    uint32_t n = wordCount * 4;
    // The length field is the data size plus 2: four words give n = 16, a field of 18 and a frame
    // of 24 bytes with the closing 0x06.
    std::vector<uint8_t> frame = {0x7E, 0x79, static_cast<uint8_t>(n + 2), static_cast<uint8_t>((n + 2) >> 8), 0x10,
                                  0x00, 0xD2};
    for (uint32_t i = 0; i < wordCount; ++i) {
        uint32_t word = CoreReadWord(chip, address + 4 * i);
        for (int b = 0; b < 4; ++b)
            frame.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    frame.push_back(0x06);
    QueueReply(chip, std::move(frame), arrivalUs);
}

void HandleWrite(ChipModel *chip, uint32_t address, uint32_t wordCount, const uint8_t *data, uint64_t arrivalUs)
{
    RecordMessage(chip, WireKind::Write, address, wordCount, data, wordCount * 4, arrivalUs);
    int n = ++chip->writeCount;
    WriteEffect effect;
    // All words are applied before the collected effect is looked at, so a reset in the middle of
    // a block does not stop the words after it.
    for (uint32_t i = 0; i < wordCount; ++i)
        CoreWriteWord(chip, address + 4 * i, Le32(data + 4 * i), &effect);
    if (effect.reset) {
        // No answer: the chip resets and its bridge starts over.
        CoreReset(chip);
        chip->mode = BridgeMode::Idle;
        return;
    }
    // A dropped acknowledgement loses only the answer; the words above are already written. Writes
    // are counted from 1, including those that reset the chip.
    if (n != chip->config.dropWriteAck)
        QueueReply(chip, std::vector<uint8_t>(kWriteAck, kWriteAck + 8), arrivalUs);
    if (effect.imageStarted) {
        chip->mode = BridgeMode::Text;
        chip->textLine.clear();
        // Keeps a first "\n" from being joined to a line that ended before this image started.
        chip->textEndedInCr = false;
    }
}

// Drops bytes up to the next magic byte; false when none was dropped.
bool SkipToMagic(ChipModel *chip)
{
    const uint8_t *p = Pending(chip);
    size_t available = Available(chip);
    if (p[0] == 0x7E)
        return false;
    const void *magic = std::memchr(p, 0x7E, available);
    chip->rxStart += magic ? static_cast<size_t>(static_cast<const uint8_t *>(magic) - p) : available;
    return true;
}

// Memory read or write in debug mode; the first 8 bytes are there.
Step FrameMessageStep(ChipModel *chip)
{
    const uint8_t *p = Pending(chip);
    size_t available = Available(chip);
    // In requests the length counts the bytes after the first six: 8 for a read of 14 bytes, and
    // 12 for a write of one word, 18 bytes in all.
    uint32_t length = Le16(p + 2);
    bool head = p[4] == 0x10 && p[5] == 0x00 && p[6] == 0x40;
    if (head && p[7] == 0x72 && length == 8) {
        if (available < kHeadSize)
            return Step::NeedMore;
        uint64_t arrival = ArrivalOf(chip, kHeadSize);
        uint32_t address = Le32(p + 8), wordCount = Le16(p + 12);
        chip->rxStart += kHeadSize;
        HandleRead(chip, address, wordCount, arrival);
        return Step::Consumed;
    }
    if (head && p[7] == 0x77 && length >= 8) {
        if (available < kHeadSize)
            return Step::NeedMore;
        uint32_t wordCount = Le16(p + 12);
        size_t total = kHeadSize + static_cast<size_t>(wordCount) * 4;
        // Both sizes must agree before the data is waited for; otherwise a damaged header could
        // hold up the input for bytes that never come.
        if (length == wordCount * 4 + 8) {
            if (available < total)
                return Step::NeedMore;
            uint64_t arrival = ArrivalOf(chip, total);
            // A copy, so the handler does not depend on the receive buffer p points into.
            std::vector<uint8_t> data(p + kHeadSize, p + total);
            uint32_t address = Le32(p + 8);
            chip->rxStart += total;
            HandleWrite(chip, address, wordCount, data.data(), arrival);
            return Step::Consumed;
        }
    }
    ++chip->rxStart;  // not a message: resynchronise on the next magic
    return Step::Consumed;
}

Step FrameStep(ChipModel *chip)
{
    if (SkipToMagic(chip))
        return Step::Consumed;
    const uint8_t *p = Pending(chip);
    size_t available = Available(chip);
    Match match = MatchEnterDebug(p, available);
    if (match == Match::Full) {
        uint64_t arrival = ArrivalOf(chip, sizeof kEnterDebug);
        chip->rxStart += sizeof kEnterDebug;
        HandleEnterDebug(chip, arrival);
        return Step::Consumed;
    }
    if (match == Match::Prefix)
        return Step::NeedMore;
    // An idle bridge knows only the enter-debug message. Dropping just the magic byte lets the
    // next step search the bytes behind it for another start.
    if (chip->mode == BridgeMode::Idle || (available >= 2 && p[1] != 0x79)) {
        ++chip->rxStart;
        return Step::Consumed;
    }
    // FrameMessageStep looks at p[7] before it checks any size itself.
    if (available < 8)
        return Step::NeedMore;
    return FrameMessageStep(chip);
}

void AnswerPoll(ChipModel *chip, uint64_t arrivalUs)
{
    const ChipConfig &config = chip->config;
    int n = ++chip->pollCount;
    const char *text = config.passText.empty() ? kPollPass : config.passText.c_str();
    // Failure wins over running, so a failed image check shows at the first poll. Otherwise, with
    // runningPolls at 2, polls 1 and 2 answer RUNNING and the third passes. The text goes straight
    // to QueueBytes and so does not count as a reply for the reply faults.
    if (config.pollAlwaysFail || !chip->imageCheckPassed)
        text = kPollFail;
    else if (n <= config.runningPolls)
        text = kPollRunning;
    QueueBytes(chip, reinterpret_cast<const uint8_t *>(text), std::strlen(text),
               arrivalUs + static_cast<uint64_t>(config.pollReplyDelayMs) * 1000);
}

void EndTextLine(ChipModel *chip, uint64_t arrivalUs)
{
    RecordText(chip, chip->textLine, arrivalUs);
    // The caller has just added a byte, so the line is not empty here. The flag lets TextStep
    // recognise a "\n" that follows directly.
    chip->textEndedInCr = chip->textLine.back() == '\r';
    if (chip->textLine == kPollCommand)
        AnswerPoll(chip, arrivalUs);
    chip->textLine.clear();
}

// The running image reads lines ended by "\r"; the bridge still listens
// for the enter-debug message.
Step TextStep(ChipModel *chip)
{
    const uint8_t *p = Pending(chip);
    if (p[0] == 0x7E) {
        Match match = MatchEnterDebug(p, Available(chip));
        if (match == Match::Prefix)
            return Step::NeedMore;
        if (match == Match::Full) {
            uint64_t arrival = ArrivalOf(chip, sizeof kEnterDebug);
            chip->rxStart += sizeof kEnterDebug;
            HandleEnterDebug(chip, arrival);
            return Step::Consumed;
        }
    }
    uint8_t c = p[0];
    uint64_t arrival = ArrivalOf(chip, 1);
    ++chip->rxStart;
    // A line is ended and answered at its "\r" without waiting for more. If "\n" comes next, it is
    // added to the recorded line, whose time moves to the new byte, rather than starting a line or
    // counting as a message.
    bool joinsLine = c == '\n' && chip->textLine.empty() && chip->textEndedInCr && !chip->record.empty() &&
                     chip->record.back().kind == WireKind::Text;
    chip->textEndedInCr = false;
    if (joinsLine) {
        chip->record.back().text += '\n';
        chip->record.back().timeUs = arrival;
        return Step::Consumed;
    }
    chip->textLine += static_cast<char>(c);
    // An unterminated line is cut and recorded at 256 characters, which bounds textLine.
    if (c == '\r' || c == '\n' || chip->textLine.size() >= kTextLineLimit)
        EndTextLine(chip, arrival);
    return Step::Consumed;
}

void CompactInput(ChipModel *chip)
{
    // Bytes and times share one index, so both are always cut alike. Erasing waits until over 4096
    // bytes and more than half the buffer are used up, so the remainder is not moved after every
    // small message.
    if (chip->rxStart == chip->rxBytes.size()) {
        chip->rxBytes.clear();
        chip->rxTimes.clear();
        chip->rxStart = 0;
    } else if (chip->rxStart > 4096 && chip->rxStart > chip->rxBytes.size() / 2) {
        chip->rxBytes.erase(chip->rxBytes.begin(), chip->rxBytes.begin() + static_cast<long>(chip->rxStart));
        chip->rxTimes.erase(chip->rxTimes.begin(), chip->rxTimes.begin() + static_cast<long>(chip->rxStart));
        chip->rxStart = 0;
    }
}

}  // namespace

void BridgeReceive(ChipModel *chip, const uint8_t *data, size_t count, uint64_t sendTimeUs)
{
    if (chip->lineDead)
        return;
    // Sending while the line is still busy queues behind the earlier bytes. The bytes are decoded
    // at once below, but their arrival times follow the wire, and answers are timed from those.
    uint64_t start = std::max(sendTimeUs, chip->rxLineFreeUs);
    for (size_t i = 0; i < count; ++i) {
        chip->rxBytes.push_back(data[i]);
        chip->rxTimes.push_back(start + WireTimeUs(chip->config, i + 1));
    }
    chip->rxLineFreeUs = start + WireTimeUs(chip->config, count);
    int deadAfter = chip->config.deadAfterMessages;
    while (Available(chip) > 0) {
        // The mode is looked up anew at each step, because a message may change how the bytes
        // right behind it are read.
        Step step = chip->mode == BridgeMode::Text ? TextStep(chip) : FrameStep(chip);
        // The message that reaches the limit has been handled and its answer queued; only the
        // input behind it is thrown away. A limit of 0 leaves the line alive.
        if (deadAfter > 0 && chip->messageCount >= deadAfter) {
            chip->lineDead = true;
            chip->rxStart = chip->rxBytes.size();
            break;
        }
        if (step == Step::NeedMore)
            break;
    }
    CompactInput(chip);
}

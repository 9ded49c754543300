/*
 * Gives tests their files, console capture and log line parsing. A capture swaps descriptor 1 for
 * the whole process, so CaptureBegin and CaptureEnd must pair up and not overlap with another
 * capture. The log helpers build on each other: WithoutLogLineHead asks IsLogLineHead, which
 * relies on the bounds check in ParseLogStamp.
 */
#include "test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

void CaptureBegin(StdoutCapture *capture)
{
    // Text still buffered belongs to the old output; without this flush it would land in the
    // capture.
    std::fflush(stdout);
    std::snprintf(capture->path, sizeof capture->path, "/tmp/varn-capture-XXXXXX");
    int fd = mkstemp(capture->path);
    capture->savedFd = dup(1);
    dup2(fd, 1);
    close(fd);
}

std::string CaptureEnd(StdoutCapture *capture)
{
    // Flushed while descriptor 1 is still the file, or the end of the captured text would go to
    // the console.
    std::fflush(stdout);
    dup2(capture->savedFd, 1);
    close(capture->savedFd);
    std::string text = ReadWholeFile(capture->path);
    unlink(capture->path);
    return text;
}

std::string ReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write, and
    // an error in flushing the buffer counts as failure.
    return std::fclose(file) == 0 && written;
}

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        // "a\nb" gives "a\n" and "b"; "a\n" gives one line, with no empty one after it.
        lines.push_back(text.substr(start, end - start + 1));
        start = end + 1;
    }
    return lines;
}

std::string MakeTempDir(const std::string &prefix)
{
    std::string pattern = prefix + "XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        return std::string();
    return pattern;
}

std::string MakeTempFile(const std::string &prefix)
{
    std::string pattern = prefix + "XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd == -1)
        return std::string();
    close(fd);
    return pattern;
}

void RemoveTree(const std::string &path)
{
    std::error_code ignored;
    if (!path.empty())
        std::filesystem::remove_all(path, ignored);
}

bool EndsInTimeOrIsLetGo(const std::function<void()> &call, const std::string &path, int boundMs)
{
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    std::thread runner([&call, &ended] {
        call();
        ended.set_value();
    });
    const bool inTime = done.wait_for(std::chrono::milliseconds(boundMs)) == std::future_status::ready;
    if (!inTime) {
        // O_NONBLOCK makes the open of a FIFO without a reader fail at once instead of blocking
        // this thread too.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
    }
    // This join has no bound. It must come before the return, as the thread uses the local promise
    // by reference.
    runner.join();
    return inTime;
}

namespace {

// The decimal number of digitCount digits at text[at]; -1 if any is no digit.
int DigitsAt(const std::string &text, size_t at, size_t digitCount)
{
    int value = 0;
    for (size_t i = at; i < at + digitCount; i++) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

bool ParseLogStamp(const std::string &text, size_t at, LogStamp *stamp)
{
    // The length is tested first, so the index reads here and in DigitsAt stay inside text. Only
    // digits and colons are checked, not ranges: "99:99:99:999" passes.
    if (at + kLogStampSize > text.size() || text[at + 2] != ':' || text[at + 5] != ':' || text[at + 8] != ':')
        return false;
    LogStamp read;
    read.hour = DigitsAt(text, at, 2);
    read.minute = DigitsAt(text, at + 3, 2);
    read.second = DigitsAt(text, at + 6, 2);
    read.millisecond = DigitsAt(text, at + 9, 3);
    if (read.hour < 0 || read.minute < 0 || read.second < 0 || read.millisecond < 0)
        return false;
    if (stamp != nullptr)
        *stamp = read;
    return true;
}

bool IsLogLineHead(const std::string &text, size_t at)
{
    return ParseLogStamp(text, at) && text.compare(at + kLogStampSize, 4, "    ") == 0;
}

std::string WithoutLogLineHead(const std::string &line)
{
    return IsLogLineHead(line, 0) ? line.substr(kLogLineHeadSize) : line;
}

std::vector<uint8_t> ImageBytes(size_t size, uint32_t msp, uint32_t entry, uint8_t (*fill)(size_t index))
{
    std::vector<uint8_t> bytes(size);
    const uint32_t words[2] = {msp, entry};
    // An msp of 0x20030000 becomes 00 00 03 20. A size below 8 cuts the two words short, and fill
    // is not called for the first eight indexes.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = i < 8 ? uint8_t(words[i / 4] >> (8 * (i % 4))) : fill(i);
    return bytes;
}

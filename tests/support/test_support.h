// Helpers the test areas share: the console captured into a string, whole
// files, fresh directories and program images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Standard output (fd 1) goes to a temporary file from CaptureBegin until
// CaptureEnd, which returns what was printed meanwhile.
struct StdoutCapture {
    int savedFd = -1;
    char path[64] = {};
};

void CaptureBegin(StdoutCapture *capture);
std::string CaptureEnd(StdoutCapture *capture);

// Empty when the file cannot be read.
std::string ReadWholeFile(const std::string &path);
// False when the file cannot be created or written in full.
bool WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes);

bool Contains(const std::string &text, const std::string &part);
// The lines of text, each with its "\n"; a last line without one as it is.
std::vector<std::string> SplitLines(const std::string &text);

// A fresh directory whose path is prefix followed by a unique part; empty
// on failure.
std::string MakeTempDir(const std::string &prefix);
// A fresh empty file whose path is prefix followed by a unique part; empty
// on failure.
std::string MakeTempFile(const std::string &prefix);
// Removes path and everything under it; an empty path is left alone.
void RemoveTree(const std::string &path);

// Runs call on a thread of its own and waits up to boundMs for it to end,
// so that a call stuck opening a path is seen. One still running then is
// let go by opening the path once for writing, as a FIFO's reader would be;
// then it is waited for. False when it overran the bound.
bool EndsInTimeOrIsLetGo(const std::function<void()> &call, const std::string &path, int boundMs);

// Every console and log line of the library opens with the local time
// "HH:MM:SS:mmm" and four spaces.
constexpr size_t kLogStampSize = 12;
constexpr size_t kLogLineHeadSize = kLogStampSize + 4;

struct LogStamp {
    int hour = -1;
    int minute = -1;
    int second = -1;
    int millisecond = -1;
};

// Reads a time stamp "HH:MM:SS:mmm" at text[at] into *stamp when given;
// false when there is none.
bool ParseLogStamp(const std::string &text, size_t at, LogStamp *stamp = nullptr);
// A time stamp with the four spaces after it at text[at].
bool IsLogLineHead(const std::string &text, size_t at);
// The line without its time stamp and the spaces after it; a line without
// them as it is.
std::string WithoutLogLineHead(const std::string &line);

// size bytes of a program image: the initial stack pointer and the entry
// address as its first two little-endian words, fill(i) as every later byte i.
std::vector<uint8_t> ImageBytes(size_t size, uint32_t msp, uint32_t entry, uint8_t (*fill)(size_t index));

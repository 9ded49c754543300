// Time-stamped log lines to the console and to per-port hourly log files.
#include "log_sink.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform.h"
#include "port_name_rules.h"
#include "port_table.h"

namespace {

constexpr size_t kLogPathSize = 260;
// The log directory, a separator, the port name made a file name, and
// "(YYYY_MM_DD_HH).txt": a long port name still gets its file.
constexpr size_t kLogFilePathSize = kLogPathSize + 1 + kPortNameSize + 20;
// "NAME " twice and "HH:MM:SS:mmm    " around the message.
constexpr size_t kConsolePrefixSize = 2 * kPortNameSize + 32;

char gLogDir[kLogPathSize];
std::atomic<int32_t> gFileLog{0};
// External interface: RegisterCall keeps the callback, but no log line goes
// through it; only the greeting does.
std::atomic<VarnTextCallback> gTextCallback{nullptr};

// Formats the message into a fresh buffer; null when empty or on failure.
char *FormatMessage(const char *format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return nullptr;
    char *message = new (std::nothrow) char[static_cast<size_t>(length) + 1];
    if (message == nullptr)
        return nullptr;
    if (std::vsnprintf(message, static_cast<size_t>(length) + 1, format, args) != length || message[0] == '\0') {
        delete[] message;
        return nullptr;
    }
    return message;
}

// A port name as a file name: nothing but letters, digits, '.', '-', '_'.
void FileNameOf(const char *name, char (&out)[kPortNameSize])
{
    size_t i = 0;
    for (; i + 1 < kPortNameSize && name[i] != '\0'; i++)
        out[i] = IsFileNameChar(name[i]) ? name[i] : '_';
    out[i] = '\0';
}

void AppendToFile(const char *name, const LocalTime &t, const char *message)
{
    if (gLogDir[0] == '\0')
        return;
    char fileName[kPortNameSize];
    FileNameOf(name, fileName);
    char path[kLogFilePathSize];
    int written = std::snprintf(path, sizeof path, "%s%c%s(%04d_%02d_%02d_%02d).txt", gLogDir, kPathSeparator, fileName,
                                t.year, t.month, t.day, t.hour);
    if (written < 0 || static_cast<size_t>(written) >= sizeof path)
        return;
    std::FILE *file = std::fopen(path, "a+");
    if (file == nullptr)
        return;
    std::fprintf(file, "%02d:%02d:%02d:%03d    %s", t.hour, t.minute, t.second, t.millisecond, message);
    std::fclose(file);
}

// One write and one flush, so that lines of concurrent callers never mix.
void PrintConsole(const char *name, const LocalTime &t, const char *message)
{
    size_t messageLength = std::strlen(message);
    char *line = new (std::nothrow) char[kConsolePrefixSize + messageLength + 1];
    if (line == nullptr)
        return;
    int prefix = name != nullptr ? std::snprintf(line, kConsolePrefixSize, "%s %02d:%02d:%02d:%03d    %s ", name,
                                                 t.hour, t.minute, t.second, t.millisecond, name)
                                 : std::snprintf(line, kConsolePrefixSize, "%02d:%02d:%02d:%03d    ", t.hour, t.minute,
                                                 t.second, t.millisecond);
    if (prefix > 0 && static_cast<size_t>(prefix) < kConsolePrefixSize) {
        std::memcpy(line + prefix, message, messageLength);
        std::fwrite(line, 1, static_cast<size_t>(prefix) + messageLength, stdout);
        std::fflush(stdout);
    }
    delete[] line;
}

}  // namespace

void LogDirInit()
{
    char current[kLogPathSize];
    gLogDir[0] = '\0';
    if (!PlatformCurrentDir(current, sizeof current))
        return;
    int written = std::snprintf(gLogDir, sizeof gLogDir, "%s%clog", current, kPathSeparator);
    if (written < 0 || static_cast<size_t>(written) >= sizeof gLogDir) {
        gLogDir[0] = '\0';
        return;
    }
    PlatformMakeDir(gLogDir);
}

const char *LogDir()
{
    return gLogDir;
}

void LogPrint(PortHandle port, const char *format, ...)
{
    const LocalTime now = PlatformLocalTime();
    if (format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    char *message = FormatMessage(format, args);
    va_end(args);
    if (message == nullptr)
        return;
    char name[kPortNameSize];
    if (port != -1 && gFileLog.load() != 0 && PortNameOf(port, name)) {
        AppendToFile(name, now, message);
        PrintConsole(name, now, message);
    } else {
        PrintConsole(nullptr, now, message);
    }
    delete[] message;
}

void SaveLog(int32_t enable)
{
    LogPrint(-1, "SaveLog enter %d!\n", enable);
    gFileLog.store(enable);
}

int32_t RegisterCall(VarnTextCallback callback)
{
    if (callback == nullptr)
        return 0;
    gTextCallback.store(callback);
    // External interface: callers and log readers rely on the greeting's bytes.
    return callback("HAHAHA\n");
}

#include "station_session.h"

#include <cstdio>
#include <string>
#include <vector>

#include "exit_status.h"
#include "port_names.h"
#include "results_format.h"
#include "sha256.h"
#include "station_options.h"
#include "station_platform.h"
#include "station_run.h"
#include "varn_version.h"

namespace {

// The smallest image with its stack pointer and entry address.
constexpr size_t kMinImageBytes = 8;

int UsageError(const std::string &error)
{
    std::fprintf(stderr, "VarnLine: %s\nTry VarnLine --help.\n", error.c_str());
    return kExitUsage;
}

bool ReadImage(const std::string &path, std::vector<uint8_t> *bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    uint8_t buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + got);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

std::string RunDirName(const std::string &logDir)
{
    WallClock t = PlatformWallClock();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::string base = logDir + "/" + stamp;
    std::string name = base;
    for (int n = 2; PlatformPathExists(name); ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

// A results file that cannot be written is found before any board is
// burnt, not after a round whose results would be lost.
bool CanAppend(const std::string &path)
{
    if (path.empty())
        return true;
    std::FILE *file = std::fopen(path.c_str(), "ab");
    return file != nullptr && std::fclose(file) == 0;
}

// Appends the round to a results file; false if it cannot be written.
bool AppendResults(const std::string &path, const std::vector<BoardResult> &results, const RoundInfo &round, bool csv)
{
    std::FILE *file = std::fopen(path.c_str(), "ab");
    if (file == nullptr)
        return false;
    std::fseek(file, 0, SEEK_END);
    std::string text = csv && std::ftell(file) == 0 ? CsvHeader() : "";
    for (const BoardResult &result : results)
        text += csv ? CsvLine(result, round) : JsonLine(result, round);
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

void PrintPorts()
{
    std::vector<SerialPortInfo> ports = PlatformListPorts();
    std::string text;
    for (const SerialPortInfo &port : ports) {
        text += port.device;
        if (!port.usbId.empty())
            text += "  usb " + port.usbId;
        if (!port.serialNumber.empty())
            text += "  serial " + port.serialNumber;
        if (!port.driver.empty())
            text += "  driver " + port.driver;
        if (!port.description.empty())
            text += "  " + port.description;
        text = Printable(text) + "\n";
        for (const std::string &name : port.stableNames)
            text += "    " + Printable(name) + "\n";
    }
    PlatformWriteStdout(ports.empty() ? std::string("no serial ports found\n") : text);
}

// After a round of --loop: true to run another.
bool OperatorWantsAnother(bool *interrupted)
{
    PlatformWriteStdout("Enter: next round on the same ports, q: quit\n");
    std::string line;
    int got = PlatformReadOperatorLine(&line);
    if (got < 0)
        *interrupted = true;
    return got > 0 && line != "q" && line != "Q";
}

void ReportRound(const std::vector<BoardResult> &results, const RoundSetup &setup)
{
    const StationOptions &options = *setup.options;
    std::string text =
        "\n" + ResultTable(results) + ResultSummary(results) + "; logs in " + Printable(setup.runDir) + "\n";
    PlatformWriteStdout(text);
    if (!options.jsonPath.empty() && !AppendResults(options.jsonPath, results, setup.info, false))
        std::fprintf(stderr, "VarnLine: cannot append to %s\n", options.jsonPath.c_str());
    if (!options.csvPath.empty() && !AppendResults(options.csvPath, results, setup.info, true))
        std::fprintf(stderr, "VarnLine: cannot append to %s\n", options.csvPath.c_str());
}

int RunRounds(const StationOptions &options, RoundSetup *setup)
{
    PlatformCatchInterrupt();
    std::vector<BoardResult> all;
    bool interrupted = false;
    for (;;) {
        setup->runDir = RunDirName(options.logDir);
        if (!PlatformMakeDirs(setup->runDir)) {
            std::fprintf(stderr, "VarnLine: cannot make the folder %s\n", setup->runDir.c_str());
            return kExitUsage;
        }
        setup->runDirAbsolute = PlatformAbsolutePath(setup->runDir);
        std::vector<BoardResult> results = RunRound(*setup, &interrupted);
        ReportRound(results, *setup);
        // The library makes a log folder where it is loaded; with its file
        // logging off it stays empty.
        PlatformRemoveEmptyDir(setup->runDir + "/log");
        all.insert(all.end(), results.begin(), results.end());
        if (interrupted || !options.loop || !OperatorWantsAnother(&interrupted))
            break;
    }
    return ExitStatus(all, interrupted);
}

}  // namespace

int RunStation(int argc, char **argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    StationOptions options;
    std::string error;
    if (!ParseOptions(arguments, &options, &error))
        return UsageError(error);
    switch (options.command) {
    case Command::Help:
        PlatformWriteStdout(kUsageText);
        return 0;
    case Command::Version:
        PlatformWriteStdout(std::string("VarnLine ") + VARN_VERSION + "\n");
        return 0;
    case Command::List:
        PrintPorts();
        return 0;
    default:
        break;
    }
    for (const std::string &path : {options.jsonPath, options.csvPath})
        if (!CanAppend(path))
            return UsageError("cannot append to the results file " + path);
    RoundSetup setup;
    setup.options = &options;
    setup.selfPath = PlatformSelfPath(argv[0]);
    setup.version = VARN_VERSION;
    setup.info.command = options.command == Command::Burn ? "burn" : "uid";
    if (options.command == Command::Burn) {
        std::vector<uint8_t> image;
        if (!ReadImage(options.image, &image))
            return UsageError("cannot read the image " + options.image);
        if (image.size() < kMinImageBytes)
            return UsageError("the image " + options.image + " is too short to be a RAM image");
        setup.info.imageName = options.image;
        setup.info.imageSha256 = Sha256Hex(image.data(), image.size());
        setup.imagePath = PlatformAbsolutePath(options.image);
        setup.imageBytes = image.size();
    }
    return RunRounds(options, &setup);
}

/*
 * Turns the command line into rounds of board work and an exit status. RunStation hands a store
 * command on, answers help, version and list at once, and otherwise checks results files, ports
 * and the worker program before any board is touched. RunRounds then repeats set-up, run and
 * report over one RoundSetup: its session fields are filled once, while folder, image and round
 * number are replaced for each round. The results of all rounds gather in one list, from which the
 * exit status is made. Once the store is open, both ways out of RunRounds close it.
 */
#include "station_session.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clock.h"
#include "console.h"
#include "exit_status.h"
#include "port_listing.h"
#include "port_names.h"
#include "processes.h"
#include "results_file.h"
#include "results_format.h"
#include "round_image.h"
#include "round_store.h"
#include "serial_format.h"
#include "station_files.h"
#include "station_options.h"
#include "station_run.h"
#include "store_subcommands.h"
#include "varn_version.h"

namespace {

// Returns the status as well as printing, so a caller can end with one return. Set-up failures,
// such as a folder that cannot be made, come through here too and end with kExitUsage.
int UsageError(const std::string &error)
{
    std::fprintf(stderr, "VarnLine: %s\nTry VarnLine --help.\n", error.c_str());
    return kExitUsage;
}

// What a worker needs at most: three pipes held by the parent, and a
// log; three more for a moment while one starts; some for the rest.
constexpr uint64_t kFilesPerBoard = 4;
constexpr uint64_t kFilesBesideBoards = 24;

std::string RunDirName(const std::string &logDir)
{
    WallClock t = StationWallClock();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::string base = logDir + "/" + stamp;
    std::string name = base;
    // Only finds a free name; SetUpRound makes the folder. A second round within the same second
    // gets the stamp with -2, a third -3.
    for (int n = 2; StationPathExists(name); ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

// Raises the open-file limit and says so when it still leaves too few for
// the boards: those beyond it could not be started.
void CheckOpenFileLimit(size_t boards)
{
    uint64_t limit = StationRaiseOpenFileLimit();
    // This check only warns, and the session goes on. A limit that just fits is enough: 10 boards
    // need 24 + 4 * 10 = 64.
    if (limit == 0 || limit >= kFilesBesideBoards + kFilesPerBoard * boards)
        return;
    // A limit of 256 allows (256 - 24) / 4 = 58 boards. Below 24 the unsigned subtraction would
    // wrap to a huge number, so such a limit counts as room for none.
    uint64_t allowed = limit > kFilesBesideBoards ? (limit - kFilesBesideBoards) / kFilesPerBoard : 0;
    std::fprintf(stderr, "VarnLine: the open-file limit (%llu, ulimit -n) allows about %llu boards, not %zu\n",
                 static_cast<unsigned long long>(limit), static_cast<unsigned long long>(allowed), boards);
}

void PrintPorts()
{
    std::vector<SerialPortInfo> ports = StationListPorts();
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
    StationWriteScreen(ports.empty() ? std::string("no serial ports found\n") : text);
}

// After a round of --loop: the session so far, and true to run another.
bool OperatorWantsAnother(const std::vector<BoardResult> &all, bool *interrupted)
{
    size_t passed = 0;
    for (const BoardResult &result : all)
        passed += result.outcome == Outcome::Pass;
    char yield[160];
    // Whatever is not a Pass counts as failed: 47 passes among 50 boards give a yield of 94.0%. An
    // empty session would divide by zero, hence the fixed 0.0.
    std::snprintf(yield, sizeof yield, "this session: %zu passed, %zu failed, %zu total, yield %.1f%%\n", passed,
                  all.size() - passed, all.size(), all.empty() ? 0.0 : 100.0 * double(passed) / double(all.size()));
    StationWriteScreen(std::string(yield) + "Enter: next round on the same ports, q: quit\n");
    std::string line;
    int got = StationReadOperatorLine(&line);
    // A negative result marks the session as interrupted, which reaches the exit status; zero ends
    // it without that mark. Of the lines read, just q and Q quit, and any other, a bare Enter
    // included, starts a round.
    if (got < 0)
        *interrupted = true;
    return got > 0 && line != "q" && line != "Q";
}

// The table, then what of the round did not reach the disk. False when a
// record could not be written.
bool ReportRound(const std::vector<BoardResult> &results, const RoundSetup &setup)
{
    TableStyle style;
    int columns = 0, rows = 0;
    // One column stays free, since a completely filled line can wrap: 80 columns give a width of
    // 79. Without a terminal TableStyle's own width stands.
    if (StationScreenIsTerminal() && StationTerminalSize(&columns, &rows))
        style.width = size_t(columns > 1 ? columns - 1 : 1);
    style.colour = setup.colour;
    style.runDir = setup.runDir;
    std::string text =
        "\n" + ResultTable(results, style) + ResultSummary(results) + "; logs in " + Printable(setup.runDir) + "\n";
    for (const BoardResult &result : results)
        if (!result.logProblem.empty())
            text += "VarnLine: the log " + Printable(result.logPath) + " is incomplete: " + result.logProblem + "\n";
    // An incomplete log is only told to the operator, while a notice from a results file also
    // makes the function return false.
    bool allWritten = true;
    for (ResultsFile &file : *setup.resultsFiles) {
        std::string notice = TakeUnwrittenNotice(&file);
        if (!notice.empty())
            text += "VarnLine: " + Printable(notice) + "\n";
        allWritten = allWritten && notice.empty();
    }
    StationWriteScreen(text);
    return allWritten;
}

// Two names for one device (a link and its target, say): "A and B are
// the same device (C)", or empty.
std::string SameDeviceTwice(const std::vector<std::string> &ports)
{
    std::vector<std::string> identities;
    for (const std::string &port : ports)
        identities.push_back(StationDeviceIdentity(port));
    // Compares each pair once and names the first match. An empty identity matches nothing, so two
    // ports that could not be identified are not taken for one device.
    for (size_t i = 0; i < ports.size(); ++i)
        for (size_t j = i + 1; j < ports.size(); ++j)
            if (!identities[i].empty() && identities[i] == identities[j])
                return ports[i] + " and " + ports[j] + " are the same device (" + identities[i] + ")";
    return "";
}

// The round's folder and image: false, with the reason, if it cannot have
// them.
bool SetUpRound(const StationOptions &options, RoundSetup *setup, std::string *error)
{
    if (options.command == Command::Burn) {
        RoundImage image;
        if (!PrepareRoundImage(options, &image, error))
            return false;
        setup->imagePath = image.copyPath;
        setup->info.imageSha256 = image.sha256;
        setup->info.imageBytes = image.bytes;
        if (options.serialAt) {
            size_t width = SerialWidth(options.serialFormat);
            // The offset is tested first so that the subtraction cannot go below zero. In an image
            // of 1000 bytes, 4 bytes fit at 996 but not at 997.
            if (*options.serialAt > image.bytes || width > image.bytes - *options.serialAt) {
                *error = "--serial-at " + std::to_string(*options.serialAt) + " with its " + std::to_string(width) +
                         " bytes lies beyond the image's " + std::to_string(image.bytes);
                return false;
            }
            setup->imageData = std::move(image.data);
        }
    }
    // The folder comes after the image checks, so an image that is refused does not leave a new
    // run folder behind.
    setup->runDir = RunDirName(options.logDir);
    if (!StationMakeDirs(setup->runDir)) {
        *error = "cannot make the folder " + setup->runDir;
        return false;
    }
    // The worker changes into the round's folder before it opens its port, so the paths it gets
    // must hold from any directory.
    setup->runDirAbsolute = StationAbsolutePath(setup->runDir);
    return true;
}

int RunRounds(const StationOptions &options, RoundSetup *setup)
{
    // Comes before the first round, so that Ctrl-C ends a round through the interrupted flag and
    // the report, the store's closing and the exit status still follow.
    StationCatchInterrupt();
    std::vector<BoardResult> all;
    bool interrupted = false;
    bool allWritten = true;
    for (setup->round = 1;; ++setup->round) {
        std::string error;
        // A failed set-up ends the whole session, in a later round of --loop too.
        if (!SetUpRound(options, setup, &error)) {
            CloseRoundStore(setup->store);
            return UsageError(error);
        }
        if (options.loop)
            StationWriteScreen("round " + std::to_string(setup->round) + "\n");
        std::vector<BoardResult> results = RunRound(*setup, &interrupted);
        // Once false, allWritten stays false: a later round that writes well does not make up for
        // a lost record.
        if (!ReportRound(results, *setup))
            allWritten = false;
        // The library makes a log folder where it is loaded; with its file
        // logging off it stays empty.
        StationRemoveEmptyDir(setup->runDir + "/log");
        all.insert(all.end(), results.begin(), results.end());
        // The order matters: after Ctrl-C, or without --loop, the operator is not asked. The
        // question itself can also set interrupted.
        if (interrupted || !options.loop || !OperatorWantsAnother(all, &interrupted))
            break;
    }
    CloseRoundStore(setup->store);
    StationSessionOver();
    return ExitStatus(all, allWritten, interrupted);
}

// The command line as the store keeps it (the store removes secrets).
std::string CommandLineText(int argc, char **argv)
{
    std::string text;
    for (int i = 0; i < argc; ++i) {
        std::string word = argv[i];
        // An empty word is quoted so that it still shows, and one with a space so that it reads as
        // one: my app.bin becomes 'my app.bin'.
        bool plain = !word.empty() && word.find_first_of(" \t'\"\\") == std::string::npos;
        text += (i > 0 ? " " : "") + (plain ? word : "'" + word + "'");
    }
    return text;
}

}  // namespace

int RunStation(int argc, char **argv)
{
    // Looked at before the options are parsed. The shift makes the command's name argv[0], as
    // RunStoreSubcommand expects.
    if (argc > 1 && IsStoreSubcommand(argv[1]))
        return RunStoreSubcommand(argc - 1, argv + 1);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    StationOptions options;
    std::string error;
    if (!ParseOptions(arguments, &options, &error))
        return UsageError(error);
    switch (options.command) {
    case Command::Help:
        StationWriteScreen(UsageText());
        return kExitAllPassed;
    case Command::Version:
        StationWriteScreen(std::string("VarnLine ") + VARN_VERSION + "\n");
        return kExitAllPassed;
    case Command::List:
        PrintPorts();
        return kExitAllPassed;
    default:
        break;
    }
    // Standard output carries the records: the operator's screen moves.
    if (options.jsonPath == "-" || options.csvPath == "-")
        StationScreenToStandardError();
    // A results file that cannot be written is found before any board is
    // burnt, not after a round whose results would be lost.
    std::vector<ResultsFile> resultsFiles;
    for (const ResultsFile &file :
         {ResultsFile{options.jsonPath, false, false, 0, ""}, ResultsFile{options.csvPath, true, false, 0, ""}}) {
        std::string reason;
        if (file.path.empty())
            continue;
        if (file.path != "-" && !StationCanAppend(file.path, &reason))
            return UsageError("cannot append to the results file " + file.path + ": " + reason);
        resultsFiles.push_back(file);
    }
    // Each port gets its own worker, so a device named twice would have two workers on it at once.
    std::string twice = SameDeviceTwice(options.ports);
    if (!twice.empty())
        return UsageError(twice);
    RoundSetup setup;
    // The set-up only points to options and resultsFiles; both are locals here and outlive
    // RunRounds.
    setup.options = &options;
    setup.resultsFiles = &resultsFiles;
    setup.workerPath = StationProgramDir(argv[0]) + "/" + kWorkerProgramName;
    if (!StationPathExists(setup.workerPath))
        return UsageError("the worker program " + setup.workerPath + " is missing");
    setup.version = VARN_VERSION;
    const char *noColour = std::getenv("NO_COLOR");
    // NO_COLOR counts only when set and not empty.
    setup.colour = StationScreenIsTerminal() && (noColour == nullptr || *noColour == '\0');
    // Past the switch, any command but Burn is recorded as uid, so a new one needs its own case.
    setup.info.command = options.command == Command::Burn ? "burn" : "uid";
    setup.info.imageName = options.command == Command::Burn ? options.image : "";
    CheckOpenFileLimit(options.ports.size());
    // Opened last, so the error returns above have no store to close; from here RunRounds closes
    // it.
    if (!OpenRoundStore(options, CommandLineText(argc, argv), &setup.store, &error))
        return UsageError(error);
    return RunRounds(options, &setup);
}

// Plays a station's round into the store through the station's own write
// calls, as VarnLine's parent does: the round, each board's phase changes
// on the way through a burn, each board's record as it finishes, the end.
//
//   round_player --db DB --station NAME [--operator NAME] [--boards N]
//                [--fail I,J...] [--phase-ms MS] [--uid-first HEX32]
//                [--serial-first N] [--hostile] [--silent-since SECONDS]
//                [--image NAME]
//   round_player --init --db DB      creates the schema (as its owner)
//
// --hostile gives the boards port names and reply texts with markup,
// quotes and bytes that are not UTF-8. --silent-since writes a round that
// started that long ago and then stops in the download without an end or a
// heartbeat, as a station that lost its power would. Prints the round's UUID.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store.h"

namespace {

struct PlayerOptions {
    std::string db;
    std::string station = "station-1";
    std::string operatorName = "operator";
    int boards = 4;
    std::set<int> failing;
    int phaseMs = 300;
    std::string uidFirst = "0123456789abcdef0123456789ab0000";
    long long serialFirst = 0;  // 0: no serial numbers
    bool hostile = false;
    bool init = false;
    int silentSince = 0;
    std::string image = "firmware.bin";
};

// The phases of a burn in the operator's words, as VarnLine shows them.
const char *const kPhases[] = {"opening", "uid", "debug mode", "reset", "download", "starting", "running", "polling"};
constexpr int kDownloadSteps = 4;
constexpr const char *kImageSha256 = "9f2b5c4e8a1d3f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8";
constexpr const char *kHostileText = "<script>window.__varnInjected=1</script>\"quotes' <img src=x "
                                     "onerror=\"window.__varnInjected=2\"> \xff\xfe bytes";

bool ParseArguments(int argc, char **argv, PlayerOptions *options)
{
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        bool hasValue = i + 1 < argc;
        std::string value = hasValue ? argv[i + 1] : "";
        if (argument == "--hostile" || argument == "--init") {
            (argument == "--init" ? options->init : options->hostile) = true;
            continue;
        }
        if (!hasValue)
            return false;
        ++i;
        if (argument == "--db") {
            options->db = value;
        } else if (argument == "--station") {
            options->station = value;
        } else if (argument == "--operator") {
            options->operatorName = value;
        } else if (argument == "--boards") {
            options->boards = std::atoi(value.c_str());
        } else if (argument == "--phase-ms") {
            options->phaseMs = std::atoi(value.c_str());
        } else if (argument == "--uid-first") {
            options->uidFirst = value;
        } else if (argument == "--serial-first") {
            options->serialFirst = std::atoll(value.c_str());
        } else if (argument == "--silent-since") {
            options->silentSince = std::atoi(value.c_str());
        } else if (argument == "--image") {
            options->image = value;
        } else if (argument == "--fail") {
            std::stringstream list(value);
            std::string index;
            while (std::getline(list, index, ','))
                options->failing.insert(std::atoi(index.c_str()));
        } else {
            return false;
        }
    }
    return !options->db.empty() && options->boards > 0 && options->uidFirst.size() == 32;
}

std::string BoardUid(const PlayerOptions &options, int index)
{
    unsigned long tail = std::strtoul(options.uidFirst.substr(28).c_str(), nullptr, 16) + index;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04lx", tail & 0xffff);
    return options.uidFirst.substr(0, 28) + digits;
}

std::string BoardPort(const PlayerOptions &options, int index)
{
    if (options.hostile)
        return "/dev/ttyUSB" + std::to_string(index) + kHostileText;
    return "/dev/ttyUSB" + std::to_string(index);
}

StoreBoard BoardRecord(const PlayerOptions &options, int index, const std::string &startedAt, double seconds)
{
    StoreBoard board;
    board.board_index = index;
    board.port = BoardPort(options, index);
    board.stable_port = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:" + std::to_string(index + 1) + ":1.0";
    board.uid = BoardUid(options, index);
    if (options.serialFirst)
        board.serial = static_cast<uint64_t>(options.serialFirst + index);
    bool fails = options.failing.count(index) != 0;
    board.outcome = fails ? "FAIL" : "PASS";
    board.step = "burn";
    board.code = fails ? std::optional<int>(-3) : std::optional<int>(0);
    board.meaning = fails ? "the image reported a failure" : "the image reported success";
    board.last_text = fails ? "FAIL: flash CRC mismatch" : "PASS";
    if (options.hostile)
        board.meaning = board.last_text = kHostileText;
    board.started_at = startedAt;
    board.ended_at = StoreTimeNow();
    board.seconds = seconds;
    board.log_path = "varnline-logs/board" + std::to_string(index) + ".log";
    board.log_text = "15:04:05:123    OpenUart " + board.port + "\n15:04:05:200    GetUid_Handle " + board.uid +
                     "\n15:04:08:000    get_result: " + board.last_text + "\n";
    board.image_sha256 = kImageSha256;
    return board;
}

void SendPhase(Store *store, const std::string &round, const PlayerOptions &options, int index,
               const std::string &phase, int progress, bool estimated)
{
    StorePhase event;
    event.board_index = index;
    event.port = BoardPort(options, index);
    event.uid = phase == "opening" ? "" : BoardUid(options, index);
    event.phase = phase;
    event.progress = progress;
    event.progress_estimated = estimated;
    StorePhaseEvent(store, round, event);
}

void Pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The round as the station begins it; one that is to go silent began long ago.
StoreRound RoundOf(const PlayerOptions &options)
{
    StoreRound round;
    round.station = options.station;
    round.pid = 4242;
    round.operator_name = options.hostile ? std::string("op ") + kHostileText : options.operatorName;
    round.command = "burn";
    round.image_source = options.image;
    round.image_sha256 = kImageSha256;
    round.image_bytes = 65536;
    round.version = "1.0.0";
    round.command_line = "VarnLine burn " + options.image;
    if (options.silentSince)
        round.started_at = StoreTimeFromUnixMilliseconds(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() -
            options.silentSince * 1000LL);
    return round;
}

// Every board through the phases together. False when the round is to go
// silent: it stops at the download's first estimate, as a station that lost
// its power.
bool PlayPhases(Store *store, const std::string &uuid, const PlayerOptions &options)
{
    for (const char *phase : kPhases) {
        int steps = std::string(phase) == "download" ? kDownloadSteps : 1;
        for (int step = 0; step < steps; ++step) {
            int progress = steps > 1 ? 100 * (step + 1) / (steps + 1) : 0;
            for (int index = 0; index < options.boards; ++index)
                SendPhase(store, uuid, options, index, phase, progress, steps > 1);
            if (options.silentSince && steps > 1)
                return false;
            if (!options.silentSince)
                StoreHeartbeat(store, uuid);
            Pause(options.phaseMs / steps);
        }
    }
    return true;
}

// The boards finish one after another, each record as it does.
StoreRoundEnd RecordBoards(Store *store, const std::string &uuid, const PlayerOptions &options,
                           const std::string &startedAt, std::chrono::steady_clock::time_point start)
{
    StoreRoundEnd end;
    for (int index = 0; index < options.boards; ++index) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() + 0.05 * index;
        StoreBoard board = BoardRecord(options, index, startedAt, seconds);
        StoreBoardRecord(store, uuid, board);
        (board.outcome == "PASS" ? end.passed : end.failed)++;
        ++end.boards;
        Pause(options.phaseMs / 4);
    }
    return end;
}

}  // namespace

int main(int argc, char **argv)
{
    PlayerOptions options;
    if (!ParseArguments(argc, argv, &options)) {
        std::fprintf(stderr, "round_player: bad arguments (see the file's head)\n");
        return 2;
    }
    std::string error;
    if (options.init && !StoreInit(options.db, &error)) {
        std::fprintf(stderr, "round_player: %s\n", error.c_str());
        return 1;
    }
    if (options.init)
        return 0;
    Store *store = StoreOpen(options.db, StoreOptions{}, &error);
    if (!store) {
        std::fprintf(stderr, "round_player: %s\n", error.c_str());
        return 1;
    }
    StoreRound round = RoundOf(options);
    const std::string uuid = StoreBeginRound(store, round);
    std::printf("%s\n", uuid.c_str());
    std::fflush(stdout);

    const std::string startedAt = round.started_at.empty() ? StoreTimeNow() : round.started_at;
    auto start = std::chrono::steady_clock::now();
    bool flushed = true;
    if (PlayPhases(store, uuid, options)) {
        StoreEndRound(store, uuid, RecordBoards(store, uuid, options, startedAt, start));
        flushed = StoreFlush(store, 10000);
    } else {
        StoreFlush(store, 5000);  // no end and no heartbeat: the round goes silent
    }
    StoreClose(store);
    return flushed ? 0 : 1;
}

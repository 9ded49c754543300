#include "station_run.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "live_view.h"
#include "phases.h"
#include "port_names.h"
#include "result_codes.h"
#include "station_platform.h"
#include "worker.h"
#include "worker_protocol.h"

namespace {

constexpr int kWaitStepMs = 100;
constexpr int64_t kRedrawEveryMs = 200;
// A worker asked to stop its poll gets this long before it is ended.
constexpr int64_t kStopGraceMs = 500;

enum class Ending {
    None,
    Interrupted,
    TimedOut,
};

struct Board {
    int number = 0;
    std::string port;
    WorkerProcess worker;
    bool outputOpen = false, reportsOpen = false, processAlive = false, finished = false;
    BoardProgress progress;
    std::string outputPartial, reportsPartial;
    std::string pendingLog;  // until the UID names the log file
    std::FILE *log = nullptr;
    std::string logPath;
    std::string logProblem;  // why the log is incomplete; empty if it is whole
    // What the worker reported.
    bool openReported = false, uidReported = false, burnReported = false, lost = false;
    int openCode = 0, uidCode = 0, burnCode = 0;
    std::string uid, openReason, setupError, howEnded;
    // Stopping it.
    Ending ending = Ending::None;
    bool stopSent = false;
    int64_t stopSentMs = 0;
    std::string phaseAtEnd;
    int64_t startMs = 0, endMs = 0;
    std::string startTime;
    Phase shownPhase = Phase::Waiting;
    bool shownFinished = false;
    BoardResult result;
};

std::string IsoTime(const WallClock &t)
{
    char text[64];
    int offset = t.utcOffsetMinutes < 0 ? -t.utcOffsetMinutes : t.utcOffsetMinutes;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond, t.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

// The first write or flush that fails is kept; the rest of the log is lost
// with it.
void NoteLogProblem(Board *board, const char *what)
{
    if (board->logProblem.empty())
        board->logProblem = std::string(what) + ": " + std::strerror(errno);
}

void WriteLog(Board *board, const std::string &text)
{
    if (std::fwrite(text.data(), 1, text.size(), board->log) != text.size() || std::fflush(board->log) != 0)
        NoteLogProblem(board, "write failed");
}

void OpenLog(Board *board, const RoundSetup &setup)
{
    if (board->log != nullptr || !board->logPath.empty())
        return;
    std::string name = LogFileName(board->number, board->port, board->uid);
    board->logPath = setup.runDir + "/" + name;
    board->log = std::fopen(board->logPath.c_str(), "ab");
    if (board->log == nullptr) {
        NoteLogProblem(board, "cannot be made");
        return;
    }
    std::string header = "# VarnLine " + setup.version + " " + setup.info.command + " on " + board->port +
                         ", started " + board->startTime + "\n";
    if (!setup.info.imageName.empty())
        header += "# image " + setup.info.imageName + ", sha256 " + setup.info.imageSha256 + "\n";
    WriteLog(board, header + board->pendingLog);
    board->pendingLog.clear();
}

void AppendLog(Board *board, const std::string &text)
{
    if (board->log != nullptr)
        WriteLog(board, text);
    else if (board->logPath.empty())
        board->pendingLog += text;
}

// Each step is reported once; a second report of it is no result.
bool AlreadyReported(const Board &board, ReportKind kind)
{
    return (kind == ReportKind::Open && board.openReported) || (kind == ReportKind::Uid && board.uidReported) ||
           (kind == ReportKind::Burn && board.burnReported);
}

void TakeReport(Board *board, const WorkerReport &report, const RoundSetup &setup)
{
    if (AlreadyReported(*board, report.kind)) {
        AppendLog(board, "# worker: a second report of the same step, ignored\n");
        return;
    }
    switch (report.kind) {
    case ReportKind::Open:
        board->openReported = true;
        board->openCode = report.code;
        board->openReason = report.text;
        if (report.code != 0)
            OpenLog(board, setup);
        break;
    case ReportKind::Uid:
        board->uidReported = true;
        board->uidCode = report.code;
        board->uid = report.code == 0 ? report.text : "";
        OpenLog(board, setup);
        break;
    case ReportKind::Burn:
        board->burnReported = true;
        board->burnCode = report.code;
        break;
    case ReportKind::Lost:
        board->lost = true;
        break;
    case ReportKind::Setup:
        board->setupError = report.text;
        break;
    case ReportKind::Done:
    case ReportKind::None:
        break;
    }
}

// Splits bytes into complete lines; the rest waits in *partial.
template <typename LineFunction>
void EachLine(std::string *partial, const std::string &bytes, LineFunction take)
{
    *partial += bytes;
    size_t start = 0;
    for (size_t end; (end = partial->find('\n', start)) != std::string::npos; start = end + 1)
        take(partial->substr(start, end + 1 - start));
    partial->erase(0, start);
}

void TakeOutput(Board *board, const std::string &bytes, int64_t nowMs)
{
    AppendLog(board, bytes);
    EachLine(&board->outputPartial, bytes, [&](const std::string &line) {
        std::string bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r'))
            bare.pop_back();
        ApplyLibraryLine(&board->progress, bare, nowMs);
    });
}

void TakeReports(Board *board, const std::string &bytes, const RoundSetup &setup)
{
    EachLine(
        &board->reportsPartial, bytes,
        [&](const std::string &line) {
            WorkerReport report;
            if (ParseReport(line, &report))
                TakeReport(board, report, setup);
            else
                AppendLog(board, "# worker: " + line);
        });
}

void StartBoard(Board *board, const RoundSetup &setup)
{
    board->startMs = PlatformMonotonicMs();
    board->startTime = IsoTime(PlatformWallClock());
    std::vector<std::string> arguments = {kWorkerFlag, setup.info.command, setup.runDirAbsolute, board->port};
    if (setup.info.command == "burn")
        arguments.push_back(setup.imagePath);
    std::string reason;
    if (!PlatformStartWorker(setup.selfPath, arguments, &board->worker, &reason)) {
        board->setupError = "the worker process could not be started: " + reason;
        return;
    }
    board->outputOpen = board->reportsOpen = board->processAlive = true;
}

// Where a board is stopped while polling, the library's stop flag ends the
// burn within a poll; before that the burn would run on for seconds, so the
// worker is ended.
void StopBoard(Board *board, Ending why, int64_t nowMs)
{
    if (board->finished || board->ending != Ending::None)
        return;
    board->ending = why;
    board->phaseAtEnd = PhaseText(board->progress);
    if (board->progress.phase == Phase::Polling && PlatformWritePipe(board->worker.input, "stop\n")) {
        board->stopSent = true;
        board->stopSentMs = nowMs;
    } else {
        PlatformKillWorker(board->worker);
    }
}

Step CurrentStep(const Board &board, bool burnRound)
{
    if (!board.openReported || board.openCode != 0)
        return Step::Open;
    if (!board.uidReported || board.uidCode != 0 || !burnRound)
        return Step::Uid;
    return Step::Burn;
}

// The code of the step the board ended at, if the worker reported one.
bool StepCode(const Board &board, Step step, int *code)
{
    if (step == Step::Open && board.openReported)
        *code = board.openCode;
    else if (step == Step::Uid && board.uidReported)
        *code = board.uidCode;
    else if (step == Step::Burn && board.burnReported)
        *code = board.burnCode;
    else
        return false;
    return true;
}

std::string Words(const char *what, const Board &board, const RoundSetup &setup)
{
    std::string words = what;
    if (board.ending == Ending::TimedOut) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", setup.options->timeoutSeconds);
        words = std::string("timed out after ") + seconds + " s";
    }
    return words + " during " + board.phaseAtEnd;
}

BoardResult ResultOf(const Board &board, const RoundSetup &setup)
{
    BoardResult result;
    result.port = board.port;
    result.uid = board.uid;
    result.seconds = double(board.endMs - board.startMs) / 1000.0;
    result.logPath = board.logPath;
    result.logProblem = board.logProblem;
    result.startTime = board.startTime;
    result.step = CurrentStep(board, setup.info.command == "burn");
    result.hasCode = StepCode(board, result.step, &result.code);
    bool stoppedByUs = board.ending != Ending::None && (!result.hasCode || result.code == -6);
    if (!board.setupError.empty()) {
        result.meaning = "worker: " + board.setupError;
    } else if (board.lost) {
        result.hasCode = false;
        result.meaning = "the line went dead during " + board.phaseAtEnd + " (adapter pulled or target off)";
    } else if (stoppedByUs) {
        result.outcome = board.ending == Ending::Interrupted ? Outcome::Stopped : Outcome::Fail;
        result.meaning = Words(board.ending == Ending::Interrupted ? "stopped" : "", board, setup);
    } else if (!result.hasCode) {
        result.meaning = "the worker ended without a result (" + board.howEnded + ")";
    } else if (result.step == Step::Open && result.code != 0) {
        result.meaning = board.progress.nameTooLong ? "the library refuses a port name this long" : board.openReason;
    } else {
        result.meaning = CodeMeaning(result.step, result.code);
        result.outcome = result.code == 0 ? Outcome::Pass : Outcome::Fail;
    }
    return result;
}

void FinishBoard(Board *board, const RoundSetup &setup)
{
    board->finished = true;
    board->endMs = PlatformMonotonicMs();
    if (board->phaseAtEnd.empty())
        board->phaseAtEnd = PhaseText(board->progress);
    if (!board->outputPartial.empty())
        TakeOutput(board, "\n", board->endMs);
    OpenLog(board, setup);
    board->result = ResultOf(*board, setup);
    std::string trailer = std::string("# result: ") + OutcomeName(board->result.outcome) + ", " +
                          StepName(board->result.step) +
                          (board->result.hasCode ? " " + std::to_string(board->result.code) : std::string()) + ", " +
                          board->result.meaning + "\n";
    AppendLog(board, trailer);
    if (board->log != nullptr && std::fclose(board->log) != 0)
        NoteLogProblem(board, "write failed");
    board->log = nullptr;
    board->result.logProblem = board->logProblem;
    for (ResultsFile &file : *setup.resultsFiles)
        AppendRecord(&file, board->result, setup.info);
    PlatformClosePipe(&board->worker.input);
    PlatformReleaseWorker(&board->worker);
}

void CheckEnded(Board *board, const RoundSetup &setup)
{
    if (board->finished)
        return;
    if (board->processAlive && !board->outputOpen && !board->reportsOpen &&
        PlatformWorkerEnded(board->worker, &board->howEnded))
        board->processAlive = false;
    if (!board->processAlive && !board->outputOpen && !board->reportsOpen)
        FinishBoard(board, setup);
}

void ReadWorkers(std::vector<Board> &boards, const RoundSetup &setup)
{
    std::vector<OsHandle> pipes;
    std::vector<std::pair<size_t, bool>> owners;  // board, and whether it is the report pipe
    for (size_t i = 0; i < boards.size(); ++i) {
        if (boards[i].outputOpen) {
            pipes.push_back(boards[i].worker.output);
            owners.push_back({i, false});
        }
        if (boards[i].reportsOpen) {
            pipes.push_back(boards[i].worker.reports);
            owners.push_back({i, true});
        }
    }
    std::vector<PipeChunk> chunks;
    PlatformReadPipes(pipes, kWaitStepMs, &chunks);
    int64_t nowMs = PlatformMonotonicMs();
    for (const PipeChunk &chunk : chunks) {
        Board &board = boards[owners[chunk.index].first];
        bool reports = owners[chunk.index].second;
        if (chunk.ended) {
            PlatformClosePipe(reports ? &board.worker.reports : &board.worker.output);
            (reports ? board.reportsOpen : board.outputOpen) = false;
        } else if (reports) {
            TakeReports(&board, chunk.bytes, setup);
        } else {
            TakeOutput(&board, chunk.bytes, nowMs);
        }
    }
}

std::string StateText(const Board &board, bool plain)
{
    if (board.finished) {
        const BoardResult &result = board.result;
        std::string text = OutcomeName(result.outcome);
        if (result.outcome != Outcome::Pass) {
            text += std::string(" ") + StepName(result.step);
            if (result.hasCode)
                text += " " + std::to_string(result.code);
            text += " " + result.meaning;
        }
        return text;
    }
    if (plain && board.progress.phase == Phase::Polling)
        return "polling";
    return PhaseText(board.progress);
}

BoardView ViewOf(const Board &board, const RoundSetup &setup, int64_t nowMs, bool plain)
{
    BoardView view;
    view.number = board.number;
    view.port = board.port;
    view.state = StateText(board, plain);
    int64_t endMs = board.finished ? board.endMs : nowMs;
    view.seconds = double(endMs - board.startMs) / 1000.0;
    if (!plain && !board.finished && board.progress.phase == Phase::Download)
        view.percent = DownloadPercentEstimate(board.progress, setup.imageBytes, nowMs);
    return view;
}

struct Screen {
    bool live = false;
    size_t linesDrawn = 0;
    int64_t lastDrawMs = 0;
};

void ShowPlainChanges(std::vector<Board> &boards, const RoundSetup &setup, int64_t nowMs)
{
    std::string text;
    for (Board &board : boards) {
        if (board.shownFinished)
            continue;
        bool changed = board.progress.phase != board.shownPhase;
        board.shownPhase = board.progress.phase;
        board.shownFinished = board.finished;
        // The closing of the port is no news; its outcome follows at once.
        if (board.finished || (changed && board.progress.phase != Phase::Closing))
            text += PlainLine(ViewOf(board, setup, nowMs, true));
    }
    if (!text.empty())
        PlatformWriteStdout(text);
}

void DrawLive(Screen *screen, const std::vector<Board> &boards, const RoundSetup &setup, int64_t nowMs)
{
    int columns = 80, rows = 24;
    PlatformTerminalSize(&columns, &rows);
    size_t portWidth = 12;
    for (const Board &board : boards)
        portWidth = std::max(portWidth, std::min<size_t>(board.port.size(), 32));
    std::vector<std::string> lines;
    for (const Board &board : boards)
        lines.push_back(LiveLine(ViewOf(board, setup, nowMs, false), portWidth, size_t(columns > 1 ? columns - 1 : 1)));
    PlatformWriteStdout(RedrawText(lines, screen->linesDrawn));
    screen->linesDrawn = lines.size();
    screen->lastDrawMs = nowMs;
}

bool AllFinished(const std::vector<Board> &boards)
{
    for (const Board &board : boards)
        if (!board.finished)
            return false;
    return true;
}

// The live view needs a terminal that moves its cursor and has a row for
// every board; otherwise plain lines.
bool UseLiveView(const StationOptions &options, size_t boardCount)
{
    int columns = 0, rows = 0;
    return !options.plain && PlatformStdoutIsTerminal() && PlatformTerminalSize(&columns, &rows) &&
           size_t(rows) > boardCount + 1 && PlatformEnableTerminalControls();
}

}  // namespace

std::vector<BoardResult> RunRound(const RoundSetup &setup, bool *interrupted)
{
    const StationOptions &options = *setup.options;
    std::vector<Board> boards(options.ports.size());
    for (size_t i = 0; i < boards.size(); ++i) {
        boards[i].number = int(i) + 1;
        boards[i].port = options.ports[i];
        StartBoard(&boards[i], setup);
    }
    Screen screen;
    screen.live = UseLiveView(options, boards.size());
    *interrupted = false;
    int64_t timeoutMs = int64_t(std::ceil(options.timeoutSeconds * 1000.0));
    while (!AllFinished(boards)) {
        ReadWorkers(boards, setup);
        int64_t nowMs = PlatformMonotonicMs();
        if (PlatformInterrupted() && !*interrupted) {
            *interrupted = true;
            for (Board &board : boards)
                StopBoard(&board, Ending::Interrupted, nowMs);
        }
        for (Board &board : boards) {
            if (timeoutMs > 0 && nowMs - board.startMs >= timeoutMs)
                StopBoard(&board, Ending::TimedOut, nowMs);
            if (board.stopSent && !board.finished && nowMs - board.stopSentMs >= kStopGraceMs) {
                PlatformKillWorker(board.worker);
                board.stopSent = false;
            }
            CheckEnded(&board, setup);
        }
        if (!screen.live)
            ShowPlainChanges(boards, setup, nowMs);
        else if (nowMs - screen.lastDrawMs >= kRedrawEveryMs || AllFinished(boards))
            DrawLive(&screen, boards, setup, nowMs);
    }
    std::vector<BoardResult> results;
    for (const Board &board : boards)
        results.push_back(board.result);
    return results;
}

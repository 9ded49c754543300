/*
 * Runs one round: a worker process for each port, all served by a single loop in RunRound until
 * every board is finished. Bytes from the workers' two pipes are split into lines, which update
 * each board's progress, reply and facts, while messages go back to the workers to burn or to
 * stop. Time-outs, interrupts and closed pipes move a board through its states by NextState, and a
 * finished board is turned into its result, log trailer and records exactly once. The Round holds
 * the boards and the screen, and everything in it is touched by this one loop, so there is no
 * locking. The store is told of the round's beginning before any worker starts and of its end
 * after the last board has finished.
 */
#include "station_run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "board_outcome.h"
#include "board_state.h"
#include "clock.h"
#include "console.h"
#include "image_reply.h"
#include "live_view.h"
#include "phases.h"
#include "port_listing.h"
#include "port_names.h"
#include "processes.h"
#include "round_image.h"
#include "serial_format.h"
#include "store.h"
#include "worker_protocol.h"

namespace {

// Also the longest that an interrupt or a time-out waits to be noticed while the workers are
// silent.
constexpr int kWaitStepMs = 100;
// While a worker whose pipes closed has yet to exit (Windows has no signal
// for it).
constexpr int kDrainStepMs = 5;
// The live view is drawn at this interval even without news, so that seconds and estimates move.
constexpr int64_t kRedrawEveryMs = 200;
// A download's estimate goes to the store at each step of this many percent,
// so that a screen elsewhere sees it move.
constexpr int kEstimateStepPercent = 10;
// A worker asked to stop its poll gets this long before it is ended.
constexpr int64_t kStopGraceMs = 500;
// The end of a board's log kept for the store, which keeps its last
// kStoreLogTailBytes: twice that, so that the cut is always seen.
constexpr size_t kLogTailKept = 2 * kStoreLogTailBytes;

// One port's worker and all that is known of it. The state changes only through NextState, and
// endMs stays 0 until FinishBoard has run.
struct Board {
    int number = 0;
    std::string port;
    WorkerProcess worker;
    BoardState state = BoardState::Working;
    bool outputOpen = false, reportsOpen = false;
    BoardProgress progress;
    int storedEstimateStep = 0;  // the download's last estimate the store has, in steps
    // Built from the raw output lines; the verdict and the result's image text come from it.
    ImageReply reply;
    // Bytes after the last newline of each pipe, kept until the rest of the line arrives.
    std::string outputPartial, reportsPartial;
    std::string pendingLog;  // until the UID names the log file
    std::string logTail;     // the end of the log, for the store
    std::FILE *log = nullptr;
    std::string logPath;
    std::string logProblem;  // why the log is incomplete; empty if it is whole
    BoardFacts facts;        // what the worker reported, and how the round ended it
    std::string uid;
    bool unprogrammedUid = false;
    std::string serial;       // the serial number it was given
    std::string imageSha256;  // of the image it was given: its own copy, or the round's
    int64_t stopSentMs = 0;
    int64_t startMs = 0, endMs = 0;
    std::string startTime, startUtc, endUtc;
    BoardResult result;
};

// linesDrawn is how many lines the next drawing has to go over. Setting it to 0 makes that drawing
// start where the cursor is.
struct Screen {
    bool live = false;
    size_t linesDrawn = 0;
    int64_t lastDrawMs = 0;
    int columns = 0, rows = 0;  // the terminal's size at the last drawing
    std::string plainText;      // plain lines waiting to be written
};

// The boards are sized once, before the first worker starts, and stay in place, so pointers to
// them hold for the whole round. The setup is borrowed and must outlive it.
struct Round {
    const RoundSetup *setup;
    std::vector<Board> boards;
    Screen screen;
};

std::string IsoTime(const WallClock &t)
{
    char text[64];
    // The sign is printed apart from the digits, as dividing a negative offset would put a minus
    // into both fields: -210 minutes becomes "-03:30".
    int offset = t.utcOffsetMinutes < 0 ? -t.utcOffsetMinutes : t.utcOffsetMinutes;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond, t.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

// Converts nothing: the caller must pass a UTC clock, as the Z is simply appended.
std::string UtcTime(const WallClock &t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return text;
}

// The first write or flush that fails is kept; the rest of the log is lost
// with it.
void NoteLogProblem(Board *board, const char *what)
{
    // errno is read here, so this must be called straight after the call that failed.
    if (board->logProblem.empty())
        board->logProblem = std::string(what) + ": " + std::strerror(errno);
}

// Needs an open log. The tail is kept in memory as well, so the store's copy does not depend on
// the file. Each piece is flushed, so the file is up to date should the station itself end.
void WriteLog(Board *board, const std::string &text)
{
    board->logTail += text;
    if (board->logTail.size() > kLogTailKept)
        board->logTail.erase(0, board->logTail.size() - kLogTailKept);
    if (std::fwrite(text.data(), 1, text.size(), board->log) != text.size() || std::fflush(board->log) != 0)
        NoteLogProblem(board, "write failed");
}

void OpenLog(Board *board, const RoundSetup &setup)
{
    // The path is set by the first attempt and never cleared, so a log that could not be made, or
    // is closed already, is not opened again.
    if (board->log != nullptr || !board->logPath.empty())
        return;
    std::string name = LogFileName(board->number, board->port, board->uid);
    board->logPath = setup.runDir + "/" + name;
    // Appended in binary, so that the worker's bytes reach the file without newline translation.
    board->log = std::fopen(board->logPath.c_str(), "ab");
    if (board->log == nullptr) {
        // pendingLog is left alone on this path; FinishBoard passes it to the store.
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

BoardView ViewOf(const Board &board, const RoundSetup &setup, int64_t nowMs, bool plain);

// Every phase change of a board, and its end, comes through here: the
// plain view's lines, and the place a results store follows the round.
void BoardPhaseChanged(Round *round, const Board &board, int64_t nowMs)
{
    const RoundSetup &setup = *round->setup;
    // A finished board is reported to the store by FinishBoard, with its whole result, so only its
    // plain line is made here.
    if (board.state != BoardState::Finished) {
        bool download = board.progress.phase == Phase::Download;
        int percent = download ? DownloadPercentEstimate(board.progress, setup.info.imageBytes, nowMs) : 0;
        StoreBoardPhase(setup.store, board.number, board.port, board.uid, PhaseText(board.progress), percent, download);
    }
    if (round->screen.live)
        return;
    // The closing of the port is no news; its outcome follows at once.
    if (board.state == BoardState::Finished || board.progress.phase != Phase::Closing)
        round->screen.plainText += PlainLine(ViewOf(board, *round->setup, nowMs, true));
}

// The download's phase event is stored at its start, at 0 %; the estimate
// follows it in steps while the download runs.
void StoreDownloadEstimate(Round *round, Board *board, int64_t nowMs)
{
    const RoundSetup &setup = *round->setup;
    if (board->state == BoardState::Finished || board->progress.phase != Phase::Download) {
        // Back to 0 outside a download, so that another download of the same board starts its
        // steps afresh.
        board->storedEstimateStep = 0;
        return;
    }
    int percent = DownloadPercentEstimate(board->progress, setup.info.imageBytes, nowMs);
    // With steps of 10, an estimate of 37 % is step 3 and is stored once; nothing more is stored
    // until 40 %. Below 10 % the step is 0, which the phase event already covers.
    if (percent / kEstimateStepPercent <= board->storedEstimateStep)
        return;
    board->storedEstimateStep = percent / kEstimateStepPercent;
    StoreBoardPhase(setup.store, board->number, board->port, board->uid, PhaseText(board->progress), percent, true);
}

// A UID of nothing but 0 or nothing but f is what unwritten memory shows, so it identifies no
// board: "0000" and "ffff" match, "00f0" does not.
bool IsUnprogrammed(const std::string &uid)
{
    return uid.find_first_not_of('0') == std::string::npos || uid.find_first_not_of('f') == std::string::npos;
}

void SendToWorker(Board *board, ParentMessageKind kind, const std::string &image = "")
{
    ParentMessage message;
    message.kind = kind;
    message.image = image;
    // The result of the write is not looked at: a worker that is gone shows itself in ReadWorkers
    // by its closed pipes.
    StationWritePipe(board->worker.input, FormatParentMessage(message));
}

// A board the station will not burn: the reason is its meaning.
void RefuseBurn(Board *board, const std::string &why)
{
    // The reason is recorded before the worker is told, so that it is there when the outcome is
    // decided. The state does not change here; the board finishes when its worker ends.
    board->facts.refusal = why;
    SendToWorker(board, ParentMessageKind::Stop);
}

// The board's serial number has come, or cannot: its own image, or no burn.
void TakeSerialAnswer(Round *round, Board *board, const SerialAnswer &answer)
{
    const StationOptions &options = *round->setup->options;
    // The answer comes some passes after the question, and the board may have been stopped in the
    // meantime.
    if (board->state != BoardState::Working)
        return;
    // Another board may have shown the same UID after this one asked for its number, in which case
    // TakeUid marked both.
    if (!board->facts.duplicateOf.empty()) {
        SendToWorker(board, ParentMessageKind::Stop);
        return;
    }
    if (!answer.given) {
        AppendLog(board, "# store: " + answer.error + "\n");
        RefuseBurn(board, kNoSerialMeaning);
        return;
    }
    std::vector<uint8_t> bytes;
    RoundImage copy;
    std::string error;
    // The number is turned into bytes and put into a copy of the image for this board alone. If
    // either step fails nothing is burnt.
    if (!FormatSerial(options.serialFormat, answer.serial, &bytes, &error) ||
        !KeepBoardImage(options, round->setup->imageData, *options.serialAt, bytes, &copy, &error)) {
        RefuseBurn(board, "no serial number: " + error);
        return;
    }
    // From here on the result names the copy's hash, not that of the round's image.
    board->serial = std::to_string(answer.serial);
    board->imageSha256 = copy.sha256;
    AppendLog(board, "# serial number " + board->serial + ", image sha256 " + copy.sha256 + "\n");
    SendToWorker(board, ParentMessageKind::GoAhead, copy.copyPath);
}

void TakeSerialAnswers(Round *round)
{
    // Board numbers start at 1, so number 1 is index 0. An answer with a number outside the round
    // is ignored.
    for (const SerialAnswer &answer : TakeSerialAnswers(round->setup->store))
        if (answer.boardNumber >= 1 && size_t(answer.boardNumber) <= round->boards.size())
            TakeSerialAnswer(round, &round->boards[size_t(answer.boardNumber) - 1], answer);
}

// A UID another board of the round has already shown: this board is not
// burnt, and the other fails too when it finishes (if it has not).
void TakeUid(Round *round, Board *board)
{
    board->unprogrammedUid = IsUnprogrammed(board->uid);
    // The first match in port order is named and ends the search. If boards A, B and C show one
    // UID in that order, A and B name each other, and C names A while A keeps B.
    for (Board &other : round->boards) {
        if (&other == board || other.uid != board->uid)
            continue;
        board->facts.duplicateOf = other.port;
        if (other.state != BoardState::Finished && other.facts.duplicateOf.empty())
            other.facts.duplicateOf = board->port;
        if (board->facts.burnRound)
            SendToWorker(board, ParentMessageKind::Stop);
        return;
    }
    // Without a burn there is nothing to allow, so the worker is sent no message.
    if (!board->facts.burnRound)
        return;
    // A serial number goes only to a board whose UID is its own.
    if (round->setup->options->serialAt && board->unprogrammedUid)
        RefuseBurn(board, "no serial number for an unprogrammed UID");
    else if (round->setup->options->serialAt)
        AskSerial(round->setup->store, board->number, board->uid);
    else
        SendToWorker(board, ParentMessageKind::GoAhead);
}

// Each step is reported once; a second report of it is no result.
bool AlreadyReported(const BoardFacts &facts, ReportKind kind)
{
    return (kind == ReportKind::Open && facts.openReported) || (kind == ReportKind::Uid && facts.uidReported) ||
           (kind == ReportKind::Burn && facts.burnReported);
}

void TakeReport(Round *round, Board *board, const WorkerReport &report)
{
    BoardFacts &facts = board->facts;
    if (AlreadyReported(facts, report.kind)) {
        AppendLog(board, "# worker: a second report of the same step, ignored\n");
        return;
    }
    switch (report.kind) {
    case ReportKind::Open:
        facts.openReported = true;
        facts.openCode = report.code;
        facts.openReason = report.text;
        // After a failed open no UID is expected, so the log is opened now, under a name without
        // one. After a good open it waits for the UID report.
        if (report.code != 0)
            OpenLog(board, *round->setup);
        break;
    case ReportKind::Uid:
        facts.uidReported = true;
        facts.uidCode = report.code;
        // Set before OpenLog, which builds the file's name from it. A failed UID read leaves it
        // empty, and the log is opened all the same.
        board->uid = report.code == 0 ? report.text : "";
        OpenLog(board, *round->setup);
        if (!board->uid.empty())
            TakeUid(round, board);
        break;
    case ReportKind::Burn:
        facts.burnReported = true;
        facts.burnCode = report.code;
        break;
    case ReportKind::Lost:
        facts.lost = true;
        break;
    case ReportKind::Setup:
        facts.setupError = report.text;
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
    // The lines handed out keep their newline: "ab\ncd" gives "ab\n" and leaves "cd". The partial
    // text is cut only after the loop, so take must not change it.
    size_t start = 0;
    for (size_t end; (end = partial->find('\n', start)) != std::string::npos; start = end + 1)
        take(partial->substr(start, end + 1 - start));
    partial->erase(0, start);
}

void TakeOutput(Round *round, Board *board, const std::string &bytes, int64_t nowMs)
{
    // The log gets the bytes as they come, incomplete lines included, before they are interpreted.
    AppendLog(board, bytes);
    EachLine(&board->outputPartial, bytes, [&](const std::string &line) {
        std::string text = line.substr(0, line.size() - 1);
        // The reply gets the line with any carriage return it has; the progress parser gets it
        // without.
        TakeReplyLine(&board->reply, text);
        while (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (ApplyLibraryLine(&board->progress, text, nowMs))
            BoardPhaseChanged(round, *board, nowMs);
    });
}

void TakeReports(Round *round, Board *board, const std::string &bytes)
{
    // A line that is no report goes to the log, so whatever else the worker writes to its standard
    // error can be read there.
    EachLine(
        &board->reportsPartial, bytes,
        [&](const std::string &line) {
            WorkerReport report;
            if (ParseReport(line, &report))
                TakeReport(round, board, report);
            else
                AppendLog(board, "# worker: " + line);
        });
}

void StartBoard(Board *board, const RoundSetup &setup)
{
    // The times are set before the start is tried, so a board whose worker cannot be started has
    // them in its result too.
    board->startMs = StationMonotonicMs();
    board->startTime = IsoTime(StationWallClock());
    board->startUtc = UtcTime(StationUtcClock());
    board->facts.burnRound = setup.info.command == "burn";
    board->facts.timeoutSeconds = setup.options->timeoutSeconds;
    board->imageSha256 = setup.info.imageSha256;
    WorkerArguments arguments{board->facts.burnRound, setup.runDirAbsolute, board->port, setup.imagePath};
    std::string reason;
    if (!StationStartWorker(setup.workerPath, FormatWorkerArguments(arguments), &board->worker, &reason)) {
        board->facts.setupError = "the worker process could not be started: " + reason;
        board->state = NextState(board->state, BoardEvent::StartFailed);
        return;
    }
    board->outputOpen = board->reportsOpen = true;
}

// Where a board is stopped while polling, the library's stop flag ends the
// burn within a poll; before that the burn would run on for seconds, so the
// worker is ended.
void StopBoard(Board *board, Ending why, int64_t nowMs)
{
    if (board->state != BoardState::Working)
        return;
    // The guard above keeps the first cause: a time-out that falls after an interrupt does not
    // replace it. The phase is recorded now, as output still in the pipe may move the progress on.
    board->facts.ending = why;
    board->facts.phaseAtEnd = PhaseText(board->progress);
    ParentMessage stop;
    stop.kind = ParentMessageKind::Stop;
    // If the message cannot be written the worker is ended like one that is not polling. Otherwise
    // LookAfter gives it the grace counted from stopSentMs.
    if (board->progress.phase == Phase::Polling && StationWritePipe(board->worker.input, FormatParentMessage(stop))) {
        board->stopSentMs = nowMs;
        board->state = NextState(board->state, BoardEvent::StopPolling);
    } else {
        StationKillWorker(board->worker);
        board->state = NextState(board->state, BoardEvent::StopAtOnce);
    }
}

BoardResult ResultOf(const Board &board, const RoundSetup &setup)
{
    // A copy, filled up with what is known from the output and not from the reports, so that the
    // decision has all its facts in one place.
    BoardFacts facts = board.facts;
    facts.nameTooLong = board.progress.nameTooLong;
    facts.polled = board.progress.polls > 0;
    facts.verdict = VerdictOf(board.reply);
    Decision decision = DecideOutcome(facts);
    BoardResult result;
    result.round = setup.round;
    result.port = board.port;
    result.stablePort = StationStableNameOf(board.port);
    result.uid = board.uid;
    result.serial = board.serial;
    result.imageSha256 = board.imageSha256;
    result.outcome = decision.outcome;
    result.step = decision.step;
    result.hasCode = decision.hasCode;
    result.code = decision.code;
    result.meaning = decision.meaning;
    // Line ends at the end of the reply are dropped. The text is recorded only if polling began.
    std::string reply = board.reply.text;
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
        reply.pop_back();
    result.imageText = facts.polled ? VisibleReply(reply) : "";
    result.duplicateUid = !facts.duplicateOf.empty();
    result.unprogrammedUid = board.unprogrammedUid;
    result.seconds = double(board.endMs - board.startMs) / 1000.0;
    result.logPath = board.logPath;
    result.startTime = board.startTime;
    result.startUtc = board.startUtc;
    result.endUtc = board.endUtc;
    return result;
}

// Called once for a board, by LookAfter. The order matters: the output is completed, the result
// decided, the log closed, and only then are the records written.
void FinishBoard(Round *round, Board *board)
{
    const RoundSetup &setup = *round->setup;
    board->endMs = StationMonotonicMs();
    board->endUtc = UtcTime(StationUtcClock());
    if (board->facts.phaseAtEnd.empty())
        board->facts.phaseAtEnd = PhaseText(board->progress);
    // A last line without a newline would stay in outputPartial and be missing from the reply, so
    // one is supplied.
    if (!board->outputPartial.empty())
        TakeOutput(round, board, "\n", board->endMs);
    // For a board that ended before any report opened its log; otherwise it does nothing.
    OpenLog(board, setup);
    board->result = ResultOf(*board, setup);
    const BoardResult &result = board->result;
    std::string trailer = std::string("# result: ") + OutcomeName(result.outcome) + ", " + StepName(result.step) +
                          (result.hasCode ? " " + std::to_string(result.code) : std::string()) + ", " + result.meaning +
                          "\n";
    AppendLog(board, trailer);
    // Closing may be what reveals a failed write, so the log's problem is copied into the result
    // after it and before the records are written.
    if (board->log != nullptr && std::fclose(board->log) != 0)
        NoteLogProblem(board, "write failed");
    board->log = nullptr;
    board->result.logProblem = board->logProblem;
    StationClosePipe(&board->worker.input);
    StationReleaseWorker(&board->worker);
    for (ResultsFile &file : *setup.resultsFiles)
        AppendRecord(&file, board->result, setup.info);
    // Just one of the two texts is filled: opening the log empties pendingLog, and a log that
    // could not be made leaves logTail empty.
    StoreBoardFinished(setup.store, board->number, board->result, board->logTail + board->pendingLog,
                       board->imageSha256);
    board->logTail.clear();
    BoardPhaseChanged(round, *board, board->endMs);
}

void ReadWorkers(Round *round, int waitMs)
{
    // The two lists run in parallel, so a chunk's index finds its board and which of its pipes it
    // came from. Closed pipes are left out.
    std::vector<OsHandle> pipes;
    std::vector<std::pair<Board *, bool>> owners;  // board, and whether it is the report pipe
    for (Board &board : round->boards) {
        if (board.outputOpen) {
            pipes.push_back(board.worker.output);
            owners.push_back({&board, false});
        }
        if (board.reportsOpen) {
            pipes.push_back(board.worker.reports);
            owners.push_back({&board, true});
        }
    }
    std::vector<PipeChunk> chunks;
    StationReadPipes(pipes, waitMs, &chunks);
    // Taken after the wait, so that phase changes carry the time at which the bytes arrived.
    int64_t nowMs = StationMonotonicMs();
    for (const PipeChunk &chunk : chunks) {
        Board *board = owners[chunk.index].first;
        bool reports = owners[chunk.index].second;
        if (chunk.ended) {
            StationClosePipe(reports ? &board->worker.reports : &board->worker.output);
            (reports ? board->reportsOpen : board->outputOpen) = false;
            // Either pipe may close first. The board moves on only when both have, as a report can
            // still follow the last output.
            if (!board->reportsOpen && !board->outputOpen)
                board->state = NextState(board->state, BoardEvent::PipesClosed);
        } else if (reports) {
            TakeReports(round, board, chunk.bytes);
        } else {
            TakeOutput(round, board, chunk.bytes, nowMs);
        }
    }
}

// A pass shows its name alone; any other outcome is followed by the step, the code if there is
// one, and the meaning.
std::string StateText(const Board &board, bool plain)
{
    if (board.state == BoardState::Finished) {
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
    bool finished = board.state == BoardState::Finished;
    // A finished board's time stands still: started at 1000 ms and ended at 3500 ms, it shows 2.5
    // from then on.
    view.seconds = double((finished ? board.endMs : nowMs) - board.startMs) / 1000.0;
    if (!plain && !finished && board.progress.phase == Phase::Download)
        view.percent = DownloadPercentEstimate(board.progress, setup.info.imageBytes, nowMs);
    view.colour = !plain && setup.colour;
    return view;
}

// A window that changed its size may have wrapped the lines drawn: the
// screen is cleared and drawn afresh.
void DrawLive(Round *round, int64_t nowMs)
{
    // These sizes serve when the terminal gives none.
    int columns = 80, rows = 24;
    StationTerminalSize(&columns, &rows);
    std::string clear;
    if (round->screen.linesDrawn > 0 && (columns != round->screen.columns || rows != round->screen.rows)) {
        // Moves the cursor home and clears the screen. With linesDrawn at 0 the redraw then does
        // not go up over lines that are gone.
        clear = "\x1b[H\x1b[2J";
        round->screen.linesDrawn = 0;
    }
    round->screen.columns = columns;
    round->screen.rows = rows;
    // The port column fits the longest name but stays between 12 and 32: "COM7" alone gives 12, a
    // name of 60 characters gives 32.
    size_t portWidth = 12;
    for (const Board &board : round->boards)
        portWidth = std::max(portWidth, std::min<size_t>(board.port.size(), 32));
    std::vector<std::string> lines;
    // A line is kept one column short of the window, 79 of 80, since a full one could wrap and
    // upset the count of lines.
    for (const Board &board : round->boards)
        lines.push_back(
            LiveLine(ViewOf(board, *round->setup, nowMs, false), portWidth, size_t(columns > 1 ? columns - 1 : 1)));
    StationWriteScreen(clear + RedrawText(lines, round->screen.linesDrawn));
    round->screen.linesDrawn = lines.size();
    round->screen.lastDrawMs = nowMs;
}

// True for no boards at all, so a round without ports ends at once.
bool AllFinished(const std::vector<Board> &boards)
{
    for (const Board &board : boards)
        if (board.state != BoardState::Finished)
            return false;
    return true;
}

bool AnyDraining(const std::vector<Board> &boards)
{
    for (const Board &board : boards)
        if (board.state == BoardState::Draining)
            return true;
    return false;
}

// The live view needs a terminal that moves its cursor and has a row for
// every board; otherwise plain lines.
bool UseLiveView(const StationOptions &options, size_t boardCount)
{
    int columns = 0, rows = 0;
    // Four boards need at least 6 rows. The terminal's mode is changed last, so it is left alone
    // when another condition already rules out the live view.
    return !options.plain && StationScreenIsTerminal() && StationTerminalSize(&columns, &rows) &&
           size_t(rows) > boardCount + 1 && StationEnableTerminalControls();
}

// Time-outs, the grace of a stopping worker, and the end of drained ones.
void LookAfter(Round *round, Board *board, int64_t nowMs, int64_t timeoutMs)
{
    // A limit of 0 means none. The steps below follow the order of the states, so a board may pass
    // through several of them in one call.
    if (timeoutMs > 0 && nowMs - board->startMs >= timeoutMs)
        StopBoard(board, Ending::TimedOut, nowMs);
    if (board->state == BoardState::Stopping && nowMs - board->stopSentMs >= kStopGraceMs) {
        StationKillWorker(board->worker);
        board->state = NextState(board->state, BoardEvent::GraceOver);
    }
    // Waiting for the exit after the pipes have closed gives howEnded the worker's exit status
    // before the outcome is decided.
    if (board->state == BoardState::Draining && StationWorkerEnded(board->worker, &board->facts.howEnded))
        board->state = NextState(board->state, BoardEvent::WorkerExited);
    // endMs is 0 only before FinishBoard, which keeps a finished board from being recorded again
    // on each pass.
    if (board->state == BoardState::Finished && board->endMs == 0)
        FinishBoard(round, board);
}

// The store's own lines: above the live view, which is drawn afresh below
// them, or among the plain lines.
void ShowStoreNotices(Round *round)
{
    for (const std::string &notice : TakeStoreNotices()) {
        if (!round->screen.live) {
            round->screen.plainText += Printable(notice) + "\n";
            continue;
        }
        StationWriteScreen(Printable(notice) + "\n");
        // The lines drawn before are now above the notice, so the next drawing must not go up over
        // them.
        round->screen.linesDrawn = 0;
    }
}

}  // namespace

std::vector<BoardResult> RunRound(const RoundSetup &setup, bool *interrupted)
{
    const StationOptions &options = *setup.options;
    Round round;
    round.setup = &setup;
    round.boards.resize(options.ports.size());
    round.screen.live = UseLiveView(options, round.boards.size());
    StoreRoundBegins(setup.store, setup.info, setup.version);
    for (size_t i = 0; i < round.boards.size(); ++i) {
        round.boards[i].number = int(i) + 1;
        round.boards[i].port = options.ports[i];
        StartBoard(&round.boards[i], setup);
    }
    *interrupted = false;
    // Rounded up, so that a tiny limit does not become 0, which means no limit: 0.0004 s gives 1
    // ms.
    int64_t timeoutMs = int64_t(std::ceil(options.timeoutSeconds * 1000.0));
    while (!AllFinished(round.boards)) {
        ReadWorkers(&round, AnyDraining(round.boards) ? kDrainStepMs : kWaitStepMs);
        int64_t nowMs = StationMonotonicMs();
        // Acted on once. The loop goes on afterwards, so that stopped boards still get their
        // results, logs and records.
        if (StationInterrupted() && !*interrupted) {
            *interrupted = true;
            for (Board &board : round.boards)
                StopBoard(&board, Ending::Interrupted, nowMs);
        }
        // Comes before LookAfter, so an answer is used before a time-out in the same pass can stop
        // the board.
        TakeSerialAnswers(&round);
        for (Board &board : round.boards) {
            LookAfter(&round, &board, nowMs, timeoutMs);
            StoreDownloadEstimate(&round, &board, nowMs);
        }
        StoreHeartbeatIfDue(setup.store, nowMs);
        ShowStoreNotices(&round);
        // Whatever the pass produced goes out in one write, the store's notices included.
        if (!round.screen.plainText.empty())
            StationWriteScreen(round.screen.plainText);
        round.screen.plainText.clear();
        int columns = 0, rows = 0;
        bool resized = round.screen.live && StationTerminalSize(&columns, &rows) &&
                       (columns != round.screen.columns || rows != round.screen.rows);
        // Once all boards are finished it is drawn regardless of the interval, as the loop ends
        // here and the last outcomes would not be shown.
        if (round.screen.live &&
            (resized || nowMs - round.screen.lastDrawMs >= kRedrawEveryMs || AllFinished(round.boards)))
            DrawLive(&round, nowMs);
    }
    std::vector<BoardResult> results;
    for (const Board &board : round.boards)
        results.push_back(board.result);
    StoreRoundEnds(setup.store, results);
    // Ending the round may bring notices of its own, and no further pass would show them.
    ShowStoreNotices(&round);
    if (!round.screen.plainText.empty())
        StationWriteScreen(round.screen.plainText);
    return results;
}

/*
 * Connects a session's rounds to the database, and does nothing when the store is null, which is
 * how "none" is expressed. OpenRoundStore comes first and CloseRoundStore last; between them
 * StoreRoundBegins sets the round that heartbeats, phases, board records and the round's end refer
 * to. Serial numbers take another path: AskSerial queues a request, a thread of its own asks the
 * database, and TakeSerialAnswers collects what is ready without waiting for the database. The
 * queue and the answers are shared under the store's mutex, while notices sit in a global list
 * with its own.
 */
#include "round_store.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "console.h"
#include "port_names.h"
#include "store.h"
#include "store_spool.h"

struct RoundStore {
    Store *store = nullptr;
    std::string station, operatorName, commandLine, round;
    // 0 means that StoreHeartbeatIfDue has not yet run in this round.
    int64_t lastHeartbeatMs = 0;

    // The serial thread's queue and answers.
    std::mutex mutex;
    // Signalled for a new request and for closing; SerialLoop is the one that waits on it.
    std::condition_variable wake;
    std::deque<std::pair<int, std::string>> asked;  // board number, UID
    std::vector<SerialAnswer> answers;
    bool closing = false;
    // Uses the fields above, so it is started after they are filled and joined before they are
    // deleted.
    std::thread serials;
};

namespace {

std::mutex gNoticeMutex;
// Kept outside RoundStore, so a notice from OpenRoundStore can be taken even when the opening then
// fails.
std::vector<std::string> gNotices;

void KeepNotice(const std::string &line)
{
    std::lock_guard<std::mutex> lock(gNoticeMutex);
    gNotices.push_back("VarnLine: " + line);
}

std::string HostName()
{
    char name[256] = {};
    // One byte less than the buffer is offered, because gethostname need not end a cut-off name
    // with a zero; the last byte stays zero from the initialisation.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "station";
    return name;
}

void SerialLoop(RoundStore *store)
{
    std::unique_lock<std::mutex> lock(store->mutex);
    for (;;) {
        // The condition is tested before sleeping and after each wake, so a request queued earlier
        // is not missed and a spurious wake does no harm.
        store->wake.wait(lock, [&] { return store->closing || !store->asked.empty(); });
        // Closing goes before the queue: requests still waiting are dropped without an answer.
        if (store->closing)
            return;
        std::pair<int, std::string> ask = store->asked.front();
        store->asked.pop_front();
        // Released during the database call, so AskSerial and TakeSerialAnswers are not held up by
        // a slow server. The Store is then in use by this thread while the main one may call it
        // too.
        lock.unlock();
        SerialAnswer answer;
        answer.boardNumber = ask.first;
        answer.given = StoreAllocateSerial(store->store, ask.second, store->station, &answer.serial, &answer.error);
        lock.lock();
        store->answers.push_back(answer);
        // Those that asked while the database did not answer are told so at
        // once, not one connection time-out after another.
        for (; !answer.given && !store->asked.empty(); store->asked.pop_front()) {
            SerialAnswer same = answer;
            same.boardNumber = store->asked.front().first;
            store->answers.push_back(same);
        }
    }
}

}  // namespace

bool OpenRoundStore(const StationOptions &options, const std::string &commandLine, RoundStore **store,
                    std::string *error)
{
    *store = nullptr;
    // Success with a null store: the caller goes on as usual, and the other functions return at
    // once.
    if (options.db == "none")
        return true;
    StoreTarget target;
    if (!StoreParseTarget(options.db, &target, error))
        return false;
    // Without a spool to send, no connection just for that.
    std::string sendError;
    // With no spool files the right side is not evaluated. Failing to send them is only a notice,
    // and the session still opens.
    if (!SpoolFiles(kStoreSpoolFolder).empty() && StoreSendSpools(options.db, kStoreSpoolFolder, &sendError) < 0)
        KeepNotice("store: earlier spools are kept for later: " + sendError);
    StoreOptions storeOptions;
    storeOptions.keep_events_days = options.keepEventsDays;
    storeOptions.serial_first = options.serialFirst;
    storeOptions.notice = KeepNotice;
    Store *opened = StoreOpen(options.db, storeOptions, error);
    if (opened == nullptr)
        return false;
    auto *roundStore = new RoundStore;
    roundStore->store = opened;
    roundStore->station = options.station.empty() ? HostName() : options.station;
    roundStore->operatorName = options.operatorName;
    roundStore->commandLine = commandLine;
    // Started last, as SerialLoop reads store and station from its first request on.
    roundStore->serials = std::thread(SerialLoop, roundStore);
    *store = roundStore;
    return true;
}

void CloseRoundStore(RoundStore *store)
{
    if (store == nullptr)
        return;
    {
        // Set under the lock: otherwise it could fall between the thread's test and its sleep, and
        // the wake-up would be lost.
        std::lock_guard<std::mutex> lock(store->mutex);
        store->closing = true;
    }
    store->wake.notify_one();
    // Waits for a database call still running. Only then may the Store be closed and the object
    // deleted, since the thread uses both.
    store->serials.join();
    StoreClose(store->store);
    delete store;
    // Taken after StoreClose, so notices kept while closing are shown as well.
    for (const std::string &notice : TakeStoreNotices())
        StationWriteScreen(Printable(notice) + "\n");
}

void StoreRoundBegins(RoundStore *store, const RoundInfo &info, const std::string &version)
{
    if (store == nullptr)
        return;
    StoreRound round;
    round.station = store->station;
    round.pid = int64_t(getpid());
    round.operator_name = store->operatorName;
    round.command = info.command;
    round.image_source = info.imageName;
    round.image_sha256 = info.imageSha256;
    round.image_bytes = int64_t(info.imageBytes);
    round.version = version;
    round.command_line = store->commandLine;
    // The returned id is what later calls pass on, so this has to run before a round's phases,
    // records and end.
    store->round = StoreBeginRound(store->store, round);
    store->lastHeartbeatMs = 0;
}

void StoreHeartbeatIfDue(RoundStore *store, int64_t nowMs)
{
    if (store == nullptr)
        return;
    // The first call of a round gets past this and only notes the time; heartbeats follow from the
    // second due call on.
    if (store->lastHeartbeatMs != 0 && nowMs - store->lastHeartbeatMs < kHeartbeatEveryMs)
        return;
    // The round's start is its first sign of life.
    if (store->lastHeartbeatMs != 0)
        StoreHeartbeat(store->store, store->round);
    store->lastHeartbeatMs = nowMs;
}

void StoreBoardPhase(RoundStore *store, int boardNumber, const std::string &port, const std::string &uid,
                     const std::string &phase, int percent, bool estimated)
{
    if (store == nullptr)
        return;
    StorePhase event;
    event.board_index = boardNumber;
    event.port = port;
    event.uid = uid;
    event.phase = phase;
    event.progress = percent;
    event.progress_estimated = estimated;
    StorePhaseEvent(store->store, store->round, event);
}

void StoreBoardFinished(RoundStore *store, int boardNumber, const BoardResult &result, const std::string &logText,
                        const std::string &imageSha256)
{
    if (store == nullptr)
        return;
    StoreBoard board;
    board.board_index = boardNumber;
    board.port = result.port;
    board.stable_port = result.stablePort;
    board.uid = result.uid;
    // std::stoull throws on an empty text, so a board without a serial number leaves the field as
    // it was.
    if (!result.serial.empty())
        board.serial = std::stoull(result.serial);
    board.outcome = OutcomeName(result.outcome);
    board.step = StepName(result.step);
    // Set only when there is a code, so that a missing one is not stored as a real number.
    if (result.hasCode)
        board.code = result.code;
    board.meaning = result.meaning;
    board.last_text = result.imageText;
    // Both flags give "duplicate-uid,unprogrammed-uid", one gives its name alone, and none gives
    // an empty text.
    board.flags = std::string(result.duplicateUid ? "duplicate-uid" : "") +
                  (result.duplicateUid && result.unprogrammedUid ? "," : "") +
                  (result.unprogrammedUid ? "unprogrammed-uid" : "");
    board.started_at = result.startUtc;
    board.ended_at = result.endUtc;
    board.seconds = result.seconds;
    board.log_path = result.logPath;
    board.log_text = logText;
    board.image_sha256 = imageSha256;
    StoreBoardRecord(store->store, store->round, board);
}

void StoreRoundEnds(RoundStore *store, const std::vector<BoardResult> &results)
{
    if (store == nullptr)
        return;
    StoreRoundEnd end;
    end.boards = int(results.size());
    for (const BoardResult &result : results) {
        // Each comparison adds 1 or 0, so a board counts under the one outcome it has.
        end.passed += result.outcome == Outcome::Pass;
        end.failed += result.outcome == Outcome::Fail;
        end.stopped += result.outcome == Outcome::Stopped;
    }
    StoreEndRound(store->store, store->round, end);
}

void AskSerial(RoundStore *store, int boardNumber, const std::string &uid)
{
    // Without a store no answer will ever come, so the caller must not wait for one.
    if (store == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(store->mutex);
        // Answers carry the board number, which is how the caller matches them to its requests.
        store->asked.push_back({boardNumber, uid});
    }
    store->wake.notify_one();
}

std::vector<SerialAnswer> TakeSerialAnswers(RoundStore *store)
{
    std::vector<SerialAnswer> answers;
    if (store == nullptr)
        return answers;
    std::lock_guard<std::mutex> lock(store->mutex);
    // The swap empties the shared list in one step, so each answer is handed out once. An empty
    // result means that nothing is ready yet.
    answers.swap(store->answers);
    return answers;
}

std::vector<std::string> TakeStoreNotices()
{
    std::lock_guard<std::mutex> lock(gNoticeMutex);
    std::vector<std::string> notices;
    // Taken and cleared under one lock, so a notice arriving meanwhile is neither lost nor shown
    // twice.
    notices.swap(gNotices);
    return notices;
}

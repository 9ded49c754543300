// The write path: the station queues records and returns at once; one
// writer thread sends them in batches at least every 250 ms. Whatever the
// database cannot take goes to the round's spool file and is sent again,
// spool first, when the database is back.
#include "store.h"
#include "store_db.h"
#include "store_records.h"
#include "store_schema.h"
#include "store_serial.h"
#include "store_spool.h"
#include "text_utf8.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// While the store is behind, this spaces the attempts to reach the database.
constexpr auto kRetryInterval = std::chrono::seconds(2);
constexpr auto kPruneInterval = std::chrono::hours(1);

}  // namespace

// Shared by the calling threads and the writer thread. The fields from queue to behind_flag are
// read and written under mutex. The writer's own fields need no lock, because StoreOpen uses db
// before the thread starts and StoreClose only after it has ended. serial_db belongs to whoever
// holds serial_mutex.
struct Store {
    StoreTarget target;
    StoreOptions options;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<json> queue;
    // Running totals of records queued and records the writer is done with, whether written,
    // spooled or dropped; StoreFlush compares them.
    uint64_t queued = 0, handled = 0;
    bool stopping = false;
    bool behind_flag = false;  // read by StoreFlush
    std::thread writer;

    // The writer thread's own.
    StoreDb db;
    bool behind = false;
    // Starts at the clock's epoch, so the first attempt is not held back.
    Clock::time_point next_try{};
    Clock::time_point next_prune{};

    // Serial numbers are allocated on the caller's thread over a second connection, so they
    // neither wait for a batch nor land inside its transaction.
    std::mutex serial_mutex;
    StoreDb serial_db;
};

namespace {

// Usually runs on the writer thread, so a notice callback must be able to be called from there.
void Notice(const Store *store, const std::string &line)
{
    if (store->options.notice)
        store->options.notice(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

// Checks before migrating, so a role that may not change the schema can still write to one that is
// current. The check's own message is dropped; the caller gets the migration's.
bool EnsureSchema(StoreDb *db, std::string *error)
{
    std::string check_error;
    if (SchemaCheck(db, &check_error))
        return true;
    return SchemaMigrate(db, kStoreSchemaVersion, error);
}

// Does nothing when the connection is already open. A connection whose schema cannot be used is
// closed again, so an open one has passed EnsureSchema.
bool Connect(const StoreTarget &target, const StoreOptions &options, StoreDb *db, std::string *error)
{
    if (DbIsOpen(*db))
        return true;
    if (!DbOpen(target, false, options, db, error))
        return false;
    if (EnsureSchema(db, error))
        return true;
    DbClose(db);
    return false;
}

void Prune(Store *store)
{
    if (Clock::now() < store->next_prune)
        return;
    // Moved on before the delete, whose result is not looked at: a failed prune waits for the next
    // hour instead of being repeated after each batch.
    store->next_prune = Clock::now() + kPruneInterval;
    using namespace std::chrono;
    const int64_t now_ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // The arithmetic needs 64 bits: 30 days are 2,592,000,000 ms, more than an int holds.
    const int64_t keep_ms = int64_t{store->options.keep_events_days} * 24 * 3600 * 1000;
    DbExec(&store->db, "DELETE FROM phase_events WHERE at < $1", {StoreTimeFromUnixMilliseconds(now_ms - keep_ms)});
}

bool IsUuid(const std::string &text);

// A spool file is named by its round's UUID; anything else a caller passed
// as one names no path.
std::string SpoolName(const std::string &round)
{
    return IsUuid(round) ? round : "not-a-round-uuid";
}

// JSON escapes line breaks inside strings, so a record always fills exactly one spool line.
// Invalid UTF-8 is replaced, where the default would throw.
std::string Line(const json &record)
{
    return record.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Spool(Store *store, const json &record)
{
    // Records of kinds that are not spooled are dropped here without a notice.
    if (!RecordIsSpooled(record))
        return;
    std::string error;
    // A round's own record carries its UUID under "uuid"; the others name their round under
    // "round".
    const std::string round =
        record.value("kind", "") == "round" ? record.value("uuid", "") : record.value("round", "");
    if (!SpoolAppend(store->options.spool_folder, SpoolName(round), Line(record), &error))
        Notice(store, "store: a record of round " + round + " is lost: " + error);
}

// Gives notice only on the change from keeping up to behind, not at each failed retry. The
// connection is closed so that the next attempt opens a new one.
void FallBehind(Store *store, const std::string &why)
{
    if (!store->behind)
        Notice(store, "store: " + store->target.display_name + " cannot take records (" + why + "); they go to " +
                          store->options.spool_folder + "/ until it can");
    store->behind = true;
    store->next_try = Clock::now() + kRetryInterval;
    if (DbIsOpen(store->db))
        DbClose(&store->db);
}

// A record the database refuses by itself (not for want of a connection)
// would block every later send: it is set aside in a file of its own.
void SetAside(Store *store, const json &record, const std::string &why)
{
    const std::string round = record.value("round", record.value("uuid", "unknown"));
    std::string error;
    // SpoolAppend adds ".jsonl", which gives the ending kSpoolRefusedSuffix that SpoolFiles passes
    // over.
    const std::string name = SpoolName(round) + ".refused";
    SpoolAppend(store->options.spool_folder, name, Line(record), &error);
    Notice(store, "store: a " + record.value("kind", "") + " record of round " + round + " was refused (" + why +
                      "); kept in " + store->options.spool_folder + "/" + name + ".jsonl");
}

// Writes the records; false when the database could not be reached.
bool Write(Store *store, const std::vector<json> &records, std::string *why)
{
    const DbResult all = ApplyRecords(&store->db, records);
    if (all.ok())
        return true;
    if (all.failure != DbFailure::Refused) {
        *why = all.error;
        return false;
    }
    // One bad record can make the whole batch fail, so each is now applied alone: of three records
    // with the second refused, the first and third are written and the second is set aside.
    for (const json &record : records) {
        const DbResult one = ApplyRecords(&store->db, {record});
        if (one.failure == DbFailure::Refused)
            SetAside(store, record, one.error);
        else if (!one.ok()) {
            *why = one.error;
            // Records before this one may already be written, yet the caller keeps the whole batch
            // for another attempt. Applying the same record twice must therefore do no harm.
            return false;
        }
    }
    return true;
}

// Sends the files one after another and stops at the first that fails, leaving it and the later
// ones for the next attempt. why must be empty on entry, since a text already in it hides the
// spool's own error.
bool SendSpools(Store *store, std::string *why)
{
    for (const std::string &path : SpoolFiles(store->options.spool_folder)) {
        std::string error;
        const bool sent = SpoolTake(
            path,
            [&](const std::vector<std::string> &lines) {
                std::vector<json> records;
                for (const std::string &line : lines) {
                    // Parsing without exceptions: a line that is not JSON is skipped, so it cannot
                    // hold up the rest of its file.
                    json record = json::parse(line, nullptr, false);
                    if (!record.is_discarded())
                        records.push_back(std::move(record));
                }
                // The result decides the file's fate: SpoolTake removes it on true and keeps it on
                // false.
                return Write(store, records, why);
            },
            &error);
        if (!sent) {
            // A message from Write is kept; otherwise the trouble was with the file or its lock.
            if (why->empty())
                *why = error;
            return false;
        }
    }
    return true;
}

// Clears behind only once the database is open and all spool files found have been sent. Within
// the retry interval it returns at once and leaves the store behind.
void TryCatchUp(Store *store)
{
    if (Clock::now() < store->next_try)
        return;
    std::string why;
    if (!Connect(store->target, store->options, &store->db, &why) || !SendSpools(store, &why)) {
        FallBehind(store, why);
        return;
    }
    if (store->behind)
        Notice(store, "store: " + store->target.display_name + " has caught up; every spooled record is written");
    store->behind = false;
}

// Older records go first: while the store is behind, the spools are tried before this batch. If
// the database still cannot take records, the batch joins them in the spool.
void Handle(Store *store, std::vector<json> batch)
{
    if (store->behind)
        TryCatchUp(store);
    if (!store->behind) {
        std::string why;
        if (Connect(store->target, store->options, &store->db, &why) && Write(store, batch, &why)) {
            Prune(store);
            return;
        }
        FallBehind(store, why);
    }
    // Reached both when the store stayed behind and when this very batch failed.
    for (const json &record : batch)
        Spool(store, record);
}

// Holds the mutex except while it talks to the database or the spool, so callers can go on
// queueing during slow I/O. StoreClose ends it, after whatever is still queued has been written or
// spooled.
void WriterLoop(Store *store)
{
    // Spools left by an earlier run go first.
    store->behind = !SpoolFiles(store->options.spool_folder).empty();
    std::unique_lock<std::mutex> lock(store->mutex);
    for (;;) {
        // The wait also ends by timeout with nothing queued, which gives a store that is behind
        // its chance to retry while the station is quiet.
        store->wake.wait_for(lock, std::chrono::milliseconds(kStoreBatchMilliseconds),
                             [&] { return store->stopping || !store->queue.empty(); });
        // Gather what comes within the batch interval into one transaction.
        if (!store->stopping && !store->queue.empty())
            store->wake.wait_for(lock, std::chrono::milliseconds(kStoreBatchMilliseconds / 5),
                                 [&] { return store->stopping; });
        std::vector<json> batch(store->queue.begin(), store->queue.end());
        store->queue.clear();
        // Read under the same lock as the batch, so a stop asked for during the I/O below gets one
        // more pass.
        const bool stopping = store->stopping;
        lock.unlock();
        if (!batch.empty() || store->behind) {
            if (batch.empty())
                TryCatchUp(store);
            else
                Handle(store, std::move(batch));
        }
        lock.lock();
        // Records that arrived during the I/O are still in the queue: with 10 queued in total and
        // 3 of them waiting, 7 are handled.
        store->handled = store->queued - store->queue.size();
        // Copied under the mutex, since behind itself is the writer's and StoreFlush runs on
        // another thread.
        store->behind_flag = store->behind;
        store->idle.notify_all();
        // Spools not yet sent stay on disk; the next run finds them at its start.
        if (stopping && store->queue.empty())
            return;
    }
}

// A null store means storing is off, and the record is dropped. The record functions below rely on
// this and do no check of their own.
void Enqueue(Store *store, json record)
{
    if (!store)
        return;
    std::lock_guard<std::mutex> lock(store->mutex);
    store->queue.push_back(std::move(record));
    ++store->queued;
    store->wake.notify_one();
}

// Accepts the 8-4-4-4-12 form in lower case only. Spool file names depend on it, since text that
// passes can hold no slash or dot.
bool IsUuid(const std::string &text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = text[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

}  // namespace

// A null result has two meanings: with an empty error the store is switched off, with a message
// opening failed.
Store *StoreOpen(const std::string &db_value, const StoreOptions &options, std::string *error)
{
    StoreTarget target;
    if (!StoreParseTarget(db_value, &target, error))
        return nullptr;
    if (target.engine == StoreEngine::None) {
        error->clear();
        return nullptr;
    }
    auto *store = new Store;
    store->target = target;
    store->options = options;
    // A database that answers must have a schema this program can write; one
    // that does not answer yet is tried again by the writer.
    std::string connect_error;
    // When DbOpen fails the schema is not looked at and connect_error is dropped; the writer
    // connects later. Only a database that answers with an unusable schema makes opening fail.
    if (DbOpen(target, false, options, &store->db, &connect_error) && !EnsureSchema(&store->db, error)) {
        DbClose(&store->db);
        delete store;
        return nullptr;
    }
    // Started last, because the thread reads the target and options at once.
    store->writer = std::thread(WriterLoop, store);
    return store;
}

// Waits until the records queued before the call are handled and the queue is empty, so records
// queued meanwhile by other threads can lengthen the wait. False on timeout, and also when the
// store is behind, as records may then be in the spool and not in the database.
bool StoreFlush(Store *store, int timeout_milliseconds)
{
    if (!store)
        return true;
    std::unique_lock<std::mutex> lock(store->mutex);
    const uint64_t target = store->queued;
    store->wake.notify_one();
    return store->idle.wait_for(lock, std::chrono::milliseconds(timeout_milliseconds), [&] {
        return store->handled >= target && store->queue.empty();
    }) && !store->behind_flag;
}

// The join must come before the connections are closed and the store deleted, because the writer
// uses both until it returns. No other call may use the store from here on.
void StoreClose(Store *store)
{
    if (!store)
        return;
    {
        std::lock_guard<std::mutex> lock(store->mutex);
        store->stopping = true;
        store->wake.notify_one();
    }
    store->writer.join();
    DbClose(&store->db);
    DbClose(&store->serial_db);
    delete store;
}

// Returns the UUID really used, which is a new one when the given text fails IsUuid; later calls
// for the round must pass this one. It returns a UUID even when the store is off.
std::string StoreBeginRound(Store *store, const StoreRound &round)
{
    StoreRound copy = round;
    if (!IsUuid(copy.uuid))
        copy.uuid = StoreNewUuid();
    Enqueue(store, RoundRecord(copy));
    return copy.uuid;
}

void StoreHeartbeat(Store *store, const std::string &round_uuid)
{
    Enqueue(store, HeartbeatRecord(round_uuid));
}

void StorePhaseEvent(Store *store, const std::string &round_uuid, const StorePhase &event)
{
    Enqueue(store, PhaseRecord(round_uuid, event));
}

void StoreBoardRecord(Store *store, const std::string &round_uuid, const StoreBoard &board)
{
    Enqueue(store, BoardRecord(round_uuid, board));
}

void StoreEndRound(Store *store, const std::string &round_uuid, const StoreRoundEnd &end)
{
    Enqueue(store, RoundEndRecord(round_uuid, end));
}

// Sends a folder's spools on the caller's thread, using a local Store without a writer. Returns
// the number of files, or -1 with a message.
int StoreSendSpools(const std::string &db_value, const std::string &folder, std::string *error)
{
    Store store;
    if (!StoreParseTarget(db_value, &store.target, error))
        return -1;
    if (store.target.engine == StoreEngine::None) {
        *error = "the store is off (--db none)";
        return -1;
    }
    store.options.spool_folder = folder;
    // Counted beforehand, since files are removed as they are sent.
    const size_t files = SpoolFiles(folder).size();
    const bool sent = Connect(store.target, store.options, &store.db, error) && SendSpools(&store, error);
    DbClose(&store.db);
    return sent ? static_cast<int>(files) : -1;
}

// Creates or upgrades the schema and closes the connection again; no writer is started and no
// records are sent.
bool StoreInit(const std::string &db_value, std::string *error)
{
    StoreTarget target;
    if (!StoreParseTarget(db_value, &target, error))
        return false;
    StoreDb db;
    const bool ok = DbOpen(target, false, StoreOptions{}, &db, error) && SchemaMigrate(&db, kStoreSchemaVersion, error);
    DbClose(&db);
    return ok;
}

// Unlike the record calls this waits for the database, as the caller needs the number.
// serial_mutex lets one thread at a time use the connection.
bool StoreAllocateSerial(Store *store, const std::string &uid, const std::string &station, uint64_t *serial,
                         std::string *error)
{
    if (!store) {
        *error = "the store is off (--db none)";
        return false;
    }
    std::lock_guard<std::mutex> lock(store->serial_mutex);
    if (!Connect(store->target, store->options, &store->serial_db, error))
        return false;
    if (AllocateSerial(&store->serial_db, TextAsUtf8(uid), TextAsUtf8(station), store->options.serial_first, serial,
                       error))
        return true;
    // Any failure drops the connection, so the next call starts on a new one.
    DbClose(&store->serial_db);
    return false;
}

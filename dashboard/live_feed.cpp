/*
 * Keeps one JSON snapshot of the live rounds up to date and hands it to many waiting threads.
 * ReadLoop runs on its own thread: it reads the store without holding the mutex, then Publish
 * swaps the snapshot in and raises the generation if anything changed. A stream takes the text and
 * its generation from LiveSnapshotText, then passes that generation to WaitForLiveChange to sleep
 * until a newer one. StartLiveFeed must come first, and StopLiveFeed wakes the sleepers and joins
 * the thread.
 */
#include "live_feed.h"

#include <chrono>
#include <map>

#include "dashboard_tables.h"
#include "reader_pool.h"
#include "store_read.h"

using nlohmann::json;

namespace {

// The live rounds and, for each, the records of its finished boards.
bool ReadLiveRounds(StoreDb *db, json *rounds, std::string *error)
{
    std::vector<StoreLiveRound> live;
    if (!StoreReadLive(db, kLiveRecentRoundSeconds, &live, error))
        return false;
    int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // The cut-off is now less 600 seconds, in the store's own time text so that it compares with
    // the rows. 1000LL keeps the product in 64 bits.
    live = SelectLiveRounds(std::move(live), StoreTimeFromUnixMilliseconds(nowMs - kLiveRecentRoundSeconds * 1000LL));
    *rounds = json::array();
    for (const StoreLiveRound &round : live) {
        StoreRoundRow header;
        std::vector<StoreBoardRow> records;
        if (!StoreReadRound(db, round.round.uuid, &header, &records, error))
            return false;
        rounds->push_back(LiveRoundJson(round, records));
    }
    return true;
}

// Text that is not valid UTF-8 gets replacement characters; dump's default handler would throw
// instead. An indent of -1 keeps the result on one line.
std::string JsonText(const json &value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void Publish(LiveFeed *feed, json snapshot)
{
    std::lock_guard<std::mutex> lock(feed->mutex);
    // An equal snapshot leaves the generation alone, so waiting streams sleep on while nothing
    // changes.
    if (snapshot == feed->snapshot)
        return;
    // The text is made before the move empties snapshot.
    feed->snapshotText = JsonText(snapshot);
    feed->snapshot = std::move(snapshot);
    ++feed->generation;
    feed->changed.notify_all();
}

void ReadLoop(LiveFeed *feed)
{
    ReaderPool pool;
    pool.db = feed->db;
    std::unique_lock<std::mutex> lock(feed->mutex);
    while (!feed->stopping) {
        // The mutex is free during the read, so a slow store does not hold up threads asking for
        // the last snapshot.
        lock.unlock();
        json rounds;
        std::string error;
        bool read = WithReader(
            &pool, [&](StoreDb *db, std::string *why) { return ReadLiveRounds(db, &rounds, why); }, &error);
        json snapshot;
        if (read) {
            snapshot = {{"store", "ok"}, {"rounds", std::move(rounds)}};
        } else {
            // The last rounds seen stay on the page, under the warning.
            std::lock_guard<std::mutex> keep(feed->mutex);
            snapshot = {
                {"store", "unreachable"}, {"error", error}, {"rounds", feed->snapshot.value("rounds", json::array())}};
        }
        // Publish locks the same non-recursive mutex, so the lock taken in the branch above must
        // have ended by here.
        Publish(feed, std::move(snapshot));
        lock.lock();
        feed->changed.wait_for(lock, std::chrono::milliseconds(kLivePeriodMilliseconds),
                               [feed] { return feed->stopping; });
    }
    lock.unlock();
    CloseReaderPool(&pool);
}

}  // namespace

// The first pass notes the stations with a running round and finds the latest ended one by start
// time; the second picks in the input's order. If a station has a round ended at 10:02 and another
// running since 10:05, just the running one is shown.
std::vector<StoreLiveRound> SelectLiveRounds(std::vector<StoreLiveRound> rounds, const std::string &recentSince)
{
    std::map<std::string, bool> running;                   // station: has a round without an end on view
    std::map<std::string, const StoreLiveRound *> latest;  // station: its latest ended round
    for (const StoreLiveRound &live : rounds) {
        const StoreRoundRow &round = live.round;
        if (!round.ended_at && round.heartbeat_at >= recentSince)
            running[round.station] = true;
        // A reference into the map, null at a station's first round. The stored pointers lead into
        // rounds, which must stay unchanged until the second pass has compared addresses.
        const StoreLiveRound *&last = latest[round.station];
        if (round.ended_at && *round.ended_at >= recentSince && (!last || round.started_at > last->round.started_at))
            last = &live;
    }
    std::vector<StoreLiveRound> shown;
    for (const StoreLiveRound &live : rounds) {
        const StoreRoundRow &round = live.round;
        bool unended = !round.ended_at && round.heartbeat_at >= recentSince;
        if (unended || (!running[round.station] && latest[round.station] == &live))
            shown.push_back(live);
    }
    return shown;
}

void StartLiveFeed(LiveFeed *feed, const std::string &db)
{
    feed->db = db;
    feed->snapshot = {{"store", "starting"}, {"rounds", json::array()}};
    feed->snapshotText = JsonText(feed->snapshot);
    feed->reader = std::thread(ReadLoop, feed);
}

// The lock ends before the join, because ReadLoop needs the mutex to see the flag and leave. A
// second call finds nothing to join.
void StopLiveFeed(LiveFeed *feed)
{
    {
        std::lock_guard<std::mutex> lock(feed->mutex);
        feed->stopping = true;
        feed->changed.notify_all();
    }
    if (feed->reader.joinable())
        feed->reader.join();
}

// Text and generation are copied under one lock, so they belong together. Dropping the opening
// brace turns {"rounds":[]} into {"now":"...","rounds":[]}; this needs the non-empty object that
// StartLiveFeed puts in place.
std::string LiveSnapshotText(LiveFeed *feed, uint64_t *generation)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(feed->mutex);
        text = feed->snapshotText;
        *generation = feed->generation;
    }
    // The snapshot is an object: the server's time goes in as its first member.
    return "{\"now\":" + JsonText(StoreTimeNow()) + "," + text.substr(1);
}

// A change made since the caller took its snapshot returns at once, as the generation already
// differs from seen. A timeout also returns true, so the caller has to compare generations itself.
bool WaitForLiveChange(LiveFeed *feed, uint64_t seen, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(feed->mutex);
    feed->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return feed->stopping || feed->generation != seen; });
    return !feed->stopping;
}

// The live view, read from the store by one thread a few times a second and
// handed to every open page: twenty browsers cost the store one reader.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "store_read.h"

// How often the store is read, and how long a finished round, or a silent
// one, stays on view.
constexpr int kLivePeriodMilliseconds = 250;
constexpr int kLiveRecentRoundSeconds = 600;

struct LiveFeed {
    std::string db;
    std::mutex mutex;
    std::condition_variable changed;
    nlohmann::json snapshot;   // {"store": "ok"|"unreachable", "error", "rounds"}
    std::string snapshotText;  // the same as JSON text, written once for every page
    uint64_t generation = 0;   // moves on with each change of the snapshot
    bool stopping = false;
    std::thread reader;
};

// What the live view shows of each station: its rounds without an end that
// sent a heartbeat since recentSince (normally one; a silent one too), or
// else its latest round ended since recentSince. ISO times compare as text.
std::vector<StoreLiveRound> SelectLiveRounds(std::vector<StoreLiveRound> rounds, const std::string &recentSince);

void StartLiveFeed(LiveFeed *feed, const std::string &db);
// Wakes every waiting stream and ends the reading thread.
void StopLiveFeed(LiveFeed *feed);

// The snapshot with the server's time "now", and its generation.
std::string LiveSnapshotText(LiveFeed *feed, uint64_t *generation);

// Waits until the generation moves past seen or timeoutMs pass. False when
// the feed is stopping.
bool WaitForLiveChange(LiveFeed *feed, uint64_t seen, int timeoutMs);

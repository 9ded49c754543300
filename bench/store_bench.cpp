// The results store on SQLite and PostgreSQL side by side: board records a
// second written by 1 and by 64 stations at once (each its own store, as
// VarnLine opens it), beside a plain INSERT loop on the same database; then
// the UID look-up and the yield queries at 1 M and 10 M synthetic board
// records. Medians of alternating runs. It starts a private PostgreSQL
// cluster of its own. Prints its figures; it is not a test.
//
//   store_bench [--quick]   (--quick: 100 k and 1 M records, 3 runs)
#include "store.h"
#include "store_db.h"
#include "store_read.h"
#include "synthetic_records.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the middle element, or the upper of the middle two, and needs at least one value. The
// callers here use odd counts: 3 or 5 runs, and 7 or 11 queries.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Engine {
    const char *name;
    std::string db;  // --db value
};

// The index decides most fields: ports repeat after 32 boards, and index 0, 20, 40 and so on fail,
// which makes one board in twenty a failure with matching step and text.
StoreBoard SampleBoard(int index)
{
    StoreBoard b;
    b.board_index = index;
    b.port = "/dev/ttyUSB" + std::to_string(index % 32);
    b.stable_port = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:" + std::to_string(index % 32);
    char uid[40];
    // Gives 32 hex digits. Process and index repeat from one run or writer to the next, so the
    // random part is what tells such records apart.
    std::snprintf(uid, sizeof uid, "%08x%08x%016x", static_cast<unsigned>(getpid()), static_cast<unsigned>(index),
                  static_cast<unsigned>(rand()));
    b.uid = uid;
    b.outcome = index % 20 == 0 ? "FAIL" : "PASS";
    b.step = index % 20 == 0 ? "result" : "done";
    b.meaning = index % 20 == 0 ? "the image reported a failure" : "";
    b.last_text = index % 20 == 0 ? "algo_result:FAIL" : "algo_result:PASS";
    b.started_at = StoreTimeNow();
    b.seconds = 4.5;
    b.log_path = "boards/ttyUSB" + std::to_string(index % 32) + ".log";
    // The 2 KiB of log that the printed heading mentions; changing the size changes what the rates
    // mean.
    b.log_text = std::string(2048, 'L');
    b.image_sha256 = std::string(64, 'a');
    return b;
}

// Board records a second written by `writers` stations, `per_writer` each,
// from the first record to the last one in the database.
double StationsWrite(const Engine &engine, int writers, int per_writer, int *spooled)
{
    // One store for each writer, none shared between threads.
    std::vector<Store *> stores(writers);
    StoreOptions options;
    options.spool_folder = "bench-spool";
    // An empty handler keeps the stores' notices out of the printed figures.
    options.notice = [](const std::string &) {
    };
    for (Store *&store : stores) {
        std::string error;
        // The stores are opened ahead of the clock, so connecting is not part of the rate.
        store = StoreOpen(engine.db, options, &error);
        if (!store) {
            std::fprintf(stderr, "%s: %s\n", engine.name, error.c_str());
            std::exit(1);
        }
    }
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed, and the values are read after
    // the join.
    std::vector<int> behind(writers, 0);
    // w is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them through the join.
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            StoreRound round;
            round.station = "bench-" + std::to_string(w);
            round.command = "burn";
            const std::string uuid = StoreBeginRound(stores[w], round);
            for (int i = 0; i < per_writer; ++i)
                StoreBoardRecord(stores[w], uuid, SampleBoard(i));
            StoreEndRound(stores[w], uuid, {"", per_writer, per_writer, 0, 0});
            // Counted once in the database: a store that spooled catches up first.
            const auto until = Clock::now() + std::chrono::seconds(120);
            // A flush that does not succeed within this first call marks the store as behind. The
            // loop below then tries again for up to 120 s, and that time counts in the rate.
            bool in = StoreFlush(stores[w], 1000);
            behind[w] = in ? 0 : 1;
            while (!in && Clock::now() < until)
                in = StoreFlush(stores[w], 1000);
            // A mark for a store that never caught up. Stores that did add at most 64 a run, or
            // 320 over 5 runs, so a printed sum of 1000 or more reveals such a store.
            if (!in)
                behind[w] = 1000;
        });
    for (std::thread &t : threads)
        t.join();
    const double ms = MsSince(start);
    // Closing comes after the time was taken and does not lower the rate.
    for (Store *store : stores)
        StoreClose(store);
    // Adds to the caller's value and does not reset it, so the figure covers all runs of one
    // engine; the caller must start it at 0.
    for (int b : behind)
        *spooled += b;
    // 64 writers with 50 records each make 3200 records; in 1600 ms that is 2000 a second.
    return writers * per_writer / (ms / 1000.0);
}

// The same rows by single INSERTs, each its own transaction, on one connection.
double PlainInserts(const Engine &engine, int rows)
{
    StoreTarget target;
    std::string error;
    StoreParseTarget(engine.db, &target, &error);
    StoreDb db;
    if (!DbOpen(target, false, StoreOptions{}, &db, &error)) {
        std::fprintf(stderr, "%s: %s\n", engine.name, error.c_str());
        std::exit(1);
    }
    // The condition is never true, so only the columns are copied, without rows, indexes or
    // constraints. The boards table must exist already, which is why Run calls StoreInit first.
    // Later runs find the table in place and add to it.
    DbExec(&db, "CREATE TABLE IF NOT EXISTS plain_boards AS SELECT * FROM boards WHERE 1 = 0");
    const std::string round = StoreNewUuid();
    const auto start = Clock::now();
    for (int i = 0; i < rows; ++i) {
        const StoreBoard b = SampleBoard(i);
        // Fifteen columns take fourteen values: $10 is used twice, so the start time also serves
        // as the end time.
        DbExec(&db,
               "INSERT INTO plain_boards (round_uuid, board_index, port, stable_port, uid, outcome, step, meaning,"
               " last_text, started_at, ended_at, seconds, log_path, log_text, image_sha256) VALUES ($1, $2, $3, $4,"
               " $5, $6, $7, $8, $9, $10, $10, $11, $12, $13, $14)",
               {round, std::to_string(i), b.port, b.stable_port, b.uid, b.outcome, b.step, b.meaning, b.last_text,
                b.started_at, std::to_string(b.seconds), b.log_path, b.log_text, b.image_sha256});
    }
    const double ms = MsSince(start);
    DbClose(&db);
    return rows / (ms / 1000.0);
}

// The first call fills the caches and is neither timed nor checked. If a timed call fails the
// result is -1, which appears as a negative time in the printed row.
double QueryMs(const std::function<bool()> &query, int runs)
{
    std::vector<double> times;
    query();  // warm
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (!query())
            return -1;
        times.push_back(MsSince(start));
    }
    return Median(times);
}

void Queries(const Engine &engine, long records, int runs)
{
    std::string error;
    StoreDb *reader = StoreOpenReader(engine.db, &error);
    if (!reader) {
        std::fprintf(stderr, "%s: %s\n", engine.name, error.c_str());
        return;
    }
    // Picks an existing record a third of the way in, serial 333333 for 1000000 records, so that
    // the look-ups search for a real UID.
    const DbResult key = DbExec(reader, "SELECT uid FROM boards WHERE serial = $1", {std::to_string(records / 3)});
    const std::string uid = key.rows.empty() ? "" : key.rows[0][0].value_or("");
    std::vector<StoreBoardRow> boards;
    std::vector<StoreYieldRow> yields;
    // Also demands a row, so a look-up that finds nothing counts as failed and is not reported as
    // a fast one.
    const double by_uid =
        QueryMs([&] { return StoreReadHistory(reader, uid, 100, &boards, &error) && !boards.empty(); }, runs);
    // The first ten characters of the same UID, to time the search by prefix; here an empty answer
    // is accepted.
    const double by_prefix =
        QueryMs([&] { return StoreReadHistory(reader, uid.substr(0, 10), 100, &boards, &error); }, runs);
    // The serial goes through the same call as the UID, as decimal text.
    const double by_serial =
        QueryMs([&] { return StoreReadHistory(reader, std::to_string(records / 3), 100, &boards, &error); }, runs);
    const double today =
        QueryMs([&] { return StoreReadYield(reader, StoreYieldBy::Hour, StoreTodayStart(), &yields, &error); }, runs);
    // The early date takes in the whole table, in contrast to the query above, which starts at
    // today's beginning.
    const double all_time =
        QueryMs([&] { return StoreReadYield(reader, StoreYieldBy::Station, "2000-01-01", &yields, &error); }, runs);
    std::printf("  %-10s %5.1f M  UID %7.2f ms  UID prefix %7.2f ms  serial %7.2f ms  yield today/hour %7.2f ms  "
                "yield all/station %7.2f ms\n",
                engine.name, records / 1e6, by_uid, by_prefix, by_serial, today, all_time);
    StoreCloseReader(reader);
}

// Both parts with the engines ready; false when one cannot go on.
bool Run(const std::vector<Engine> &engines, bool quick)
{
    const int runs = quick ? 3 : 5;
    // Has to come before both parts, as the writers and the loader work on tables that must be
    // there.
    for (const Engine &e : engines) {
        std::string error;
        if (!StoreInit(e.db, &error)) {
            std::fprintf(stderr, "%s: %s\n", e.name, error.c_str());
            return false;
        }
    }
    std::printf("board records a second (median of %d alternating runs; 2 KiB log each)\n", runs);
    for (int writers : {1, 64}) {
        // The load is sized to the writers: 2000 records from one station, or 64 * 50 = 3200 in
        // all.
        const int per_writer = writers == 1 ? 2000 : 50;
        std::vector<std::vector<double>> rates(engines.size()), plain(engines.size());
        std::vector<int> spooled(engines.size(), 0);
        // The engines take turns within each run, so a slow spell of the machine does not fall on
        // one of them alone.
        for (int run = 0; run < runs; ++run)
            for (size_t e = 0; e < engines.size(); ++e) {
                rates[e].push_back(StationsWrite(engines[e], writers, per_writer, &spooled[e]));
                // The plain loop uses a single connection, so it is compared with the single
                // writer only.
                if (writers == 1)
                    plain[e].push_back(PlainInserts(engines[e], 2000));
            }
        for (size_t e = 0; e < engines.size(); ++e) {
            std::printf("  %-10s %2d writer%s: %8.0f records/s", engines[e].name, writers, writers == 1 ? " " : "s",
                        Median(rates[e]));
            if (writers == 1)
                std::printf("   plain INSERT loop: %8.0f rows/s", Median(plain[e]));
            std::printf("   (stores that spooled and caught up: %d)\n", spooled[e]);
        }
    }

    std::printf("queries (median of %d after one warm-up)\n", runs * 2 + 1);
    const std::vector<long> sizes = quick ? std::vector<long>{100000, 1000000} : std::vector<long>{1000000, 10000000};
    // Records loaded so far. Each size adds only what is missing: with --quick the first step
    // loads 100000 and the second the remaining 900000.
    long loaded = 0;
    for (long size : sizes) {
        for (const Engine &e : engines) {
            StoreTarget target;
            std::string error;
            StoreParseTarget(e.db, &target, &error);
            StoreDb db;
            const auto start = Clock::now();
            if (!DbOpen(target, false, StoreOptions{}, &db, &error) || !LoadSyntheticRecords(&db, loaded, size)) {
                std::fprintf(stderr, "%s: cannot load: %s\n", e.name, error.c_str());
                return false;
            }
            DbClose(&db);
            std::printf("  %-10s loaded %ld records in %.0f s\n", e.name, size - loaded, MsSince(start) / 1000);
        }
        // Moved on only after all engines were loaded, because they must start from the same
        // count.
        loaded = size;
        for (const Engine &e : engines)
            Queries(e, size, runs * 2 + 1);
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    // Line buffering lets the rows appear as they are made, even when the output goes to a pipe or
    // a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    char folder[] = "/tmp/varn-store-bench.XXXXXX";
    // The change of folder matters because the stores' spool folder is a relative name; it then
    // lies inside the folder that is removed at the end.
    if (!mkdtemp(folder) || chdir(folder) != 0)
        return 1;
    const std::string state = std::string(folder) + "/cluster.env";
    if (std::system((std::string(VARN_PG_CLUSTER) + " start " + state).c_str()) != 0)
        return 1;
    std::string port;
    std::FILE *env = std::fopen(state.c_str(), "r");
    char line[256];
    // Looks for the port line in the state file named in the start command; strcspn cuts off the
    // newline, which would otherwise end up in the URI.
    while (env && std::fgets(line, sizeof line, env))
        if (std::strncmp(line, "PGPORT=", 7) == 0)
            port.assign(line + 7, std::strcspn(line + 7, "\n"));
    if (env)
        std::fclose(env);
    const std::vector<Engine> engines = {{"SQLite", std::string(folder) + "/varnline.db"},
                                         {"PostgreSQL", "postgresql://varn_owner@127.0.0.1:" + port + "/varn_test"}};
    const bool ok = Run(engines, quick);
    // Stopping and removing are separate statements, so both are carried out when Run returns
    // false; in one && chain they would be skipped. The stop must come first, since it is given
    // the state file inside the folder.
    const bool stopped = std::system((std::string(VARN_PG_CLUSTER) + " stop " + state).c_str()) == 0;
    const bool removed = std::system((std::string("rm -rf ") + folder).c_str()) == 0;
    return ok && stopped && removed ? 0 : 1;
}

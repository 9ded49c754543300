"""Benchmark of the dashboard (prints figures; not a test).

    /usr/bin/python3 bench/dashboard_bench.py BUILD [--records 1000000,10000000] [--runs 5]

In a private PostgreSQL cluster holding N synthetic board records, with a
32-board round played into it: the page's load time in headless Chromium
(Navigation Timing, first load and warm reload), the time from a board's
phase change being recorded to the page showing it, the server's CPU time
and memory with 1 and with 20 browsers open, the round's time with 0 and 20
browsers, and the UID search's response time. Medians of --runs runs.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "dashboard"))

PHASE_LATENCY = """
window.__latency = [];
const seen = new Set();
const record = () => {
  for (const tile of document.querySelectorAll('.tile')) {
    const key = tile.closest('.round').dataset.round + tile.dataset.board + tile.dataset.phase + tile.dataset.outcome;
    if (seen.has(key) || !tile.dataset.phaseAt) continue;
    seen.add(key);
    if (tile.dataset.outcome === 'running') window.__latency.push(Date.now() - Date.parse(tile.dataset.phaseAt));
  }
};
new MutationObserver(record).observe(document.getElementById('live-rounds'), {childList: true, subtree: true});
"""


def synthetic_sql(first, last):
    """Boards [first, last): 32 a round, 8 stations, a board every 0.47 s back
    from now, 5 % failed, with the summary rows the store keeps."""
    at = ("to_char(to_timestamp(extract(epoch from now()) - g * 0.47) AT TIME ZONE 'UTC', "
          "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
    series = "generate_series(%d, %d) AS s(g)" % (first, last - 1)
    fail = "g % 20 = 7"
    return ";\n".join([
        "INSERT INTO rounds (uuid, station, command, started_at, heartbeat_at, ended_at, image_sha256, boards)"
        " SELECT 'synthetic-' || (g / 32), 'station-' || ((g / 32) %% 8), 'burn', %s, %s, %s,"
        " md5('image' || ((g / 100000) %% 4)), 32 FROM %s WHERE g %% 32 = 0" % (at, at, at, series),
        "INSERT INTO boards (round_uuid, board_index, port, uid, serial, outcome, step, code, meaning,"
        " started_at, ended_at, seconds, image_sha256) SELECT 'synthetic-' || (g / 32), g %% 32,"
        " '/dev/ttyUSB' || (g %% 32), md5(g::text), 1000000 + g,"
        " CASE WHEN %s THEN 'FAIL' ELSE 'PASS' END, 'burn', CASE WHEN %s THEN -5 ELSE 0 END,"
        " CASE WHEN %s THEN 'the image reported a failure' ELSE 'passed' END, %s, %s, 4.5,"
        " md5('image' || ((g / 100000) %% 4)) FROM %s" % (fail, fail, fail, at, at, series),
    ])


SUMMARY_SQL = """
DELETE FROM board_summary; DELETE FROM station_summary;
INSERT INTO board_summary (station, hour, image_sha256, port, outcome, step, code, meaning, count)
  SELECT r.station, substr(b.ended_at, 1, 13), b.image_sha256, b.port, b.outcome, b.step,
         COALESCE(b.code::text, ''), b.meaning, count(*)
  FROM boards b JOIN rounds r ON r.uuid = b.round_uuid GROUP BY 1, 2, 3, 4, 5, 6, 7, 8;
INSERT INTO station_summary (station, hour, image_sha256, outcome, step, code, meaning, count)
  SELECT station, hour, image_sha256, outcome, step, code, meaning, sum(count) FROM board_summary
  GROUP BY 1, 2, 3, 4, 5, 6, 7;
"""


def median_ms(values):
    return "%.1f ms" % statistics.median(values)


def process_usage(pid):
    """CPU seconds so far and the resident memory in MiB."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    with open("/proc/%d/status" % pid) as f:
        resident = next(int(line.split()[1]) for line in f if line.startswith("VmRSS"))
    return cpu, resident / 1024


class Bench:
    def __init__(self, build, runs):
        os.environ["VARN_VARNLINE"] = os.path.join(build, "bin", "VarnLine")
        os.environ["VARN_PLAYER"] = os.path.join(build, "bin", "dashboard_round_player")
        os.environ["VARN_PG_CLUSTER"] = os.path.join(HERE, "..", "tests", "support", "pg-cluster")
        import browser_test
        self.t = browser_test
        self.runs = runs
        self.folder = tempfile.mkdtemp(prefix="varn-dashboard-bench-")
        self.state_file = os.path.join(self.folder, "cluster.env")
        subprocess.run([os.environ["VARN_PG_CLUSTER"], "start", self.state_file], check=True)
        self.state = browser_test.cluster_state(self.state_file)
        self.station_db, self.reader_db = browser_test.new_pg_database(self.state, "dashboard_bench")
        self.owner_db = browser_test.pg_uri(self.state, self.state["VARN_PG_OWNER"], "dashboard_bench")
        self.loaded = 0
        self.server = None

    def close(self):
        self.stop_server()
        subprocess.run([os.environ["VARN_PG_CLUSTER"], "stop", self.state_file])
        shutil.rmtree(self.folder, True)

    def load(self, records):
        started = time.monotonic()
        chunk = 1000000
        for first in range(self.loaded, records, chunk):
            self.t.psql(self.owner_db, synthetic_sql(first, min(records, first + chunk)))
        self.t.psql(self.owner_db, SUMMARY_SQL)
        self.t.psql(self.owner_db, "VACUUM ANALYZE rounds, boards, board_summary, station_summary")
        print("loaded %d synthetic board records in %.0f s" % (records - self.loaded, time.monotonic() - started))
        self.loaded = records

    def start_server(self):
        self.server, self.base = self.t.serve(self.reader_db)

    def stop_server(self):
        if self.server:
            self.server.terminate()
            self.server.wait()
            self.server = None

    def page_load(self):
        """Navigation Timing of a first load (fresh profile) and a warm reload."""
        first, warm = [], []
        timing = ("const n = performance.getEntriesByType('navigation')[0];"
                  "return n.loadEventEnd > 0 ? n.loadEventEnd - n.startTime : null;")
        for _ in range(self.runs):
            browser = self.t.chromium(self.folder)
            try:
                browser.get(self.base + "/")
                first.append(self.t.wait_until(lambda: browser.execute_script(timing), what="load"))
                browser.refresh()
                warm.append(self.t.wait_until(lambda: browser.execute_script(timing), what="reload"))
            finally:
                browser.quit()
        return median_ms(first), median_ms(warm)

    def search(self):
        times = {"UID": [], "UID prefix": [], "serial": []}
        for run in range(self.runs):
            g = (run * 7919 + 12345) % self.loaded
            uid = subprocess.run(["md5sum"], input=str(g), capture_output=True, text=True).stdout.split()[0]
            for kind, key in (("UID", uid), ("UID prefix", uid[:10]), ("serial", str(1000000 + g))):
                started = time.perf_counter()
                with urllib.request.urlopen(self.base + "/api/history?q=" + key) as reply:
                    body = reply.read()
                times[kind].append((time.perf_counter() - started) * 1000)
                assert b'"rows":[{' in body, kind + " not found"
        return {kind: median_ms(values) for kind, values in times.items()}

    def round_with_browsers(self, browsers):
        """A 32-board round with that many pages open: the phase-to-page
        latencies the first page saw, the round's time, the server's CPU
        time and peak memory over it."""
        pages = [self.t.chromium(self.folder) for _ in range(browsers)]
        try:
            for page in pages:
                page.get(self.base + "/")
            if pages:
                self.t.wait_until(lambda: pages[0].execute_script(
                    "return document.getElementById('store-state').dataset.state === 'ok'"), what="the store")
                pages[0].execute_script(PHASE_LATENCY)
            cpu_before, _ = process_usage(self.server.pid)
            started = time.monotonic()
            self.t.play(self.station_db, "--station", "bench-station", "--boards", "32", "--phase-ms", "500")
            seconds = time.monotonic() - started
            time.sleep(1)
            cpu_after, peak = process_usage(self.server.pid)
            latency = pages[0].execute_script("return window.__latency") if pages else []
        finally:
            for page in pages:
                page.quit()
        return latency, seconds, cpu_after - cpu_before, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--records", default="1000000,10000000")
    parser.add_argument("--runs", type=int, default=5)
    arguments = parser.parse_args()
    bench = Bench(os.path.abspath(arguments.build), arguments.runs)
    try:
        for records in [int(n) for n in arguments.records.split(",")]:
            bench.load(records)
            bench.start_server()
            print("== %d board records (PostgreSQL) ==" % records)
            first, warm = bench.page_load()
            print("page load (Navigation Timing): first %s, warm reload %s" % (first, warm))
            for kind, figure in bench.search().items():
                print("search by %s: %s" % (kind, figure))
            rounds = {}
            for browsers in (0, 1, 20):
                times = []
                for _ in range(max(1, arguments.runs // 2)):
                    latency, seconds, cpu, peak = bench.round_with_browsers(browsers)
                    times.append(seconds)
                rounds[browsers] = statistics.median(times)
                line = "32-board round, %2d browsers: %.2f s; server CPU %.2f s, RSS %.1f MiB" % (
                    browsers, rounds[browsers], cpu, peak)
                if latency:
                    line += "; phase to page median %s, max %.0f ms (%d changes)" % (
                        median_ms(latency), max(latency), len(latency))
                print(line)
            print("round time, 20 browsers / none: %.4f" % (rounds[20] / rounds[0]))
            bench.stop_server()
    finally:
        bench.close()


if __name__ == "__main__":
    main()

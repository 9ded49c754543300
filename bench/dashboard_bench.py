"""Benchmark of the dashboard (prints figures; not a test).

    /usr/bin/python3 bench/dashboard_bench.py BUILD [--records 1000000,10000000] [--runs 5]
                                              [--image-bytes 65536]

In a private PostgreSQL cluster holding N synthetic board records
(bench/synthetic_records.cpp, loaded by store_synthetic_load), with a real
32-board round running: VarnLine burning a --image-bytes image into 32
VarnSim boards paced at 1 Mbaud, recording into the cluster. Prints the
page's load time in headless Chromium (Navigation Timing, first load and
warm reload), the time from a board's phase change at the station to the
page showing it, the server's CPU time and memory with 1 and with 20
browsers open, the round's time with 0, 1 and 20 browsers, and the UID
search's response time. Medians of --runs runs.
"""

import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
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


BROWSERS = (0, 1, 20)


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
    def __init__(self, build, runs, image_bytes):
        os.environ["VARN_VARNLINE"] = os.path.join(build, "bin", "VarnLine")
        os.environ["VARN_SIM"] = os.path.join(build, "bin", "VarnSim")
        os.environ["VARN_MAKEIMAGE"] = os.path.join(build, "bin", "MakeImage")
        os.environ["VARN_PG_CLUSTER"] = os.path.join(HERE, "..", "tests", "support", "pg-cluster")
        import browser_test
        self.t = browser_test
        self.loader = os.path.join(build, "bin", "store_synthetic_load")
        self.runs = runs
        self.folder = tempfile.mkdtemp(prefix="varn-dashboard-bench-")
        browser_test.make_image(os.path.join(self.folder, "image.bin"), image_bytes)
        self.sim, self.ports = browser_test.start_sim(32, lifetime=24 * 3600)
        self.state_file = os.path.join(self.folder, "cluster.env")
        subprocess.run([os.environ["VARN_PG_CLUSTER"], "start", self.state_file], check=True)
        self.state = browser_test.cluster_state(self.state_file)
        self.station_db, self.reader_db = browser_test.new_pg_database(self.state, "dashboard_bench")
        self.owner_db = browser_test.pg_uri(self.state, self.state["VARN_PG_OWNER"], "dashboard_bench")
        self.loaded = 0
        self.server = None

    def close(self):
        self.stop_server()
        self.t.stop_process(self.sim)
        subprocess.run([os.environ["VARN_PG_CLUSTER"], "stop", self.state_file])
        shutil.rmtree(self.folder, True)

    def load(self, records):
        started = time.monotonic()
        subprocess.run([self.loader, self.owner_db, str(self.loaded), str(records)], check=True)
        print("loaded %d synthetic board records in %.0f s" % (records - self.loaded, time.monotonic() - started))
        self.loaded = records

    def start_server(self):
        self.server, self.base = self.t.serve(self.reader_db)

    def stop_server(self):
        if self.server:
            self.t.stop_process(self.server)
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
            g = (run * 7919 + 1234567) % self.loaded
            uid = hashlib.md5(str(g).encode()).hexdigest()  # the synthetic records' UID on PostgreSQL
            for kind, key in (("UID", uid), ("UID prefix", uid[:10]), ("serial", str(g))):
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
            status = self.t.burn(self.folder, self.station_db, "bench-station", "image.bin", self.ports)
            seconds = time.monotonic() - started
            if status != 0:
                with open(os.path.join(self.folder, "bench-station.out")) as table:
                    raise AssertionError("the bench round failed:\n" + table.read()[-3000:])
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
    parser.add_argument("--image-bytes", type=int, default=65536)
    arguments = parser.parse_args()
    bench = Bench(os.path.abspath(arguments.build), arguments.runs, arguments.image_bytes)
    try:
        for records in [int(n) for n in arguments.records.split(",")]:
            bench.load(records)
            bench.start_server()
            print("== %d board records (PostgreSQL) ==" % records)
            first, warm = bench.page_load()
            print("page load (Navigation Timing): first %s, warm reload %s" % (first, warm))
            for kind, figure in bench.search().items():
                print("search by %s: %s" % (kind, figure))
            # Alternating runs, so that a drift of the machine's load falls on each alike.
            times, cpus, peaks, latencies = ({b: [] for b in BROWSERS} for _ in range(4))
            for _ in range(arguments.runs):
                for browsers in BROWSERS:
                    latency, seconds, cpu, peak = bench.round_with_browsers(browsers)
                    times[browsers].append(seconds)
                    cpus[browsers].append(cpu)
                    peaks[browsers].append(peak)
                    latencies[browsers] += latency
            for browsers in BROWSERS:
                line = "32-board round, %2d browsers: %.2f s; server CPU %.2f s, peak RSS %.1f MiB" % (
                    browsers, statistics.median(times[browsers]), statistics.median(cpus[browsers]),
                    max(peaks[browsers]))
                if latencies[browsers]:
                    line += "; phase to page median %s, max %.0f ms (%d changes)" % (
                        median_ms(latencies[browsers]), max(latencies[browsers]), len(latencies[browsers]))
                print(line)
            print("round time, 20 browsers / none: %.4f" % (statistics.median(times[20]) / statistics.median(times[0])))
            bench.stop_server()
    finally:
        bench.close()


if __name__ == "__main__":
    main()

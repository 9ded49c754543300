"""The dashboard page in a real headless Chromium, over a real store.

Run by CTest under /usr/bin/python3 (Debian's selenium), one test class per
CTest test: python3 browser_test.py LiveRound. The programs and the
PostgreSQL cluster come from the environment CTest sets: VARN_VARNLINE,
VARN_SIM, VARN_MAKEIMAGE, VARN_PLAYER, VARN_PG_STATE, VARN_PG_CLUSTER,
VARN_SCREENSHOT. Rounds are burnt by VarnLine against VarnSim; the round
player writes only what a real station cannot be made to give in a test
(a station silent for minutes, markup in every field).
"""

import hashlib
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

VARNLINE = os.environ.get("VARN_VARNLINE", "")
VARNSIM = os.environ.get("VARN_SIM", "")
MAKEIMAGE = os.environ.get("VARN_MAKEIMAGE", "")
PLAYER = os.environ.get("VARN_PLAYER", "")
PG_STATE = os.environ.get("VARN_PG_STATE", "")
PG_CLUSTER = os.environ.get("VARN_PG_CLUSTER", "")
SCREENSHOT = os.environ.get("VARN_SCREENSHOT", "")
PSQL = "/usr/lib/postgresql/15/bin/psql"
UID_FIRST = "5eed00000000000000000000000a0000"
UID_PASS = "5eed0000000000000000000000000a00"
UID_FAIL = "5eed0000000000000000000000000b00"
HOSTILE_MARK = "<script>window.__varnInjected=1</script>"

# Records which phases and outcomes each tile showed, across re-renders; a
# reload of the page would lose window.__seen.
OBSERVER = """
window.__seen = {};
const record = () => {
  for (const tile of document.querySelectorAll('.tile')) {
    const key = tile.dataset.board;
    const seen = window.__seen[key] = window.__seen[key] || [];
    const shown = tile.dataset.outcome === 'running' ? tile.dataset.phase : tile.dataset.outcome;
    if (seen[seen.length - 1] !== shown) seen.push(shown);
  }
};
new MutationObserver(record).observe(document.getElementById('live-rounds'), {childList: true, subtree: true});
record();
"""


def serve(db, *extra):
    """VarnLine serve on a port of its own choosing, which its first line
    names: the server and the page's address."""
    server = subprocess.Popen([VARNLINE, "serve", "--db", db, "--listen", "127.0.0.1:0"] + list(extra),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = server.stdout.readline()
    found = re.search(r"is on (http://127\.0\.0\.1:\d+)/$", line.strip())
    if not found:
        server.kill()
        server.wait()
        raise AssertionError("VarnLine serve did not start: " + line)
    return server, found.group(1)


def start_sim(ports=1, *options, lifetime=300):
    """A VarnSim with that many boards, ending after lifetime seconds: the
    process and its ports' paths."""
    sim = subprocess.Popen([VARNSIM, "--ports", str(ports), "--lifetime", str(lifetime)] + list(options),
                           stdout=subprocess.PIPE, text=True)
    paths = [sim.stdout.readline().strip() for _ in range(ports)]
    if not all(paths):
        sim.kill()
        sim.wait()
        raise AssertionError("VarnSim did not start")
    return sim, paths


def stop_process(process):
    """SIGTERM, up to 10 s, then SIGKILL: the exit status."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if process.stdout:
        process.stdout.close()
    return process.returncode


def make_image(path, size):
    subprocess.run([MAKEIMAGE, path, str(size)], check=True, stdout=subprocess.DEVNULL)
    with open(path, "rb") as f:
        return f.read()


def burn(folder, db, station, image, ports, *options, wait=True):
    """VarnLine burning image on the ports, recording into db: its exit
    status, or the running process when not waited for. Its table goes to
    a file of the station's in folder."""
    out = open(os.path.join(folder, re.sub(r"[^\w.-]", "_", station) + ".out"), "w")
    command = [VARNLINE, "--plain", "--db", db, "--station", station, "--log-dir", "logs"] + list(options) + \
        ["burn", image] + list(ports)
    round_process = subprocess.Popen(command, cwd=folder, stdout=out, stderr=subprocess.STDOUT)
    out.close()
    return round_process.wait(timeout=120) if wait else round_process


def wait_until(check, timeout=20.0, what="the condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def cluster_state(path):
    state = {}
    with open(path) as f:
        for line in f:
            if "=" in line:
                key, value = line.strip().split("=", 1)
                state[key] = value
    return state


def pg_uri(state, role, database):
    return "postgresql://%s@%s:%s/%s" % (role, state["PGHOST"], state["PGPORT"], database)


def psql(uri, sql):
    subprocess.run([PSQL, "-X", "-q", "-v", "ON_ERROR_STOP=1", uri, "-c", sql], check=True,
                   stdout=subprocess.DEVNULL)


def new_pg_database(state, name):
    """A database of its own in the cluster: the owner's grants as the
    line's set-up gives them, the schema made by its owner. Returns the
    station's and the reader's URIs."""
    owner = state["VARN_PG_OWNER"]
    psql(pg_uri(state, owner, state["VARN_PG_DATABASE"]),
         "CREATE DATABASE %s OWNER %s ENCODING 'UTF8' TEMPLATE template0" % (name, owner))
    psql(pg_uri(state, owner, name),
         "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT, INSERT, UPDATE ON TABLES TO %s;"
         "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT USAGE, SELECT, UPDATE ON SEQUENCES TO %s;"
         "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO %s"
         % (state["VARN_PG_STATION"], state["VARN_PG_STATION"], state["VARN_PG_READER"]))
    subprocess.run([VARNLINE, "db", "init", "--db", pg_uri(state, owner, name)], check=True,
                   stdout=subprocess.DEVNULL)
    return pg_uri(state, state["VARN_PG_STATION"], name), pg_uri(state, state["VARN_PG_READER"], name)


def chromium(folder):
    """Debian's Chromium, headless, with a fresh profile inside folder."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     "--window-size=1400,1000",
                     "--user-data-dir=" + tempfile.mkdtemp(prefix="profile-", dir=folder)):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def play(db, *arguments):
    """The round player's round: its UUID."""
    command = [PLAYER, "--db", db] + list(arguments)
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout.strip()


class DashboardCase(unittest.TestCase):
    """A temporary folder, a dashboard server and a headless Chromium."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="varn-dashboard-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.server = None
        self.browser = None

    def start_server(self, db, *extra):
        self.server, self.base = serve(db, *extra)
        self.addCleanup(self.stop_server)

    def stop_server(self):
        if self.server and self.server.poll() is None:
            self.assertEqual(stop_process(self.server), 0, "the server ends cleanly on SIGTERM")

    def sim(self, ports=1, *options):
        """The ports of a new VarnSim, stopped when the test ends."""
        process, paths = start_sim(ports, *options)
        self.addCleanup(stop_process, process)
        return paths

    def passing_round(self, db, station, boards=1):
        """VarnLine burning boards that all pass, at their first poll (the
        quickest round there is): asserts that they did."""
        image = os.path.join(self.folder, "image.bin")
        if not os.path.exists(image):
            make_image(image, 6144)
        ports = self.sim(boards, "--running-polls", "0")
        self.assertEqual(burn(self.folder, db, station, image, ports), 0, station)

    def open_browser(self):
        self.browser = chromium(self.folder)
        self.addCleanup(self.browser.quit)
        return self.browser

    def text(self, selector):
        return self.browser.find_element(By.CSS_SELECTOR, selector).text

    def script(self, code, *arguments):
        return self.browser.execute_script(code, *arguments)

    def store_state(self):
        return self.browser.find_element(By.ID, "store-state").get_attribute("data-state")

    def chart_rows(self, chart):
        """The numbers a chart shows, from the table beside it."""
        return self.script("""
            return [...document.querySelectorAll('#' + arguments[0] + ' table.numbers tbody tr')]
                .map(row => Object.assign({}, row.dataset));""", chart)

    def get(self, path, headers=None):
        request = urllib.request.Request(self.base + path, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                return reply.status, reply.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()


def is_subsequence(shown, recorded):
    rest = iter(recorded)
    return all(any(item == later for later in rest) for item in shown)


def recorded_phases(db):
    """Each board's phases as the station recorded them, then its outcome."""
    with sqlite3.connect(db) as connection:
        boards = {}
        for board, phase in connection.execute("SELECT board_index, phase FROM phase_events ORDER BY at, rowid"):
            boards.setdefault(str(board), []).append(phase)
        for board, outcome in connection.execute("SELECT board_index, outcome FROM boards"):
            boards.setdefault(str(board), []).append(outcome)
    return boards


class LiveRound(DashboardCase):
    """VarnLine burning two boards against VarnSim into SQLite while the
    page is open: each tile goes through the phases the station recorded, in
    their order, and ends PASS or FAIL as its board did, without a reload;
    the charts and the rounds table then show the round's counts; a station
    that stopped mid-round is shown silent."""

    def test_round_seen_live_then_counted(self):
        db = os.path.join(self.folder, "varnline.db")
        image = make_image(os.path.join(self.folder, "image.bin"), 16384)
        passing = self.sim(1, "--uid", UID_PASS)[0]
        failing = self.sim(1, "--uid", UID_FAIL, "--poll-always-fail", "--poll-delay-ms", "0")[0]
        subprocess.run([VARNLINE, "db", "init", "--db", db], check=True, stdout=subprocess.DEVNULL)
        self.start_server(db)
        browser = self.open_browser()
        browser.get(self.base + "/")
        wait_until(lambda: self.store_state() == "ok", what="the store connected")
        self.script("window.__notReloaded = true;" + OBSERVER)

        status = burn(self.folder, db, "station-1", "image.bin", [passing, failing], "--operator", "Ann")
        self.assertEqual(status, 1, "one board failed")
        wait_until(lambda: self.script("return document.querySelectorAll('.tile:not([data-outcome=running])').length")
                   == 2, what="both tiles finished")

        self.assertTrue(self.script("return window.__notReloaded === true"), "the page was reloaded")
        seen = self.script("return window.__seen")
        recorded = recorded_phases(db)
        for board, outcome in (("1", "PASS"), ("2", "FAIL")):
            shown = seen[board]
            self.assertEqual(recorded[board][-1], outcome, recorded[board])
            self.assertEqual(shown[-1], outcome, shown)
            self.assertTrue(is_subsequence(shown, recorded[board]), (shown, recorded[board]))
            # Each of these lasts two seconds or more: no page may miss them.
            for phase in ("download", "running"):
                self.assertIn(phase, shown, shown)
        # The tiles are drawn anew each second: read one in a single step.
        tile = self.script("return document.querySelector('.tile[data-board=\"2\"]').textContent")
        self.assertIn("no PASS after 502 polls", tile)
        self.assertIn(failing, tile)

        # The charts and the rounds table follow the finished boards.
        def station_counts():
            rows = self.chart_rows("chart-yield-station")
            return rows if rows and rows[0].get("failed") == "1" else None
        rows = wait_until(station_counts, what="the yield chart counted the round")
        self.assertEqual(rows, [{"key": "station-1", "passed": "1", "failed": "1", "stopped": "0",
                                 "yieldPercent": "50"}])
        hours = self.chart_rows("chart-yield-hour")
        self.assertEqual(sum(int(row["passed"]) for row in hours), 1)
        self.assertEqual(sum(int(row["failed"]) for row in hours), 1)
        steps = self.chart_rows("chart-failures-step")
        self.assertEqual([(row["step"], row["code"], row["count"]) for row in steps], [("burn", "-5", "1")])
        self.assertEqual([(row["port"], row["count"]) for row in self.chart_rows("chart-failures-port")],
                         [(failing, "1")])
        rounds = self.text("#rounds-table")
        self.assertIn("Ann", rounds)
        self.assertIn(hashlib.sha256(image).hexdigest(), rounds)

        # A station that went away in the download: silent, with its last
        # heartbeat, its tiles still showing the download's estimate.
        silent = play(db, "--station", "station-2", "--boards", "2", "--silent-since", "120")
        estimates = wait_until(lambda: self.script(
            "const r = document.querySelector('.round[data-round=\"%s\"]');"
            "const marks = r ? [...r.querySelectorAll('.tile .progress.estimate')] : [];"
            "return r && r.dataset.silent === 'true' && r.textContent.includes('silent') && marks.length === 2 &&"
            "  marks.map(p => [p.textContent.trim(), p.title]);"
            % silent), what="the silent round shown as silent, in its download")
        self.assertEqual(estimates, [["20 %", "estimated from the download time"]] * 2)
        if SCREENSHOT:
            browser.save_screenshot(SCREENSHOT)


class PollingFallback(DashboardCase):
    """A browser without an event stream (an old one, or a proxy that
    buffers it) polls, and still sees the boards finish without a reload."""

    def test_polls_when_there_is_no_stream(self):
        db = os.path.join(self.folder, "varnline.db")
        subprocess.run([VARNLINE, "db", "init", "--db", db], check=True, stdout=subprocess.DEVNULL)
        self.start_server(db)
        browser = self.open_browser()
        browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": "delete window.EventSource;"})
        browser.get(self.base + "/")
        wait_until(lambda: self.store_state() == "ok", what="the store connected")
        self.assertEqual(self.text("#live-mode"), "polling every second")
        self.script("window.__notReloaded = true;")
        self.passing_round(db, "polled", boards=2)
        wait_until(lambda: len(browser.find_elements(By.CSS_SELECTOR, '.tile[data-outcome="PASS"]')) == 2,
                   what="both tiles PASS")
        self.assertTrue(self.script("return window.__notReloaded === true"), "the page was reloaded")


class HostileText(DashboardCase):
    """VarnLine burning boards whose port names, reply text, station and
    operator hold markup, quotes and bytes that are not UTF-8: all of it is
    shown as text, and nothing of it runs."""

    def hostile_port(self, tail):
        """A link whose path holds HOSTILE_MARK, quotes, markup and the bytes
        FF FE: its folder's name ends in the mark's '<', the link's name
        starts with the rest."""
        folder = os.path.join(self.folder, HOSTILE_MARK.split("/")[0])
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, "script>\"quotes' <img src=x onerror=\"window.__varnInjected=2\"> "
                            + os.fsdecode(b"\xff\xfe") + " bytes " + tail)

    def test_markup_shown_as_text(self):
        db = os.path.join(self.folder, "varnline.db")
        make_image(os.path.join(self.folder, "image.bin"), 6144)
        passing, failing = self.hostile_port("A"), self.hostile_port("B")
        self.sim(1, "--uid", UID_PASS, "--link", passing, "--pass-text",
                 "algo_result:PASS " + HOSTILE_MARK + " <b>bold</b> \\xff\\xfe bytes\\r\\nOK\\r\\n")
        self.sim(1, "--uid", UID_FAIL, "--link", failing, "--poll-always-fail", "--poll-delay-ms", "0")
        self.assertEqual(burn(self.folder, db, "station-<b>x</b>", "image.bin", [passing, failing],
                              "--operator", "op " + HOSTILE_MARK), 1)
        with sqlite3.connect(db) as connection:
            uuid = connection.execute("SELECT uuid FROM rounds").fetchone()[0]
        self.start_server(db)
        browser = self.open_browser()
        pages = [("/", ".tile"), ("/?q=" + UID_PASS[:12], "#search-table tbody tr"),
                 ("/round?id=" + uuid, "#round-table tbody tr")]
        for path, rows in pages:
            browser.get(self.base + path)
            wait_until(lambda: len(browser.find_elements(By.CSS_SELECTOR, rows)) >= 2, what="rows on " + path)
            time.sleep(0.3)
            body = browser.find_element(By.TAG_NAME, "body")
            self.assertIn(HOSTILE_MARK, body.text, path)
            self.assertIn("\\xFF\\xFE bytes", body.text, path)
            self.assertIn("onerror=\"window.__varnInjected=2\"", body.text, path)
            self.assertIsNone(self.script("return window.__varnInjected"), path)
            self.assertEqual(self.script("return document.querySelectorAll('body script, body img, b').length"),
                             0, path)
        # The reply's markup is text in the board's row, its bytes as \xHH.
        browser.get(self.base + "/round?id=" + uuid)
        wait_until(lambda: "<b>bold</b> \\xFF\\xFE bytes" in self.text("#round-table"), what="the reply text")
        # The hostile port's failure counts show as text in the chart table.
        browser.get(self.base + "/")
        wait_until(lambda: self.chart_rows("chart-failures-port"), what="the by-port table")
        self.assertIn(HOSTILE_MARK, self.chart_rows("chart-failures-port")[0]["port"])
        self.assertIsNone(self.script("return window.__varnInjected"))


class TokenFile(DashboardCase):
    """With --token-file the page and the data are refused without the
    token; signed in with it, the page works."""

    def test_refused_without_token_works_with_it(self):
        db = os.path.join(self.folder, "varnline.db")
        self.passing_round(db, "guarded-station")
        token = "line-token-0123456789abcdef"
        token_file = os.path.join(self.folder, "token")
        with open(token_file, "w") as f:
            f.write(token + "\n")
        self.start_server(db, "--token-file", token_file)

        status, body = self.get("/api/rounds")
        self.assertEqual(status, 401)
        self.assertNotIn(b"guarded-station", body)
        status, _ = self.get("/api/rounds", {"Authorization": "Bearer " + token})
        self.assertEqual(status, 200)

        browser = self.open_browser()
        browser.get(self.base + "/")
        self.assertIn("asks for the line's token", self.text("body"))
        self.assertNotIn("guarded-station", browser.page_source)
        self.sign_in("wrong-token-0123456789")
        self.assertIn("asks for the line's token", self.text("body"))
        self.sign_in(token)
        wait_until(lambda: "guarded-station" in self.text("#rounds-table"), what="the rounds after signing in")
        wait_until(lambda: self.store_state() == "ok", what="the live view after signing in")


    def sign_in(self, token):
        """Types the token into the sign-in form and waits for the next page."""
        self.script("window.__before = true")
        self.browser.find_element(By.ID, "token").send_keys(token)
        self.browser.find_element(By.ID, "signin").click()
        wait_until(lambda: self.script("return !window.__before && document.readyState === 'complete'"),
                   what="the page after signing in")


class UidSearchPostgres(DashboardCase):
    """One board burnt at two stations, VarnLine at each writing to one
    PostgreSQL database with serial numbers from it: the search box finds
    both burns by UID and by the serial number's prefix, and shows a log."""

    def test_two_burns_at_two_stations(self):
        state = cluster_state(PG_STATE)
        station_db, reader_db = new_pg_database(state, "dash_search_%d" % os.getpid())
        image = make_image(os.path.join(self.folder, "image.bin"), 6144)
        # Its copy for the board: the serial number 7000 at offset 256, u32le.
        board_image = image[:256] + (7000).to_bytes(4, "little") + image[260:]
        rounds = []
        for station, options in (("station-A", ["--poll-always-fail", "--poll-delay-ms", "0"]), ("station-B", [])):
            port = self.sim(1, "--uid", UID_FIRST, *options)[0]
            folder = os.path.join(self.folder, station)
            os.mkdir(folder)
            rounds.append(burn(folder, station_db, station, os.path.join(self.folder, "image.bin"), [port],
                               "--serial-at", "256", "--serial-first", "7000", wait=False))
        self.assertEqual([r.wait(timeout=120) for r in rounds], [1, 0], "station-A's board fails, B's passes")

        self.start_server(reader_db)
        browser = self.open_browser()
        browser.get(self.base + "/")
        box = browser.find_element(By.ID, "search")
        box.send_keys(UID_FIRST.upper())
        box.submit()
        rows = wait_until(lambda: browser.find_elements(By.CSS_SELECTOR, "#search-table tbody tr"),
                          what="the search's rows")
        self.assertEqual(len(rows), 2)
        texts = [row.text for row in rows]
        self.assertEqual(sorted("station-A" in t for t in texts), [False, True])
        self.assertEqual(sorted("station-B" in t for t in texts), [False, True])
        self.assertEqual(sorted("FAIL" in t for t in texts), [False, True])
        sha_shown = hashlib.sha256(board_image).hexdigest()[:12]
        self.assertTrue(all(sha_shown in t and "7000" in t for t in texts), texts)
        self.assertIn("2 burns at 2 station(s)", self.text("#search-note"))
        rows[0].find_element(By.CSS_SELECTOR, "button.log-button").click()
        log = wait_until(lambda: (browser.find_elements(By.CSS_SELECTOR, "pre.log") or [None])[0],
                         what="the log")
        wait_until(lambda: "OpenUart enter /dev/" in log.text, what="the log's text")
        self.assertIn("GetUid success", log.text)

        # A serial number's prefix finds the same board.
        browser.get(self.base + "/?q=700")
        wait_until(lambda: len(browser.find_elements(By.CSS_SELECTOR, "#search-table tbody tr")) == 2,
                   what="the serial number's burns")


class StoreRestart(DashboardCase):
    """The PostgreSQL server stopped and started again under a running
    dashboard: the page says the store is unreachable, the server keeps
    answering, and the page recovers by itself."""

    def test_unreachable_then_recovered(self):
        state_file = os.path.join(self.folder, "cluster.env")
        subprocess.run([PG_CLUSTER, "start", state_file], check=True, stdout=subprocess.DEVNULL)
        self.addCleanup(subprocess.run, [PG_CLUSTER, "stop", state_file], stdout=subprocess.DEVNULL)
        state = cluster_state(state_file)
        station_db, reader_db = new_pg_database(state, "dash_restart")
        self.passing_round(station_db, "before-restart")
        self.start_server(reader_db)
        browser = self.open_browser()
        browser.get(self.base + "/")
        wait_until(lambda: "before-restart" in self.text("#rounds-table"), what="the first round")
        self.script("window.__notReloaded = true;")

        subprocess.run([PG_CLUSTER, "pause", state_file], check=True)
        wait_until(lambda: self.store_state() == "unreachable", what="the page saying unreachable")
        self.assertIn("store unreachable", self.text("#store-state"))
        status, body = self.get("/api/rounds")
        self.assertEqual(status, 503)
        self.assertIn("error", json.loads(body))
        self.assertEqual(self.get("/")[0], 200)

        subprocess.run([PG_CLUSTER, "resume", state_file], check=True)
        wait_until(lambda: self.store_state() == "ok", timeout=30, what="the page recovering")
        self.passing_round(station_db, "after-restart")
        wait_until(lambda: "after-restart" in self.text("#live-rounds"), what="a new round after the restart")
        self.assertTrue(self.script("return window.__notReloaded === true"), "the page was reloaded")
        self.assertIsNone(self.server.poll(), "the server is still running")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)

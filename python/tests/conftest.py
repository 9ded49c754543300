import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "python"))
BUILD_BIN = os.path.join(ROOT, "build", "bin")
os.environ.setdefault("VARNLINK_LIBRARY", os.path.join(BUILD_BIN, "libVarnLink.so"))
VARNSIM = os.environ.get("VARNSIM", os.path.join(BUILD_BIN, "VarnSim"))

import varnlink  # noqa: E402


@pytest.fixture(scope="session")
def library(tmp_path_factory):
    # The library puts its log folder under the directory it is loaded in;
    # the working folder is given back afterwards.
    previous = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("run"))
    try:
        yield varnlink.load()
    finally:
        os.chdir(previous)


@pytest.fixture
def varnsim():
    """start(ports, *options) runs VarnSim without wire pacing and returns
    its terminals' paths; every VarnSim started is stopped afterwards."""
    started = []

    def start(ports=1, *options):
        command = [VARNSIM, "--ports", str(ports), "--baud", "0", "--lifetime", "120", *options]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        started.append(process)
        paths = [process.stdout.readline().strip() for _ in range(ports)]
        assert all(paths), f"VarnSim printed no terminal: {command}"
        return paths

    yield start
    for process in started:
        process.terminate()
        process.wait(10)

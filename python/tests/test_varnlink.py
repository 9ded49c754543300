import gc
import os
import re
import struct
import subprocess
import sys
import threading
import time

import pytest

import varnlink

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

UID = bytes.fromhex("4b375801202612220011223344556677")


def write_image(path):
    # MSP, then the entry in the 0x20050000 page, then a pattern.
    body = bytes((i * 167 + 13) % 256 for i in range(4096))
    path.write_bytes(struct.pack("<II", 0x20030000, 0x20050041) + body)
    return path


def test_port_reads_uid_and_memory_and_closes_once(library, varnsim):
    (path,) = varnsim(1, "--uid", UID.hex())
    with varnlink.open(path) as port:
        assert port.uid() == UID
        # 5 bytes are read as 8 on the wire; exactly 5 come back.
        data = port.read_memory(0x20000000, 5)
        assert isinstance(data, bytes) and len(data) == 5
        assert port.read_memory(0x20000000, 8)[:5] == data
        port.set_signals(dtr=True)
    assert port.handle == varnlink.NO_PORT
    port.close()  # a second close does nothing
    with pytest.raises(ValueError):
        port.uid()
    # The port is free again once closed.
    with varnlink.open(path) as again:
        assert again.uid() == UID


def on_port(action):
    def call(path):
        with varnlink.open(path) as port:
            action(port)

    return call


@pytest.mark.parametrize(
    "options, call, operation, code, name",
    [
        ((), lambda path: varnlink.open("/nonexistent/ttyVARN"), "OpenUart", -1, "VARN_PORT_FAILED"),
        ((), on_port(lambda port: port.read_memory(0x60000000, 4)), "GetMemData_Handle", -2, "VARN_MEM_BAD_ADDRESS"),
        ((), on_port(lambda port: port.flash_erase(0x10060000, 0x80)), "FlashErase_Handle", -4, "VARN_FLASH_NOT_SUPPORTED"),
        (("--uid-never-done",), on_port(lambda port: port.uid()), "GetUid_Handle", -2, "VARN_UID_READ_FAILED"),
        (("--ignore-enter-debug",), on_port(lambda port: port.read_memory(0, 4)), "GetMemData_Handle", -3, "VARN_MEM_NO_DEBUG_MODE"),
    ],
)
def test_failure_raises_with_code_name_and_meaning(library, varnsim, options, call, operation, code, name):
    (path,) = varnsim(1, *options)
    with pytest.raises(varnlink.VarnLinkError) as raised:
        call(path)
    error = raised.value
    assert (error.operation, error.code, error.name) == (operation, code, name)
    assert str(error) == f"{operation} failed: {code} ({name}: {error.meaning})"
    assert error.meaning != "no such code"


def test_capture_console_collects_library_lines_and_restores_stdout(library, varnsim, capfd):
    (path,) = varnsim(1, "--uid", UID.hex())
    with varnlink.capture_console() as console:
        with varnlink.open(path) as port:
            port.uid()
    assert any(line.endswith(f"OpenUart enter {path}!") for line in console.lines)
    assert any(line.endswith("GetUid success ") for line in console.lines)
    assert console.lines[-1].endswith("CloseUart enter!")
    assert capfd.readouterr().out == ""
    # Afterwards the library's lines reach the real standard output again.
    varnlink.open(path).close()
    assert "CloseUart enter!" in capfd.readouterr().out


def test_burn_stopped_from_another_thread(library, varnsim, tmp_path):
    # A target whose image never passes: only the stop ends the burn.
    (path,) = varnsim(1, "--poll-always-fail")
    image = write_image(tmp_path / "image.bin")
    outcome = {}

    def burn():
        try:
            port.burn(image)
        except varnlink.VarnLinkError as error:
            outcome["error"] = error

    with varnlink.open(path) as port:
        worker = threading.Thread(target=burn)
        worker.start()
        time.sleep(1)
        port.stop()
        worker.join(60)
    assert not worker.is_alive()
    assert outcome["error"].name == "VARN_BURN_STOPPED"


def test_station_example_burns_every_board(varnsim, tmp_path):
    image = write_image(tmp_path / "image.bin")
    paths = varnsim(2, "--uid", UID.hex(), "--expected-image", str(image))
    example = os.path.join(ROOT, "python", "examples", "station.py")
    result = subprocess.run(
        [sys.executable, example, str(image), *paths], cwd=tmp_path, capture_output=True, text=True, timeout=120
    )
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines() == [
        f"{paths[0]}: PASS uid {UID.hex()}",
        f"{paths[1]}: PASS uid {UID[:15].hex()}{UID[15] + 1:02x}",
    ]


def header_codes():
    """{entry point: {code: name}} from the result-code enum of VarnLink.h,
    where a comment line names the entry points of the codes below it."""
    with open(os.path.join(ROOT, "library", "include", "VarnLink.h"), encoding="utf-8") as file:
        enum = re.search(r"enum \{(.*?)\};", file.read(), re.S).group(1)
    codes, current = {}, []
    for line in enum.splitlines():
        names = re.fullmatch(r"\s*/\* ([\w, ]+) \*/", line)
        code = re.match(r"\s*(VARN_\w+) = (-?\d+)", line)
        if names:
            current = [name.strip() for name in names.group(1).split(",")]
        elif code and code.group(1) != "VARN_OK":
            for entry in current:
                codes.setdefault(entry, {})[int(code.group(2))] = code.group(1)
    return codes


def test_codes_and_entry_points_match_the_header():
    known = {entry: {code: name for code, (name, _) in table.items()} for entry, table in varnlink.RESULT_CODES.items()}
    assert known == header_codes()
    with open(os.path.join(ROOT, "library", "include", "VarnLink.h"), encoding="utf-8") as file:
        declared = set(re.findall(r"VARN_API \w+ VARN_CALL (\w+)\(", file.read()))
    assert set(varnlink._SIGNATURES) == declared


def test_version_is_the_project_version():
    with open(os.path.join(ROOT, "VERSION"), encoding="ascii") as file:
        assert varnlink.__version__ == file.readline().strip()


def test_dropped_port_releases_the_device(library, varnsim):
    (path,) = varnsim(1, "--uid", UID.hex())
    port = varnlink.open(path)
    assert port.uid() == UID
    del port
    gc.collect()
    # Open again in the same process: the first one's lock is gone.
    with varnlink.open(path) as again:
        assert again.uid() == UID


@pytest.mark.parametrize(
    "call",
    [
        lambda port, path: port.read_memory(-1, 4),
        lambda port, path: port.read_memory(1 << 32, 4),
        lambda port, path: port.read_memory(0x20000000, -1),
        lambda port, path: port.read_memory(0x20000000, 0xFFFFFFFD),
        lambda port, path: port.flash_erase(1 << 32, 0x80),
        lambda port, path: port.burn("image\0.bin"),
        lambda port, path: varnlink.open(path + "\0ignored"),
        lambda port, path: varnlink.open(os.fsencode(path) + b"\0"),
    ],
)
def test_arguments_the_library_cannot_take_are_refused(library, varnsim, call):
    (path,) = varnsim(1, "--uid", UID.hex())
    with varnlink.open(path) as port:
        with pytest.raises(ValueError):
            call(port, path)
        assert port.uid() == UID


def test_overlapping_captures_take_turns_and_restore_stdout():
    before = os.fstat(1)
    first_inside = threading.Event()
    texts = {}

    def capture(name, hold):
        with varnlink.capture_console() as console:
            first_inside.set()
            os.write(1, f"{name} was here\n".encode())
            time.sleep(hold)
        texts[name] = console.text

    first = threading.Thread(target=capture, args=("first", 0.3))
    second = threading.Thread(target=lambda: first_inside.wait(10) and capture("second", 0.5))
    first.start()
    second.start()
    first.join(20)
    second.join(20)
    after = os.fstat(1)
    assert (after.st_dev, after.st_ino, after.st_nlink) == (before.st_dev, before.st_ino, before.st_nlink)
    assert texts == {"first": "first was here\n", "second": "second was here\n"}

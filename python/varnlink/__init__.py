"""Drives the VarnLink library from Python through ctypes.

    import varnlink
    with varnlink.open("/dev/ttyUSB0") as port:
        print(port.uid().hex())
        data = port.read_memory(0x20000000, 64)
        port.burn("image.bin")

The library is libVarnLink.so (VarnLink.dll under 32-bit Windows Python),
found by the system's library search, or at the path given to load() or in
the environment variable VARNLINK_LIBRARY. A failing call raises VarnLinkError,
which names the entry point, its code and what the code means.

The library fixes its log folder ("log" under the current directory) when it
is loaded, so change directory before the first call if the logs belong
elsewhere.
"""

import builtins
import contextlib
import ctypes
import os
import sys
import tempfile
import threading
import weakref
from typing import Callable, Dict, Iterator, List, Optional, Tuple, Union

__all__ = [
    "__version__",
    "VarnLinkError",
    "Library",
    "Port",
    "load",
    "open",
    "save_log",
    "capture_console",
]



def _project_version() -> str:
    # An installed module carries the version its build wrote; one used from
    # the source tree reads the project's VERSION file.
    try:
        from ._version import version

        return version
    except ImportError:
        here = os.path.dirname(os.path.abspath(__file__))
        with builtins.open(os.path.join(here, "..", "..", "VERSION"), encoding="ascii") as file:
            return file.readline().strip()


__version__ = _project_version()

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

LIBRARY_ENVIRONMENT = "VARNLINK_LIBRARY"

PortHandle = ctypes.c_int32
NO_PORT = -1
UID_SIZE = 16

_DEFAULT_FILE = "VarnLink.dll" if os.name == "nt" else "libVarnLink.so"

# The entry points and the callback are cdecl on Windows too: CDLL, CFUNCTYPE.
TextCallback = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_char_p)

# Every entry point's failure codes: name and meaning, as in VarnLink.h.
CodeTable = Dict[int, Tuple[str, str]]
_PORT_CODES: CodeTable = {-1: ("VARN_PORT_FAILED", "null argument, the device did not open, or the handle was -1")}
RESULT_CODES: Dict[str, CodeTable] = {
    "OpenUart": _PORT_CODES,
    "CloseUart": _PORT_CODES,
    "SetUartSignal": _PORT_CODES,
    "BurnImg_Handle": {
        -1: ("VARN_BURN_BAD_ARGUMENT", "handle -1 or image path null"),
        -2: ("VARN_BURN_NO_DEBUG_MODE", "the target did not enter debug mode"),
        -5: ("VARN_BURN_NO_PASS", "no passing result within 502 polls"),
        -6: ("VARN_BURN_STOPPED", "stopped by BreakFunc"),
    },
    "GetUid_Handle": {
        -1: ("VARN_UID_NO_DEBUG_MODE", "handle -1, or the target did not enter debug mode"),
        -2: ("VARN_UID_READ_FAILED", "the done flag never came, or the UID read failed"),
    },
    "GetMemData_Handle": {
        -1: ("VARN_MEM_BAD_PORT", "handle -1"),
        -2: ("VARN_MEM_BAD_ADDRESS", "address in 0x60000000 to 0x6FFFFFFF"),
        -3: ("VARN_MEM_NO_DEBUG_MODE", "the target did not enter debug mode"),
        -4: ("VARN_MEM_READ_FAILED", "the memory read failed"),
    },
    "FlashErase_Handle": {-4: ("VARN_FLASH_NOT_SUPPORTED", "the chip has no flash")},
}

_SIGNATURES = {
    "OpenUart": (ctypes.c_int32, [ctypes.c_char_p, ctypes.POINTER(PortHandle)]),
    "CloseUart": (ctypes.c_int32, [PortHandle]),
    "SetUartSignal": (ctypes.c_int32, [PortHandle, ctypes.c_int32, ctypes.c_int32]),
    "BreakFunc": (None, [PortHandle]),
    "SaveLog": (None, [ctypes.c_int32]),
    "RegisterCall": (ctypes.c_int32, [TextCallback]),
    "BurnImg_Handle": (ctypes.c_int32, [PortHandle, ctypes.c_char_p]),
    "GetUid_Handle": (ctypes.c_int32, [PortHandle, ctypes.POINTER(ctypes.c_uint8)]),
    "GetMemData_Handle": (
        ctypes.c_int32,
        [PortHandle, ctypes.c_uint32, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint8)],
    ),
    "FlashErase_Handle": (ctypes.c_int32, [PortHandle, ctypes.c_uint32, ctypes.c_uint32]),
}


class VarnLinkError(Exception):
    """A library call returned a failure code."""

    def __init__(self, operation: str, code: int) -> None:
        self.operation = operation
        self.code = code
        self.name, self.meaning = RESULT_CODES.get(operation, {}).get(code, ("unknown", "no such code"))
        super().__init__(f"{operation} failed: {code} ({self.name}: {self.meaning})")


def _check(operation: str, code: int) -> None:
    if code != 0:
        raise VarnLinkError(operation, code)


def _encode(text: PathLike) -> bytes:
    """The name as the C string the library gets; a NUL byte would cut it."""
    text = os.fspath(text)
    if not isinstance(text, bytes):
        text = text.encode("mbcs") if os.name == "nt" else os.fsencode(text)
    if b"\0" in text:
        raise ValueError(f"name {text!r} holds a NUL byte")
    return text


def _check_word(what: str, value: int, largest: int = 0xFFFFFFFF) -> int:
    """value as a 32-bit unsigned argument; ctypes would wrap it silently."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not 0 <= value <= largest:
        raise ValueError(f"{what} {value} is out of range (0 to {largest:#x})")
    return value


class Library:
    """One loaded VarnLink with every entry point's signature declared."""

    def __init__(self, path: Optional[str] = None) -> None:
        path = path or os.environ.get(LIBRARY_ENVIRONMENT) or _DEFAULT_FILE
        if os.name == "nt" and ctypes.sizeof(ctypes.c_void_p) != 4:
            raise OSError("VarnLink.dll is a 32-bit DLL: it needs a 32-bit Python")
        self.path = path
        self.dll = ctypes.CDLL(path)
        for name, (result, arguments) in _SIGNATURES.items():
            entry = getattr(self.dll, name)
            entry.restype = result
            entry.argtypes = arguments
        self._callback: Optional[object] = None

    def register_callback(self, function: Callable[[bytes], Optional[int]]) -> int:
        """Hands function(text: bytes) -> int to RegisterCall, which calls it
        once with b"HAHAHA\\n" and returns its result. The library keeps it."""
        self._callback = TextCallback(lambda text: int(function(text) or 0))
        return self.dll.RegisterCall(self._callback)


_default_library: Optional[Library] = None
_default_lock = threading.Lock()


def load(path: Optional[str] = None) -> Library:
    """Loads the library once per process; later calls return the same one."""
    global _default_library
    with _default_lock:
        if _default_library is None:
            _default_library = Library(path)
        elif path is not None and path != _default_library.path:
            raise OSError(f"VarnLink is already loaded from {_default_library.path}")
        return _default_library


class Port:
    """An open serial port, closed by close(), at the end of a with block, or
    when the last reference to it goes (then without an error raised)."""

    def __init__(self, library: Library, name: PathLike, handle: int) -> None:
        self.library = library
        self.name = name
        self.handle = handle
        # Holds the library, not the port, so the port can be collected.
        self._closer = weakref.finalize(self, library.dll.CloseUart, handle)

    def __enter__(self) -> "Port":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def _open_handle(self) -> int:
        if self.handle == NO_PORT:
            raise ValueError(f"port {self.name!r} is closed")
        return self.handle

    def close(self) -> None:
        # detach() hands the close to exactly one caller.
        if self._closer.detach() is None:
            return
        handle, self.handle = self.handle, NO_PORT
        _check("CloseUart", self.library.dll.CloseUart(handle))

    def uid(self) -> bytes:
        """The chip's 16-byte unique ID."""
        buffer = (ctypes.c_uint8 * UID_SIZE)()
        _check("GetUid_Handle", self.library.dll.GetUid_Handle(self._open_handle(), buffer))
        return bytes(buffer)

    def read_memory(self, address: int, length: int) -> bytes:
        """length bytes of target memory from address."""
        _check_word("address", address)
        _check_word("length", length, 0xFFFFFFFC)
        # The library writes whole words: room for the length rounded up.
        buffer = (ctypes.c_uint8 * ((length + 3) // 4 * 4))()
        code = self.library.dll.GetMemData_Handle(self._open_handle(), address, length, buffer)
        _check("GetMemData_Handle", code)
        return bytes(buffer)[:length]

    def burn(self, image_path: PathLike) -> None:
        """Loads the image, runs it and waits for its pass. Blocks for at
        least 7.7 s; stop() on another thread ends it with VARN_BURN_STOPPED."""
        code = self.library.dll.BurnImg_Handle(self._open_handle(), _encode(image_path))
        _check("BurnImg_Handle", code)

    def stop(self) -> None:
        """Asks a running burn to stop; safe from any thread. The request stays
        until the port is closed: a later burn on it stops at its first poll."""
        if self.handle != NO_PORT:
            self.library.dll.BreakFunc(self.handle)

    def set_signals(self, dtr: Optional[bool] = None, rts: Optional[bool] = None) -> None:
        """Sets (True) or clears (False) DTR and RTS; None leaves one alone."""

        def request(level: Optional[bool]) -> int:
            return 2 if level is None else int(bool(level))

        _check("SetUartSignal", self.library.dll.SetUartSignal(self._open_handle(), request(dtr), request(rts)))

    def flash_erase(self, address: int, length: int) -> None:
        """Always refused: the chip has no flash."""
        _check_word("address", address)
        _check_word("length", length)
        _check("FlashErase_Handle", self.library.dll.FlashErase_Handle(self._open_handle(), address, length))


def open(name: PathLike, library: Optional[Library] = None) -> Port:  # noqa: A001 - varnlink.open, as the built-in for files
    """Opens the serial port name (a device path, or a name under /dev; COM3
    on Windows) at 1 Mbaud and returns a Port."""
    library = library or load()
    handle = PortHandle(NO_PORT)
    _check("OpenUart", library.dll.OpenUart(_encode(name), ctypes.byref(handle)))
    return Port(library, name, handle.value)


def save_log(enable: bool, library: Optional[Library] = None) -> None:
    """Switches the per-port hourly log files under log/ on or off."""
    (library or load()).dll.SaveLog(1 if enable else 0)


class CapturedConsole:
    """The console text written while a capture_console block ran."""

    def __init__(self) -> None:
        self.text = ""

    @property
    def lines(self) -> List[str]:
        return self.text.splitlines()


def _flush_c_stdout() -> None:
    ctypes.CDLL(None).fflush(None)


# Captures take turns: each restores the descriptor it replaced, so two
# overlapping ones would leave standard output on the other's deleted file.
# Reentrant, so a capture nested in one thread still works.
_capture_lock = threading.RLock()


@contextlib.contextmanager
def capture_console() -> Iterator[CapturedConsole]:
    """Captures what the process writes to file descriptor 1 (the library's
    console lines) while the block runs:

        with varnlink.capture_console() as console:
            port.uid()
        print(console.lines)

    The capture is process-wide: lines of other threads land in it too. A
    capture started while another thread's runs waits for it to end."""
    if os.name == "nt":
        raise NotImplementedError("VarnLink.dll writes through its own C run-time's standard output")
    with _capture_lock:
        with _capture_to_file() as captured:
            yield captured


@contextlib.contextmanager
def _capture_to_file() -> Iterator[CapturedConsole]:
    captured = CapturedConsole()
    sys.stdout.flush()
    _flush_c_stdout()
    saved = os.dup(1)
    with tempfile.TemporaryFile() as sink:
        os.dup2(sink.fileno(), 1)
        try:
            yield captured
        finally:
            sys.stdout.flush()
            _flush_c_stdout()
            os.dup2(saved, 1)
            os.close(saved)
            sink.seek(0)
            captured.text = sink.read().decode("utf-8", "replace")

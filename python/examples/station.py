"""A production station: burns IMAGE into the boards on every PORT at once and
prints one line per board. The library's console lines go to station.log.

usage: station.py IMAGE PORT...    (VARNLINK_LIBRARY may name the library)"""
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import varnlink  # noqa: E402


def burn_board(name, image, results):
    try:
        with varnlink.open(name) as port:
            uid = port.uid().hex()
            port.burn(image)
            results[name] = f"PASS uid {uid}"
    except varnlink.VarnLinkError as error:
        results[name] = f"FAIL {error}"


def main(image, ports):
    results = {}
    workers = [threading.Thread(target=burn_board, args=(name, image, results)) for name in ports]
    with varnlink.capture_console() as console:
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
    with open("station.log", "a") as log:
        log.write(console.text)
    for name in ports:
        print(f"{name}: {results[name]}")
    return 0 if all(result.startswith("PASS") for result in results.values()) else 1


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))

"""Appends numbered blocks to a file until a write fails, as a program that logs into a mounted folder would.

Arguments: the file, the block size, an fsync after every so many blocks (0: never), and after how many milliseconds
of writing it says "running" on a line of its own. It writes 16 MiB a second at most, so that however fast the machine
the file stays below the largest that a mounted folder holds (256 MiB) through the seconds that a quit takes. Every eight bytes of block n hold n, little-endian. At the first
failure, or after a minute, it closes the file and prints one JSON line: the bytes that its writes returned, the
failure, and what the close answered.
"""

import errno
import json
import os
import struct
import sys
import time

LONGEST_RUN = 60
FASTEST = 16 << 20


def error_name(error):
    return errno.errorcode.get(error.errno, str(error.errno))


def main():
    path, size, every, announce_ms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    begun = time.monotonic()
    announced = False
    acknowledged = 0
    blocks = 0
    failure = None
    while failure is None and time.monotonic() - begun < LONGEST_RUN:
        block = struct.pack("<Q", blocks) * (size // 8)
        try:
            written = os.write(descriptor, block)
        except OSError as error:
            failure = "write: " + error_name(error)
            break
        acknowledged += written
        if written != size:
            failure = f"write: {written} of {size} bytes"
            break
        blocks += 1
        if every and blocks % every == 0:
            try:
                os.fsync(descriptor)
            except OSError as error:
                failure = "fsync: " + error_name(error)
        ahead = acknowledged / FASTEST - (time.monotonic() - begun)
        if ahead > 0:
            time.sleep(ahead)
        if not announced and time.monotonic() - begun >= announce_ms / 1000:
            print("running", flush=True)
            announced = True
    try:
        os.close(descriptor)
        closed = "ok"
    except OSError as error:
        closed = error_name(error)
    print(json.dumps({"acknowledged": acknowledged, "failure": failure, "close": closed}), flush=True)


main()

#!/usr/bin/env python3
"""The writers of the crash-image test.

save_by_rename.py saves FOLDER COUNT
    Writes COUNT documents into FOLDER and fsyncs them and the folder, prints "ready", then saves them again in turn
    every 10 ms as editors and office programs do: each is written to a temporary file, closed and renamed over the
    document, with no fsync. Before "ready" it also writes and fsyncs 40 files scratchN.txt (document 100 + N,
    version 0), and at every tenth save it removes one of them, with no fsync. It prints the number of saves after
    each, and runs until it is killed.

save_by_rename.py fsyncs FILE
    Another program on the same disk: appends a line to FILE and fsyncs it every 50 ms, until it is killed.

Version v of document d is "doc d version v\n" followed by a body whose length and bytes follow from d and v, so
that a reader can tell a whole version from anything else (crash_image_test.cpp makes the same bytes).
"""
import os
import sys
import time


def content(doc, version):
    head = f"doc {doc} version {version}\n".encode()
    size = 2000 + (doc * 7919 + version * 104729) % 70000
    block = bytes((doc * 31 + version * 17 + i) % 251 for i in range(251))
    return head + (block * (size // 251 + 1))[:size]


SCRATCH_FILES = 40


def write_synced(path, doc):
    with open(path, "wb") as file:
        file.write(content(doc, 0))
        file.flush()
        os.fsync(file.fileno())


def saves(folder, count):
    for doc in range(count):
        write_synced(os.path.join(folder, f"doc{doc}.txt"), doc)
    for scratch in range(SCRATCH_FILES):
        write_synced(os.path.join(folder, f"scratch{scratch}.txt"), 100 + scratch)
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(folder_fd)
    os.close(folder_fd)
    print("ready", flush=True)
    versions = [0] * count
    saved = 0
    while True:
        doc = saved % count
        versions[doc] += 1
        temporary = os.path.join(folder, f"doc{doc}.tmp")
        with open(temporary, "wb") as file:
            file.write(content(doc, versions[doc]))
        os.rename(temporary, os.path.join(folder, f"doc{doc}.txt"))
        if saved % 10 == 0 and saved // 10 < SCRATCH_FILES:
            os.unlink(os.path.join(folder, f"scratch{saved // 10}.txt"))
        saved += 1
        print(saved, flush=True)
        time.sleep(0.01)


def fsyncs(path):
    with open(path, "ab") as file:
        while True:
            file.write(b"another program's line\n")
            file.flush()
            os.fsync(file.fileno())
            time.sleep(0.05)


if __name__ == "__main__":
    if sys.argv[1] == "saves":
        saves(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "fsyncs":
        fsyncs(sys.argv[2])
    else:
        sys.exit(2)

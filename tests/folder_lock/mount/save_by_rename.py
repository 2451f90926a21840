#!/usr/bin/env python3
"""The writers of the crash-image test.

save_by_rename.py saves FOLDER COUNT
    Writes COUNT documents into FOLDER and fsyncs them and the folder, prints "ready", then saves them again in turn
    every 10 ms as editors and office programs do: each is written to a temporary file, closed and renamed over the
    document, with no fsync. Before "ready" it also writes and fsyncs 40 files scratchN.txt (document 100 + N,
    version 0), and at every tenth save it removes one of them, with no fsync. It prints the number of saves after
    each, and runs until it is killed.

save_by_rename.py rewrites FOLDER COUNT
    The same documents, fsynced as above, then rewritten in place in turn every 10 ms as a shell's ">" and most
    programs that overwrite a file do: opened with O_TRUNC, the next version (of another size) written, closed, no
    fsync. It prints "ready", then the number of rewrites after each.

save_by_rename.py others FOLDER COUNT
    As rewrites, each version written another way in turn: through mmap after an ftruncate to its size; by ftruncate
    up or down and writes in reverse order, which leave a hole until the last; by posix_fallocate of its size after
    O_TRUNC, then a write; by copy_file_range from a file beside
    (read and write where the file system has no such copy); and by two threads at once through two descriptors, each
    writing half. No fsync.

save_by_rename.py moves FOLDER COUNT
    Each document in a folder of its own, dirN in FOLDER/here, written and fsynced as above; "ready"; then in turn
    every 10 ms a document rewritten in place and its folder moved to the other of FOLDER/here and FOLDER/there, the
    parent it went to fsynced at every fourth move. It prints the number of moves after each.

save_by_rename.py appends FILE EVERY
    A log of blocks of 4096 bytes: the first 16 written and fsynced with the folder, "ready" printed, then further
    blocks appended through the same descriptor, fsynced after every EVERY blocks, or, with EVERY 0, each appended by
    open, write and close with no fsync. After each block, and before and after each fsync, it prints the number of
    blocks written and the number that an fsync returned for.

save_by_rename.py fsyncs FILE
    Another program on the same disk: appends a line to FILE and fsyncs it every 50 ms, until it is killed.

Version v of document d is "doc d version v\n" followed by a body whose length and bytes follow from d and v, so
that a reader can tell a whole version from anything else (crash_image_test.cpp makes the same bytes).
"""
import errno
import mmap
import os
import sys
import threading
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


def sync_folder(folder):
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    os.fsync(folder_fd)
    os.close(folder_fd)


def write_in_place(path, data):
    fd = os.open(path, os.O_WRONLY | os.O_TRUNC)
    os.write(fd, data)
    os.close(fd)


def save_by_rename(path, data):
    temporary = os.path.splitext(path)[0] + ".tmp"
    with open(temporary, "wb") as file:
        file.write(data)
    os.rename(temporary, path)


def rewrite_in_turn(folder, count, ways, scratch_files=0):
    """The documents and the scratch files written and fsynced, then each version of a document written by the next of
    `ways` every 10 ms, and a scratch file removed at every tenth."""
    for doc in range(count):
        write_synced(os.path.join(folder, f"doc{doc}.txt"), doc)
    for scratch in range(scratch_files):
        write_synced(os.path.join(folder, f"scratch{scratch}.txt"), 100 + scratch)
    sync_folder(folder)
    print("ready", flush=True)
    versions = [0] * count
    saved = 0
    while True:
        doc = saved % count
        versions[doc] += 1
        way = ways[(saved // count) % len(ways)]
        way(os.path.join(folder, f"doc{doc}.txt"), content(doc, versions[doc]))
        if saved % 10 == 0 and saved // 10 < scratch_files:
            os.unlink(os.path.join(folder, f"scratch{saved // 10}.txt"))
        saved += 1
        print(saved, flush=True)
        time.sleep(0.01)


def moves(folder, count):
    parents = [os.path.join(folder, "here"), os.path.join(folder, "there")]
    for parent in parents:
        os.makedirs(parent)
    for doc in range(count):
        os.makedirs(os.path.join(parents[0], f"dir{doc}"))
        write_synced(os.path.join(parents[0], f"dir{doc}", f"doc{doc}.txt"), doc)
        sync_folder(os.path.join(parents[0], f"dir{doc}"))
    for parent in parents:
        sync_folder(parent)
    sync_folder(folder)
    print("ready", flush=True)
    versions = [0] * count
    places = [0] * count
    moved = 0
    while True:
        doc = moved % count
        versions[doc] += 1
        here = os.path.join(parents[places[doc]], f"dir{doc}")
        write_in_place(os.path.join(here, f"doc{doc}.txt"), content(doc, versions[doc]))
        places[doc] = 1 - places[doc]
        os.rename(here, os.path.join(parents[places[doc]], f"dir{doc}"))
        if moved % 4 == 3:
            sync_folder(parents[places[doc]])
        moved += 1
        print(moved, flush=True)
        time.sleep(0.01)


def write_by_mmap(path, data):
    fd = os.open(path, os.O_RDWR)
    os.ftruncate(fd, len(data))
    with mmap.mmap(fd, len(data)) as mapped:
        mapped[:] = data
    os.close(fd)


def write_with_hole(path, data):
    fd = os.open(path, os.O_WRONLY)
    os.ftruncate(fd, len(data))
    half = len(data) // 2
    os.pwrite(fd, data[half:], half)
    os.pwrite(fd, data[:half], 0)
    os.close(fd)


def write_after_fallocate(path, data):
    fd = os.open(path, os.O_RDWR | os.O_TRUNC)
    os.posix_fallocate(fd, 0, len(data))
    os.pwrite(fd, data, 0)
    os.close(fd)


def write_by_copy(path, data):
    source = path + ".source"
    with open(source, "wb") as file:
        file.write(data)
    source_fd = os.open(source, os.O_RDONLY)
    fd = os.open(path, os.O_WRONLY | os.O_TRUNC)
    copied = 0
    try:
        while copied < len(data):
            copied += os.copy_file_range(source_fd, fd, len(data) - copied)
    except OSError as error:
        if error.errno not in (errno.EXDEV, errno.EOPNOTSUPP, errno.ENOSYS, errno.EINVAL):
            raise
        os.pwrite(fd, data[copied:], copied)
    os.close(fd)
    os.close(source_fd)


def write_by_two(path, data):
    fds = [os.open(path, os.O_WRONLY) for _ in range(2)]
    os.ftruncate(fds[0], len(data))
    half = len(data) // 2
    both = threading.Barrier(2)

    def half_of(index):
        both.wait()
        start, end = (0, half) if index == 0 else (half, len(data))
        os.pwrite(fds[index], data[start:end], start)

    threads = [threading.Thread(target=half_of, args=(index,)) for index in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for fd in fds:
        os.close(fd)


OTHER_WAYS = [write_by_mmap, write_with_hole, write_after_fallocate, write_by_copy, write_by_two]


BLOCK = 4096


def block(number):
    head = f"block {number}\n".encode()
    return head + bytes((number + i) % 251 for i in range(BLOCK - len(head)))


def appends(path, every):
    written = 0
    fsynced = 0
    with open(path, "ab") as file:
        for _ in range(16):
            file.write(block(written))
            written += 1
        file.flush()
        os.fsync(file.fileno())
        fsynced = written
        sync_folder(os.path.dirname(path))
        print("ready", flush=True)
        while every > 0:
            file.write(block(written))
            written += 1
            print(written, fsynced, flush=True)
            if written % every == 0:
                file.flush()
                os.fsync(file.fileno())
                fsynced = written
                print(written, fsynced, flush=True)
    while True:
        fd = os.open(path, os.O_WRONLY | os.O_APPEND)
        os.write(fd, block(written))
        os.close(fd)
        written += 1
        print(written, fsynced, flush=True)
        time.sleep(0.002)


def fsyncs(path):
    with open(path, "ab") as file:
        while True:
            file.write(b"another program's line\n")
            file.flush()
            os.fsync(file.fileno())
            time.sleep(0.05)


if __name__ == "__main__":
    if sys.argv[1] == "saves":
        rewrite_in_turn(sys.argv[2], int(sys.argv[3]), [save_by_rename], SCRATCH_FILES)
    elif sys.argv[1] == "rewrites":
        rewrite_in_turn(sys.argv[2], int(sys.argv[3]), [write_in_place])
    elif sys.argv[1] == "others":
        rewrite_in_turn(sys.argv[2], int(sys.argv[3]), OTHER_WAYS)
    elif sys.argv[1] == "moves":
        moves(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "appends":
        appends(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "fsyncs":
        fsyncs(sys.argv[2])
    else:
        sys.exit(2)

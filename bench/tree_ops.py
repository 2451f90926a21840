#!/usr/bin/env python3
"""Renames and unlinks in a folder, each timed: what a benchmark of a mounted folder's namespace measures.

    tree_ops.py fill FOLDER COUNT              COUNT empty files, f000000 on
    tree_ops.py time FOLDER COUNT              COUNT renames of f(2i) over f(2i+1), then COUNT unlinks past them
    tree_ops.py storm FOLDER... COUNT          in each folder, COUNT renames over a file and COUNT unlinks, the
                                               folders taken in turn, one operation each
    tree_ops.py folders FOLDER COUNT           beside what FOLDER holds, COUNT folders of one file renamed in their
                                               parent, moved to another parent, then moved back each after a file is
                                               made in FOLDER (a change that no save has covered yet)

Prints one JSON object: the median and the slowest time of each kind, in milliseconds.
"""
import json
import os
import statistics
import sys
import time


def name(n):
    return f"f{n:06}"


def fill(folder, count):
    os.makedirs(folder, exist_ok=True)
    for n in range(count):
        with open(os.path.join(folder, name(n)), "wb"):
            pass
    os.sync()


def timed(step):
    start = time.perf_counter()
    step()
    return (time.perf_counter() - start) * 1000


def summary(times):
    return {"median_ms": statistics.median(times), "slowest_ms": max(times), "count": len(times)}


def time_in(folder, count):
    renames = [timed(lambda n=n: os.rename(os.path.join(folder, name(2 * n)), os.path.join(folder, name(2 * n + 1))))
               for n in range(count)]
    unlinks = [timed(lambda n=n: os.unlink(os.path.join(folder, name(2 * count + n)))) for n in range(count)]
    return {"rename": summary(renames), "unlink": summary(unlinks)}


def storm(folders, count):
    # Files 3i and 3i+1 for renames, 3i+2 for unlinks: each folder needs 3 * count files.
    renames, unlinks = [], []
    for n in range(count):
        for folder in folders:
            renames.append(timed(lambda: os.rename(os.path.join(folder, name(3 * n)),
                                                   os.path.join(folder, name(3 * n + 1)))))
            unlinks.append(timed(lambda: os.unlink(os.path.join(folder, name(3 * n + 2)))))
    return {"rename": summary(renames), "unlink": summary(unlinks)}


def folders(folder, count):
    here, there = os.path.join(folder, "moves-here"), os.path.join(folder, "moves-there")
    for parent in (here, there):
        os.makedirs(parent)
    for n in range(count):
        os.makedirs(os.path.join(here, name(n)))
        with open(os.path.join(here, name(n), "file"), "wb") as f:
            f.write(b"x" * 100)
    os.sync()
    renamed = [timed(lambda n=n: os.rename(os.path.join(here, name(n)), os.path.join(here, "d" + name(n))))
               for n in range(count)]
    moved = [timed(lambda n=n: os.rename(os.path.join(here, "d" + name(n)), os.path.join(there, "d" + name(n))))
             for n in range(count)]
    changing = []
    for n in range(count):
        with open(os.path.join(folder, "new" + name(n)), "wb"):
            pass
        changing.append(timed(lambda: os.rename(os.path.join(there, "d" + name(n)),
                                                os.path.join(here, "d" + name(n)))))
    return {"folder_rename": summary(renamed), "folder_move": summary(moved), "folder_move_changing": summary(changing)}


def main(args):
    command = args[0]
    if command == "fill":
        fill(args[1], int(args[2]))
        print("{}")
    elif command == "time":
        print(json.dumps(time_in(args[1], int(args[2]))))
    elif command == "folders":
        print(json.dumps(folders(args[1], int(args[2]))))
    elif command == "storm":
        print(json.dumps(storm(args[1:-1], int(args[-1]))))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main(sys.argv[1:])

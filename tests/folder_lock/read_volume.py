#!/usr/bin/env python3
"""Opens a locked folder's cipher volume from the format's description alone, with nothing but the recovery key.

usage: read_volume.py VOLUME_ROOT RECOVERY_KEY
Prints {<plain path with "/">: {"kind": "file" | "dir", "size": n, "mode": bits or null, "hex": <its bytes>}}.
"""
import base64
import json
import os
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

HEADER_SIZE = 76
FULL_CHUNK = 32768 + 28


def open_container(key, data, expected_flags):
    assert data[:8] == b"TVKFLK01", "not a container"
    version, flags = struct.unpack_from("<HH", data, 8)
    assert version == 1 and flags == expected_flags, (version, flags)
    nonce = data[12:24]
    block = AESGCM(key).decrypt(nonce, data[24:HEADER_SIZE], None)
    file_key = AESGCM(block[:32])
    plain, chunks = b"", data[HEADER_SIZE:]
    for index, at in enumerate(range(0, len(chunks), FULL_CHUNK)):
        chunk = chunks[at : at + FULL_CHUNK]
        plain += file_key.decrypt(chunk[:12], chunk[12:], struct.pack(">Q", index) + nonce)
    return plain


def read_folder(key, folder, prefix, out):
    index_path = os.path.join(folder, ".tvkdir")
    if not os.path.exists(index_path):
        return
    index = json.loads(open_container(key, open(index_path, "rb").read(), 1))
    assert index["v"] == 1
    for entry in index["e"]:
        path = entry["n"] if not prefix else prefix + "/" + entry["n"]
        assert "/" not in entry["n"] and "/" not in entry["i"]
        inner = os.path.join(folder, entry["i"])
        if entry["k"] == "dir":
            out[path] = {"kind": "dir", "size": 0, "mode": entry.get("p"), "hex": ""}
            read_folder(key, inner, path, out)
        else:
            plain = open_container(key, open(inner, "rb").read(), 0)
            assert len(plain) == entry.get("s", 0), "the blob's length differs from its index"
            out[path] = {"kind": "file", "size": len(plain), "mode": entry.get("p"), "hex": plain.hex()}


def main():
    root, text = sys.argv[1], sys.argv[2]
    letters = "".join(c for c in text if c not in "- \t\r\n").upper()
    recovery_key = base64.b32decode(letters + "=" * (-len(letters) % 8))
    assert len(recovery_key) == 32
    blob = open(os.path.join(root, ".tvk-recovery"), "rb").read()
    volume_key = AESGCM(recovery_key).decrypt(blob[:12], blob[12:], None)
    out = {}
    read_folder(volume_key, root, "", out)
    print(json.dumps(out, ensure_ascii=False, sort_keys=True))


main()

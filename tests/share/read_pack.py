#!/usr/bin/env python3
"""Opens a share pack from the format's description alone, to check Tavik's writer against another reader.

usage: read_pack.py PACK --passphrase TEXT | --identity SECRET_HEX
Prints {"meta": <the pack's metadata>, "entries": {<name>: <hex of its bytes>}}.
"""
import argparse
import json
import struct

import argon2.low_level
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

HEADER_SIZE = 51
FULL_FRAME = 32768 + 28


def read_slots(data, count):
    slots, at = [], HEADER_SIZE
    for _ in range(count):
        kind, length = data[at], struct.unpack_from("<H", data, at + 1)[0]
        slots.append((kind, data[at + 3 : at + 3 + length]))
        at += 3 + length
    return slots, at


def key_from_passphrase(header, slots, passphrase):
    memory, passes, lanes = struct.unpack_from("<IIB", header, 13)
    kek = argon2.low_level.hash_secret_raw(passphrase.encode(), header[22:38], time_cost=passes, memory_cost=memory,
                                           parallelism=lanes, hash_len=32, type=argon2.low_level.Type.ID, version=19)
    slot = next(data for kind, data in slots if kind == 1)
    return AESGCM(kek).decrypt(slot[:12], slot[12:], header)


def key_from_identity(header, slots, secret_hex):
    secret = X25519PrivateKey.from_private_bytes(bytes.fromhex(secret_hex))
    own = secret.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    for kind, data in slots:
        if kind != 2:
            continue
        ephemeral = data[:32]
        shared = secret.exchange(X25519PublicKey.from_public_bytes(ephemeral))
        info = b"tavik-share/v1/x25519-recipient" + ephemeral + own
        kek = HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=info).derive(shared)
        try:
            return AESGCM(kek).decrypt(data[32:44], data[44:], header)
        except Exception:
            continue
    raise SystemExit("no recipient slot opens with this identity")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pack")
    parser.add_argument("--passphrase")
    parser.add_argument("--identity")
    args = parser.parse_args()

    data = open(args.pack, "rb").read()
    header = data[:HEADER_SIZE]
    assert header[:8] == b"TVKSHR01"
    slots, body_start = read_slots(data, header[50])
    if args.passphrase is not None:
        key = key_from_passphrase(header, slots, args.passphrase)
    else:
        key = key_from_identity(header, slots, args.identity)

    body, frames = b"", data[body_start:]
    for index, at in enumerate(range(0, len(frames), FULL_FRAME)):
        frame = frames[at : at + FULL_FRAME]
        body += AESGCM(key).decrypt(frame[:12], frame[12:], struct.pack(">Q", index) + header[38:50])

    meta_length = struct.unpack_from("<I", body)[0]
    meta = json.loads(body[4 : 4 + meta_length])
    entries, at = {}, 4 + meta_length
    for entry in meta["entries"]:
        entries[entry["name"]] = body[at : at + entry["size"]].hex()
        at += entry["size"]
    assert at == len(body), "the body holds more than its entries"
    print(json.dumps({"meta": meta, "entries": entries}, ensure_ascii=False))


main()

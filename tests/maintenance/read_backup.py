"""Prints the bundle of a backup, using nothing of Tavik's: read_backup.py FILE PASSPHRASE"""
import json
import sys
from base64 import b64decode

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

with open(sys.argv[1], "rb") as file:
    backup = json.load(file)
costs = backup["argon2"]
key = hash_secret_raw(sys.argv[2].encode(), b64decode(backup["salt"]), costs["t_cost"], costs["m_cost"],
                      costs["p_cost"], 32, Type.ID)
sys.stdout.buffer.write(AESGCM(key).decrypt(b64decode(backup["nonce"]), b64decode(backup["ciphertext"]), None))

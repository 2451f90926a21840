"""Prints an export as Bitwarden protects it with a password: protect_bitwarden.py FILE PASSWORD pbkdf2|argon2id"""
import hashlib
import hmac
import json
import os
import sys
from base64 import b64encode

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand

password = sys.argv[2].encode()
salt = b64encode(os.urandom(16))
if sys.argv[3] == "pbkdf2":
    kdf = {"kdfType": 0, "kdfIterations": 5000, "kdfMemory": None, "kdfParallelism": None}
    master = hashlib.pbkdf2_hmac("sha256", password, salt, 5000)
else:
    kdf = {"kdfType": 1, "kdfIterations": 3, "kdfMemory": 16, "kdfParallelism": 4}
    master = hash_secret_raw(password, hashlib.sha256(salt).digest(), 3, 16 * 1024, 4, 32, Type.ID)
encryption_key, mac_key = (HKDFExpand(hashes.SHA256(), 32, info).derive(master) for info in (b"enc", b"mac"))


def encrypt(plaintext):
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    cipher = Cipher(algorithms.AES(encryption_key), modes.CBC(iv)).encryptor()
    ciphertext = cipher.update(padder.update(plaintext) + padder.finalize()) + cipher.finalize()
    mac = hmac.digest(mac_key, iv + ciphertext, "sha256")
    return "2." + "|".join(b64encode(part).decode() for part in (iv, ciphertext, mac))


with open(sys.argv[1], "rb") as file:
    print(json.dumps({"encrypted": True, "passwordProtected": True, "salt": salt.decode(), **kdf,
                      "encKeyValidation_DO_NOT_EDIT": encrypt(b"validation"), "data": encrypt(file.read())}))

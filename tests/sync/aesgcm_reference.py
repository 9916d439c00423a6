#!/usr/bin/env python3
"""An independent implementation of the sync envelope (python3-cryptography's AESGCM and
hashlib's PBKDF2), used by the sync tests in two ways:

  aesgcm_reference.py generate FILE   writes the fixture of envelopes made here (run once)
  aesgcm_reference.py decrypt         reads lines "<hex key> <envelope>" on standard input and
                                      prints the hex of each plaintext, or ERROR
"""
import base64
import hashlib
import json
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def envelope(key, plain, nonce=None):
    nonce = nonce or os.urandom(12)
    return base64.b64encode(b"\x01" + nonce + AESGCM(key).encrypt(nonce, plain, None)).decode()


def generate(path):
    password, account = "correct horse battery staple", "pelta-7f3a"
    enc = hashlib.pbkdf2_hmac("sha256", password.encode(), account.encode(), 600000, 32)
    mac = hashlib.pbkdf2_hmac("sha256", password.encode(), (account + ":hmac").encode(), 600000, 32)
    texts = ["", "hello", "Grüße — 日本語 🙂", "x" * 5000]
    doc = {
        "password": password,
        "account": account,
        "enc_key": enc.hex(),
        "hmac_key": mac.hex(),
        "envelopes": [{"plain_hex": t.encode().hex(), "envelope": envelope(enc, t.encode())} for t in texts],
        "marker_blob": envelope(enc, b"nimbrel-e2e-aesgcm-1"),
    }
    with open(path, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


def decrypt():
    for line in sys.stdin:
        key_hex, _, env = line.strip().partition(" ")
        try:
            raw = base64.b64decode(env, validate=True)
            if raw[0] != 1:
                raise ValueError("version")
            print(AESGCM(bytes.fromhex(key_hex)).decrypt(raw[1:13], raw[13:], None).hex())
        except Exception:
            print("ERROR")


if __name__ == "__main__":
    if sys.argv[1] == "generate":
        generate(sys.argv[2])
    else:
        decrypt()

"""The stored form of safebox files, made independently of brevane: the AES-256 key the aes
library derives from a device's password, and `openssl enc -aes-256-ecb` as the cipher."""

import hashlib
import random
import subprocess


def key_hex(password):
    """SHA-1 of the password zero-padded to 32 bytes plus one zero byte, expanded with the
    0x36 / 0x5C pads (64 bytes each); the first 32 bytes, in hex."""
    secret = password.encode()[:32].ljust(32, b"\0") + b"\0"
    h = hashlib.sha1(secret).digest()
    key = b""
    for pad in (0x36, 0x5C):
        block = bytes(b ^ pad for b in h.ljust(64, b"\0"))
        key += hashlib.sha1(block).digest()
    return key[:32].hex()


def openssl_enc(password, plain):
    """The stored bytes of plain; an empty plain is stored empty (openssl would pad it)."""
    if not plain:
        return b""
    res = subprocess.run(["openssl", "enc", "-aes-256-ecb", "-K", key_hex(password)],
                         input=plain, capture_output=True, check=True)
    return res.stdout


def openssl_dec(password, stored):
    if not stored:
        return b""
    res = subprocess.run(["openssl", "enc", "-d", "-aes-256-ecb", "-K", key_hex(password)],
                         input=stored, capture_output=True, check=True)
    return res.stdout


def pattern(n, seed):
    return random.Random(seed).randbytes(n)

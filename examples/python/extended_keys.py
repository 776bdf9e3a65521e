"""Extended key texts, as BIP32 writes them: Base58Check of 78 bytes.

The 78 bytes: version (4), depth (1), parent fingerprint (4), child number
(4), chain code (32), key (33: 0x00 and a 32-byte private key, or a
compressed public key). Base58Check appends the first 4 bytes of
SHA-256(SHA-256(the 78 bytes)) and writes the 82 bytes in BASE58.
"""
import hashlib

BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
XPRV_VERSION = bytes.fromhex("0488ade4")  # secp256k1 extended private key
XPUB_VERSION = bytes.fromhex("0488b21e")  # secp256k1 extended public key
SPRIV_VERSION = bytes.fromhex("0420b900")  # Ed25519 extended private key


def payload(text, version):
    """The 78 bytes of an extended key text of this version."""
    number = 0
    for char in text:
        if char not in BASE58:
            raise ValueError("the extended key is not Base58 text")
        number = number * 58 + BASE58.index(char)
    if number >> (82 * 8):
        raise ValueError("the extended key is longer than 82 bytes")
    raw = number.to_bytes(82, "big")
    data, checksum = raw[:78], raw[78:]
    if hashlib.sha256(hashlib.sha256(data).digest()).digest()[:4] != checksum:
        raise ValueError("the extended key's checksum is wrong")
    if data[:4] != version:
        raise ValueError(f"the extended key's version is {data[:4].hex()}, not {version.hex()}")
    return data


def private_key(text, version):
    """The 32-byte key of an extended private key text."""
    data = payload(text, version)
    if data[45] != 0:
        raise ValueError("the extended key holds no private key")
    return data[46:]

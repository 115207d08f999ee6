"""The cache cipher against the same algorithm written on the host's own
primitives (hmac.digest on OpenSSL, zlib, json) in the same run.

    PYTHONPATH=build/<dir>/py:outside python3 bench/cipher_bench.py [--mb 100] [--repeat 3]

Two inputs of about --mb megabytes each:
  - random bytes, for the keystream and XOR (cipher._keystream and
    cipher._xor against a loop of hmac.digest calls and a big-integer XOR);
  - a JSON value built from the code map of the host's standard library
    (the map repeated until its compact JSON text reaches the size), for
    encrypt and decrypt against json.dumps, zlib.compress at level 6, the
    host keystream, XOR and tag, and the reverse.

The key comes from SORVO_CACHE_KEY, set here to a fixed test value. Reported:
the best of --repeat runs of each side and the speed ratio host/cipher
(target: at least 0.8, the cipher no slower than 1.25x the host).
"""
import argparse
import hmac
import itertools
import json
import os
import sysconfig
import zlib

KEY = bytes(range(32))
os.environ["SORVO_CACHE_KEY"] = KEY.hex()

import cartograph2  # noqa: E402
import cipher  # noqa: E402
from bench_common import best  # noqa: E402


def host_keystream(nonce, n):
    blocks = []
    digest = hmac.digest
    for i in range((n + 31) // 32):
        blocks.append(digest(KEY, nonce + i.to_bytes(8, "big"), "sha256"))
    return b"".join(blocks)[:n]


def host_xor(a, b):
    n = len(a)
    return (int.from_bytes(a, "little") ^ int.from_bytes(b[:n], "little")).to_bytes(n, "little")


def host_encrypt(obj):
    payload = zlib.compress(json.dumps(obj, separators=(",", ":")).encode(), 6)
    nonce = os.urandom(16)
    ct = host_xor(payload, host_keystream(nonce, len(payload)))
    return b"SVS1" + nonce + hmac.digest(KEY, nonce + ct, "sha256")[:16] + ct


def host_decrypt(data):
    nonce, tag, ct = data[4:20], data[20:36], data[36:]
    if not hmac.compare_digest(hmac.digest(KEY, nonce + ct, "sha256")[:16], tag):
        raise ValueError("integrity")
    return json.loads(zlib.decompress(host_xor(ct, host_keystream(nonce, len(ct)))).decode())


def report(label, host, ours, mb):
    print(f"{label}: cipher {ours:.2f}s ({mb / ours:.0f} MB/s), host {host:.2f}s ({mb / host:.0f} MB/s), "
          f"ratio {host / ours:.2f} (target >= 0.8)")


def map_value(mb):
    """Whole copies of the map, then its file records again, to about mb MB."""
    art = cartograph2.analyze_directory(sysconfig.get_paths()["stdlib"])
    want = mb * 1_000_000
    one = len(json.dumps(art, separators=(",", ":")))
    value = {f"copy{i}": art for i in range(want // one)}
    size = one * len(value)
    files = []
    for i in itertools.count():
        if size >= want:
            break
        rec = art["files"][i % len(art["files"])]
        files.append(rec)
        size += len(json.dumps(rec, separators=(",", ":"))) + 1
    value["files"] = files
    return value, len(json.dumps(value, separators=(",", ":")))


def bytes_part(mb, repeat):
    n = mb * 1_000_000
    data = os.urandom(n)
    nonce = os.urandom(16)
    assert cipher._keystream(nonce, 100) == host_keystream(nonce, 100)
    ks = cipher._keystream(nonce, n)
    mb = n / 1e6
    report("keystream", best(lambda: host_keystream(nonce, n), repeat), best(lambda: cipher._keystream(nonce, n), repeat),
           mb)
    report("xor", best(lambda: host_xor(data, ks), repeat), best(lambda: cipher._xor(data, ks), repeat), mb)
    report("keystream + xor", best(lambda: host_xor(data, host_keystream(nonce, n)), repeat),
           best(lambda: cipher._xor(data, cipher._keystream(nonce, n)), repeat), mb)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mb", type=int, default=100)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()
    bytes_part(args.mb, args.repeat)

    value, size = map_value(args.mb)
    mb = size / 1e6
    print(f"map value: {mb:.0f} MB of compact JSON")
    env = cipher.encrypt(value)
    assert host_decrypt(env) == json.loads(json.dumps(value))
    assert cipher.decrypt(host_encrypt({"a": [1, 2]})) == {"a": [1, 2]}
    report("encrypt", best(lambda: host_encrypt(value), args.repeat), best(lambda: cipher.encrypt(value), args.repeat),
           mb)
    host_env = host_encrypt(value)
    report("decrypt", best(lambda: host_decrypt(host_env), args.repeat), best(lambda: cipher.decrypt(env), args.repeat),
           mb)


if __name__ == "__main__":
    main()

import hmac
import json
import math
import zlib

import pytest

import cipher

OTHER_KEY = bytes(range(1, 33))


INTEGRITY = "encrypted cache failed its integrity check (wrong key or corrupt file)"


def host_hmac(key, data):
    return hmac.digest(key, data, "sha256")


def host_keystream(key, nonce, n):
    out = b""
    i = 0
    while len(out) < n:
        out += host_hmac(key, nonce + i.to_bytes(8, "big"))
        i += 1
    return out[:n]


def compact(obj):
    return json.dumps(obj, separators=(",", ":")).encode()


@pytest.mark.parametrize(
    "obj",
    [{}, {"a": 1}, [1, 2, 3] * 40, {"text": "𝄞 é", "n": None, "f": 1.5}, "x" * 5000],
)
def test_layout_matches_the_host_algorithm(key, obj):
    env = cipher.encrypt(obj)
    assert env[:4] == cipher._MAGIC == b"SVS1"
    nonce, tag, ct = env[4:20], env[20:36], env[36:]
    payload = zlib.compress(compact(obj), 6)
    assert len(ct) == len(payload)
    assert bytes(a ^ b for a, b in zip(ct, host_keystream(key, nonce, len(ct)))) == payload
    assert tag == host_hmac(key, nonce + ct)[:16]


def test_empty_record_is_46_bytes_and_nonces_differ(key):
    a, b = cipher.encrypt({}), cipher.encrypt({})
    assert len(a) == 46 and a != b and a[4:20] != b[4:20]
    assert cipher.decrypt(a) == cipher.decrypt(b) == {}


@pytest.mark.parametrize("n", [0, 1, 31, 32, 33, 64, 100])
def test_keystream_and_hmac_against_the_host(key, n):
    nonce = bytes(range(100, 116))
    ks = cipher._keystream(nonce, n)
    assert ks == host_keystream(key, nonce, n)
    if n >= 33:
        assert ks[:32] == cipher._keystream(nonce, 32)
    assert cipher._hmac(b"abc" * n) == host_hmac(key, b"abc" * n)


@pytest.mark.parametrize("n", [0, 1, 7, 8, 9, 17, 1000])
def test_xor_word_wide_and_tail(n):
    a = bytes((i * 7) % 256 for i in range(n))
    b = bytes((i * 13 + 5) % 256 for i in range(n))
    assert cipher._xor(a, b) == bytes(x ^ y for x, y in zip(a, b))


@pytest.mark.parametrize(
    "obj, back",
    [
        ({"z": 1, "a": 2, "m": [3]}, None),
        ({"clef": "𝄞", "accents": "çà"}, None),
        ({"big": 2**80, "neg": -(2**70)}, None),
        ({"pair": (1, 2), "nested": [(3, (4, 5))]}, {"pair": [1, 2], "nested": [[3, [4, 5]]]}),
        ({3: "a", True: "b", None: "c", 2.5: "d"}, {"3": "a", "true": "b", "null": "c", "2.5": "d"}),
        ([None, True, False, 0.1, -0.0, 1e300], None),
        ("plain string", None),
    ],
)
def test_round_trips(key, obj, back):
    assert cipher.decrypt(cipher.encrypt(obj)) == (obj if back is None else back)
    got = cipher.decrypt(cipher.encrypt(obj))
    if isinstance(got, dict):
        assert list(got) == list((obj if back is None else back))


def test_non_finite_floats_round_trip(key):
    got = cipher.decrypt(cipher.encrypt([math.nan, math.inf, -math.inf]))
    assert math.isnan(got[0]) and got[1:] == [math.inf, -math.inf]


def test_every_bit_flip_after_the_magic_fails_integrity(key):
    env = cipher.encrypt({"a": [1, 2, 3], "b": "text"})
    for off in range(4, len(env)):
        for bit in range(8):
            bad = bytearray(env)
            bad[off] ^= 1 << bit
            with pytest.raises(ValueError) as e:
                cipher.decrypt(bytes(bad))
            assert str(e.value) == INTEGRITY


def test_a_flipped_magic_takes_the_plain_path(key):
    bad = bytearray(cipher.encrypt({"a": 1}))
    bad[0] ^= 1
    with pytest.raises((UnicodeDecodeError, json.JSONDecodeError)):
        cipher.decrypt(bytes(bad))


@pytest.mark.parametrize("cut", [4, 5, 20, 35, 36])
def test_short_envelopes_fail_integrity(key, cut):
    env = cipher.encrypt({"a": 1})
    with pytest.raises(ValueError, match=r"integrity check"):
        cipher.decrypt(env[:cut])


def test_another_key_fails_integrity(key, monkeypatch):
    env = cipher.encrypt({"a": 1})
    monkeypatch.setenv("SORVO_CACHE_KEY", OTHER_KEY.hex())
    with pytest.raises(ValueError, match=r"integrity check"):
        cipher.decrypt(env)


@pytest.mark.parametrize(
    "data, value, error",
    [
        (b'{"a":1}', {"a": 1}, None),
        (b"[1, 2]", [1, 2], None),
        (b"", None, json.JSONDecodeError),
        (b"{", None, json.JSONDecodeError),
        (b"\xff\xfe", None, UnicodeDecodeError),
        (b"SV", None, json.JSONDecodeError),
    ],
)
def test_plain_caches_still_read(key, data, value, error):
    if error is None:
        assert cipher.decrypt(data) == value
    else:
        with pytest.raises(error):
            cipher.decrypt(data)


def test_a_tagged_payload_that_is_not_zlib_raises_the_decompressor_error(key):
    nonce = b"\x01" * 16
    payload = b"not a zlib stream"
    ct = bytes(a ^ b for a, b in zip(payload, host_keystream(key, nonce, len(payload))))
    env = b"SVS1" + nonce + host_hmac(key, nonce + ct)[:16] + ct
    with pytest.raises(zlib.error):
        cipher.decrypt(env)
    cut = zlib.compress(b'{"a": 1}')[:-3]
    ct = bytes(a ^ b for a, b in zip(cut, host_keystream(key, nonce, len(cut))))
    with pytest.raises(zlib.error):
        cipher.decrypt(b"SVS1" + nonce + host_hmac(key, nonce + ct)[:16] + ct)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: cipher.encrypt(object()), TypeError),
        (lambda: cipher.encrypt({(1, 2): "tuple key"}), TypeError),
        (lambda: cipher.encrypt({1, 2}), TypeError),
        (lambda: cipher.decrypt("SVS1 text"), TypeError),
        (lambda: cipher.decrypt(None), TypeError),
        (lambda: cipher._keystream(b"n", -1), ValueError),
        (lambda: cipher._xor(b"abc", b"a"), ValueError),
    ],
)
def test_bad_input(key, call, error):
    with pytest.raises(error):
        call()


def test_self_containing_value_is_refused(key):
    loop = []
    loop.append(loop)
    with pytest.raises(ValueError, match="Circular"):
        cipher.encrypt({"x": loop})

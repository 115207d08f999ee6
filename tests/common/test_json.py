"""The JSON writer against json.dumps (byte for byte, every option) and the
reader against json.loads (values, key order, error messages)."""
import itertools
import json
import math
import random
import struct
import sys

import pytest

import _sorvo_testhooks as h

OPTIONS = list(itertools.product([True, False], [None, 0, 1, 2, 4], [False, True], [False, True]))


def py_dumps(v, ensure_ascii, indent, compact, sort_keys):
    kw = {"ensure_ascii": ensure_ascii, "indent": indent, "sort_keys": sort_keys}
    if compact:
        kw["separators"] = (",", ":")
    return json.dumps(v, **kw)


def ours(v, ensure_ascii, indent, compact, sort_keys):
    return h.json_dumps(v, ensure_ascii, -1 if indent is None else indent, compact, sort_keys)


TABLE = [
    None, True, False, 0, -1, 2**63 - 1, -2**63, 0.0, -0.0, 1.0, -1.5, 1e16, 1e15, 1e-5, 1e-4, 0.0001234,
    1.5e300, -1.5e-300, 5e-324, 1.7976931348623157e308, 0.1, 1 / 3, 123456789.125, 1e22, 12345678901234567.0,
    float("nan"), float("inf"), float("-inf"),
    "", "plain", 'quote " backslash \\ slash /', "\n\r\t\b\f\x00\x01\x1f\x7f\x80\x9f",
    "é ü ß \u2028\u2029 \ufeff \uffff", "\U0001F600\U00010000\U0010FFFF", "\u0301combining",
    [], {}, [[]], [{}], {"a": []}, {"a": {}}, [1, [2, [3, [4]]]],
    {"z": 1, "a": 2, "é": 3, "A": 4, "": 5, "\U0001F600": 6, "aa": 7, "ä": 8},
    {"k": [1, {"x": None, "y": [True, False]}, "s"], "n": {"m": {"o": []}}},
]


@pytest.mark.parametrize("ensure_ascii,indent,compact,sort_keys", OPTIONS)
def test_table_every_option(ensure_ascii, indent, compact, sort_keys):
    for v in TABLE:
        assert ours(v, ensure_ascii, indent, compact, sort_keys) == py_dumps(v, ensure_ascii, indent, compact,
                                                                             sort_keys), v
    whole = {"table": TABLE, "nested": {str(i): v for i, v in enumerate(TABLE)}}
    assert ours(whole, ensure_ascii, indent, compact, sort_keys) == py_dumps(whole, ensure_ascii, indent, compact,
                                                                             sort_keys)


STRING_POOL = ("abcXYZ019 _-/\\\"'\n\t\r\b\f\x00\x1b\x1f\x7f\x80\xa0\xff" "é中文\u2028\ufffd\U0001F600\U0001D11E")


def random_float(rnd):
    kind = rnd.random()
    if kind < 0.4:
        # Any finite double, from its bits.
        while True:
            d = struct.unpack("<d", struct.pack("<Q", rnd.getrandbits(64)))[0]
            if math.isfinite(d):
                return d
    if kind < 0.6:
        return rnd.uniform(-1e6, 1e6)
    if kind < 0.7:
        return float(rnd.randint(-10**18, 10**18))
    if kind < 0.8:
        return rnd.choice([0.0, -0.0, 5e-324, -5e-324, 1e-5, 9.999e-5, 1e16, 9999999999999998.0, 1e-7])
    return rnd.uniform(-1, 1) * 10 ** rnd.randint(-330, 308)


def random_string(rnd):
    return "".join(rnd.choice(STRING_POOL) for _ in range(rnd.randint(0, 12)))


def random_value(rnd, depth=0):
    r = rnd.random()
    if depth > 3 or r < 0.5:
        return rnd.choice([
            None, True, False, rnd.randint(-2**63, 2**63 - 1), rnd.randint(-1000, 1000), random_float(rnd),
            random_string(rnd),
        ])
    if r < 0.75:
        return [random_value(rnd, depth + 1) for _ in range(rnd.randint(0, 5))]
    return {random_string(rnd): random_value(rnd, depth + 1) for _ in range(rnd.randint(0, 5))}


def test_random_records_every_option():
    rnd = random.Random(20240611)
    for _ in range(200):
        v = random_value(rnd)
        for opt in OPTIONS:
            assert ours(v, *opt) == py_dumps(v, *opt), (v, opt)


def test_escapes_found_at_every_place_in_long_plain_runs():
    # The writer skips plain text sixteen, then eight bytes at a time, and
    # takes the last bytes of a long plain run as the block that ends the
    # text: an escape must be found in any lane of a block, in the tail after
    # the last whole block, and again in the block that follows one; a tail
    # block reaching back before an escape must not overwrite it.
    for special in ['"', "\\", "\n", "\x00", "\x1f", "\x7f", "\x80", "é", "\u2028", "\U0001F600", " ", "~"]:
        for at in range(0, 40):
            prefix = ("abcdefghijklmnopqrstuvwxy" * 2)[:at]
            for v in (prefix + special + "z" * (at % 19) + special + "y" * (at % 7),
                      prefix + special + "z" * (at % 23) + special + "y" * (16 + at % 17)):
                for ascii_only in (True, False):
                    assert ours(v, ascii_only, None, True, False) == json.dumps(v, ensure_ascii=ascii_only), (v, ascii_only)
    # Short texts kept inside their value or key are written in one block.
    for special in ['"', "\\", "\n", "\x00", "\x7f", "é", "~", ""]:
        for n in range(0, 18):
            for at in range(0, n + 1):
                t = "k" * at + special + "v" * (n - at)
                v = {t: [t, {t: t}]}
                for ascii_only in (True, False):
                    assert ours(v, ascii_only, None, True, False) == py_dumps(v, ascii_only, None, True, False), v
    for at in range(0, 20):
        raw = b"p" * at + b"\xff" + b"q" * 9 + b"\xed\xa0\x80"
        assert h.json_dumps_bytes_str(raw, True) == json.dumps("p" * at + "\ufffd" + "q" * 9 + "\ud800"), raw


def test_float_repr_matches_repr():
    rnd = random.Random(5)
    cases = [random_float(rnd) for _ in range(20000)]
    cases += [10.0 ** e for e in range(-330, 309)] + [-(2.0 ** e) for e in range(-1074, 1024, 7)]
    for d in cases:
        assert h.json_float_repr(d) == repr(d)
    assert [h.json_float_repr(x) for x in (math.nan, math.inf, -math.inf)] == ["NaN", "Infinity", "-Infinity"]


def test_invalid_utf8_is_written_as_replacement_characters():
    # One U+FFFD per maximal invalid subpart, as bytes.decode(errors="replace").
    for raw in [b"a\xffb", b"\xc3", b"\xe2\x82", b"\xf0\x9f\x98", b"\xed\xbf", b"\xc0\xaf", b"\xf5\x80",
                b"\xe0\x80\x80", b"ok\xf4\x90\x80\x80"]:
        text = raw.decode("utf-8", "replace")
        assert h.json_dumps_bytes_str(raw, True) == json.dumps(text), raw
        assert h.json_dumps_bytes_str(raw, False) == json.dumps(text, ensure_ascii=False), raw


def test_lone_surrogates_survive_a_round_trip():
    # The reader keeps a lone \udXXX in surrogatepass form; the writer writes it back as the escape.
    for text in ['"\\ud800"', '"a\\udfffb"', '"\\ud83d\\ude00"', '"\\udc00\\ud800"', '"\\ud800x\\udc00"']:
        raw = json.loads(text).encode("utf-8", "surrogatepass")
        assert h.json_loads(text) == raw.decode("utf-8", "surrogateescape")
        assert h.json_dumps_bytes_str(raw, True) == json.dumps(json.loads(text))


def _as_stored(v):
    # A lone surrogate is kept in surrogatepass form and reaches Python as
    # surrogate escapes of those bytes. Integers beyond int64 are read as floats.
    if isinstance(v, int) and not isinstance(v, bool) and not -2**63 <= v < 2**63:
        return float(v)
    if isinstance(v, str):
        return v.encode("utf-8", "surrogatepass").decode("utf-8", "surrogateescape")
    if isinstance(v, list):
        return [_as_stored(x) for x in v]
    if isinstance(v, dict):
        return {_as_stored(k): _as_stored(x) for k, x in v.items()}
    return v


def canon(v, ours=False):
    # Types and key order matter: compare through json.dumps of the decoded values.
    return json.dumps(v if ours else _as_stored(v), ensure_ascii=False)


def test_loads_round_trips_random_documents():
    rnd = random.Random(77)
    for _ in range(300):
        v = random_value(rnd)
        text = py_dumps(v, rnd.random() < 0.5, rnd.choice([None, 0, 2]), rnd.random() < 0.5, False)
        assert canon(h.json_loads(text), True) == canon(json.loads(text)), text


LOADS_OK = [
    "0", "-0", "-0.0", "1e5", "1E+5", "1e-5", "1.5", "-12.5e-3", "1e400", "-1e400", "1e-400", "0.000e99999",
    "9223372036854775807", "-9223372036854775808", "NaN", "Infinity", "-Infinity", " \t\n\r[1 , 2 ]\n",
    '{"a":1,"b":2,"a":3}', '{"b":1,"a":2,"b":3,"c":4,"a":5}', '"\\u00e9\\n\\/\\\\\\"\\b\\f\\r\\t"', '"\\ud83d\\ude00"',
    '"é中\U0001F600"', '{"":{"":[]}}', "[[[[]]]]", '"\\uD83D\\uDE00"', "true", "false", "null",
    '{"k": [1, {"x": null}], "n": {}}',
]


@pytest.mark.parametrize("text", LOADS_OK)
def test_loads_values(text):
    assert canon(h.json_loads(text), True) == canon(json.loads(text))


def test_duplicate_keys_keep_first_position_last_value():
    many = "{" + ",".join('"k%d":%d' % (i % 40, i) for i in range(100)) + "}"
    long = '{"%s":1,"%s":2,"%s":3}' % ("x" * 16, "x" * 15, "x" * 16)
    for text in ['{"a":1,"b":2,"a":3}', many, long]:
        assert list(h.json_loads(text).items()) == list(json.loads(text).items())


LOADS_BAD = [
    "", " ", "[", "]", "{", "}", "[1,]", "[1 2]", "[,1]", '{"a" 1}', '{"a":}', '{"a":1,}', '{,}', "{1:2}",
    '{"a":1 "b":2}', '"abc', '"a\nb"', '"\x00"', '"\\x"', '"\\u12"', '"\\u12zz"', '"\\ud800\\u12"', '"\\',
    '"\\u123', "1.", ".5", "01", "-", "--1", "1e", "1e+", "+1", "tru", "nul", "nan", "inf", "-inf", "-NaN",
    "Infinit", "[1] x", "1 2", '"a" "b"', "\ufeff[]", "  \n  [1,\n  2,,]", "[\"é\", x]", "[\"\U0001F600\" 1]",
    "'a'", "[1]]", "{\"a\":1}}", "[\t\r\n", "\x00", "[1e5x]", "[-]", '{"a":1,"a"}',
]


@pytest.mark.parametrize("text", LOADS_BAD)
def test_loads_errors_read_like_json(text):
    with pytest.raises(json.JSONDecodeError) as want:
        json.loads(text)
    with pytest.raises(ValueError) as got:
        h.json_loads(text)
    assert str(got.value) == str(want.value)


def test_random_corruptions_agree_with_json():
    rnd = random.Random(3)
    noise = ' ,:[]{}"\\0123456789.eE+-ntfaulsrNIy\n\x01é'
    for _ in range(1500):
        text = py_dumps(random_value(rnd), True, rnd.choice([None, 1]), rnd.random() < 0.5, False)
        chars = list(text)
        for _ in range(rnd.randint(1, 3)):
            op = rnd.random()
            k = rnd.randint(0, len(chars))
            if op < 0.4 and chars:
                del chars[min(k, len(chars) - 1)]
            elif op < 0.8:
                chars.insert(k, rnd.choice(noise))
            elif chars:
                chars[min(k, len(chars) - 1)] = rnd.choice(noise)
        bad = "".join(chars)
        try:
            want = ("ok", canon(json.loads(bad)))
        except json.JSONDecodeError as e:
            want = ("error", str(e))
        except RecursionError:
            continue
        try:
            got = ("ok", canon(h.json_loads(bad), True))
        except ValueError as e:
            got = ("error", str(e))
        assert got == want, bad


def test_invalid_utf8_in_strings_becomes_replacement_characters():
    assert h.json_loads_bytes(b'["a\xffb", "\xe2\x82"]') == ["a\ufffdb", "\ufffd"]


def test_deep_nesting_raises_recursion_error():
    deep = "[" * 100000 + "]" * 100000
    with pytest.raises(RecursionError):
        json.loads(deep)
    with pytest.raises(RecursionError):
        h.json_loads(deep)
    v = []
    for _ in range(sys.getrecursionlimit() + 100):
        v = [v]
    with pytest.raises(RecursionError):
        h.json_dumps(v)


def test_difference_integers_beyond_int64_become_floats():
    assert json.loads("123456789012345678901234") == 123456789012345678901234
    got = h.json_loads("[123456789012345678901234, -9223372036854775809, 9223372036854775808]")
    assert got == [1.2345678901234568e23, -9.223372036854775808e18, 9.223372036854775808e18]
    assert all(isinstance(x, float) for x in got)

"""The native text layer against the host's own str and bytes methods."""
import random

import pytest

import _sorvo_testhooks as hooks

N = 3000

# Characters where str methods have their corner cases: every kind of white
# space and line break, near misses (ZWSP, NBSP is space), cased and
# case-ignorable letters around the final sigma, length-changing case maps,
# quotes and escapes for repr, non-printables, astral characters.
POOL = (
    list(" \t\n\r\v\f\x1c\x1d\x1e\x1f\x00\x07\x7f'\"\\_.:^`,-aAzZ09")
    + [chr(c) for c in (0x80, 0x85, 0x9F, 0xA0, 0xAD, 0xB2, 0xB5, 0xDF, 0xE9, 0xFF, 0x130, 0x131, 0x149, 0x17F, 0x1C5,
                        0x2B0, 0x301, 0x345, 0x390, 0x3A3, 0x3C2, 0x3C3, 0x3A9, 0x660, 0x1680, 0x180E, 0x1E9E, 0x2000,
                        0x200A, 0x200B, 0x200D, 0x2028, 0x2029, 0x202F, 0x205F, 0x2160, 0x2460, 0x3000, 0x3007, 0xFB03,
                        0xFEFF, 0xFFFD, 0xE000, 0x10400, 0x1D7CE, 0x1F600, 0xE0001, 0xF0000, 0x10FFFF)]
)
# Every assigned area code point by code point (BMP, planes 1-3 and 14), the
# unassigned and private planes sampled, both ends included.
CPS = sorted(set(c for c in range(0x33000) if not 0xD800 <= c <= 0xDFFF) | set(range(0xE0000, 0xE1000))
             | set(range(0x33000, 0x110000, 97)) | {0x10FFFF})
EVERYTHING = "".join(map(chr, CPS))


def rand_text(rng, pool=POOL, maxlen=12):
    return "".join(rng.choice(pool) for _ in range(rng.randrange(maxlen + 1)))


def rand_texts(seed, pool=POOL, maxlen=12, n=N):
    rng = random.Random(seed)
    return [rand_text(rng, pool, maxlen) for _ in range(n)]


# Bytes that start, continue, or break UTF-8 sequences at the range limits.
BYTE_POOL = [0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
             0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF]


def rand_bytes(seed, n=N, maxlen=10):
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        k = rng.randrange(maxlen + 1)
        if rng.random() < 0.2:
            out.append(bytes(rng.randrange(256) for _ in range(k)))
        else:
            out.append(bytes(rng.choice(BYTE_POOL) for _ in range(k)))
    return out


def surrogate_escaped(b):
    return b.decode("utf-8", "surrogateescape")


# ---- decoding ----

DECODE_CASES = [
    b"", b"abc", b"\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"\xf4\x8f\xbf\xbf",
    b"\x80", b"\xbf\x80", b"\xc0\x80", b"\xc1\xbf", b"\xc2", b"\xc2A", b"\xe0\x80\x80", b"\xe0\x9f\xbf", b"\xe0\xa0",
    b"\xe0\xa0A", b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xed\x9f\xbf", b"\xf0\x80\x80\x80", b"\xf0\x8f\xbf\xbf",
    b"\xf0\x90\x80", b"\xf0\x90\x80A", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xf8\x88\x80\x80\x80", b"\xff\xfe",
    b"abcdefgh\xc3\xa9ijklmnop\x80qrstuvwx", b"\xe1\x80\xe1\x80\x80", b"\xef\xbf\xbd\xef\xbf",
]


@pytest.mark.parametrize("data", DECODE_CASES)
def test_decode_edge_cases(data):
    assert hooks.text_decode(data) == data.decode("utf-8", "replace")


def _strict_ok(b):
    try:
        b.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def test_decode_random_bytes():
    for b in rand_bytes(1) + DECODE_CASES:
        want = b.decode("utf-8", "replace")
        assert hooks.text_decode(b) == want, b
        assert hooks.text_is_valid(b) == _strict_ok(b), b
        # Every other function reads malformed bytes in the decoder's units.
        assert hooks.text_cps(b) == [ord(c) for c in want], b
        assert hooks.text_cp_count(b) == len(want), b


def test_decode_long_mixed_input_uses_the_ascii_fast_path_correctly():
    rng = random.Random(2)
    for _ in range(200):
        parts = [rng.choice([b"abcdefghijklmnop", b"x" * rng.randrange(20), bytes([rng.choice(BYTE_POOL)]),
                             "é€😀".encode()]) for _ in range(rng.randrange(12))]
        b = b"".join(parts)
        assert hooks.text_decode(b) == b.decode("utf-8", "replace")
        assert hooks.text_is_valid(b) == _strict_ok(b)


def test_code_point_round_trip():
    for s in rand_texts(3):
        assert hooks.text_cps(s) == [ord(c) for c in s]
        assert hooks.text_to_from_u32(s) == s
    # Surrogates and values past U+10FFFF cannot be written as UTF-8.
    assert hooks.text_from_u32([0xD800, 0x41, 0xDFFF, 0x110000, 0x10FFFF]) == "\ufffdA\ufffd\ufffd\U0010ffff"


# ---- code point counting ----

def test_code_point_counts_slices_and_cuts():
    rng = random.Random(4)
    for s in rand_texts(4, maxlen=30):
        n, a, b = rng.randrange(35), rng.randrange(35), rng.randrange(35)
        assert hooks.text_cp_count(s) == len(s)
        assert hooks.text_cp_prefix(s, n) == s[:n]
        assert hooks.text_cp_slice(s, a, b) == s[a:b]
        assert hooks.text_cp_to_byte(s, n) == len(s[:n].encode())
        assert hooks.text_cut(s, n, "\u2026") == (s[:n] + "\u2026" if len(s) > n else s)


@pytest.mark.parametrize("s,n,want", [
    ("", 0, ""), ("abc", 3, "abc"), ("abcd", 3, "abc..."), ("é😀x", 2, "é😀..."), ("é😀", 2, "é😀"), ("ab", 0, "..."),
])
def test_cut_table(s, n, want):
    assert hooks.text_cut(s, n, "...") == want


# ---- character classes ----

CLASSES = {
    "space": str.isspace,
    "alnum": str.isalnum,
    "alpha": str.isalpha,
    "decimal": str.isdecimal,
    "digit": str.isdigit,
    "numeric": str.isnumeric,
    "word": lambda c: c.isalnum() or c == "_",
    "printable": str.isprintable,
    "identifier_start": lambda c: c.isidentifier(),
    "identifier_continue": lambda c: ("a" + c).isidentifier(),
    "linebreak": lambda c: c.splitlines() == [""],
}


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_class_matches_host_on_every_code_point(name):
    pred = CLASSES[name]
    members = set(hooks.text_class_members(name))
    assert [c for c in CPS if c in members] == [c for c in CPS if pred(chr(c))]


def test_word_class_is_re_word():
    import re

    members = set(hooks.text_class_members("word"))
    w = re.compile(r"\w")
    assert all((c in members) == bool(w.match(chr(c))) for c in range(0, 0x30000, 7))


@pytest.mark.parametrize("name,method", [
    ("space", str.isspace), ("alnum", str.isalnum), ("digit", str.isdigit), ("identifier", str.isidentifier),
])
def test_whole_string_predicates(name, method):
    pool = POOL + ["_", "a1", "\u0660", "\xb2"]
    for s in rand_texts(5, pool=pool, maxlen=4) + ["", "_", "1a", "a1", "\xb2", "\u3000"]:
        assert hooks.text_str_is(name, s) == method(s), repr(s)


# ---- strip ----

SPACES = list(" \t\n\r\v\f\x1c\x1d\x1e\x1f\x85\xa0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000")
NEAR = list("a\u200b\u180e\ufeffé😀\x00")


def test_strip_without_chars():
    for s in rand_texts(6, pool=SPACES + NEAR, maxlen=8):
        assert hooks.text_strip(s) == s.strip(), repr(s)
        assert hooks.text_lstrip(s) == s.lstrip(), repr(s)
        assert hooks.text_rstrip(s) == s.rstrip(), repr(s)


@pytest.mark.parametrize("inner", ["", "a", "\t", "\x85", "\u3000", "é"])
def test_strip_after_an_indent_of_spaces(inner):
    # Plain spaces are passed over before the general scan, and printable
    # ends are a shortcut: every mix of the two must strip alike.
    for k in range(0, 10):
        for s in (" " * k + inner, " " * k + inner + "x" + inner + " " * k, "x" + inner + " " * k,
                  " " * k + inner + "x", inner + " " * k + inner):
            assert hooks.text_strip(s) == s.strip(), repr(s)


def test_strip_with_chars():
    rng = random.Random(7)
    pool = list("abc xé😀\u3000")
    for s in rand_texts(7, pool=pool, maxlen=8):
        chars = rand_text(rng, pool, 3)
        assert hooks.text_strip(s, chars) == s.strip(chars), (s, chars)
        assert hooks.text_lstrip(s, chars) == s.lstrip(chars), (s, chars)
        assert hooks.text_rstrip(s, chars) == s.rstrip(chars), (s, chars)


# ---- split, collapse, splitlines ----

def test_split_on_whitespace():
    pool = SPACES + NEAR + ["ab"]
    for i, s in enumerate(rand_texts(8, pool=pool, maxlen=10)):
        maxsplit = (-1, 0, 1, 2, 5)[i % 5]
        assert hooks.text_split(s, None, maxsplit) == s.split(None, maxsplit), (s, maxsplit)
        assert hooks.text_collapse_ws(s) == " ".join(s.split()), repr(s)


@pytest.mark.parametrize("stop", [" ", "\t", "\x1c", "\x1f", "\x00", "\x7f", "~", "é", "\x85", "\u3000"])
def test_collapse_ws_long_words_ending_anywhere(stop):
    # Words are scanned eight bytes at a time: a space, a control byte or a
    # non-ASCII character at every offset of a long word must end it (or not) alike.
    for at in range(0, 19):
        for tail in ("", "yz", "y" * 9):
            s = "x" * at + stop + tail
            assert hooks.text_collapse_ws(s) == " ".join(s.split()), repr(s)
            assert hooks.text_collapse_ws(" a " + s + " ") == " ".join((" a " + s + " ").split()), repr(s)


@pytest.mark.parametrize("sep", [",", "a", "aa", "ab", "é", "😀", "\r\n", " "])
def test_split_and_rsplit_on_a_separator(sep):
    pool = list(",ab é\r\n") + ["😀", "aa"]
    for i, s in enumerate(rand_texts(9, pool=pool, maxlen=10, n=600)):
        maxsplit = (-1, 0, 1, 2)[i % 4]
        assert hooks.text_split(s, sep, maxsplit) == s.split(sep, maxsplit), (s, sep, maxsplit)
        assert hooks.text_rsplit(s, sep, maxsplit) == s.rsplit(sep, maxsplit), (s, sep, maxsplit)


def test_empty_separator_is_the_hosts_error():
    for fn in (hooks.text_split, hooks.text_rsplit):
        with pytest.raises(ValueError, match="empty separator"):
            fn("a b", "")


@pytest.mark.parametrize("stop", ["\n", "\r", "\r\n", "\x0b", "\x1c", "\x1e", "\x1f", "\x00", "\x7f", "é", "\x85", "\u2028"])
def test_splitlines_long_runs_ending_anywhere(stop):
    # Lines are scanned eight bytes at a time: a break, a control byte or a
    # non-ASCII character at every offset of a long run must end it (or not) alike.
    for at in range(0, 19):
        for tail in ("", "yz", "y" * 9, "y" * 9 + stop + "z" * 8):
            s = "x" * at + stop + tail
            assert hooks.text_splitlines(s) == s.splitlines(), repr(s)
            assert hooks.text_splitlines(s, True) == s.splitlines(True), repr(s)


def test_splitlines():
    pool = list("\n\r\v\f\x1c\x1d\x1e\x1f\x85\u2028\u2029 a") + ["\r\n", "é", "\u2027"]
    for s in rand_texts(10, pool=pool, maxlen=10):
        assert hooks.text_splitlines(s) == s.splitlines(), repr(s)
        assert hooks.text_splitlines(s, True) == s.splitlines(True), repr(s)


# ---- case ----

def test_case_maps_on_every_code_point():
    # One string of every code point: full (length-changing) maps included.
    assert hooks.text_lower(EVERYTHING) == EVERYTHING.lower()
    assert hooks.text_upper(EVERYTHING) == EVERYTHING.upper()


@pytest.mark.parametrize("s", [
    "\u03a3", "A\u03a3", "A\u03a3B", "A\u03a3 B", "A\u03a3.", "A.\u03a3", "A'\u03a3", " '\u03a3", "A\u03a3'B", "A\u03a3'",
    "\u03a3\u03a3", "A\u03a3\u03a3", "\u02b0\u03a3", "a\u0345\u03a3", "A\u00ad\u03a3\u00ad", "1\u03a3", "\u01c5\u03a3",
    "\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3", "A\u03a3\u0301", "A\u03a3\u0301b",
])
def test_final_sigma_contexts(s):
    assert hooks.text_lower(s) == s.lower()


def test_final_sigma_reads_cased_and_case_ignorable_like_the_host():
    rng = random.Random(14)
    for c in rng.sample(EVERYTHING, 3000):
        for s in ("A" + c + "\u03a3", " " + c + "\u03a3", "A\u03a3" + c, "A\u03a3" + c + "a", "A\u03a3" + c + "1"):
            assert hooks.text_lower(s) == s.lower(), repr(s)


def test_case_maps_random():
    pool = POOL + ["\u03a3"] * 6 + ["\u0345", "\u02b0", "\u0301", "\u00ad", "\u01c5", "\u2019"]
    for s in rand_texts(11, pool=pool, maxlen=8):
        assert hooks.text_lower(s) == s.lower(), repr(s)
        assert hooks.text_upper(s) == s.upper(), repr(s)


# ---- repr ----

@pytest.mark.parametrize("s", [
    "", "'", '"', "'\"", "a'b", 'a"b', "\\", "\t\n\r", "\x00\x1f\x7f\x80\x9f\xa0\xad\xff", "\u2028\ufeff\ue000",
    "\U000e0001\U000f0000\U0010ffff", "é😀", "\\'",
])
def test_repr_table(s):
    assert hooks.text_repr(s) == repr(s)


def test_repr_random_and_every_code_point():
    for s in rand_texts(12):
        assert hooks.text_repr(s) == repr(s), s
    assert hooks.text_repr(EVERYTHING) == repr(EVERYTHING)


# ---- malformed input ----

def test_malformed_input_reads_as_replacement_characters():
    rng = random.Random(13)
    for raw in rand_bytes(13, n=1500):
        b = b" " + raw + bytes([rng.choice([0x20, 0x0A, 0x41, 0x80])]) + raw
        s = b.decode("utf-8", "replace")

        def back(x):  # text of a view into b, read the decoder's way
            return x.encode("utf-8", "surrogateescape").decode("utf-8", "replace")

        assert hooks.text_lower(b) == s.lower()
        assert hooks.text_upper(b) == s.upper()
        assert hooks.text_repr(b) == repr(s)
        assert back(hooks.text_collapse_ws(b)) == " ".join(s.split())
        assert back(hooks.text_strip(b)) == s.strip()
        assert back(hooks.text_rstrip(b)) == s.rstrip()
        assert back(hooks.text_strip(b, b"A\x80")) == s.strip("A\ufffd")
        assert [back(x) for x in hooks.text_split(b)] == s.split()
        assert [back(x) for x in hooks.text_splitlines(b, True)] == s.splitlines(True)
        assert back(hooks.text_cp_prefix(b, 3)) == s[:3]
        assert hooks.text_str_is("identifier", b) == s.isidentifier()

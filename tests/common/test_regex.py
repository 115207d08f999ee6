"""The PCRE2-backed regex layer against CPython's re: same matches, spans,
substitutions and splits, same refusals, and the known differences pinned."""
import functools
import random
import re
import sys

import pytest

import _sorvo_testhooks as h

# re warns about "[[" and the like; those patterns are here on purpose.
pytestmark = pytest.mark.filterwarnings("ignore::FutureWarning")

I, M, S, X, A = 1, 2, 4, 8, 16
PYFLAGS = {I: re.I, M: re.M, S: re.S, X: re.X, A: re.A}


def pyflags(f):
    out = 0
    for bit, flag in PYFLAGS.items():
        if f & bit:
            out |= flag
    return out


def spans(m):
    return [m.span(g) for g in range(len(m.groups()) + 1)]


PATTERNS = [
    (r"\w+", 0), (r"\W+", 0), (r"\s+", 0), (r"\S+", 0), (r"[\s]+", 0), (r"[^\s]+", 0), (r"[\S]+", 0),
    (r"[^\Sa]", 0), (r"[a\S]", 0), (r"[\d\s]+", 0), (r"[^\d\W]+", 0), (r"\d+", 0), (r"\D", 0),
    (r"\b\w", 0), (r"\w\b", 0), (r"\B.", 0), (r"x*", 0), (r"", 0), (r"a|", 0), (r"|a", 0),
    (r"^", M), (r"$", M), (r"^\w*$", M), (r"$", 0), (r"\Z", 0), (r"\A\w", 0), (r".$", 0),
    (r"(a)|(b)", 0), (r"(?P<w>\w)(?P=w)", 0), (r"(\w)\1", 0), (r"(a)(?:b(c))?", 0),
    (r"a{,2}", 0), (r"a{2,}", 0), (r"a{}", 0), (r"a{,}", 0), (r"a{1,2}?", 0), (r"a{x", 0),
    (r"é", I), (r"[é]+", I), (r"\w+", A), (r"(?a:\w+)\s", 0), (r"(?a:[\w\S])+", 0), (r"(?a:\b.)", 0),
    (r"a  b # c", X), (r"(?x) a [ ] b \  c", 0), (r"(?x: a b ) c d", 0),
    (r"[[:alpha:]]+", 0), (r"[a[]+", 0), (r"\x61\u00e9\U0001F600", 0), (r"\141\0", 0), (r"[\141-\143]+", 0),
    (r".", 0), (r".", S), (r"(?s:.)", 0), (r"(?<=a)b", 0), (r"(?<!a)b", 0), (r"a(?=b)", 0), (r"a(?!b)", 0),
    (r"(a)?(?(1)b|c)", 0), (r"(?P<q>')?x(?(q)')", 0), (r"\w*?", 0), (r"(?:ab)*+", 0), (r"(?>a+)b", 0),
    (r"[a-c\-]+", 0), (r"[]a]", 0), (r"[^]a]", 0), (r"[a-]", 0), (r"[\b]", 0), (r"\v\t", 0),
    (r"(?i)straße", 0), (r"[^a-z]+", I), (r"(?-i:a)A", I), (r"(?i:a)A", 0), (r"\$\(\)\[\]\{\}\.\*\+\?\|\^", 0),
    (r"(?#comment)a", 0), (r"(a|b)*?c", 0), (r"(?:(a)|b)+", 0), (r"\t\n\r\f\a\\", 0),
    (r"\u0660\d", 0), (r"[^\W\d]", 0), (r"(\s)(\S)", 0), (r"\W", A),
    (r"[\x00-\U0010ffff]", 0), (r"[^\x00-\U0010ffff]", 0), (r"[\S\d]+", 0), (r"[^\S\d]", 0), (r"(?a:[\D])+", 0),
]

SUBJECTS = [
    "", "abc", "a b\tc\x1cd\u3000e\u00a0f\u2028g", "foo bar_baz 123 \u0663\u0664 été ÉTÉ",
    "aaa\nbbb\n", "xxxxxy", "ab\ncd\n", "\u00e9\u00c9E", "a1b22c333", "ab'x'abc", "a\u0301b\u0300",
    "\U0001F600 \U0001F600", "[]a-b", "STRASSE straße", "a\x0b\x1fb", "$()[]{}.*+?|^",
    "\t\n\r\f\x07\\",
]


@pytest.mark.parametrize("pat,flags", PATTERNS, ids=[p for p, _ in PATTERNS])
def test_table_against_re(pat, flags):
    rx = re.compile(pat, pyflags(flags))
    for s in SUBJECTS:
        for name in ("search", "match", "fullmatch"):
            m = getattr(rx, name)(s)
            got = getattr(h, "re_" + name)(pat, flags, s)
            assert (spans(m) if m else None) == (None if got is None else [tuple(x) for x in got]), (name, s)
        assert [spans(m) for m in rx.finditer(s)] == [[tuple(x) for x in m] for m in h.re_finditer(pat, flags, s)], s
        assert rx.findall(s) == h.re_findall(pat, flags, s), s
        for repl in ("-", r"<\g<0>>", r"\n[\g<0>]\\"):
            assert rx.sub(repl, s) == h.re_sub(pat, flags, repl, s), (s, repl)
        assert rx.sub("#", s, count=2) == h.re_sub(pat, flags, "#", s, 2), s
        want = [x if x is not None else "" for x in rx.split(s)]
        assert want == h.re_split(pat, flags, s), s
        want = [x if x is not None else "" for x in rx.split(s, maxsplit=1)]
        assert want == h.re_split(pat, flags, s, 1), s


RANDOM_PATTERNS = [
    r"\w+", r"\s*", r"\b", r"[^\s\d]+", r"(\w)(\s?)", r"a*", r"(?:a|b)*?b", r"(?i)[a-c]+", r"\S\s",
    r"(?m)^.*$", r"(?s)a.b", r"(a|ab)(c|bcd)(d*)", r"(?<=\s)\w", r"\d+(?!\d)", r"(\w)\1", r"[\u00e0-\u00ff]+",
    r"(?i)i", r"[ \t]*\n?", r"(?m)$\n?", r"x?",
]
ALPHABET = "aabbcd  \t\n\x1c\x85\u00a0\u2003\u3000019\u0663\u00e9\u00c9\u0301IiİıxAB_-."


def test_random_subjects_against_re():
    rnd = random.Random(1234)
    compiled = [(p, re.compile(p)) for p in RANDOM_PATTERNS]
    for _ in range(150):
        s = "".join(rnd.choice(ALPHABET) for _ in range(rnd.randint(0, 24)))
        pos = rnd.randint(0, len(s))
        for p, rx in compiled:
            assert [spans(m) for m in rx.finditer(s)] == [[tuple(x) for x in m] for m in h.re_finditer(p, 0, s)], (p, s)
            m = rx.search(s, pos)
            got = h.re_search(p, 0, s, pos)
            assert (spans(m) if m else None) == (None if got is None else [tuple(x) for x in got]), (p, s, pos)
            m = rx.match(s, pos)
            got = h.re_match(p, 0, s, pos)
            assert (spans(m) if m else None) == (None if got is None else [tuple(x) for x in got]), (p, s, pos)
            assert rx.sub(r"<\g<0>>", s) == h.re_sub(p, 0, r"<\g<0>>", s), (p, s)
            assert [x if x is not None else "" for x in rx.split(s)] == h.re_split(p, 0, s), (p, s)


@functools.lru_cache(maxsize=None)
def _all_chars():
    return "".join(chr(c) for c in range(sys.maxunicode + 1) if not 0xD800 <= c <= 0xDFFF)


def _mask(positions):
    m = bytearray(0x110000)
    for c in positions:
        m[c] = 1
    return bytes(m)


def _complement(mask):
    out = bytearray(mask.translate(bytes([1, 0]) + bytes(254)))
    out[0xD800:0xE000] = bytes(0x800)
    return bytes(out)


@pytest.mark.parametrize("pat", [r"\w", r"\d", r"\s", r"[\s]", r"[^\S]", r"[\w\s]", r"[^\W\d]",
                                 r"(?a)\w", r"(?a)\s", r"(?a)\d", r"(?a:[\s\w])", r"(?a:[^\S\W])"])
def test_classes_over_every_code_point(pat):
    s = _all_chars()
    want = [ord(s[m.start()]) for m in re.finditer(pat, s)]
    assert h.re_char_mask(pat, 0) == _mask(want)


@pytest.mark.parametrize("neg,pos", [(r"\W", r"\w"), (r"\D", r"\d"), (r"\S", r"\s"), (r"(?a)\W", r"(?a)\w"),
                                     (r"(?a)\S", r"(?a)\s"), (r"[a\S]", r"[^a\S]"),
                                     (r"(?a:[\W\d])", r"(?a:[^\W\d])"), (r".", r"\n")])
def test_negated_classes_are_complements(neg, pos):
    assert h.re_char_mask(neg, 0) == _complement(h.re_char_mask(pos, 0))


def test_word_boundaries_over_every_code_point():
    s = _all_chars()
    assert [m.start() for m in re.finditer(r"\b", s)] == [m[0][0] for m in h.re_finditer(r"\b", 0, s)]


def test_case_insensitive_over_cased_characters():
    # Every character with a case mapping, as literal and in classes, matched
    # against all of its case relatives (re's own extra equivalences included).
    cased = [chr(c) for c in range(0x20000) if not 0xD800 <= c <= 0xDFFF
             and (chr(c).lower() != chr(c) or chr(c).upper() != chr(c))]
    rel = set("ıiIİſsSµμ\u0345ιΙ\u1fbeKkK")
    for c in cased:
        rel.update(x for x in (c, c.lower(), c.upper(), c.title(), c.casefold()) if len(x) == 1)
    subject = "".join(sorted(rel))
    for c in sorted(rel):
        for p in ("(?i)" + re.escape(c), "(?i)[" + re.escape(c) + "]"):
            want = [m.start() for m in re.finditer(p, subject)]
            assert [m[0][0] for m in h.re_finditer(p, 0, subject)] == want, p
    for c in "iIİıΐΰﬅﬆsSkK":
        for p in ("(?i)[^" + c + "]", "(?i:[^" + c + "])x?", "(?-i:" + c + ")"):
            assert [m.span() for m in re.finditer(p, subject)] == [m[0] for m in h.re_finditer(p, 0, subject)], p
    for p in [r"(?i)[a-z]+", r"(?i)[h-j]", r"(?i)[\u0100-\u017f]", r"(?i)[α-ω]", r"(?i)[^a-z]"]:
        want = [m.start() for m in re.finditer(p, subject)]
        assert [m[0][0] for m in h.re_finditer(p, 0, subject)] == want, p


REFUSED = [
    r"\q", r"\e", r"\K", r"\Q", r"\p{L}", r"\h", r"\R", r"\X", r"\C", r"\g<1>", r"\k<a>", r"\G", r"\z", "\\",
    r"[\q]", r"[\A]", r"[\Z]", r"[\B]", r"[\8]", r"[\9]", r"\x4", r"\u12", r"\U0011ffff", r"[z-a]", r"[\d-z]",
    r"[a", r"[]", r"(", r")", r"a)", r"(?P<1a>x)", r"(?P<a>x)(?P<a>y)", r"(?P=a)", r"(?P>a)", r"(?<n>x)",
    r"(?R)", r"(?1)", r"(?&a)", r"(?|a)", r"(?C)", r"*", r"a**", r"a{2}{3}", r"^*", r"\b+", r"(?i", r"(?L)a",
    r"(?au)a", r"(?-a:a)", r"(?i)(?#x", r"a(?i)b", r"a{3,2}", r"\2(a)", r"(a\1)", r"(?(2)a)", r"(?(x)a)",
    r"\400", r"[\400]", r"(*UTF)a", r"(?P<a", r"(?P=)", r"(?", r"(?P<a€>x)", r"(?P<a b>x)",
]


@pytest.mark.parametrize("pat", REFUSED)
def test_patterns_re_refuses_are_refused(pat):
    with pytest.raises(re.error):
        re.compile(pat)
    with pytest.raises(ValueError):
        h.re_search(pat, 0, "abc")


@pytest.mark.parametrize("pat,msg", [
    (r"\q", "bad escape \\q at position 0"),
    (r"ab(", "missing ), unterminated subpattern at position 2"),
    (r"a**", "multiple repeat at position 2"),
    (r"x[", "unterminated character set at position 1"),
    ("a\n(?P<1>x)", None),
])
def test_error_messages_read_like_re(pat, msg):
    with pytest.raises(re.error) as want:
        re.compile(pat)
    with pytest.raises(ValueError) as got:
        h.re_search(pat, 0, "")
    if msg is not None:
        assert str(want.value) == msg
    # Message text and position agree with re's.
    assert str(got.value) == str(want.value)


TEMPLATES = [
    r"\1", r"\g<1>", r"\g<0>", r"[\g<name>]", r"\g<1>0", r"\n\t\r\f\v\a\b\\", r"\-\.\}", r"\0",
    r"\012", r"\101x", r"\1\2", "plain", "é\\n", r"\g<2>", r"\2\1",
]


@pytest.mark.parametrize("repl", TEMPLATES)
def test_sub_templates(repl):
    pat = r"(?P<name>\w)(\d)?"
    s = "a1 b c2 é"
    assert re.sub(pat, repl, s) == h.re_sub(pat, 0, repl, s)


@pytest.mark.parametrize("repl", [r"\3", r"\g<3>", r"\g<x>", r"\g<1", r"\g<>", r"\g<-1>", r"\q", "\\", r"\g1",
                                  r"\g<1a>", r"\777", r"\11"])
def test_bad_templates(repl):
    with pytest.raises((re.error, IndexError)):
        re.sub(r"(a)(b)?", repl, "ab")
    with pytest.raises(ValueError):
        h.re_sub(r"(a)(b)?", 0, repl, "ab")


def test_sub_with_function_and_unmatched_groups():
    def fn(groups):
        return "|".join("-" if g is None else g for g in groups)

    pat, s = r"(a)|(b)", "xaby"
    assert h.re_sub_fn(pat, 0, fn, s, 0) == re.sub(pat, lambda m: fn([m.group(0), *m.groups()]), s)


def test_named_groups_any_identifier():
    pat = r"(?P<größe>\d+)-(?P<_x1>\w)(?P<ℌ·>)"
    assert h.re_group_count(pat, 0) == 3
    assert h.re_group_index(pat, 0, "größe") == 1
    assert h.re_group_index(pat, 0, "_x1") == 2
    assert h.re_group_index(pat, 0, "nope") == -1
    assert h.re_named_group(pat, 0, "at 12-z", "größe") == "12"
    assert re.sub(pat, r"\g<_x1>\g<größe>", "12-z") == h.re_sub(pat, 0, r"\g<_x1>\g<größe>", "12-z")


def test_escape_matches_re_escape():
    rnd = random.Random(99)
    pool = "".join(chr(c) for c in range(0x7F)) + "é\u2028\U0001F600_"
    for _ in range(300):
        s = "".join(rnd.choice(pool) for _ in range(rnd.randint(0, 12)))
        assert h.re_escape(s) == re.escape(s)
        if "\x00" not in s:
            assert h.re_fullmatch(h.re_escape(s), 0, s) == [(0, len(s))], s


def test_shared_regex_across_threads():
    # One compiled pattern (and its lazily compiled anchored variants) used by
    # eight threads at once gives every thread the single-threaded answer.
    subjects = ["word " * 50, "a1 b2 c3\n" * 30, "é ü " * 40, "", "x" * 5000]
    got = h.re_parallel(r"\w+\d?", 0, subjects, 8, 20)
    assert all(r == got[0] for r in got)
    for s, spans_ in zip(subjects, got[0]):
        b = s.encode()
        assert [b[x:y].decode() for x, y in spans_] == re.findall(r"\w+\d?", s)


def test_catastrophic_backtracking_hits_the_limit():
    with pytest.raises(RuntimeError, match="match limit"):
        h.re_search(r"^(\w+\s?)*$", 0, "a" * 40 + "!")


def test_long_subjects_with_repeated_groups():
    # Deep backtracking state in the JIT (one frame per repetition) still matches.
    s = "ab" * 300000 + "c"
    assert h.re_search(r"(a|b)*c", 0, s)[0] == (0, len(s))
    assert h.re_search(r'"(?:[^"\\]|\\.)*"', 0, '"' + "x" * 500000 + '"')[0] == (0, 500002)


# ---- known differences from re (listed at the top of regex.cpp)

def test_difference_ascii_ignorecase_folds_non_ascii():
    assert re.match("é", "É", re.A | re.I) is None
    assert h.re_match("é", A | I, "É") == [(0, 1)]


def test_difference_named_unicode_escapes_refused():
    assert re.match(r"\N{LATIN SMALL LETTER A}", "a")
    with pytest.raises(ValueError, match="named Unicode"):
        h.re_search(r"\N{LATIN SMALL LETTER A}", 0, "a")


def test_difference_lookbehind_alternatives_of_different_length():
    with pytest.raises(re.error):
        re.compile(r"(?<=a|bc)d")
    assert h.re_search(r"(?<=a|bc)d", 0, "bcd") == [(2, 3)]
    with pytest.raises(ValueError, match="fixed-width"):
        h.re_search(r"(?<=a+)d", 0, "ad")


def test_difference_large_repeat_counts_refused():
    assert re.compile("a{70000}")
    with pytest.raises(ValueError, match="too large"):
        h.re_search("a{70000}", 0, "a")


def test_difference_surrogate_escapes_never_match():
    assert h.re_search(r"\ud800|x", 0, "ax") == [(1, 2)]
    assert h.re_search(r"[\ud800-\udfffx]", 0, "ax") == [(1, 2)]


def test_difference_invalid_utf8_subject_bytes_match_nothing():
    # b"\xff" cannot come from a str; it never matches, not even "." or [^a].
    assert h.re_finditer_bytes(r".", 0, b"a\xffb") == [(0, 1), (2, 3)]
    assert h.re_finditer_bytes(r"[^a]", 0, b"a\xff\xc3\xa9") == [(2, 4)]


def test_difference_split_reports_missing_groups_as_empty():
    assert re.split(r"(a)|b", "xbyaz") == ["x", None, "y", "a", "z"]
    assert h.re_split(r"(a)|b", 0, "xbyaz") == ["x", "", "y", "a", "z"]


def test_difference_errors_only_pcre2_detects_use_its_wording():
    with pytest.raises(re.error, match="more than two branches"):
        re.compile(r"(a)(?(1)b|c|d)")
    with pytest.raises(ValueError, match="more than two branches"):
        h.re_search(r"(a)(?(1)b|c|d)", 0, "a")

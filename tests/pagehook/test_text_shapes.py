import random
import re

import pytest

import pagehook

CSS_RULE = re.compile(r"[.#:\[]?[\w-][^{};]*\{[^{}]*:[^{}]*;")


@pytest.mark.parametrize("text, expected", [
    ("", False),
    ("no braces at all: here;", False),
    ("a{b:c;", True),                      # no closing brace needed
    ("a { color: red }", False),           # no ";" after the ":"
    ("a { ; color: red }", False),         # the only ";" precedes the ":"
    ("a { color: red } ;", False),         # the ";" lies beyond the block
    ("{ color: red; }", False),            # nothing before the brace
    ("a ; { color: red; }", False),        # a delimiter between word and brace
    ("a }{ color: red; }", False),
    ("a{:;}", True),                       # empty property and value
    ("-{a:b;}", True), ("_{a:b;}", True), ("7{a:b;}", True), ("é{a:b;}", True), ("字{a:b;}", True),
    (".{a:b;}", False), ("#{a:b;}", False),
    ("a { b { c: d; } }", True),           # the inner brace succeeds
    ("a { b: c { d; } }", False),          # the outer stretch ends at the inner brace
    ("@media x { .a { c: d; } }", True),
])
def test_css_shaped_cases(text, expected):
    assert pagehook._css_shaped(text) is expected
    assert bool(CSS_RULE.search(text)) is expected


def test_css_shaped_matches_the_regex_on_random_text():
    rng = random.Random(1234)
    alphabet = list("{};:.#[]- _a1") + ["é", "字", "\u00a0", "\n", "\u0301", "\U0001f600", "\udc80", "\ud800"]
    for _ in range(20000):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 24)))
        assert pagehook._css_shaped(text) == bool(CSS_RULE.search(text)), repr(text)


def test_css_shaped_long_text_without_brace():
    assert pagehook._css_shaped("QUJD" * 50000 + ": ;") is False


@pytest.mark.parametrize("literal, expected", [
    ('""', "  "),
    ('""""""', "      "),
    ("''", "  "),
    ('rb"""a\nb\n"""', "     a\nb\n   "),
    ('f"x{y}"  ', '  x{y}   '),            # whitespace after the closing quote stays
    ('"unterminated', " unterminated"),    # the tail is kept as written
    ('"""ab"', "   ab\""),                  # a single quote does not close a triple literal
    ('"""', "   "),                         # the closing run may not overlap the opening one
    ("xyz", "xyz"), ("1'a'", "1'a'"), ("", ""),
    ("Ab'é'", "   é "),
])
def test_string_content(literal, expected):
    out = pagehook._string_content(literal)
    assert out == expected
    assert len(out) == len(literal)

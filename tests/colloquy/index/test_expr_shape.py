"""Expression shapes and reaching definitions, the data-flow walks' first step."""
import random
import re

import pytest

import colloquy
from flowmaps import build

NAME_RE = re.compile(r"^[A-Za-z_]\w*$")


def reference_shape(expr):
    t = expr.strip()
    if not t:
        return "expr"
    if t in ("True", "False", "None", "true", "false", "null", "nil"):
        return "literal"
    if NAME_RE.match(t):
        return "name"
    if t[0] in "\"'[{(-" or t[0] in "0123456789":
        return "literal"
    if re.match(r"^[A-Za-z_][\w.]*\(", t):
        return "call"
    if "[" in t and NAME_RE.match(t.split("[", 1)[0]):
        return "subscript"
    if "." in t and NAME_RE.match(t.split(".", 1)[0]) and "(" not in t:
        return "attribute"
    if t.startswith("@") and NAME_RE.match(t[1:]):
        return "attribute"
    return "expr"


@pytest.fixture(scope="module")
def ix(tmp_path_factory):
    return build(tmp_path_factory.mktemp("shape"), {"a.py": "x = 1\n"})


@pytest.mark.parametrize("expr, kind", [
    ("value", "name"), ("  _v2 ", "name"), ("None", "literal"), ("nil", "literal"), ("true", "literal"),
    ("'s'", "literal"), ('"s" + x', "literal"), ("-3", "literal"), ("(a, b)", "literal"), ("[x]", "literal"),
    ("{1: 2}", "literal"), ("7 * y", "literal"),
    ("load()", "call"), ("os.path.join(a, b)", "call"), ("f(x).y", "call"), ("f(x)[0]", "call"),
    ("rows[0].name", "subscript"), ("a.b[0]", "attribute"), ("self.conn", "attribute"), ("@count", "attribute"),
    ("os.path .join(a)", "expr"), ("a.b (x)", "expr"), ("a + b", "expr"), ("   ", "expr"), ("", "expr"),
    ("_ünï", "name"), ("ünï", "expr"), ("x\n", "name"), ("@a.b", "expr"), ("lambda: 0", "expr"),
])
def test_classify_table(ix, expr, kind):
    assert ix._classify_expr(expr) == kind


def test_classify_matches_re_on_random_texts(ix):
    rng = random.Random(20)
    alphabet = "ab_Z09 .([{}])@'\"-+=\n\tü\u00a0,"
    for _ in range(4000):
        s = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 9)))
        assert ix._classify_expr(s) == reference_shape(s), s


def test_name_re_and_noise_are_host_objects():
    assert colloquy.CodeIndex._NAME_RE.pattern == r"^[A-Za-z_]\w*$"
    assert isinstance(colloquy.CodeIndex._NAME_RE, re.Pattern)
    assert isinstance(colloquy._PY_NOISE, frozenset) and len(colloquy._PY_NOISE) == 47
    assert {"self", "cls", "f", "zip", "return"} <= colloquy._PY_NOISE and "this" not in colloquy._PY_NOISE


ENTRIES = [{"line": 3, "rhs": "a"}, {"line": 7, "rhs": "b"}, {"line": 12, "rhs": "c"}]


@pytest.mark.parametrize("seq, line, want", [
    (ENTRIES, 10, 1), (ENTRIES, 7, 0), (ENTRIES, 3, 2), (ENTRIES, 1000000000, 2), ([], 5, None),
    ([{"line": 4}, {"line": 2}], 3, 1),                       # the last preceding one in list order
    ([{"line": "2", "rhs": "t"}, {"line": 9}], 5, 0),         # a text line reads as absent (line 0)
])
def test_nearest_def(seq, line, want):
    got = colloquy.CodeIndex._nearest_def(seq, line)
    assert got is (None if want is None else seq[want])

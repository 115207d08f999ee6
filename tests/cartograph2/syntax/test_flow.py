import random

import pytest

import _sorvo_testhooks as hooks


def flows(lang, src):
    return hooks.syntax_find_flow_statements(lang, src.encode() if isinstance(src, str) else src)


def texts(lang, src):
    return [(r["line"], r["text"]) for r in flows(lang, src)]


@pytest.mark.parametrize("lang, src, expected", [
    # a whole statement over three lines becomes one line at its first line
    ("python", "def f():\n    return (a +\n        b +\n        c)\n", [(2, "return (a + b + c)")]),
    # a header keeps only its first line; an indentation header keeps its colon
    ("python", "while (a and\n       b):\n    break\n", [(1, "while (a and"), (3, "break")]),
    ("python", "if not data:\n    return\n", [(1, "if not data:"), (2, "return")]),
    ("python", "try:\n    raise X\nexcept E as e:\n    pass\nfinally:\n    pass\n",
     [(1, "try:"), (2, "raise X"), (3, "except E as e:"), (5, "finally:")]),
    # a brace header loses its brace; comments stay
    ("javascript", "if (ready) {\n  return 1;\n}", [(1, "if (ready)"), (2, "return 1;")]),
    ("javascript", "if (ready) { // go\n}", [(1, "if (ready) { // go")]),
    ("java", "class A { void m() { for (int i : z) {\n throw new E(); } } }",
     [(1, "for (int i : z)"), (2, "throw new E();")]),
    ("go", "package p\nfunc f() {\n\tfor i := range x {\n\t\treturn\n\t}\n}", [(3, "for i := range x"), (4, "return")]),
    ("ruby", "if x\n  return 1\nelsif y\n  next\nend\n", [(1, "if x"), (2, "return 1"), (3, "elsif y"), (4, "next")]),
    ("rust", "fn f() {\n    loop {\n        break;\n    }\n}", [(2, "loop"), (3, "break")]),
])
def test_flow_lines(lang, src, expected):
    assert texts(lang, src) == expected


def test_record_shape():
    assert flows("python", "x = 1\nreturn x\n") == [{"start_byte": 6, "line": 2, "text": "return x"}]


@pytest.mark.parametrize("n, cut", [(100, False), (101, True)])
def test_cut_at_100_with_three_dots(n, cut):
    stmt = "return " + "a" * (n - 7)
    (rec,) = flows("python", stmt)
    assert rec["text"] == (stmt[:100] + "..." if cut else stmt)


@pytest.mark.parametrize("stmt", ["return '" + "é \t " * 300 + "'", "return '" + "\U0001F600" * 150 + "'"])
def test_long_statement_cut_in_characters(stmt):
    (rec,) = flows("python", stmt)
    assert rec["text"] == " ".join(stmt.split())[:100] + "..."


def test_brace_only_headers(tables):
    tables(FLOW_HEADER_NODE_TYPES=frozenset({"statement_block"}))
    # "{" alone gives nothing but the blocks inside are still visited; "{ {" gives "{"
    assert texts("javascript", "{\n  {\n  }\n}") == []
    assert texts("javascript", "{ {\n}}") == [(1, "{")]


def test_anonymous_nodes_never_count(tables):
    tables(FLOW_FULL_NODE_TYPES=frozenset({"return"}), FLOW_HEADER_NODE_TYPES=frozenset({"if"}))
    assert texts("python", "if x:\n    return 1\n") == []
    assert texts("ruby", "if x\n  1\nend\n") == [(1, "if x")]  # ruby's if is a named node


def test_listed_in_both_tables_is_a_whole_statement(tables):
    tables(FLOW_FULL_NODE_TYPES=frozenset({"if_statement"}), FLOW_HEADER_NODE_TYPES=frozenset({"if_statement"}))
    assert texts("python", "if x:\n    y\n") == [(1, "if x: y")]


# ---- differential: the host's own str rules ------------------------------------

PIECES = [b"a", b"b", b" ", b"\t", b"\n", b"\r", b"\r\n", b"\x0b", b"\x0c", b"\x1c", b"\x1d", b"\x1e", b"\x1f",
          "\x85".encode(), "\xa0".encode(), "\u2028".encode(), "\u2029".encode(), "\u3000".encode(),
          "é".encode(), b"{", b"\xff", b"\xe2\x80", b"\xc2"]


def _random_body(rng):
    return b"".join(rng.choice(PIECES) for _ in range(rng.randint(0, 160)))


def _cut(t):
    return t[:100] + "..." if len(t) > 100 else t


def test_whole_statement_matches_host_rules():
    rng = random.Random(1204)
    for _ in range(300):
        src = b'return """' + _random_body(rng) + b'"""'
        recs = flows("python", src)
        assert recs and recs[0]["start_byte"] == 0
        host = _cut(" ".join(src.decode("utf-8", "replace").split()))
        assert recs[0]["text"] == host, src


def test_header_first_line_matches_host_rules():
    rng = random.Random(2405)
    for _ in range(300):
        src = b'if x == """' + _random_body(rng) + b'""":\n    pass'
        recs = [r for r in flows("python", src) if r["start_byte"] == 0]
        lines = src.decode("utf-8", "replace").splitlines()
        host = " ".join((lines[0] if lines else "").split()).rstrip("{").strip()
        assert [r["text"] for r in recs] == ([_cut(host)] if host else []), src

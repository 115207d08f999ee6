import pytest

import _sorvo_testhooks as hooks

ELL = "\u2026"


def calls(lang, src):
    return hooks.syntax_find_calls(lang, src.encode() if isinstance(src, str) else src)


def paths(lang, src):
    return [(c["callee_path"], c.get("args")) for c in calls(lang, src)]


@pytest.mark.parametrize("lang, src, expected", [
    ("python", "f(g(x))", [("f", "g(x)"), ("g", "x")]),
    ("python", "a.b.c(x)", [("a.b.c", "x")]),
    ("python", "f()", [("f", None)]),
    ("python", "f(a,  # note\n  b)", [("f", "a, b")]),
    ("python", "f(a,\n      b  +\n   c)", [("f", "a, b + c")]),
    ("python", "f(*a, k=1, **kw)", [("f", "*a, k=1, **kw")]),
    ("python", "items[i].run()", [("run", None)]),  # python's subscript has neither object nor argument field
    ("javascript", "items[i].run()", [("items.run", None)]),
    ("javascript", "new Foo(x)", [("Foo", "x")]),
    ("typescript", "obj.get<Foo>(1)", [("obj.get", "1")]),
    ("java", "new Foo(x).bar()", [("bar", None), ("Foo", "x")]),
    ("cpp", "void m() { ns::f(x); a->b(1); g<int>(2); }", [("ns.f", "x"), ("a.b", "1"), ("g", "2")]),
    ("go", "package p\nfunc m() { fmt.Println(a, b) }", [("fmt.Println", "a, b")]),
    ("rust", "fn m() { S::new(1); }", [("S.new", "1")]),
    ("csharp", "class A { void M() { Console.WriteLine(1); } }", [("Console.WriteLine", "1")]),
    ("ruby", "obj.name = 1", [("obj.name=", None)]),
    ("ruby", "obj.count += 1", [("obj.count", None)]),
    ("ruby", "foo(1) { |x| bar(x) }", [("foo", "1"), ("bar", "x")]),
])
def test_callee_paths_and_args(lang, src, expected):
    assert paths(lang, src) == expected


def test_record_shape_and_positions():
    src = "x = 1\nobj.run(a)\n"
    assert calls("python", src) == [{"callee_path": "obj.run", "start_byte": 6, "line": 2, "args": "a"}]


@pytest.mark.parametrize("lang, src, path, dropped", [
    ("python", "a().b()", "b", True),
    ("python", "''.join(x)", "join", True),
    ("python", "a.b().c()", "c", True),
    ("python", "super().m()", "super.m", None),  # the receiver super() names the bases
    ("python", "super(A, self).m()", "super.m", None),
    ("python", "x.super().m()", "m", True),
    ("cpp", "void m() { g<Widget>(2); }", "g", None),  # the opaque suffix follows the leaf
    ("typescript", "obj.get<Foo>(1)", "obj.get", None),
])
def test_recv_dropped_only_before_the_first_leaf(lang, src, path, dropped):
    first = calls(lang, src)[0]
    assert first["callee_path"] == path
    assert first.get("_recv_dropped") is dropped


@pytest.mark.parametrize("n, expected", [
    (59, "a" * 59), (60, "a" * 60), (61, "a" * 59 + ELL), (200, "a" * 59 + ELL),
])
def test_one_argument_is_cut_at_60_characters(n, expected):
    assert calls("python", f"f({'a' * n})")[0]["args"] == expected


@pytest.mark.parametrize("arg, expected", [
    ('"' + "é" * 59 + '"', '"' + "é" * 58 + ELL),  # 61 characters, 120 bytes
    ('"' + "\U0001F600" * 100 + '"', '"' + "\U0001F600" * 58 + ELL),  # 402 bytes
    ('"' + "é  " * 100 + '"', '"' + "é " * 29 + ELL),  # white-space runs collapse before the cut
    ("(a" + " " * 600 + "b)", "(a b)"),  # ASCII runs of white space longer than the cut
    ('"' + "a" * 600 + "é" * 10 + '"', '"' + "a" * 58 + ELL),
])
def test_cut_counts_code_points_not_bytes(arg, expected):
    assert calls("python", f"f({arg})")[0]["args"] == expected


@pytest.mark.parametrize("sizes, expected_len, cut", [
    ((58, 60), 120, False),   # 58 + ", " + 60 = 120: whole
    ((59, 60), 120, True),    # 121: 119 characters and the mark
])
def test_joined_arguments_are_cut_at_120_characters(sizes, expected_len, cut):
    args = [chr(ord("a") + i) * n for i, n in enumerate(sizes)]
    text = calls("python", f"f({', '.join(args)})")[0]["args"]
    assert len(text) == expected_len
    assert text.endswith(ELL) is cut
    if cut:
        assert text == ", ".join(args)[:119] + ELL


def test_invalid_utf8_becomes_replacement_character():
    assert calls("python", b'f("\xff")')[0]["args"] == '"\ufffd"'


def test_ruby_super():
    src = "class A < B\n  def m\n    super\n    super(1, 2)\n  end\nend\n"
    got = [(c["callee_path"], c["line"], c.get("args")) for c in calls("ruby", src)]
    assert got == [("super", 3, None), ("super", 4, "1, 2")]
    assert set(calls("ruby", src)[0]) == {"callee_path", "start_byte", "line"}


@pytest.mark.parametrize("src, expected", [
    ("Widget w;", ["Widget"]),
    ("Widget a, b;", ["Widget"]),
    ("int n;", []),
    ("Widget *p;", []),
    ("ns::Widget w;", []),
    ("Widget w(1, 2);", ["Widget"]),
    ("Widget w{1};", ["Widget"]),
    ("int d(3);", []),
    ("Widget w = make();", ["make"]),
])
def test_cpp_constructions(src, expected):
    got = calls("cpp", src)
    assert [c["callee_path"] for c in got] == expected
    if expected == ["Widget"]:
        assert got[0] == {"callee_path": "Widget", "start_byte": 0, "line": 1}


def test_language_without_rows_yields_nothing(tables):
    assert calls("css", ".a { color: red(1); }") == []
    tables(CALL_NODE_TYPES={"python": "call"}, CONSTRUCTOR_CALL_NODE_TYPES={})
    assert calls("ruby", "def m\n  super\nend\n") == []
    assert calls("cpp", "Widget w;") == []
    assert paths("python", "f(x)") == [("f", "x")]


def test_subscript_without_receiver_fields_contributes_nothing(tables):
    import dialects
    # With python's subscript opaque the receiver counts as dropped instead.
    tables(CALLEE_OPAQUE_TYPES=dialects.CALLEE_OPAQUE_TYPES | {"subscript"})
    c = calls("python", "items[i].run()")[0]
    assert (c["callee_path"], c.get("_recv_dropped")) == ("run", True)


def test_deep_nesting_raises_recursion_error():
    src = "f(" * 10000 + ")" * 10000
    with pytest.raises(RecursionError):
        calls("python", src)


# ---- differential: the host's own str rules ------------------------------------

PIECES = [b"a", b"b", b" ", b"\t", b"\n", b"\r\n", b"\x0b", b"\x0c", b"\x1c", b"\x1f", "\x85".encode(), "\xa0".encode(),
          "\u2028".encode(), "\u3000".encode(), "é".encode(), "\U0001f600".encode(), b"\xff", b"\xe2\x80"]


def _host_args(texts):
    def cut(t, n):
        return t[:n - 1] + ELL if len(t) > n else t
    return cut(", ".join(cut(" ".join(t.split()), 60) for t in texts), 120) or None


def test_argument_texts_match_host_rules():
    import random
    rng = random.Random(77)
    for _ in range(300):
        bodies = [b"".join(rng.choice(PIECES) for _ in range(rng.randint(0, 50))) for _ in range(rng.randint(1, 4))]
        src = b"f(" + b", ".join(b'"""' + b + b'"""' for b in bodies) + b")"
        (rec,) = calls("python", src)
        host = _host_args([('"""' + b.decode("utf-8", "replace") + '"""') for b in bodies])
        assert rec.get("args") == host, src


DEEP = b"f(" * 15000 + b")" * 15000


@pytest.mark.parametrize("name, lang, src", [
    (name, "javascript", b"x = " + DEEP + b";") for name in
    ["find_calls", "find_assignments", "find_flow_statements", "find_mentions", "find_require_imports",
     "find_reexport_imports"]
] + [("find_call_based_imports", "ruby", DEEP), ("find_statement_imports", "rust", b"fn m() { " + DEEP + b"; }")])
def test_every_walk_turns_deep_trees_into_recursion_errors(name, lang, src):
    with pytest.raises(RecursionError):
        getattr(hooks, "syntax_" + name)(lang, src)

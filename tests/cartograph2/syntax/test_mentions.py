import pytest

import dialects
import _sorvo_testhooks as hooks


def mentions(lang, src):
    return hooks.syntax_find_mentions(lang, src.encode() if isinstance(src, str) else src)


def names(lang, src):
    return [(m["name"], m["kind"]) for m in mentions(lang, src)]


# ---- python ------------------------------------------------------------------------

PYTHON_CASES = [
    # the outermost chain is the mention; a callee is none
    ("def f():\n    x = a.b.c\n", [("a.b.c", "attribute")]),
    ("def f():\n    a.b.c()\n", []),
    ("def f():\n    y = a.b().c\n", [("a.b().c", "attribute")]),
    # neither the callee nor the keyword of a keyword argument
    ("from threading import Thread\nThread(target=process)\n", [("process", "name")]),
    # module level: only names the module does not bind itself
    ("from m import parse_csv\nT = {'k': parse_csv}\n", [("parse_csv", "name")]),
    ("def parse_csv(): pass\nT = {'k': parse_csv}\n", []),
    ("parse_csv = 1\nif x:\n    T = {'k': parse_csv}\n", [("x", "name")]),
    # inside a function module bindings do not shadow
    ("def parse_csv(): pass\ndef g():\n    T = {'k': parse_csv}\n", [("parse_csv", "name")]),
    ("def g(parse_csv):\n    T = {'k': parse_csv}\n", []),
    # parameters with their defaults shadow; enclosing functions shadow
    ("def f(p, q=DEFAULT):\n    return p + q + DEFAULT\n", []),
    ("def outer():\n    z = 1\n    def inner():\n        return z + w\n", [("w", "name")]),
    # targets are bindings, not mentions
    ("def f():\n    self.x = v\n    x += y\n", [("v", "name"), ("y", "name")]),
    ("def f():\n    d[i] = v\n", [("v", "name")]),
    ("def f():\n    for a, b in pairs: pass\n", [("pairs", "name")]),
    # definitions: parameters, defaults, return annotation and bases record nothing; decorators do
    ("import deco, base\n@deco\ndef f(a=K) -> R:\n    pass\nclass C(base.B):\n    pass\n", [("deco", "name")]),
    # lambda parameters bind nothing
    ("def f():\n    g = lambda x: x\n", [("x", "name"), ("x", "name")]),
    # annotations: a bare name records nothing, a module chain does
    ("import mod\nv: int = 1\nw: mod.T = 2\n", [("mod.T", "attribute")]),
    # walrus, comprehension and as-targets bind for the whole function
    ("def f():\n    if (n := g()): pass\n    return n\n", []),
    ("def f():\n    return [i for i in items] + [i]\n", [("items", "name")]),
    ("def f():\n    with open(p) as fh: pass\n    return fh\n", [("p", "name")]),
    # nothing inside imports
    ("import a.b\nfrom c import d\n", []),
]


@pytest.mark.parametrize("src, expected", PYTHON_CASES)
def test_python_mentions(src, expected):
    assert names("python", src) == expected


def test_global_releases_a_local_binding():
    src = "def f():\n    global G\n    G = 1\n    return G\n"
    assert [(m["name"], m["line"]) for m in mentions("python", src)] == [("G", 2), ("G", 4)]


def test_nonlocal_releases_a_local_binding():
    src = "def outer():\n    def inner():\n        nonlocal n\n        n = 2\n        return n\n"
    assert [m["line"] for m in mentions("python", src)] == [3, 5]


def test_chain_text_is_kept_as_written():
    src = "import mod\nx = (mod\n     .attr)\n"
    assert mentions("python", src) == [{"name": "mod\n     .attr", "kind": "attribute", "start_byte": 16, "line": 2}]


def test_no_deduplication_and_one_based_lines():
    assert [(m["name"], m["line"]) for m in mentions("python", "f(a, a)\n")] == [("a", 1), ("a", 1)]


SHADOW_CASES = [
    # module scope: blocks, loops and walrus bind; a function or class body does not
    ("if c:\n    a = 1\n    for i in r: pass\ndef g():\n    b = 2\n@d\nclass K:\n    e = 3\n"
     "print(a, b, i, e, (w := 4), w)\n",
     [("c", 1), ("r", 3), ("d", 6), ("b", 9), ("e", 9)]),
    # function scope: a global inside a block releases the name; as-targets bind
    ("def f():\n    if c:\n        global G\n        G = 1\n    with o as (x, y):\n        pass\n    return G, x, y, z\n",
     [("c", 2), ("G", 3), ("o", 5), ("G", 7), ("z", 7)]),
]


@pytest.mark.parametrize("src, expected", SHADOW_CASES)
def test_bindings_nested_in_blocks_shadow(src, expected):
    assert [(m["name"], m["line"]) for m in mentions("python", src)] == expected


@pytest.mark.parametrize("src", [src for src, _ in PYTHON_CASES + SHADOW_CASES] + [
    # decorated and nested definitions, parameters, globals, string and
    # comprehension scopes, at module level and in functions
    "@d(a)\ndef f(x, *, y=b):\n    global g\n    g = [z for z in x if z]\n    def h():\n        nonlocal x\n"
    "        x = f'{y!r:>{w}}'\n        return x, z\n    return h, g, k\nclass C(B):\n    m = n\n"
    "    def meth(self):\n        return m, self.m\nprint(f, C, g, d, x, (q := 1), q)\n",
    "try:\n    import e\nexcept (E, F) as err:\n    r = err\nelse:\n    r = s\nmatch r:\n"
    "    case [a, *rest] if rest:\n        t = a\nprint(r, t, a, rest, e, err)\n",
])
def test_analysis_mentions_match_the_walk_alone(tmp_path, src):
    # The analysis' scope passes read the view's kind index; the walk alone
    # scans the table.
    import cartograph2

    f = tmp_path / "m.py"
    f.write_text(src)
    got = cartograph2.analyze_file(str(f), str(tmp_path))["mentions"]
    assert [(m["name"], m["kind"], m["line"]) for m in got] == [
        (m["name"], m["kind"], m["line"]) for m in mentions("python", src)]


def test_python_never_reads_the_table(tables):
    tables(MENTION_CONFIG={})
    assert names("python", "x = y\n") == [("y", "name")]
    assert names("javascript", "x = y;") == []


# ---- table-driven ----------------------------------------------------------------------

@pytest.mark.parametrize("lang, src, expected", [
    ("javascript", "import x from 'y';\nfunction f(a) { return a.b.c + d.e(1) + this.z + g; }\nconst k = {h};",
     [("g", "name"), ("h", "name")]),
    ("javascript", "function f() { return a?.b.c; }", [("a.b.c", "attribute")]),
    ("javascript", "function f() { return obj\n   .deep\n   .name; }", [("obj.deep.name", "attribute")]),
    ("javascript", "function f() { return a.b(c.d).e; }", [("a.b(c.d).e", "attribute"), ("c.d", "attribute")]),
    ("javascript", "function f() { const {a} = o; return a; }", [("o", "name")]),
    ("tsx", "const C = () => <div><Foo/><bar/></div>;", [("Foo", "name")]),
    ("typescript", "function f(a: Foo, b: Bar): Baz { return Qux; }",
     [("Baz", "name"), ("Bar", "name"), ("Foo", "name"), ("Qux", "name")]),
    ("java", "import a.B;\nclass A { void m(int p) { int q = p + r + System.out.x; } }",
     [("r", "name"), ("System.out.x", "attribute")]),
    ("csharp", "using X;\nnamespace N.M { class A { void M(int p) { var q = p + r + Console.Out; } } }",
     [("r", "name"), ("Console.Out", "attribute")]),
    ("c", "int proto(int x);\nint v = W;\nvoid f(int p) { return p + q + obj.field; }",
     [("W", "name"), ("q", "name"), ("obj.field", "attribute")]),
    ("cpp", "namespace app { int k = K; }\nvoid f() { this->a = b; }", [("K", "name"), ("b", "name")]),
    ("go", "package p\nimport \"fmt\"\nfunc (s *S) M(a int) { fmt.Println(a, b, s.x, pkg.Const) }",
     [("b", "name"), ("pkg.Const", "attribute")]),
    ("go", "package p\nfunc f() { for k, v := range m { use(k, v) } }", [("m", "name")]),
    ("rust", "use std::fmt;\n#[derive(Debug)]\nfn f(a: i32) -> i32 { let b = 1; a + b + c + self.d + CONST }",
     [("c", "name"), ("CONST", "name")]),
    ("rust", "enum E { A, B }\nfn f() { match x { Some(y) => y, _ => z } }", [("x", "name"), ("z", "name")]),
    ("ruby", "def m(a)\n  a + b + Foo::BAR + self.x\nend\n", [("b", "name"), ("Foo::BAR", "attribute")]),
    ("ruby", "module Outer\n  X = 1\nend\n", []),
])
def test_row_driven_mentions(lang, src, expected):
    assert names(lang, src) == expected


@pytest.mark.parametrize("lang, src, expected", [
    ("javascript", "if (c) { var a = 1; }\nfunction g() { let b = 2; }\nclass K { m() { let d = 3; } }\nuse(a, b, d, c);\n",
     [("c", "name"), ("b", "name"), ("d", "name"), ("c", "name")]),
    ("go", "package p\nvar a = 1\nfunc g() { b := 2 }\nvar u = a + b\n", [("b", "name")]),
    ("ruby", "if c\n  a = 1\nend\ndef g\n  b = 2\nend\nuse(a, b)\n", [("c", "name"), ("b", "name")]),
])
def test_module_bindings_reach_into_blocks_but_not_definitions(lang, src, expected):
    # a module-level read is shadowed by a binding anywhere at module scope,
    # never by one inside a function or class body
    assert names(lang, src) == expected


def test_language_without_row_or_with_empty_row(tables):
    assert mentions("css", ".a { color: red; }") == []
    tables(MENTION_CONFIG={**dialects.MENTION_CONFIG, "go": {}})
    assert mentions("go", "package p\nfunc f() { g(x) }") == []


def test_strip_pattern_applies_after_white_space(tables):
    row = dict(dialects.MENTION_CONFIG["javascript"], member_strip_re=r"^this\.")
    tables(MENTION_CONFIG={**dialects.MENTION_CONFIG, "javascript": row}, )
    # receiver_skip keeps `this.x` out, a chain through it is stripped
    assert names("javascript", "function f() { return this\n .a.b; }") == [("a.b", "attribute")]


def test_receiver_skip_still_walks_the_object(tables):
    row = dict(dialects.MENTION_CONFIG["javascript"], receiver_skip=frozenset({"call_expression"}))
    tables(MENTION_CONFIG={**dialects.MENTION_CONFIG, "javascript": row})
    assert names("javascript", "function f() { return g(h).x; }") == [("h", "name")]


def test_disabled_binding_rules(tables):
    row = dict(dialects.MENTION_CONFIG["javascript"], declarator="", for_target_field="")
    tables(MENTION_CONFIG={**dialects.MENTION_CONFIG, "javascript": row})
    # the declarator no longer binds, and its name is then read like any leaf
    assert names("javascript", "function f() { let a = 1; return a; }") == [("a", "name"), ("a", "name")]


def test_row_without_required_key_is_a_lookup_error(tables):
    row = dict(dialects.MENTION_CONFIG["go"])
    del row["read_leaf"]
    tables(MENTION_CONFIG={**dialects.MENTION_CONFIG, "go": row})
    with pytest.raises(KeyError, match="read_leaf"):
        mentions("go", "package p\n")

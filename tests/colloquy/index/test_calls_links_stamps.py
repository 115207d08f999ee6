import html
import random
import re

import pytest

import colloquy
from code_map_kit import cls, code_map, decl, file, meth

CAP_NOTE = ("whole-repo call is capped -- narrow to a file or scope for the rest, or use list_dependencies for the "
            "deduped library view")


def call(name, line, **extra):
    return {"name": name, "line": line, **extra}


def test_whole_repo_cap():
    for total, shown in ((230, 200), (200, 200)):
        ext = {f"f{i % 3}.py::<module>": [] for i in range(3)}
        for i in range(total):
            ext[f"f{i % 3}.py::<module>"].append(call(f"lib.c{i}", total - i))
        out = colloquy.CodeIndex(code_map(external_calls=ext)).list_external_calls()
        assert out["count"] == total and len(out["external_calls"]) == shown
        assert [r["line"] for r in out["external_calls"]] == list(range(1, shown + 1))
        assert out["external_calls"][0]["in"] == f"f{(total - 1) % 3}.py::<module>"
        if total > 200:
            assert list(out) == ["external_calls", "count", "truncated", "note"]
            assert out["truncated"] == 30 and out["note"] == CAP_NOTE
        else:
            assert list(out) == ["external_calls", "count"]


def test_unknown_note_only_for_rows_shown():
    ext = {"a.py::<module>": [call("x", i) for i in range(1, 201)] + [call("y.z", 500, kind="unknown")]}
    idx = colloquy.CodeIndex(code_map(external_calls=ext))
    assert "unknown_note" not in idx.list_external_calls()
    assert idx.list_external_calls("")["count"] == 201
    ext["a.py::<module>"].insert(0, call("y.z", 0, kind="unknown"))
    out = colloquy.CodeIndex(code_map(external_calls=ext)).list_external_calls()
    assert out["external_calls"][0] == {"name": "y.z", "line": 0, "kind": "unresolved", "supposed": "y::z"}
    assert out["unknown_note"].startswith('kind "unresolved" entries are NOT known libraries')


def scoped_index():
    ext = {
        "m.py::<module>": [call("os.getcwd", 1)],
        "m.py::Box#Class.m1#Method": [call("a.b.c", 9, args="x, y", kind="unresolved", reason="opaque_receiver",
                                            candidates=["p::q"]), call("print", 4, args="")],
        "m.py::Box#Class.m2#Method": [call("len", 6)],
        "m.py::Own#Class": [call("open", 20)],
        "m.py::Own#Class.m#Method": [call("close", 22)],
        "n.py::f#Function": [call("sys.exit", 3)],
    }
    return colloquy.CodeIndex(code_map(
        file("m.py", cls("Box", meth("m1", start=3, end=9), meth("m2", start=5, end=7), start=2, end=9),
             cls("Own", meth("m", start=21, end=22), start=20, end=22), decl("bare", start=30, end=31)),
        file("n.py", decl("f", start=1, end=4)), file("quiet.py"), external_calls=ext))


def test_scoped_queries():
    idx = scoped_index()
    box = idx.list_external_calls("Box")
    assert box["external_calls"] == [
        {"name": "print", "line": 4, "in": "m1"}, {"name": "len", "line": 6, "in": "m2"},
        {"name": "a.b.c", "line": 9, "args": "x, y", "kind": "unresolved", "reason": "opaque_receiver",
         "supposed": "a::b::c", "candidates": ["p::q"], "in": "m1"}]
    assert list(box) == ["external_calls", "count", "target", "unknown_note"]
    own = idx.list_external_calls("Own")
    assert own["external_calls"] == [{"name": "open", "line": 20}] and own["target"] == idx._brief("m.py::Own#Class")
    module = idx.list_external_calls("m.py")
    assert [(r["name"], r["in"]) for r in module["external_calls"]] == [
        ("os.getcwd", "m.py"), ("print", "m1"), ("len", "m2"), ("a.b.c", "m1"), ("open", "Own"), ("close", "m")]
    assert idx.list_external_calls("n.py")["external_calls"] == [{"name": "sys.exit", "line": 3}]
    assert idx.list_external_calls("quiet.py") == {
        "external_calls": [], "count": 0, "target": idx._brief("quiet.py::<module>"),
        "note": "no external/library calls recorded in this file"}
    assert idx.list_external_calls("bare")["note"] == "no external/library calls recorded in this scope"
    assert colloquy.CodeIndex(code_map()).list_external_calls() == {
        "external_calls": [], "count": 0, "note": "no external/library calls recorded"}


@pytest.mark.parametrize(
    "sid, scopes",
    [
        ("m.py::<module>", ["m.py::<module>", "m.py::Box#Class.m1#Method", "m.py::Box#Class.m2#Method",
                            "m.py::Own#Class", "m.py::Own#Class.m#Method"]),
        ("m.py::Box#Class", ["m.py::Box#Class.m1#Method", "m.py::Box#Class.m2#Method"]),
        ("m.py::Own#Class", ["m.py::Own#Class"]),
        ("m.py::bare#Function", ["m.py::bare#Function"]),
        ("quiet.py::<module>", []),
    ],
)
def test_scope_ids_for(sid, scopes):
    assert scoped_index()._scope_ids_for(sid) == scopes


def test_external_calls_on_a_compiled_map(compiled_models):
    idx = colloquy.CodeIndex(compiled_models)
    out = idx.list_external_calls("app/main.py::run#Function")
    assert out["external_calls"] == [
        {"name": "json.dumps", "line": 7, "args": "LIMIT"},
        {"name": "mystery.go", "line": 8, "args": "1", "kind": "unresolved", "reason": "untyped_local",
         "supposed": "mystery::go"}]
    assert "unknown_note" in out
    assert colloquy.EXTERNAL_CALLS_MAX == 200


def link_index():
    return colloquy.CodeIndex(code_map(
        file("src/util/a.js", decl("solo"), cls("Outer", meth("inner"))),
        file("src/util/b.js", decl("dup")), file("lib/util/c.js", decl("dup")),
        file("src/x&y.js", decl("a\"b'c"))))


def nav(nid, text):
    return f'<code class="nav-ref" data-nav-id="{html.escape(nid)}">{text}</code>'


A_MOD = "src/util/a.js::<module>"


@pytest.mark.parametrize(
    "html_in, html_out",
    [
        ("<code>solo</code>", nav("src/util/a.js::solo#Function", "solo")),
        ("<code>dup</code>", "<code>dup</code>"),
        ("<code>src/util/b.js::dup#Function</code>", nav("src/util/b.js::dup#Function", "src/util/b.js::dup#Function")),
        ("<code>solo()</code> and <code> solo(a, b) </code>",
         nav("src/util/a.js::solo#Function", "solo()") + " and " + nav("src/util/a.js::solo#Function", " solo(a, b) ")),
        ("<code>(solo)</code>", "<code>(solo)</code>"),
        ("<code>Outer#Class::inner#Method</code>",
         nav("src/util/a.js::Outer#Class.inner#Method", "Outer#Class::inner#Method")),
        ("<code>src/util/a.js</code><code>src\\util\\a.js</code><code>a.js</code>",
         nav(A_MOD, "src/util/a.js") + nav(A_MOD, "src\\util\\a.js") + nav(A_MOD, "a.js")),
        ("<code>src/util/a.js::&lt;module&gt;</code>", nav(A_MOD, "src/util/a.js::&lt;module&gt;")),
        ("<code>x&amp;y.js</code>", nav("src/x&y.js::<module>", "x&amp;y.js")),
        ("<code>a&quot;b'c</code>", nav("src/x&y.js::a\"b'c#Function", "a&quot;b'c")),
        ("<code>src/util</code> <code>src</code> <code>util</code>",
         nav("dir::src/util", "src/util") + " " + nav("dir::src", "src") + " <code>util</code>"),
        ('<code class="x">solo</code> <code>so<b>lo</b></code> <code>so\nlo</code> <code>SOLO</code>',
         '<code class="x">solo</code> <code>so<b>lo</b></code> <code>so\nlo</code> <code>SOLO</code>'),
        ('<a href="src/util/a.js"><code>solo</code></a>', nav("src/util/a.js::solo#Function", "solo")),
        ('<a href="https://e.example/?a=1&b"><code>solo</code></a>',
         '<a href="https://e.example/?a=1&amp;b" target="_blank" rel="noopener noreferrer">'
         + nav("src/util/a.js::solo#Function", "solo") + "</a>"),
        ("", ""),
    ],
)
def test_linkify(html_in, html_out):
    assert link_index().linkify(html_in) == html_out


def test_mention_index():
    mi = link_index().mention_index
    assert mi["dup"] == ["src/util/b.js::dup#Function", "lib/util/c.js::dup#Function"]
    assert mi["Outer#Class.inner#Method"] == mi["Outer#Class::inner#Method"] == ["src/util/a.js::Outer#Class.inner#Method"]
    assert mi["util"] == ["dir::src/util", "dir::lib/util"] and mi["src/util"] == ["dir::src/util"]
    assert mi["src\\util\\a.js"] == mi["a.js"] == [A_MOD]
    assert "" not in mi and "<module>" not in mi


def test_stamps():
    a, b, c = "m.py::a#Function", "m.py::b#Function", "m.py::c#Function"
    data = code_map(file("m.py", decl("a"), decl("b"), decl("c")))
    idx = colloquy.CodeIndex(data)
    idx.apply_observed({"collapsed": [{"callee": a}, {"callee": b}], "dynamic": [{"callee": a}, {"callee": "ghost"}],
                        "confirmed": [{"callee": c}]})
    assert idx._observed_node_ids == {a, b}
    assert idx._brief(a)["observed"] == {"reason": "dynamic"} and idx._brief(b)["observed"] == {"reason": "collapse"}
    assert list(idx._brief(a))[-1] == "observed" and "observed" not in idx._brief(c)
    assert idx.nodes[a]["observed"] is not idx.nodes[b]["observed"]
    assert "observed" not in colloquy.CodeIndex(data)._brief(a)  # a new index starts clean
    idx.apply_observed({"dynamic": [{"callee": b}]})
    assert "observed" not in idx.nodes[a] and idx.nodes[b]["observed"] == {"reason": "dynamic"}
    idx.apply_observed({})
    assert idx._observed_node_ids == set() and not any("observed" in n for n in idx.nodes.values())


@pytest.mark.parametrize("merged", [None, [], "x", {"collapsed": "x", "dynamic": {"callee": "m.py::a#Function"}},
                                    {"collapsed": [5, {}, {"callee": 5}, {"callee": None}]}])
def test_bad_observations_only_clear(merged):
    idx = colloquy.CodeIndex(code_map(file("m.py", decl("a"))))
    idx.apply_observed({"collapsed": [{"callee": "m.py::a#Function"}]})
    idx.apply_observed(merged)
    assert idx._observed_node_ids == set() and "observed" not in idx.nodes["m.py::a#Function"]


@pytest.mark.parametrize("odd", ["\ud800", "\udcff", "a\udc80b", "\U0001f600"])
def test_texts_with_lone_surrogates_come_back_unchanged(odd):
    idx = colloquy.CodeIndex(code_map(file("m.py", decl("f" + odd), decl("g")),
                                      defs={"m.py::<module>": {"x" + odd: [{"line": 1, "rhs": odd, "kind": "k"}]}}))
    page = f"<p>{odd}</p><code>{odd}</code><code>f{odd}</code>"
    assert idx.linkify(page) == page.replace(f"<code>f{odd}</code>", nav(f"m.py::f{odd}#Function", f"f{odd}"))
    assert f"f{odd}" in idx.mention_index and f"f{odd}#Function" in idx.mention_index
    assert idx.search_symbols("x" + odd)[0]["id"] == "m.py::x" + odd
    assert idx.get_definition("m.py::x" + odd)["assignments"][0]["rhs"] == odd
    assert idx.profile("f" + odd)["symbol"]["id"] == f"m.py::f{odd}#Function"
    assert idx.get_callers("g" + odd) == {"error": "no symbol matching " + repr("g" + odd)}


def host_linkify(idx, page):
    def one(m):
        raw = m.group(1)
        ids = idx.mention_index.get(re.sub(r"\(.*\)$", "", html.unescape(raw).strip()), [])
        if len(ids) != 1:
            return m.group(0)
        return f'<code class="nav-ref" data-nav-id="{html.escape(ids[0])}">{raw}</code>'
    return re.sub(r"<code>([^<\n]+)</code>", one, colloquy._defuse_anchors(page))


def test_linkify_matches_the_host_regexes():
    idx = link_index()
    pieces = ["<code>", "</code>", "solo", "dup", "a.js", "src/util", "(", ")", " ", "\n", "<", "&lt;module&gt;",
              "&amp;", "src/util/a.js::", "x&amp;y.js", "\u00e9", "<b>", '<a href="p">', '<a href="http://h">',
              "</a>", "<code class='k'>", "util"]
    rng = random.Random(7)
    for _ in range(3000):
        page = "".join(rng.choice(pieces) for _ in range(rng.randrange(1, 12)))
        assert idx.linkify(page) == host_linkify(idx, page), page

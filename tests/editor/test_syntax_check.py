import os

import dialects
import pytest

import editor

OK_JS = "const v = 1;\n"
BAD_JS = "let x = );\n"  # one "unexpected syntax"
OPEN_JS = "f(1, 2;\n"  # one "missing bracket/token"


def js(*rows):
    """A JS text: each row is a line, None for a clean line."""
    return "".join(OK_JS if r is None else r for r in rows)


def write(tmp_path, name, text):
    p = tmp_path / name
    p.write_text(text, encoding="utf-8", newline="")
    return str(p)


def host_syntax_error(text):
    try:
        compile(text, "x.py", "exec")
    except SyntaxError as e:
        return f"SyntaxError: {e.msg} (line {e.lineno})"
    raise AssertionError("text compiles")


# A python text with one script fragment and one stylesheet fragment; the
# script's call is left unclosed when broken.
def fragments(js_broken=False, css_broken=False):
    close = "" if js_broken else ")"
    brace = "" if css_broken else "}"
    return (
        "import os\n"
        'SCRIPT = """\n'
        'document.getElementById("go").addEventListener("click", function () {\n'
        '  document.querySelector(".menu").classList.toggle("open"' + close + ";\n"
        "});\n"
        '"""\n'
        'STYLE = """\n'
        ".menu { color: red; display: block; }\n"
        ".x { color: blue; margin: 0 " + brace + "\n"
        '"""\n'
    )


@pytest.mark.parametrize(
    "name, text, before, expected",
    [
        ("a.py", "x = 1\n", None, "ok"),
        ("a.py", "x = (\n", None, host_syntax_error("x = (\n")),
        ("a.py", "def f():\nreturn 1\n", "", host_syntax_error("def f():\nreturn 1\n")),
        # The compiler check has no delta: a text that was broken before stays refused.
        ("a.py", "x = (\n", "x = (\n", host_syntax_error("x = (\n")),
        ("bom.py", "\ufeffx = 1\n", None, "ok"),
        ("bom.py", "\ufeffx = 1\ny = (\n", None, host_syntax_error("x = 1\ny = (\n")),
        ("UP.PY", "x = (\n", None, host_syntax_error("x = (\n")),
        ("Mixed.Py", "x = 1\n", None, "ok"),
        ("crlf.py", "x = 1\r\ny = (\r\n", None, host_syntax_error("x = 1\ny = (\n")),
        ("Makefile", "x = (\n", None, None),
        ("notes.txt", "x = (\n", None, None),
        ("trailing.", "x = (\n", None, None),
        ("a.c", "int main(void) { return 0; }\n", None, "ok"),
        ("a.c", "int f(void) {\n  return 0\n}\n", None, "c missing bracket/token (line 2)"),
        ("w.JS", js(None, BAD_JS), None, "javascript unexpected syntax (line 2)"),
        ("s.css", ".a { color: red; }\n}\n", None, "css unexpected syntax (line 2)"),
    ],
)
def test_verdicts(tmp_path, name, text, before, expected):
    assert editor.syntax_check(write(tmp_path, name, text), before) == expected


@pytest.mark.parametrize(
    "before, after, expected",
    [
        # The same error on another line cancels.
        (js(BAD_JS, None, None), js(None, None, BAD_JS), "ok"),
        # An old error at line 10 and a new one at line 50: the first occurrence is named.
        (js(*[None] * 9, BAD_JS), js(*[None] * 9, BAD_JS, *[None] * 39, BAD_JS),
         "javascript unexpected syntax (line 10)"),
        # One kind removed, another added: the kind that grew fails.
        (js(None, BAD_JS), js(OPEN_JS, None), "javascript missing bracket/token (line 1)"),
        # Only removing errors passes.
        (js(BAD_JS, OPEN_JS), js(None, OPEN_JS), "ok"),
        # An empty file before the edit is a clean baseline.
        ("", js(None, None, BAD_JS), "javascript unexpected syntax (line 3)"),
        ("", js(None), "ok"),
    ],
)
def test_js_delta(tmp_path, before, after, expected):
    assert editor.syntax_check(write(tmp_path, "app.js", after), before) == expected


def test_css_delta_counts_per_kind(tmp_path):
    before = ".a { color: red; }\n}\n"
    after = "}\n.a { color: red; }\n"
    path = write(tmp_path, "site.css", after)
    assert editor.syntax_check(path, before) == "ok"
    assert editor.syntax_check(path, "") == "css unexpected syntax (line 1)"


@pytest.mark.parametrize(
    "before, after, expected",
    [
        (None, fragments(js_broken=True), "ok"),  # a new file: fragments are not checked
        (fragments(), fragments(js_broken=True), "embedded javascript missing bracket/token (line 4)"),
        (fragments(js_broken=True), fragments(css_broken=True), "embedded css unexpected syntax (line 9)"),
        # Same count per (language, what): another region broken now still passes.
        (fragments(js_broken=True), fragments(js_broken=True) + "\n", "ok"),
        (fragments(js_broken=True, css_broken=True), fragments(), "ok"),
        ("", fragments(), "ok"),
    ],
)
def test_python_fragments(tmp_path, before, after, expected):
    assert editor.syntax_check(write(tmp_path, "page.py", after), before) == expected


def test_unreadable_targets_give_none(tmp_path):
    gone = write(tmp_path, "gone.py", "x = (\n")
    os.remove(gone)
    assert editor.syntax_check(gone) is None
    assert editor.syntax_check(str(tmp_path)) is None
    assert editor.syntax_check(str(tmp_path / "missing.js"), "") is None


def test_text_that_is_not_utf8_raises(tmp_path):
    p = tmp_path / "bad.js"
    p.write_bytes(b"let x = '\xff';\n")
    with pytest.raises(UnicodeDecodeError):
        editor.syntax_check(str(p))


def test_language_without_grammar_passes(tmp_path, monkeypatch):
    monkeypatch.setitem(dialects.EXTENSION_TO_LANGUAGE, ".zz", "zzlang")
    path = write(tmp_path, "a.zz", "(((")
    assert editor._native_language(".zz") == "zzlang"
    assert editor.syntax_check(path) == "ok"
    assert editor.syntax_check(path, "") == "ok"


def test_an_empty_table_entry_falls_back_to_the_web_table(monkeypatch):
    monkeypatch.setitem(dialects.EXTENSION_TO_LANGUAGE, ".mjs", "")
    assert editor._native_language(".mjs") == "javascript"
    monkeypatch.delitem(dialects.EXTENSION_TO_LANGUAGE, ".css")
    assert editor._native_language(".css") == "css"
    assert editor._native_language(".nothing") is None
    assert editor._native_language("") is None


@pytest.mark.parametrize("text", ["[" * 100000, "(" * 40000 + ")" * 39999, "{a:" * 30000])
def test_text_too_deep_to_walk_counts_as_unchecked(tmp_path, text):
    path = write(tmp_path, "deep.js", text)
    assert editor.syntax_check(path) in ("ok", "javascript unexpected syntax (line 1)",
                                         "javascript missing bracket/token (line 1)")
    assert editor.syntax_check(path, "") in ("ok", "javascript unexpected syntax (line 1)",
                                             "javascript missing bracket/token (line 1)")


def test_tallies_keep_first_counted_order_and_first_lines():
    text = js(None, OPEN_JS, BAD_JS, OPEN_JS, BAD_JS)
    counts, sample = editor._treesitter_error_counts("javascript", text)
    assert list(counts.items()) == [("missing bracket/token", 2), ("unexpected syntax", 2)]
    assert sample == {"missing bracket/token": 2, "unexpected syntax": 3}
    assert editor._treesitter_error("javascript", text) == (2, "missing bracket/token")
    assert editor._treesitter_error("javascript", js(None)) is None
    assert editor._treesitter_error("nolang", BAD_JS) is None
    assert editor._treesitter_error_counts("nolang", BAD_JS) == ({}, {})

    counts, sample = editor._web_error_counts(fragments(js_broken=True, css_broken=True))
    assert list(counts) == [("javascript", "missing bracket/token"), ("css", "unexpected syntax")]
    assert sample == {("javascript", "missing bracket/token"): 4, ("css", "unexpected syntax"): 9}
    assert editor._web_error_counts("x = 1\n") == ({}, {})


class Stub:
    def __init__(self, name, *children, type="node", missing=False, error=None):
        self.name = name
        self.type = type
        self.is_missing = missing
        self.children = list(children)
        self.has_error = error if error is not None else (
            type == "ERROR" or missing or any(c.has_error for c in children))

    def __repr__(self):
        return self.name


def stub_tree():
    # A flag-clear subtree hides its error node; an error node hides what is under it.
    hidden = Stub("hidden", Stub("h_err", type="ERROR"), error=False)
    return Stub(
        "root",
        Stub("clean"),
        hidden,
        Stub("mid", Stub("m1", missing=True), Stub("e1", Stub("inner", type="ERROR"), type="ERROR")),
        Stub("e2", type="ERROR"),
    )


def test_walks_on_stub_nodes():
    root = stub_tree()
    assert editor._first_error_node(root).name == "m1"
    out = []
    assert editor._all_error_nodes(root, out) is None
    assert [n.name for n in out] == ["m1", "e1", "e2"]
    assert editor._first_error_node(Stub("leaf")) is None
    assert editor._first_error_node(Stub("flagged", error=True)) is None
    err = Stub("self", type="ERROR", error=False)
    assert editor._first_error_node(err) is err


def test_walk_of_a_stub_chain_deeper_than_the_host_allows_raises():
    node = Stub("bottom", type="ERROR")
    for i in range(100000):
        node = Stub(f"n{i}", node)
    with pytest.raises(RecursionError):
        editor._first_error_node(node)
    with pytest.raises(RecursionError):
        editor._all_error_nodes(node, [])


def test_runs_on_a_big_stack_thread(tmp_path):
    import threading

    seen = []
    target = write(tmp_path, "a.py", "x = (\n")

    class Probe:
        def __fspath__(self):
            seen.append(threading.current_thread().name)
            return target

    assert editor.syntax_check(Probe()).startswith("SyntaxError: ")
    assert seen == ["sorvo-tallthread:syntax_check"]
    assert editor.syntax_check.__name__ == "syntax_check"

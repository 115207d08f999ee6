"""The per-file pipeline: guards, promotion, paths, attribution and assembly."""
import os
import textwrap

import pytest


def write(tmp_path, name, text):
    p = tmp_path / name
    p.parent.mkdir(parents=True, exist_ok=True)
    if isinstance(text, bytes):
        p.write_bytes(text)
    else:
        p.write_text(textwrap.dedent(text), newline="")
    return p


def analyze(c2, tmp_path, name, text, **kw):
    return c2.analyze_file(str(write(tmp_path, name, text)), **kw)


@pytest.mark.parametrize("name,text,analysed", [
    ("notes.txt", "hello\n", False),
    ("Makefile", "all:\n", False),
    (".py", "x = 1\n", False),                       # only a leading dot: no extension
    ("wide.py", "x = '" + "a" * 9994 + "'\n", True),  # exactly 10000 characters
    ("wide_mb.py", "x = '" + "é" * 9994 + "'\n", True),  # 10000 characters, 20000-odd bytes
    ("blob.js", "var x = '" + "a" * 9991 + "';\n", False),  # 10001 characters
    ("split.py", "a = 1  # " + "b" * 6000 + "\x0c" + "c" * 6000 + "\n", True),  # a form feed ends a line
    ("late.py", "x = 1\n" * 3 + "y = '" + "a" * 9995 + "'\n", False),  # 10001 characters, not the first line
])
def test_guards(c2, tmp_path, name, text, analysed):
    assert (analyze(c2, tmp_path, name, text) is not None) is analysed


@pytest.mark.parametrize("text,count", [("", 1), ("a = 1", 1), ("a = 1\nb = 2\n", 3), ("a\r\nb\r\n", 3)])
def test_line_count(c2, tmp_path, text, count):
    assert analyze(c2, tmp_path, "m.py", text)["line_count"] == count


@pytest.mark.parametrize("name,text,language", [
    ("a.h", "int add(int a, int b);\n", "c"),
    ("b.h", "namespace util {\nint add(int a, int b);\n}\n", "cpp"),
    ("C.H", "template <typename T> T id(T x);\n", "cpp"),
    ("d.hpp", "int add(int a, int b);\n", "cpp"),
    ("e.c", "class_t x; // class Foo {\n", "c"),
])
def test_header_promotion(c2, tmp_path, name, text, language):
    assert analyze(c2, tmp_path, name, text)["language"] == language


def test_recorded_path(c2, tmp_path):
    f = write(tmp_path, "pkg/sub/m.py", "x = 1\n")
    assert c2.analyze_file(str(f), str(tmp_path))["path"] == "pkg/sub/m.py"
    assert c2.analyze_file(f, tmp_path)["path"] == "pkg/sub/m.py"
    assert c2.analyze_file(str(f), "")["path"] == str(f)
    given = os.path.join(str(tmp_path), ".", "pkg", "sub", "m.py")
    assert c2.analyze_file(given)["path"] == given
    with pytest.raises(ValueError, match="is not in the subpath of"):
        c2.analyze_file(str(f), str(tmp_path / "other"))


def test_read_errors_propagate(c2, tmp_path):
    with pytest.raises(FileNotFoundError):
        c2.analyze_file(str(tmp_path / "gone.py"))
    (tmp_path / "dir.py").mkdir()
    with pytest.raises(IsADirectoryError):
        c2.analyze_file(str(tmp_path / "dir.py"))


def test_invalid_utf8_is_replaced_not_rejected(c2, tmp_path):
    r = analyze(c2, tmp_path, "bad.py", b"s = '\xff\xfe'\nprint(s)\n")
    assert r["_scope_defs"]["<module>"]["s"][0]["rhs"] == "'\ufffd\ufffd'"
    assert [c["callee"] for c in r["calls"]] == ["print"]


SCOPES = """\
class Box:
    size = 3
    print("in class body")

    def __init__(self, n):
        self.n = n
        self.items[0] = n
        if n:
            helper(n)

    class Inner:
        def go(self):
            run()


def helper(x):
    y = x + 1
    y += 2
    return y
"""


def test_attribution_and_record_shapes(c2, tmp_path):
    r = analyze(c2, tmp_path, "scopes.py", SCOPES)
    assert list(r) == ["path", "language", "line_count", "imports", "structure", "calls", "mentions",
                       "_scope_defs", "_scope_flow", "_recv_scopes", "_static_fns"]
    init, go = "Box#Class.__init__#Method", "Box#Class.Inner#Class.go#Method"
    assert r["calls"] == [
        {"caller": "<module>", "callee": "print", "line": 3, "indent": 4, "args": '"in class body"'},
        {"caller": init, "callee": "helper", "line": 9, "indent": 12, "args": "n"},
        {"caller": go, "callee": "run", "line": 13, "indent": 12},
    ]
    defs = r["_scope_defs"]
    assert defs["Box#Class"]["size"] == [{"line": 2, "rhs": "3", "kind": defs["Box#Class"]["size"][0]["kind"],
                                          "indent": 4}]
    # a field write: a flow line in the method, a definition on the class that names the method
    assert defs["Box#Class"]["n"] == [{"line": 6, "rhs": "n", "kind": defs["Box#Class"]["n"][0]["kind"],
                                       "indent": 8, "scope": init}]
    y = defs["helper#Function"]["y"]
    assert [(e["line"], e.get("aug")) for e in y] == [(17, None), (18, True)]
    assert list(y[1]) == ["line", "rhs", "kind", "indent", "aug"]
    assert r["_scope_flow"][init] == [
        {"line": 6, "text": "self.n = n", "indent": 8},
        {"line": 7, "text": "self.items[0] = n", "indent": 8},
        {"line": 8, "text": "if n:", "indent": 8},
    ]
    assert r["_scope_flow"]["helper#Function"] == [{"line": 19, "text": "return y", "indent": 4}]
    for m in r["mentions"]:
        assert list(m) == ["name", "kind", "line", "scope"]


@pytest.mark.parametrize("count,kept,tail", [(40, 40, None), (41, 40, "... (+1 more)"), (45, 40, "... (+5 more)")])
def test_flow_cap(c2, tmp_path, count, kept, tail):
    body = "".join(f"    if a{i}:\n        pass\n" for i in range(count))
    flow = analyze(c2, tmp_path, "f.py", "def f():\n" + body)["_scope_flow"]["f#Function"]
    assert [e["line"] for e in flow[:kept]] == [2 + 2 * i for i in range(kept)]
    if tail is None:
        assert len(flow) == count
    else:
        assert flow[kept:] == [{"line": 2 + 2 * (count - 1), "text": tail}]


def test_flow_lines_sorted_by_line(c2, tmp_path):
    # the flow statement and the attribute write on line 2 keep assignment-first order
    r = analyze(c2, tmp_path, "o.py", "def f(o):\n    o.x = 1; return o\n    if o:\n        o.y = 2\n")
    assert [(e["line"], e["text"]) for e in r["_scope_flow"]["f#Function"]] == [
        (2, "o.x = 1"), (2, "return o"), (3, "if o:"), (4, "o.y = 2")]


def test_indents_follow_the_parser_rows(c2, tmp_path):
    # a form feed and a lone CR inside line 1 do not open new lines for the indent table
    src = "x = 1  # a\x0cb\rc\nif x:\n    go(x)\n\tdef_(x)\r\n"
    calls = analyze(c2, tmp_path, "ff.py", src)["calls"]
    assert [(c["callee"], c["line"], c["indent"]) for c in calls] == [("go", 3, 4), ("def_", 4, 1)]


def test_indents_count_every_kind_of_blank(c2, tmp_path):
    # ASCII blanks beyond space and tab, and non-ASCII ones (NBSP, ideographic
    # space, NEL), count one each, as str.isspace() has them.
    src = "void f(void) {\n\x0b\x0c g(1);\n\x1c\x1f\t h(2);\n\u00a0\u3000k(3);\r\n  \x85m(4);\n}\n"
    calls = analyze(c2, tmp_path, "w.c", src)["calls"]
    assert [(c["callee"], c["line"], c["indent"]) for c in calls] == [("g", 2, 3), ("h", 3, 4), ("k", 4, 2),
                                                                        ("m", 5, 3)]



def test_indents_of_long_space_runs(c2, tmp_path):
    # Space runs are counted in blocks of eight: runs ending at each offset
    # of a block, then other blanks or a line shorter than a block.
    lines = [" " * n + tail + f"c{i}();" for i, (n, tail) in enumerate(
        [(7, ""), (8, ""), (9, ""), (15, "\t"), (16, "\u3000"), (17, "\x0c "), (8, "\t" * 9), (24, "")])]
    src = "void f(void) {\n" + "\n".join(lines) + "\n}\n"
    calls = analyze(c2, tmp_path, "s.c", src)["calls"]
    assert [(c["callee"], c["indent"]) for c in calls] == [
        ("c0", 7), ("c1", 8), ("c2", 9), ("c3", 16), ("c4", 17), ("c5", 19), ("c6", 17), ("c7", 24)]


CSS = '''\
PAGE = """
<html><head><style>
.btn::after { color: red; margin: 0; }
.btn { padding: 1px; }
.btn { margin: 2px; }
</style></head><body>plenty of text so that the literal is long enough</body></html>
"""


def render():
    return PAGE
'''


def test_python_css_rules(c2, tmp_path):
    r = analyze(c2, tmp_path, "page.py", CSS)
    rules = [n for n in r["structure"] if n["type"] == "CssRule"]
    assert r["structure"][: -len(rules)][-1]["name"] == "render"
    assert [(n["name"], n["qualified_name"], n["start_line"]) for n in rules] == [
        (".btn::after", "css::.btn:after", 3), (".btn", "css::.btn", 4), (".btn", "css::.btn", 5)]
    assert list(rules[0]) == ["name", "qualified_name", "type", "start_line", "end_line", "children"]
    assert r["_scope_defs"]["css::.btn"] == {
        "padding": [{"line": 4, "rhs": "1px", "kind": "css", "indent": 0}],
        "margin": [{"line": 5, "rhs": "2px", "kind": "css", "indent": 0}],
    }
    same_in_js = analyze(c2, tmp_path, "page.js", "const PAGE = `" + CSS.split('"""')[1] + "`;\n")
    assert not any(n["type"] == "CssRule" for n in same_in_js["structure"])


def test_optional_keys(c2, tmp_path):
    plain = analyze(c2, tmp_path, "m.rs", "struct S;\nimpl S { fn f(&self) {} }\n")
    assert "_impl_types" not in plain and "docstring" not in plain
    documented = analyze(c2, tmp_path, "d.py", '"""Tools."""\nx = 1\n')
    assert list(documented)[-1] == "docstring" and documented["docstring"] == "Tools."


def test_go_grouped_import_blocks(c2, tmp_path):
    r = analyze(c2, tmp_path, "g.go", 'package main\n\nimport (\n\t"fmt"\n\t"os"\n)\n\nfunc main() {}\n')
    assert all(not i["source"].lstrip().startswith("import (") for i in r["imports"])
    assert len(r["imports"]) == 2


@pytest.mark.parametrize("name,src,owner,scope", [
    # a method moved under its type but outside the type's span: the owner is the scope's parent
    ("s.rs", "struct Counter { n: u32 }\n\nimpl Counter {\n    fn bump(&mut self) {\n        self.n = 1;\n    }\n}\n",
     "Counter#Struct", "Counter#Struct.bump#Method"),
    ("s.go", "package s\n\ntype Store struct{ n int }\n\nfunc (s *Store) Reset() {\n\ts.n = 0\n}\n",
     "Store#Struct", "Store#Struct.Reset#Method"),
    # an out-of-line member: the class's untagged name, even though the class is in the file
    ("w.cpp", "class Widget {\n public:\n  void grow();\n  int size;\n};\n\nvoid Widget::grow() {\n  this->size = 2;\n}\n",
     "Widget", "Widget::grow#Method0"),
])
def test_field_write_owner_outside_the_type_span(c2, tmp_path, name, src, owner, scope):
    defs = analyze(c2, tmp_path, name, src)["_scope_defs"]
    (entries,) = defs[owner].values()
    assert [e["scope"] for e in entries] == [scope]

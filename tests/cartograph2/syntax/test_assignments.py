import pytest

import dialects
import _sorvo_testhooks as hooks


def assigns(lang, src):
    return hooks.syntax_find_assignments(lang, src.encode() if isinstance(src, str) else src)


def binds(lang, src):
    """(text, [(name, rhs, kind, aug)], field name) per record."""
    return [(r["text"], [(b["name"], b["rhs"], b["kind"], b.get("aug")) for b in r["binds"]],
             r["field"]["name"] if "field" in r else None) for r in assigns(lang, src)]


@pytest.mark.parametrize("lang, src, expected", [
    # tuple unpacking: one bind per name, each with the whole right-hand side
    ("python", "a, b = f(), g()", [("a, b = f(), g()", [("a", "f(), g()", "expr", None), ("b", "f(), g()", "expr", None)], None)]),
    ("python", "a, a = 1, 2", [("a, a = 1, 2", [("a", "1, 2", "expr", None), ("a", "1, 2", "expr", None)], None)]),
    ("javascript", "const {a, b: c} = o;", [("{a, b: c} = o", [("a", "o", "name", None), ("c", "o", "name", None)], None)]),
    ("go", "package p\nfunc f() { a, b := 1, 2 }", [("a, b := 1, 2", [("a", "1, 2", "expr", None), ("b", "1, 2", "expr", None)], None)]),
    ("rust", "fn f() { let (a, mut b) = g(); }", [("let (a, mut b) = g();", [("a", "g()", "call", None), ("b", "g()", "call", None)], None)]),
    ("ruby", "a, *b = 1, 2", [("a, *b = 1, 2", [("a", "1, 2", "expr", None), ("b", "1, 2", "expr", None)], None)]),
    # augmented assignment
    ("python", "x += 1", [("x += 1", [("x", "1", "literal", True)], None)]),
    ("javascript", "x <<= 1;", [("x <<= 1", [("x", "1", "literal", True)], None)]),
    ("java", "class A { void m() { x = 2; x += 3; } }", [("x = 2", [("x", "2", "literal", None)], None), ("x += 3", [("x", "3", "literal", True)], None)]),
    ("cpp", "void f() { z += 2; z = 1; }", [("z += 2", [("z", "2", "literal", True)], None), ("z = 1", [("z", "1", "literal", None)], None)]),
    # declarations without a value
    ("javascript", "let y;", [("y", [("y", "", "unknown", None)], None)]),
    ("go", "package p\nvar y int", [("y int", [("y", "", "unknown", None)], None)]),
    ("rust", "fn f() { let y: i32; }", [("let y: i32;", [("y", "", "unknown", None)], None)]),
    ("python", "x: int", []),  # an annotation is never the value
    ("python", "x: int = 2", [("x: int = 2", [("x", "2", "literal", None)], None)]),
    # attribute and subscript targets bind nothing
    ("python", "other.y = 3\nd[i] = 1", [("other.y = 3", [], None), ("d[i] = 1", [], None)]),
    # function values are declarations of their own
    ("python", "f = lambda: 0", []),
    ("javascript", "const f = () => { let inner = 1; };", [("inner = 1", [("inner", "1", "literal", None)], None)]),
])
def test_binds(lang, src, expected):
    assert binds(lang, src) == expected


@pytest.mark.parametrize("lang, src, expected", [
    ("python", "class A:\n  def m(self):\n    self.x = 1\n    self.n += 2\n    other.y = 3",
     [("x", None), ("n", True), None]),
    ("javascript", "class A { m() { this.z = 3; that.z = 4; } }", [("z", None), None]),
    ("java", "class A { void m() { this.y += 3; } }", [("y", True)]),
    ("csharp", "class A { void M() { this.x = 2; } }", [("x", None)]),
    ("cpp", "void f() { this->z = 1; }", [("z", None)]),
    ("rust", "fn f(&self) { self.z = 2; }", [("z", None)]),
    ("ruby", "@a = 1\n@b += 2\nobj.name = 1", [("a", None), ("b", True), None]),
    # Go: only the enclosing method's own receiver variable, also inside a nested function literal
    ("go", "package m\nfunc (s *Server) Run() { s.x = 1; func() { s.y = 2 }() }\n"
           "func (srv *Server) N() { s.q = 1 }\nfunc (Server) O() { s.r = 1 }\nfunc F() { s.t = 1 }",
     [("x", None), ("y", None), None, None, None]),
])
def test_instance_field_writes(lang, src, expected):
    got = []
    for r in assigns(lang, src):
        f = r.get("field")
        got.append((f["name"], f.get("aug")) if f else None)
        if f:
            assert r["binds"] == [] and f["rhs"] and f["kind"]
    assert got == expected


def test_field_shares_value_and_kind():
    (rec,) = assigns("python", "self.x = make(1)")
    assert rec["field"] == {"name": "x", "rhs": "make(1)", "kind": "call"}


@pytest.mark.parametrize("src, expected", [
    ("Widget w;", ("Widget w;", "w", "Widget()", "call")),
    ("Widget a(1, 2);", ("a(1, 2)", "a", "Widget(1, 2)", "call")),
    ("Widget b{1};", ("b{1}", "b", "Widget(1)", "call")),
    ("int d(3);", ("d(3)", "d", "(3)", "expr")),
    ("Widget c = make();", ("c = make()", "c", "make()", "call")),
    ("void f(Widget x) {}", ("Widget x", "x", "Widget()", "call")),  # a class-typed parameter too
])
def test_cpp_constructions(src, expected):
    (rec,) = assigns("cpp", src)
    (b,) = rec["binds"]
    assert (rec["text"], b["name"], b["rhs"], b["kind"]) == expected
    assert "field" not in rec and "aug" not in b


@pytest.mark.parametrize("pattern, names", [
    ("x", ["x"]),
    ("Color.RED", []),
    ("Point(x=0, y=yy) as q", ["yy", "q"]),
    ("Point(a, b)", ["a", "b"]),
    ("[a, *rest, a]", ["a", "rest"]),
    ("{'k': v, **kw}", ["v", "kw"]),
    ("Color.RED | c", ["c"]),
    ("1 | 2", []),
    ("_", []),
])
def test_match_case_captures(pattern, names):
    src = f"match p:\n    case {pattern}:\n        pass\n"
    recs = assigns("python", src)
    if not names:
        assert recs == []
        return
    (rec,) = recs
    assert rec["text"] == f"case {pattern}: pass"
    assert rec["binds"] == [{"name": n, "rhs": "", "kind": "unknown"} for n in names]


@pytest.mark.parametrize("n, cut", [(100, False), (101, True)])
def test_text_and_value_cap(n, cut):
    value = "a" * (n - 4)  # "x = " + value is n characters
    (rec,) = assigns("python", f"x = {value}")
    text = "x = " + value
    assert rec["text"] == (text[:100] + "..." if cut else text)
    rhs = "b" * n
    (rec,) = assigns("python", f"x = {rhs}")
    assert rec["binds"][0]["rhs"] == (rhs[:100] + "..." if cut else rhs)


# Long statements (hundreds of bytes, multi-byte characters, white-space runs):
# the cut is of the collapsed text, in characters.
@pytest.mark.parametrize("value", [
    '"""' + "é  \n " * 150 + '"""',
    "'" + "a" * 98 + "€" * 400 + "'",
    "'" + "\U0001F600" * 200 + "'",
    # ASCII at first, its white-space runs too long for the first bytes to hold the cut
    "(" + "a" + " " * 300 + "b" + "\n" * 300 + "c, " * 60 + ")",
    # ASCII well past the cut, then other characters
    "'" + "a" * 700 + "é" * 50 + "'",
])
def test_long_text_and_value_cap(value):
    (rec,) = assigns("python", f"x = {value}")
    text = " ".join(f"x = {value}".split())
    assert rec["text"] == text[:100] + "..."
    assert rec["binds"][0]["rhs"] == " ".join(value.split())[:100] + "..."


def test_invalid_bytes_after_a_long_ascii_start_are_cut_away():
    value = b"'" + b"a" * 700 + b"\xff'"
    (rec,) = assigns("python", b"x = " + value)
    assert rec["text"] == "x = '" + "a" * 95 + "..."
    assert rec["binds"][0]["rhs"] == "'" + "a" * 99 + "..."


def test_multiline_text_is_one_line():
    (rec,) = assigns("python", "x = f(\n\t  a,\n    b)\n")
    assert rec["text"] == "x = f( a, b)"
    assert rec["binds"][0]["rhs"] == "f( a, b)"


def test_nested_statements_follow_their_outer_record():
    src = "x = [y := 1, (z := 2)]"
    assert [r["binds"][0]["name"] for r in assigns("python", src)] == ["x", "y", "z"]


@pytest.mark.parametrize("depth, kind", [(8, "call"), (9, "expr")])
def test_unwrap_peels_at_most_eight_wrappers(depth, kind):
    (rec,) = assigns("python", "x = " + "(" * depth + "f()" + ")" * depth)
    assert rec["binds"][0]["kind"] == kind


def test_two_named_children_without_fields_are_target_and_value(tables):
    tables(ASSIGNMENT_NODE_TYPES=frozenset({"comparison_operator"}))
    assert binds("python", "a < b\na < b < c") == [("a < b", [("a", "b", "name", None)], None)]


def test_self_member_row_without_a_key_is_a_lookup_error(tables):
    row = dict(dialects.SELF_MEMBER_CONFIG["python"])
    del row["field_field"]
    tables(SELF_MEMBER_CONFIG={**dialects.SELF_MEMBER_CONFIG, "python": row})
    assert binds("python", "x = 1") == [("x = 1", [("x", "1", "literal", None)], None)]
    with pytest.raises(KeyError, match="field_field"):
        assigns("python", "self.x = 1")


def test_language_without_rows_only_gets_the_shared_sets(tables):
    tables(SELF_MEMBER_CONFIG={}, RECEIVER_METHOD_NODES={})
    assert binds("python", "self.x = 1") == [("self.x = 1", [], None)]
    assert binds("go", "package m\nfunc (s *S) R() { s.x = 1 }") == [("s.x = 1", [], None)]


@pytest.mark.parametrize("src, expected", [
    (b"func (s *Server) Run() {}", [("Server", "s")]),
    (b"func (s Server) Run() {}", [("Server", "s")]),
    (b"func (s *Stack[T]) Push() {}", [("Stack", "s")]),
    (b"func (Server) Run() {}", [("Server", None)]),
    (b"func (s **Server) Run() {}", [("Server", "s")]),
])
def test_receiver_type_name(src, expected):
    got = hooks.syntax_receiver_type_name("go", b"package m\n" + src, "method_declaration", "receiver")
    assert got == expected


def test_receiver_type_name_without_clause():
    assert hooks.syntax_receiver_type_name("go", b"package m\nfunc F() {}", "function_declaration", "receiver") == [(None, None)]

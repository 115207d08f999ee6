"""Base lists and data-member lists of class-like definitions."""
import pytest

import _sorvo_testhooks as hooks


@pytest.mark.parametrize(
    "text, parts",
    [
        ("Serializable, Comparable<Animal>", ["Serializable", "Comparable<Animal>"]),
        ("Map<String, Integer>", ["Map<String, Integer>"]),
        ("f(a, b), g[c, d], e", ["f(a, b)", "g[c, d]", "e"]),
        ("A,, B", ["A", "B"]),
        ("", []),
        ("{a, b}", ["{a", "b}"]),  # braces are not tracked
        ("A>, B", ["A>", "B"]),  # depth never goes below 0
    ],
)
def test_split_top_level_commas(text, parts):
    assert hooks.deffacts_split_top_level_commas(text) == parts


@pytest.mark.parametrize(
    "lang, source, node_type, bases",
    [
        # Keyword arguments and unpacking in a superclass list are no bases.
        ("python", "class A(nn.Module, metaclass=M, *mixins, **kw):\n    pass\n", "class_definition", ["nn.Module"]),
        ("python", "@d\nclass A(B):\n    pass\n", "decorated_definition", ["B"]),
        ("python", "class A:\n    pass\n", "class_definition", None),
        ("java", "class A extends B implements C, D<E, F> {}", "class_declaration", ["B", "C", "D<E, F>"]),
        ("java", "interface I extends J, K {}", "interface_declaration", ["J", "K"]),
        ("java", "enum E implements X { A }", "enum_declaration", ["X"]),
        ("javascript", "class A extends Component {}", "class_declaration", ["Component"]),
        ("javascript", "class A extends mixin(B, C) {}", "class_declaration", ["mixin(B, C)"]),
        ("typescript", "class A<T> extends B<T> implements C, D {}", "class_declaration", ["B<T>", "C", "D"]),
        ("typescript", "interface I extends J, K<L> { a: string }", "interface_declaration", ["J", "K<L>"]),
        ("csharp", "class A : B, IDisposable {}", "class_declaration", ["B", "IDisposable"]),
        ("csharp", "struct S : IEquatable<S> {}", "struct_declaration", ["IEquatable<S>"]),
        # Modifier words go, passes repeat; a comma inside type arguments splits.
        ("cpp", "class A : public B, private virtual C<int, D> {};", "class_specifier", ["B", "C<int", "D>"]),
        ("cpp", "class A : publicBase {};", "class_specifier", ["publicBase"]),
        ("ruby", "class A < Base\n  include Comparable, Enumerable\n  extend Forwardable\n  attr_reader :x\nend\n",
         "class", ["Base", "Comparable", "Enumerable", "Forwardable"]),
        # Mixin callee names are matched exactly.
        ("ruby", "class A\n  Include Foo\nend\n", "class", None),
        ("ruby", "module M\n  include Bar\nend\n", "module", ["Bar"]),
        ("rust", "trait Tr: A + B<C> { }", "trait_item", ["A", "B<C>"]),
        ("rust", "impl Display for Point {}", "impl_item", None),
        ("go", "package p\ntype T struct { Base }\n", "type_spec", None),
    ],
)
def test_extract_bases(facts, lang, source, node_type, bases):
    assert facts(lang, source, node_type)["extends"] == bases


def test_keyword_clean_up_is_one_ordered_pass(facts):
    # "extends" then "implements" both leave the start, in table order.
    assert facts("javascript", "class A extends implements {}", "class_declaration")["extends"] is None


@pytest.mark.parametrize(
    "source, embedded",
    [
        ("type T struct { Base; *pkg.Other; n int; m, k string }", ["Base", "Other"]),
        ("type I interface { io.Reader; Close() error }", ["Reader"]),
        ("type S struct { }", []),
    ],
)
def test_go_embedded_bases(facts, source, embedded):
    node_type = "interface_type" if "interface" in source else "struct_type"
    assert facts("go", "package p\n" + source + "\n", node_type)["go_embedded"] == embedded


def test_go_embedded_bases_of_absent_owner():
    assert hooks.deffacts_go_embedded_absent() == []


@pytest.mark.parametrize(
    "lang, source, node_type, fields",
    [
        ("c", "struct S {\n  int port;\n  char *host;\n};", "struct_specifier", ["int port", "char *host"]),
        ("c", "enum E { CONNECTING, OPEN = 2, };", "enum_specifier", ["CONNECTING", "OPEN = 2"]),
        ("c", "typedef struct { int y; } P;", "struct_specifier", ["int y"]),
        ("c", "struct S;", "struct_specifier", None),
        ("cpp", "class A { int x = 0; void m(); };", "class_specifier", ["int x = 0", "void m()"]),
        ("java", "class A { int a = 1; void m() {} }", "class_declaration", ["int a = 1"]),
        ("java", "enum E { A, B; int f; }", "enum_declaration", ["A", "B"]),
        ("csharp", "class A { int x; public int P { get; set; } void M() {} }", "class_declaration",
         ["int x", "public int P { get; set; }"]),
        ("csharp", "enum E { A, B }", "enum_declaration", ["A", "B"]),
        ("go", "package p\ntype T struct {\n\thost string\n\tBase\n}\n", "struct_type", ["host string", "Base"]),
        ("rust", "struct S { a: i32, pub b: String }", "struct_item", ["a: i32", "pub b: String"]),
        ("rust", "enum E { A, B(i32) }", "enum_item", ["A", "B(i32)"]),
        ("typescript", "class A { x: number = 0; m() {} }", "class_declaration", ["x: number = 0"]),
        ("typescript", "interface I { a: string; m(): void }", "interface_declaration", ["a: string"]),
        ("typescript", "enum E { A, B = 2 }", "enum_declaration", ["A", "B = 2"]),
        ("javascript", "class A { x = 1; static y; }", "class_declaration", ["x = 1", "static y"]),
        # Members written over several lines give their first line.
        ("java", "class A { int[] a = {\n 1, 2 };\n}", "class_declaration", ["int[] a = {"]),
        ("python", "class A:\n    x: int = 0\n", "class_definition", None),
        ("go", "package p\ntype I interface { M() }\n", "interface_type", None),
    ],
)
def test_extract_fields(facts, lang, source, node_type, fields):
    assert facts(lang, source, node_type)["fields"] == fields


def test_fields_are_capped_at_sixty(facts):
    members = "".join(f"  int f{i};\n" for i in range(61))
    got = facts("c", "struct S {\n" + members + "};", "struct_specifier")["fields"]
    assert got == [f"int f{i}" for i in range(60)]


def test_field_text_is_cut_to_120_characters(facts):
    name = "n" * 126  # "int " + 126 = 130 characters
    got = facts("c", "struct S { int " + name + "; };", "struct_specifier")["fields"]
    assert got == [("int " + name)[:120]]

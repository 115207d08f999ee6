"""Parameter lists, names, defaults, signatures, static storage and return types."""
import pytest

FUNCTION = {
    "python": "function_definition", "javascript": "function_declaration", "typescript": "function_declaration",
    "java": "method_declaration", "csharp": "method_declaration", "c": "function_definition",
    "cpp": "declaration", "go": "function_declaration", "ruby": "method", "rust": "function_item",
}


@pytest.mark.parametrize(
    "lang, source, names, defaults, signature",
    [
        ("python", "def f(a, b=1, *c, d: int = 2, **e): pass\n",
         ["a", "b", "c", "d", "e"], {"b": "1", "d": "2"}, "(a, b=1, *c, d: int = 2, **e)"),
        ("python", "def f():\n    pass\n", [], None, "()"),
        ("javascript", "function f(a, b = [1,\n   2], ...c) {}\n", ["a", "b", "c"], {"b": "[1, 2]"},
         "(a, b = [1, 2], ...c)"),
        ("typescript", "function f(a: number, b: number = 1, c?: string) {}\n", ["a", "b", "c"], {"b": "1"},
         "(a: number, b: number = 1, c?: string)"),
        # The bound name of a varargs parameter, not its type.
        ("java", "class A { void f(int a, String... b) {} }", ["a", "b"], None, "(int a, String... b)"),
        # The C# default is the value after "=", which has no field.
        ("csharp", "class A { void f(int a, int b = 2) {} }", ["a", "b"], {"b": "2"}, "(int a, int b = 2)"),
        ("cpp", "void f(int a, int b = 3, int *c = nullptr);\n", ["a", "b", "c"], {"b": "3", "c": "nullptr"},
         "(int a, int b = 3, int *c = nullptr)"),
        ("ruby", "def f(a, b = 1, *c, d:, e: 2, **g, &h)\nend\n", ["a", "b", "c", "d", "e", "g", "h"],
         {"b": "1", "e": "2"}, "(a, b = 1, *c, d:, e: 2, **g, &h)"),
        ("go", "package p\nfunc f(a int, b ...string) int { return 0 }\n", ["a", "b"], None, "(a int, b ...string)"),
        ("rust", "fn f(a: i32, b: &str) -> i32 { 0 }\n", ["a", "b"], None, "(a: i32, b: &str)"),
        # Found on the function declarator inside a pointer declarator.
        ("c", "static int *f(int a, char *b) { return 0; }\n", ["a", "b"], None, "(int a, char *b)"),
    ],
)
def test_parameters_defaults_and_signature(facts, lang, source, names, defaults, signature):
    got = facts(lang, source, FUNCTION[lang])
    assert (got["parameters"], got["param_defaults"], got["signature"]) == (names, defaults, signature)


def test_definition_without_parameter_list(facts):
    got = facts("python", "class K:\n    pass\n", "class_definition")
    assert (got["params_node"], got["parameters"], got["param_defaults"], got["signature"]) == (None,) * 4


def test_declarator_without_declarator_field_is_walked_through(facts):
    # parenthesized -> pointer -> parenthesized -> function declarator
    got = facts("c", "int (*(g(int a)));\n", "declaration")
    assert (got["params_node"], got["parameters"]) == ("parameter_list", ["a"])


@pytest.mark.parametrize("stars, found", [(15, True), (16, False)])
def test_declarator_chain_is_followed_sixteen_levels(facts, stars, found):
    got = facts("c", "int " + "*" * stars + "f(int a);\n", "declaration")
    assert (got["parameters"] == ["a"]) is found
    assert (got["signature"] is not None) is found


def test_defaults_keep_first_position_and_use_the_bound_name(facts):
    got = facts("python", "def f(b=1, a=2, b=3): pass\n", "function_definition")
    assert got["param_defaults"] == {"b": "3", "a": "2"}
    assert got["parameters"] == ["b", "a", "b"]


@pytest.mark.parametrize(
    "value, stored",
    [
        ("x" * 60, "x" * 60),
        ("x" * 61, "x" * 59 + "\u2026"),
        ("'" + "é" * 59 + "'", "'" + "é" * 58 + "\u2026"),  # cut by characters, not bytes
    ],
)
def test_default_cap(facts, value, stored):
    got = facts("python", f"def f(a={value}): pass\n", "function_definition")
    assert got["param_defaults"] == {"a": stored}


def test_language_without_default_row_has_no_defaults(facts):
    got = facts("python", "def f(a=1): pass\n", "function_definition", table_lang="go")
    assert got["param_defaults"] is None
    assert got["parameters"] == ["a"]


@pytest.mark.parametrize(
    "length, expected_length",
    [(240, 240), (241, 243)],
)
def test_signature_cap(facts, length, expected_length):
    # "(" + name + ")" where the name fills the rest
    name = "p" * (length - 2)
    got = facts("python", f"def f({name}): pass\n", "function_definition")
    assert len(got["signature"]) == expected_length
    if length > 240:
        assert got["signature"] == f"({name}"[:240] + "..."


def test_signature_collapses_whitespace(facts):
    got = facts("python", "def f(\n    a,\n\n    b,\n):\n    pass\n", "function_definition")
    assert got["signature"] == "( a, b, )"


@pytest.mark.parametrize(
    "lang, source, node_type, static",
    [
        ("c", "static int f(void) { return 0; }\n", "function_definition", True),
        ("c", "extern int f(void);\n", "declaration", False),
        ("c", "int f(void) { return 0; }\n", "function_definition", False),
        ("cpp", "static void g();\n", "declaration", True),
        ("cpp", "struct A { static void m(); };\n", "field_declaration", True),
        # Only a direct specifier counts, not one inside the body.
        ("c", "int f(void) { static int x; return x; }\n", "function_definition", False),
    ],
)
def test_static_storage(facts, lang, source, node_type, static):
    assert facts(lang, source, node_type)["static"] is static


@pytest.mark.parametrize(
    "lang, source, node_type, returns",
    [
        ("python", "def f() -> dict[str, int]: pass\n", "function_definition", "dict[str, int]"),
        ("python", "@d\ndef f() -> int: pass\n", "decorated_definition", "int"),
        ("python", "def f(): pass\n", "function_definition", None),
        ("typescript", "function f(): Promise<void> {}\n", "function_declaration", "Promise<void>"),
        ("go", "package p\nfunc f() (int, error) { return 0, nil }\n", "function_declaration", "(int, error)"),
        ("rust", "fn f() -> Option<u8> { None }\n", "function_item", "Option<u8>"),
        ("java", "class A { List<String> f() { return null; } }", "method_declaration", "List<String>"),
        ("c", "unsigned long f(void);\n", "declaration", "unsigned long"),
    ],
)
def test_return_type(facts, lang, source, node_type, returns):
    assert facts(lang, source, node_type)["returns"] == returns

"""Unwrapping, name recovery, binding names and bound parameter names."""
import pytest

import _sorvo_testhooks as hooks


def test_absent_node_gives_absent_everywhere():
    assert hooks.deffacts_absent_node() == {
        "unwrapped_is_null": True,
        "recover_name": None,
        "infer_binding_name": None,
        "parameters": None,
        "static": False,
        "returns": None,
        "docstring": None,
        "decorators": None,
        "extends": None,
        "fields": None,
    }


@pytest.mark.parametrize(
    "lang, source, node_type, unwrapped, name",
    [
        ("python", "@d\ndef f(a):\n    pass\n", "decorated_definition", "function_definition", "f"),
        ("python", "@d\nclass K:\n    pass\n", "decorated_definition", "class_definition", "K"),
        ("python", "def g():\n    pass\n", "function_definition", "function_definition", "g"),
        # Name found several links down the declarator chain.
        ("c", "int **f(void) { return 0; }\n", "function_definition", "function_definition", "f"),
        ("cpp", "struct A { int *m(); };\n", "field_declaration", "field_declaration", "m"),
        # The chain ends in a qualified name: no name.
        ("cpp", "void A::m() {}\n", "function_definition", "function_definition", None),
        # Neither a name nor a declarator field.
        ("javascript", "x = () => 1;\n", "arrow_function", "arrow_function", None),
    ],
)
def test_unwrap_and_recover_name(facts, lang, source, node_type, unwrapped, name):
    got = facts(lang, source, node_type)
    assert (got["unwrapped"], got["recover_name"]) == (unwrapped, name)


LONG_LEFT = "a" * 30 + "." + "b" * 30  # 61 characters

@pytest.mark.parametrize(
    "lang, source, nth, expected",
    [
        ("javascript", "const foo = () => {};", 0, "foo"),
        ("javascript", "const foo = (() => {});", 0, "foo"),
        ("javascript", "const foo = (((() => {})));", 0, "foo"),
        ("javascript", "const foo = ((((() => {}))));", 0, None),
        ("javascript", "const o = {'my-key': () => {}};", 0, "my-key"),
        ("javascript", "const o = {plain: () => {}};", 0, "plain"),
        ("javascript", "class C { handler = () => {}; }", 0, "handler"),
        ("javascript", "obj.foo = function () {};", 0, "obj.foo"),
        ("javascript", "obj\n  .foo = function () {};", 0, "obj"),
        ("javascript", LONG_LEFT + " = function () {};", 0, "a" * 30),
        ("javascript", "x += () => 1;", 0, "x"),
        ("javascript", "export default () => {};", 0, "default"),
        ("javascript", "useEffect(() => {});", 0, "useEffect callback"),
        ("javascript", "app.get('/', () => {});", 0, "get callback"),
        ("javascript", "promise\n  .then(() => {});", 0, "promise callback"),
        ("javascript", "a" * 41 + "(() => {});", 0, None),
        ("javascript", "a" * 40 + "(() => {});", 0, "a" * 40 + " callback"),
        ("javascript", "function f() { return () => {}; }", 0, None),
        ("javascript", "const xs = [() => {}];", 0, None),
        ("javascript", "const v = 1 + (() => 2)();", 0, None),
        ("typescript", "const h = (() => {}) as Handler;", 0, "h"),
        ("typescript", "interface I { cb: () => void }", 0, None),
        ("go", "package p\nfunc m() { handler := func() {} }\n", 0, "handler"),
        ("python", "f = lambda x: x\n", 0, "f"),
        ("python", "map(lambda x: x, xs)\n", 0, "map callback"),
    ],
)
def test_infer_binding_name(facts, lang, source, nth, expected):
    node_type = {"go": "func_literal", "python": "lambda"}.get(lang)
    if node_type is None:
        node_type = "function_expression" if "function ()" in source else "arrow_function"
        if lang == "typescript" and "interface" in source:
            node_type = "function_type"
    assert facts(lang, source, node_type, nth)["infer_binding_name"] == expected


def test_infer_binding_name_on_root_is_absent(facts):
    assert facts("javascript", "() => 1", "program")["infer_binding_name"] is None


@pytest.mark.parametrize(
    "lang, source, node_type, expected",
    [
        ("python", "def f(*args): pass\n", "list_splat_pattern", "args"),
        ("python", "def f(a: int = 1): pass\n", "typed_default_parameter", "a"),
        # The name field wins over a type written first.
        ("java", "class A { void f(Foo bar) {} }", "formal_parameter", "bar"),
        ("c", "void f(Foo *p);", "parameter_declaration", "p"),
        ("cpp", "void f(const Foo &ref = Foo());", "optional_parameter_declaration", "ref"),
        ("ruby", "def f(**opts)\nend\n", "hash_splat_parameter", "opts"),
        ("python", "x = 1\n", "integer", None),
    ],
)
def test_first_identifier_in(facts, lang, source, node_type, expected):
    assert facts(lang, source, node_type)["first_identifier_in"] == expected


def test_deep_parameter_pattern_raises_recursion_error(facts):
    depth = 25000  # beyond the recursion limit the runner sets
    source = "function f(" + "[" * depth + "x" + "]" * depth + ") {}"
    with pytest.raises(RecursionError):
        facts("javascript", source, "function_declaration")
    shallow = "function f(" + "[" * 50 + "x" + "]" * 50 + ") {}"
    assert facts("javascript", shallow, "function_declaration")["parameters"] == ["x"]


def test_undecodable_bytes_read_as_replacement_characters(facts):
    src = b'@mark("\xff")\ndef f(a="\xfe", b=1):\n    """Doc \xff."""\n'
    got = facts("python", src, "decorated_definition")
    assert got["decorators"] == ['@mark("\ufffd")']
    assert got["param_defaults"] == {"a": '"\ufffd"', "b": "1"}
    assert got["signature"] == '(a="\ufffd", b=1)'
    assert got["docstring"] == "Doc \ufffd."
    got = facts("python", b'class A(G["\xff"], C, k=1):\n    pass\n', "class_definition")
    assert got["extends"] == ['G["\ufffd"]', "C"]

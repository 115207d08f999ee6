"""Documentation summaries and decorator markers."""
import pytest

import _sorvo_testhooks as hooks


@pytest.mark.parametrize(
    "raw, cleaned",
    [
        ('"""\n    Summary line.\n\n    Details follow.\n    """', "Summary line."),
        ('r"""Raw summary."""', "Raw summary."),
        ("b'''Bytes\n    summary'''", "Bytes summary"),
        ('"single quoted"', '"single quoted"'),
        ("/**\n * First para\n * continues.\n *\n * Second.\n */", "First para continues."),
        ("// * kept star", "* kept star"),
        ("#!/usr/bin/env x\n# hash comment", "/usr/bin/env x hash comment"),
        ("///\n/// after an empty line", "after an empty line"),
        ("line\r\nnext\u2028third\n\nlater", "line next third"),
        ("   \n\t  ", None),
        ("/* */", None),
        ('""""""', None),
        ("x" * 301, "x" * 300),
        ("é" * 301, "é" * 300),
    ],
)
def test_clean_doc_text(raw, cleaned):
    assert hooks.deffacts_clean_doc_text(raw) == cleaned


@pytest.mark.parametrize(
    "source, doc",
    [
        ('def f():\n    """Summary.\n\n    More."""\n', "Summary."),
        ("def f():\n    x = 1\n    'not a docstring'\n", None),
        ("def f():\n    pass\n", None),
        # Comments are not statements: the string after them is the docstring.
        ('def f():\n    # why\n    """Doc."""\n', "Doc."),
        ('class K:\n    u"""Class doc."""\n', "Class doc."),
        # Comments above a python definition are never read.
        ("# above\ndef f():\n    pass\n", None),
    ],
)
def test_python_docstring(facts, source, doc):
    node_type = "class_definition" if source.startswith("class") else "function_definition"
    assert facts("python", source, node_type)["docstring"] == doc


def test_python_decorated_docstring_is_read_on_the_inner_definition(facts):
    got = facts("python", '@d\ndef f():\n    """Doc."""\n', "decorated_definition")
    assert got["docstring"] == "Doc."


@pytest.mark.parametrize(
    "source, doc",
    [
        ("#!/usr/bin/env python\n# -*- coding: utf-8 -*-\n'''Module doc.'''\nx = 1\n", "'''Module doc.'''"),
        ("x = 1\n'''late'''\n", None),
        ("# only comments\n", None),
        ("", None),
    ],
)
def test_leading_string_of_a_module(source, doc):
    assert hooks.deffacts_leading_string("python", source.encode()) == doc


@pytest.mark.parametrize(
    "lang, source, node_type, doc",
    [
        ("c", "// one\n// two\nint f(void);\n", "declaration", "one two"),
        ("c", "// upper\n\n// lower\nint f(void);\n", "declaration", "lower"),
        ("c", "// far\n\nint f(void);\n", "declaration", None),
        ("java", "class A {\n  /** Says hi.\n   *\n   * Details. */\n  void hi() {}\n}\n", "method_declaration",
         "Says hi."),
        # Rust doc comments hold their line break: still one paragraph, and a
        # blank line still ends the block.
        ("rust", "/// Adds.\n/// Twice.\nfn add() {}\n", "function_item", "Adds. Twice."),
        ("rust", "/// Far.\n\nfn add() {}\n", "function_item", None),
        ("rust", "/* Block. */\nfn add() {}\n", "function_item", "Block."),
        ("go", "package p\n\n// Run runs.\nfunc Run() {}\n", "function_declaration", "Run runs."),
        ("ruby", "# Greets.\ndef hi\nend\n", "method", "Greets."),
        ("javascript", "// a\n/* b */\nfunction f() {}\n", "function_declaration", "a b"),
        ("cpp", "int y;\nint f();\n", "declaration", None),
        # Comments that are not valid UTF-8 are read decoded, beside valid ones.
        ("c", b"// caf\xe9\n// ok\nint f(void);\n", "declaration", "caf\ufffd ok"),
        ("rust", b"/// A\xff.\n/// B.\nfn add() {}\n", "function_item", "A\ufffd. B."),
    ],
)
def test_comment_block_above(facts, lang, source, node_type, doc):
    nth = 1 if source[:6] in ("int y;", b"int y;") else 0
    assert facts(lang, source, node_type, nth)["docstring"] == doc


def test_trailing_comment_on_the_row_above_is_taken(facts):
    got = facts("c", "int x; // trailing\nint f(void);\n", "declaration", 1)
    assert got["docstring"] == "trailing"


@pytest.mark.parametrize(
    "lang, source, node_type, decorators",
    [
        ("python", "@a\n@b.c(1)\ndef f(): pass\n", "decorated_definition", ["@a", "@b.c(1)"]),
        ("python", "@a\n@b.c(1)\ndef f(): pass\n", "function_definition", ["@a", "@b.c(1)"]),
        ("python", "def f(): pass\n", "function_definition", None),
        ("java", 'class A { @Override @SuppressWarnings("x") public void f() {} }', "method_declaration",
         ["@Override", '@SuppressWarnings("x")']),
        ("csharp", "class A { [Obsolete] [A, B] void F() {} }", "method_declaration", ["[Obsolete]", "[A, B]"]),
        ("rust", "#[derive(Debug)]\n// note\n#[cfg(test)]\n#[inline]\nfn f() {}\n", "function_item",
         ["#[cfg(test)]", "#[inline]"]),
        ("typescript", "class A { @Input() x: string; }", "public_field_definition", ["@Input()"]),
    ],
)
def test_decorators(facts, lang, source, node_type, decorators):
    assert facts(lang, source, node_type)["decorators"] == decorators


def test_decorator_text_is_cut_without_mark(facts):
    name = "d" * 120  # "@" + 120 letters = 121 characters
    got = facts("python", f"@{name}\ndef f(): pass\n", "function_definition")
    assert got["decorators"] == ["@" + name[:119]]


def test_decorator_text_keeps_inner_line_breaks(facts):
    got = facts("python", "@d(\n    1)\ndef f(): pass\n", "function_definition")
    assert got["decorators"] == ["@d(\n    1)"]

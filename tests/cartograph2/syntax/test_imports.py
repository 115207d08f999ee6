import pytest

import dialects
import _sorvo_testhooks as hooks

FINDERS = ["require", "statement", "call_based", "reexport"]


def found(kind, lang, src):
    fn = getattr(hooks, f"syntax_find_{kind}_imports")
    return [(r["source"], r["is_wildcard"]) for r in fn(lang, src.encode() if isinstance(src, str) else src)]


@pytest.mark.parametrize("src, expected", [
    ('const x = require("p");', ['x = require("p")']),
    ('const { a } = require("q"), y = require("r");', ['{ a } = require("q")', 'y = require("r")']),
    ('require("side");', ['require("side")']),
    ('require("s", opts);', ['require("s", opts)']),  # one string among other arguments
    ('require("a", "b");', []),
    ("require(v);", []),
    ("require(`t`);", []),
    ('require("a" + b);', []),
    ('const z = require("p").z;', []),   # a member of the result
    ('w = require("w");', []),           # assigned to an existing variable
    ('mod.require("m");', []),           # not a plain identifier callee
    ('f(require("x"));', []),
    ('const x =\n    require(\n  "p"\n);', ['x = require( "p" )']),
])
def test_require(src, expected):
    assert [s for s, w in found("require", "javascript", src)] == expected
    assert all(w is False for _, w in found("require", "javascript", src))


def test_require_only_for_listed_languages():
    assert found("require", "typescript", 'const x = require("p");') == [('x = require("p")', False)]
    assert found("require", "python", 'x = require("p")') == []


@pytest.mark.parametrize("src, expected", [
    ("export * from './n';", [("export * from './n';", True)]),
    ("export * as ns from './o';", [("export * as ns from './o';", True)]),
    ("export { X } from './m';", [("export { X } from './m';", False)]),
    ("export {\n  X,\n  Y\n} from './m';", [("export { X, Y } from './m';", False)]),
    ("export function f() {}", []),
    ("export { X };", []),
])
def test_reexports(src, expected):
    for lang in ("javascript", "typescript", "tsx"):
        assert found("reexport", lang, src) == expected


def test_reexports_only_in_script_languages(tables):
    tables(MENTION_CONFIG={})  # the language set is fixed in the finder, not in a table
    assert found("reexport", "python", "export * from './n';") == []


def test_call_based():
    src = 'require "json"\nrequire_relative "lib/x"\nrequire("a").require("b")\nfoo "x"\n'
    assert found("call_based", "ruby", src) == [
        ('require "json"', False), ('require_relative "lib/x"', False), ('require("a").require("b")', False)]
    assert found("call_based", "python", "require('x')") == []


def test_call_based_row_without_key_is_a_lookup_error(tables):
    tables(_CALL_IMPORT_CONFIG={"ruby": {"call": "call", "names": frozenset({"require"})}})
    with pytest.raises(KeyError, match="callee_field"):
        found("call_based", "ruby", "x = 1")


@pytest.mark.parametrize("lang, src, expected", [
    ("rust", "mod a;\npub mod d;", ["mod a;", "pub mod d;"]),
    ("rust", "mod b {\n    mod c;\n    fn f() {}\n}", ["mod c;"]),  # an inline module is no import
    ("csharp", "using System;\nusing static X.Y;\nnamespace N { using Z = A.B; }",
     ["using System;", "using static X.Y;", "using Z = A.B;"]),
    ("go", 'package p\nimport "fmt"', []),
])
def test_statement_imports(lang, src, expected):
    assert [s for s, _ in found("statement", lang, src)] == expected


def test_uncovered_language_gets_nothing_from_any_finder():
    src = 'import os\nrequire("x")\nexport * from "y"\n'
    for kind in FINDERS:
        assert found(kind, "python", src) == []
        assert found(kind, "css", ".a { b: c; }") == []


def test_invalid_bytes_and_broken_syntax():
    src = b'const x = require("\xff");\nconst = = ;\nrequire("y");'
    assert [s for s, _ in found("require", "javascript", src)] == ['x = require("\ufffd")', 'require("y")']

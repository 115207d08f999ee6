"""Import statement text -> targets, and the names a statement binds."""
import pytest

PYTHON_TARGETS = [
    ("import os", ["os"]),
    ("import os, sys as system", ["os", "sys"]),
    ("import a.b.c as d", ["a.b.c"]),
    ("from pkg.mod import x, y", ["pkg.mod"]),
    ("from .mod import x", [".mod"]),
    ("from ..pkg.mod import x", ["..pkg.mod"]),
    ("from . import a, b as c", [".a", ".b"]),
    ("from .. import (x,\n    y)", ["..x", "..y"]),
    ("from pkg", ["pkg"]),
    ("print('import os')", []),
    ("from\tpkg import x", []),
]

RUST_TARGETS = [
    ("mod parser;", ["parser"]),
    ("pub(crate) mod parser;", ["parser"]),
    ("use std::collections::{HashMap, HashSet};", ["std::collections"]),
    ("pub use crate::model::Node as N;", ["crate::model::Node"]),
    ("use super::util::*;", ["super::util"]),
    ("use a::{b::{c, d}, e};", ["a::{b::{c, d}, e}"]),
]

OTHER_TARGETS = [
    ("java", "import java.util.List;", ["java.util.List"]),
    ("java", "import static org.acme.Util.helper;", ["org.acme.Util.helper"]),
    ("java", "import com.acme.models.*;", ["com.acme.models"]),
    ("csharp", "using System.Text;", ["System.Text"]),
    ("csharp", "using Json = Newtonsoft.Json;", ["Newtonsoft.Json"]),
    ("csharp", "global using static Acme.Math;", ["Acme.Math"]),
    ("c", '#include "util.h"', ["util.h"]),
    ("cpp", "#include <vector>", ["vector"]),
    ("go", 'import "fmt"', ["fmt"]),
    ("go", 'import (\n\t"fmt"\n\tx "team/proj/util"\n)', ["fmt", "team/proj/util"]),
    ("ruby", 'require_relative "lib/x"', ["lib/x"]),
    ("javascript", "import x, { y } from './m';", ["./m"]),
    ("javascript", "const { a } = require(\"../lib/a\")", ["../lib/a"]),
    ("typescript", "export * from './types'", ["./types"]),
    ("tsx", "import './side-effect.css'", ["./side-effect.css"]),
    ("html", "import x from './m'", []),
    ("no-such-language", "import os", []),
]


@pytest.mark.parametrize("source,targets", PYTHON_TARGETS)
def test_python_targets(c2, source, targets):
    assert c2.parse_import_targets(source, "python") == targets


@pytest.mark.parametrize("source,targets", RUST_TARGETS)
def test_rust_targets(c2, source, targets):
    assert c2.parse_import_targets(source, "rust") == targets


@pytest.mark.parametrize("language,source,targets", OTHER_TARGETS)
def test_quoted_and_path_targets(c2, language, source, targets):
    assert c2.parse_import_targets(source, language) == targets


def _b(alias, *names):
    return {"alias": alias, "names": list(names)}


PYTHON_BINDINGS = [
    ("import os", _b("os")),
    ("import numpy as np", _b("np")),
    ("import a.b.c", _b("a.b.c")),
    ("import a, b", _b(None)),
    ("from m import a, b as c", _b(None, ("a", "a"), ("c", "b"))),
    ("from m import (a,\n    b,\n)", _b(None, ("a", "a"), ("b", "b"))),
    ("from . import x", _b(None, ("x", "x"))),
    ("from m import *", _b(None)),
    ("x = 1", _b(None)),
]

JS_BINDINGS = [
    ("import React from 'react'", _b("React")),
    ("import * as ns from './util'", _b("ns")),
    ("import { a, b as c } from './m'", _b(None, ("a", "a"), ("c", "b"))),
    ("import def, { a } from './m'", _b("def", ("a", "a"))),
    ("import def, * as ns from './m'", _b("def")),
    ("import { default as x } from './m'", _b(None, ("x", "default"))),
    ("import './side-effect'", _b(None)),
    ("const x = require('./m');", _b("x")),
    ("x = require('./m')", _b("x")),
    ("require('./m')", _b(None)),
    ("const { a, b: c } = require('./m')", _b(None, ("a", "a"), ("c", "b"))),
    ("let x = require('./m').inner", _b("x")),
    ("var [a, b] = require('./m')", _b(None)),
    ("module.exports = require('./m')", _b(None)),
    ("export { a } from './m'", _b(None)),
    ("const $el = require('jquery')", _b("$el")),
]

RUST_BINDINGS = [
    ("mod util;", _b("util")),
    ("pub(crate) mod util;", _b("util")),
    ("mod util { }", _b(None)),
    ("use crate::util;", _b(None)),
]


@pytest.mark.parametrize("source,expected", PYTHON_BINDINGS)
def test_python_bindings(c2, source, expected):
    assert c2.parse_python_import(source) == expected


@pytest.mark.parametrize("source,expected", JS_BINDINGS)
def test_js_bindings(c2, source, expected):
    assert c2.parse_js_import(source) == expected


@pytest.mark.parametrize("source,expected", RUST_BINDINGS)
def test_rust_bindings(c2, source, expected):
    assert c2.parse_rust_import(source) == expected


def test_bindings_record_shape(c2):
    rec = c2.parse_js_import("import d, { a as b } from './m'")
    assert list(rec) == ["alias", "names"]
    assert rec["names"] == [("b", "a")]


def test_js_brace_skips_what_binds_no_plain_name(c2):
    assert c2._parse_js_brace("{ ...rest, a = 1, b, , c: d, e as f }") == [("b", "b"), ("d", "c"), ("f", "e")]
    # a nested pattern written as one piece is dropped, its neighbours kept
    assert c2._parse_js_brace("{ x, a: { b }, y }") == [("x", "x"), ("y", "y")]


@pytest.mark.parametrize("language,parser", [
    ("python", "parse_python_import"),
    ("javascript", "parse_js_import"),
    ("typescript", "parse_js_import"),
    ("tsx", "parse_js_import"),
    ("rust", "parse_rust_import"),
    ("java", None),           # a row without a bindings tag
    ("kotlin", None),         # no row at all
])
def test_bindings_parser_choice(c2, language, parser):
    got = c2._import_bindings_parser(language)
    assert got is (None if parser is None else getattr(c2, parser))

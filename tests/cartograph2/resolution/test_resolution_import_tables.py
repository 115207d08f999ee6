"""Module alias and name-binding tables from resolved imports."""
import _sorvo_testhooks as h
from resolution_records import imp, record


def both(results):
    return h.resolution_build_module_aliases(results), h.resolution_build_name_bindings(results)


def test_python_aliases_and_named_imports():
    r = record("app/main.py", "python", imports=[
        imp("import os"),                                          # external: never takes part
        imp("import pkg.util as u", ["pkg/util.py"]),
        imp("from pkg.models import Widget, Gadget as G", ["pkg/models.py"]),
        imp("from pkg import twice", ["pkg/a.py", "pkg/b.py"]),    # two targets bind nothing
    ])
    aliases, bindings = both([r])
    assert aliases == {"app/main.py": {"u": "pkg/util.py"}}
    assert bindings == {"app/main.py": {"Widget": ("pkg/models.py", "Widget"), "G": ("pkg/models.py", "Gadget")}}
    assert list(bindings["app/main.py"]) == ["Widget", "G"]


def test_js_statement_feeds_both_tables():
    r = record("src/app.js", "javascript", imports=[imp("import React, { useState as us } from './react'",
                                                      ["src/react.js"])])
    aliases, bindings = both([r])
    assert aliases == {"src/app.js": {"React": "src/react.js"}}
    assert bindings == {"src/app.js": {"us": ("src/react.js", "useState")}}


def test_later_binding_wins_in_place_and_nonqualifying_imports_bind_nothing():
    r = record("a.py", "python", imports=[
        imp("from m1 import x", ["m1.py"]),
        imp("from m3 import y", ["m3.py"]),
        imp("from m2 import z as x", ["m2.py"]),
        imp("from elsewhere import x"),  # unresolved: the earlier binding stays
    ])
    _, bindings = both([r])
    assert list(bindings["a.py"].items()) == [("x", ("m2.py", "z")), ("y", ("m3.py", "y"))]


def test_files_without_entries_are_left_out():
    results = [
        record("ext.py", "python", imports=[imp("import json"), imp("from os import path")]),
        record("Main.java", "java", imports=[imp("import pkg.Util;", ["pkg/Util.java"])]),  # no bindings parser
        record("only_names.py", "python", imports=[imp("from m import a", ["m.py"])]),
        record("rs/main.rs", "rust", imports=[imp("mod util;", ["rs/util.rs"]), imp("use crate::x;", [], True)]),
    ]
    aliases, bindings = both(results)
    assert aliases == {"rs/main.rs": {"util": "rs/util.rs"}}
    assert bindings == {"only_names.py": {"a": ("m.py", "a")}}


def test_empty_results():
    assert both([]) == ({}, {})

"""Whole-project tables patched file by file: each step of one edit sequence
says how the update came by its tables, those tables must answer every
lookup as tables built anew from the same records do, and the map must equal
a cold compile. The steps build on each other, so later patches start from patched
tables (names emptied and borne again, blocks moved within a name's list)."""
import _sorvo_testhooks as h

from incr_support import Reindex, assert_same_map, batch_core
from incr_tree import SOURCES, write_tree


def replace(rel, old, new):
    def edit(files):
        assert old in files[rel], (rel, old)
        files[rel] = files[rel].replace(old, new, 1)
    return edit


def append(rel, text):
    def edit(files):
        files[rel] += text
    return edit


def both(*edits):
    def edit(files):
        for e in edits:
            e(files)
    return edit


def add_file(rel, text):
    def edit(files):
        files[rel] = text
    return edit


# (what the step does, the edit, how the tables must be come by)
STEPS = [
    ("a body changes", replace("py/base.py", "return 1", "return 3"), "kept"),
    # py/base.py comes before py/models.py in the walk: its `bark` must be
    # the first of the two under that name.
    ("a function borne by a later file too", append("py/base.py", "\n\ndef bark(n):\n    return 0\n"), "patched"),
    ("a name leaves its only file", replace("py/util.py", "def unused():", "def spare():"), "patched"),
    ("the name comes back", replace("py/util.py", "def spare():", "def unused():"), "patched"),
    ("a callee renamed", replace("py/util.py", "def slug(x):", "def slug2(x):"), "patched"),
    # Its references rows sort between those of files before and after it.
    ("a function reading module names renamed", replace("py/tables.py", "def count():", "def tally():"), "patched"),
    ("a class renamed and its base changed", replace("py/base.py", "class Plant:", "class Plant(Animal):"), "patched"),
    ("a reopened Ruby class", replace("rb/util.rb", "class App\n  def stop", "class App\n  def halt"), "patched"),
    ("two files at once", both(append("js/util.js", "export function fmt2(x) {\n  return x;\n}\n"),
                               append("go/greet.go", "\nfunc greet2() {}\n")), "patched"),
    ("an import binding", replace("js/app.js", "import { fmt }", "import { fmt2 as fmt }"), "patched"),
    ("a module alias", replace("js/app.js", "import { fmt2 as fmt } from './util.js';",
                               "import { fmt2 as fmt } from './util.js';\nimport * as u from './util.js';"), "patched"),
    ("a module-level binding", append("py/util.py", "\n\nLIMIT = 3\n"), "patched"),
    ("the same binding in a later file", append("py/models.py", "\n\nLIMIT = 4\n"), "patched"),
    ("an overload added", replace("java/Base.java", "  public int helper(int x) {",
                                  "  public int helper() {\n    return 0;\n  }\n  public int helper(int x) {"), "patched"),
    ("an overload gone", replace("java/Base.java", "  public int helper(int x, int y) {\n    return x + y;\n  }\n", ""),
     "patched"),
    # What a C file sees of the others follows its includes, transitively.
    ("a source file included for its static function", replace("c/main.c", '#include "util.h"', '#include "util.c"'),
     "patched"),
    ("a header dropped from the include chain", replace("c/util.c", '#include "util.h"\n', ""), "patched"),
    # The C++ out-of-line definition `Shape::area` looks classes named Shape up.
    ("a class the C++ tying looks up", append("py/util.py", "\n\nclass Shape:\n    pass\n"), "built"),
    ("a C++ declaration", replace("cpp/shape.hpp", "int area();", "int area();\n  int perimeter();"), "built"),
    ("a file added", add_file("py/extra.py", "def slug(x):\n    return x\n"), "built"),
    ("the Python class gone again", replace("py/util.py", "class Shape:\n    pass\n", ""), "built"),
    ("then a plain function again", append("py/extra.py", "\n\ndef bark(n):\n    return 5\n"), "patched"),
]


def test_tables_patched_along_an_edit_sequence(c2, tmp_path):
    files = dict(SOURCES)
    write_tree(tmp_path, files)
    r = Reindex(c2, tmp_path)
    r.run()
    for what, edit, source in STEPS:
        edit(files)
        write_tree(tmp_path, files)
        core = r.run()
        assert h.incremental_last_tables() == source, what
        kept, fresh = h.incremental_tables_digest()
        for table in fresh:
            assert kept[table] == fresh[table], (what, table)
        try:
            assert_same_map(core, batch_core(c2, str(tmp_path)))
        except AssertionError as e:
            raise AssertionError("%s: %s" % (what, e)) from None


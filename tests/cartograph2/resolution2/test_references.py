"""References: mentions that hold an in-repository symbol, on evidence only."""
import _sorvo_testhooks as h
from res2_records import child, defentry, imp, mention, node, record


def project(mentions, extra_imports=()):
    b = record("pkg/b.py", "python", [node("run", "Function"), node("Shape", "Class")],
               scope_defs={"<module>": {"LIMIT": [defentry(1, "10", "literal", indent=0)]}})
    sub = record("pkg/sub.py", "python", [node("run", "Function")])
    init = record("pkg/__init__.py", "python", [node("run", "Function")])
    c = record("pkg/c.py", "python", [node("Config", "Class", child("DEFAULT", "Method"))])
    d = record("d.py", "python", [node("solo", "Function"), node("dupe", "Function"), node("twice", "Function"),
                                  node("MISSING", "Function")])
    e = record("e.py", "python", [node("twice", "Function"), node("helper", "Function")],
               scope_defs={"<module>": {"shared": [defentry(1, "1", "literal", indent=0)]}})
    f = record("f.py", "python", scope_defs={"<module>": {"dupe": [defentry(1, "2", "literal", indent=0)],
                                                          "only_here": [defentry(2, "3", "literal", indent=0)]}})
    a = record("a.py", "python", [node("user", "Function"), node("Local", "Class"), node("twice", "Function")],
               imports=[imp("import pkg.b as m", ["pkg/b.py"]), imp("import pkg", ["pkg/__init__.py"]),
                        imp("import pkg.sub", ["pkg/sub.py"]),
                        imp("from pkg.c import Config, helper", ["pkg/c.py"])] + list(extra_imports),
               mentions=mentions)
    return [b, sub, init, c, d, e, f, a]


def rows_for(mentions, extra_imports=()):
    rows, files = h.resolution2_resolve_references(project(mentions, extra_imports))
    assert all("mentions" not in f for f in files)
    return [(r["scope"], r["symbol"], r["kind"], r["sites"]) for r in rows]


U = "a.py::user#Function"


def test_dotted_mentions():
    got = rows_for([
        mention("m.LIMIT", 3, "user#Function"),            # a module-level binding of the aliased file
        mention("m.run", 4, "user#Function"),              # its function
        mention("m.Shape.sides", 5, "user#Function"),      # its class (the segment after the alias)
        mention("m.MISSING", 6, "user#Function"),          # defined elsewhere only: dropped
        mention("pkg.sub.run.attr", 7, "user#Function"),   # the longest alias prefix wins
        mention("pkg.run", 8, "user#Function"),
        mention("Config.DEFAULT", 9, "user#Function"),     # head imported by name: the head's definition
        mention("self.items", 10, "user#Function"),
        mention("Local.X", 11, "user#Function"),           # a same-file head is no evidence for a dotted name
    ])
    assert got == [
        (U, "pkg/__init__.py::run#Function", "attribute", [8]),
        (U, "pkg/b.py::LIMIT", "attribute", [3]),
        (U, "pkg/b.py::Shape#Class", "attribute", [5]),
        (U, "pkg/b.py::run#Function", "attribute", [4]),
        (U, "pkg/c.py::Config#Class", "attribute", [9]),
        (U, "pkg/sub.py::run#Function", "attribute", [7]),
    ]


def test_bare_mentions():
    got = rows_for([
        mention("twice", 3, "user#Function"),       # own file beats the other definitions
        mention("helper", 4, "user#Function"),      # imported by name from pkg/c.py, which lacks it
        mention("solo", 5, "user#Function"),        # the one definition of the project
        mention("dupe", 6, "user#Function"),        # a function and a module binding elsewhere
        mention("only_here", 7, "user#Function"),   # the one module-level binding
        mention("user", 8, "user#Function"),        # a scope naming itself
        mention("solo", 9, "ghost#Function"),       # a scope the tables do not know
        mention("solo", 10),                        # module level
        mention("Local", 11, "user#Function"),
    ])
    assert got == [
        ("a.py::<module>", "d.py::solo#Function", "name", [10]),
        (U, "a.py::Local#Class", "name", [11]),
        (U, "a.py::twice#Function", "name", [3]),
        (U, "d.py::solo#Function", "name", [5]),
        (U, "f.py::only_here", "name", [7]),
    ]


def test_sites_are_distinct_and_kinds_split_rows():
    got = rows_for([
        mention("solo", 9, "user#Function"), mention("solo", 4, "user#Function"),
        mention("solo", 9, "user#Function"),
        mention("d.solo", 5, "user#Function"),
    ], extra_imports=[imp("import d", ["d.py"])])
    assert got == [(U, "d.py::solo#Function", "attribute", [5]), (U, "d.py::solo#Function", "name", [4, 9])]


def test_empty_and_second_run():
    assert h.resolution2_resolve_references([]) == ([], [])
    rows, files = h.resolution2_resolve_references(project([mention("solo", 3, "user#Function")]))
    assert len(rows) == 1
    assert h.resolution2_resolve_references(files)[0] == []


def test_unique_rung_stays_in_the_language_family():
    js = record("ui.js", "javascript", [node("solo", "Function"), node("only_js", "Function")])
    rows, _ = h.resolution2_resolve_references(project([mention("solo", 3, "user#Function"),
                                                        mention("only_js", 4, "user#Function")]) + [js])
    assert [(r["symbol"], r["sites"]) for r in rows] == [("d.py::solo#Function", [3])]

"""Backward data flow into parameters, and the profile's fed_by that shows it."""
import pytest

import cartograph2
import colloquy
from flowmaps import build, write_tree

NO_CALLERS = ("no proven callers -- an entry point, callback, or dynamically dispatched target: values enter "
              "from outside the static graph (execute_from + real_values is what sees them)")
DISPATCH = ("no proven DIRECT callers, but this overrides a base method -- the via_dispatch feeds above are the "
            "calls that can land here at runtime (execute_from + real_values confirms which do)")

BINDING = '''
def f(a, b=2):
    return a

def extra():
    f(1, 2, 3)

def spread():
    f(*xs)

def keyword():
    f(a=7, zz=4)

def bare():
    f()

def many(p):
    return p

def lots():
    many(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)

class Store:
    def save(self, item):
        return item

    def keep(self):
        self.save(4)

def lonely(u, v=1):
    return u

class Base:
    def run(self, x, y=0):
        return x

class Child(Base):
    def run(self, x, y=0):
        return y

class Twin(Base):
    def run(self, x):
        return x

def go():
    b = Base()
    b.run(5)
'''


@pytest.fixture(scope="module")
def ix(tmp_path_factory):
    return build(tmp_path_factory.mktemp("bind"), {"m.py": BINDING})


def feed(frm, expr, line, **extra):
    return {"from": frm, "expr": expr, "at": f"m.py:{line}", **extra}


def test_binding_table(ix):
    r = ix.backflow("f")
    assert list(r) == ["target", "parameters", "feeds", "defaulted", "unbound", "origins"]
    assert r["target"]["id"] == "m.py::f#Function" and r["parameters"] == ["a", "b"]
    assert r["feeds"] == {"a": [feed("extra", "1", 5), feed("keyword", "7", 11)], "b": [feed("extra", "2", 5)]}
    # the spread site counts no default; the keyword and bare sites leave b out
    assert r["defaulted"] == {"b": {"value": "2", "call_sites": 2}}
    assert r["unbound"] == [feed("extra", "3", 5, **{"as": "#2"}), feed("spread", "*xs", 8, **{"as": "*"}),
                            feed("keyword", "4", 11, **{"as": "zz"})]
    assert r["origins"] == {"a": [{"kind": "literal", "detail": "1", "via": ["extra(1)"]},
                                  {"kind": "literal", "detail": "7", "via": ["keyword(7)"]}],
                            "b": [{"kind": "literal", "detail": "2", "via": ["extra(2)"]}]}


def test_self_is_skipped_and_unbound_is_cut_at_ten(ix):
    save = ix.backflow("Store.save")
    assert save["feeds"] == {"item": [feed("keep", "4", 27)]} and save["no_static_feed"] == ["self"]
    assert "note" not in save
    lots = ix.backflow("many")
    assert [u["as"] for u in lots["unbound"]] == [f"#{i}" for i in range(1, 11)]


def test_notes(ix):
    lonely = ix.backflow("lonely")
    assert lonely["feeds"] == {} and lonely["no_static_feed"] == ["u", "v"] and lonely["note"] == NO_CALLERS
    child = ix.backflow("Child.run")
    assert child["feeds"] == {"x": [feed("go", "5", 46, via_dispatch="Base#Class.run#Method")]}
    assert "origins" not in child and child["no_static_feed"] == ["self", "y"] and child["note"] == DISPATCH
    assert ix.backflow("go") == {"target": ix._resolve_one("go"),
                                 "note": "no parameters recorded -- nothing flows in, or not a function"}
    assert ix.backflow("nothing_like_it") == {"error": "no symbol matching 'nothing_like_it'"}
    assert "ambiguous" in ix.backflow("run")


def test_dispatch_feeds_reaching_every_parameter_add_no_note(tmp_path):
    ix = build(tmp_path, {"m.py": "class B:\n    def run(self, x):\n        pass\n\nclass C(B):\n"
                                  "    def run(self, x):\n        pass\n\ndef go():\n    b = B()\n    b.run(1)\n"})
    r = ix.backflow("C.run")
    assert r["feeds"]["x"][0]["via_dispatch"] == "B#Class.run#Method"
    assert r["no_static_feed"] == ["self"] and r["note"] == DISPATCH
    data = dict(ix.raw)
    data["files"][0]["structure"][1]["children"][0]["parameters"] = ["x"]
    r = colloquy.CodeIndex(data).backflow("C.run")
    assert r["feeds"]["x"][0]["via_dispatch"] == "B#Class.run#Method"
    assert "no_static_feed" not in r and "note" not in r


def test_two_callers_of_one_label_walk_in_the_first_ones_scope(tmp_path):
    ix = build(tmp_path, {"t.py": "def sink(s):\n    return s\n",
                          "a.py": "from t import sink\n\ndef caller():\n    v = 1\n    sink(v)\n",
                          "b.py": "from t import sink\n\ndef caller():\n    v = 2\n    sink(v)\n"})
    r = ix.backflow("sink")
    assert [f["at"] for f in r["feeds"]["s"]] == ["a.py:5", "b.py:5"]
    first = ix.callers_of["t.py::sink#Function"][0]
    want = "1" if first.startswith("a.py") else "2"
    assert r["origins"] == {"s": [{"kind": "literal", "detail": want,
                                   "via": ["caller(v)", f"v@caller#Function <- {want} (line 4)"]}]}


def test_site_without_line_in_a_path_with_a_colon(tmp_path):
    ix = build(tmp_path, {"we:ird.py": "def g(x):\n    return x\n\ndef h():\n    v = 1\n    g(v)\n    v = 2\n"})
    # the outline builder needs every line, so the site loses it after construction
    for sites in ix.edge_sites.values():
        for site in sites:
            del site["line"]
    r = ix.backflow("g")
    assert r["feeds"] == {"x": [{"from": "h", "expr": "v", "at": "we:ird.py"}]}
    # no line: the use lies after every definition
    assert r["origins"]["x"] == [{"kind": "literal", "detail": "2", "via": ["h(v)", "v@h#Function <- 2 (line 7)"]}]


def test_origins_are_distinct_and_cut_at_eight(tmp_path):
    calls = "".join(f"    g({i})\n    g({i})\n" for i in range(10))
    ix = build(tmp_path, {"m.py": "def g(x):\n    return x\n\ndef h():\n" + calls})
    r = ix.backflow("g")
    assert len(r["feeds"]["x"]) == 20
    assert [f["detail"] for f in r["origins"]["x"]] == [str(i) for i in range(8)]


def test_wrong_types_read_as_absent(tmp_path):
    write_tree(tmp_path, {"m.py": "def g(x, y=1):\n    return x\n\ndef h():\n    g(3)\n\ndef k(q):\n    return q\n"})
    data = cartograph2.analyze_directory(str(tmp_path))
    for decl in data["files"][0]["structure"]:
        if decl["name"] == "k":
            decl["parameters"] = "q"
    for row in data["edges"]:
        row["sites"][0]["args"] = None
    ix = colloquy.CodeIndex(data, str(tmp_path))
    assert ix.backflow("k")["note"] == "no parameters recorded -- nothing flows in, or not a function"
    r = ix.backflow("g")
    assert r["feeds"] == {} and r["defaulted"] == {"y": {"value": "1", "call_sites": 1}}
    assert r["no_static_feed"] == ["x"] and "note" not in r
    assert "fed_by" not in ix.profile("k") and "fed_by" not in ix.profile("g")


class TestProfileFedBy:
    def test_fed_unfed_and_module(self, ix):
        assert ix.profile("f")["fed_by"] == ix.backflow("f")["feeds"]
        assert list(ix.profile("f"))[-2:] == ["fed_by", "more"]
        assert "fed_by" not in ix.profile("lonely")
        assert "fed_by" not in ix.profile("m.py")
        assert "fed_by" not in ix.profile("go")

    def test_dispatch_feeds_show(self, ix):
        assert ix.profile("Child.run")["fed_by"]["x"][0]["via_dispatch"] == "Base#Class.run#Method"

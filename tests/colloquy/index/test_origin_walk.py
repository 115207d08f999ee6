"""The backward origin walk: one fixture per rule family, findings compared whole."""
import pytest

from flowmaps import build

NOT_PROVABLE = "origin not statically provable past this"
CALLERS = "".join(f"def c{i}():\n" + "".join(f"    target({i}{j})\n" for j in range(4)) for i in range(7))
CORE = '''
from lib import make
import json

LIMIT = 10
DERIVED = LIMIT

class Conn:
    def __init__(self, url):
        self.url = url
        self.tries = 3

    def reset(self):
        self.url = fetch()

    def use(self):
        u = self.url
        return u

def helper():
    pass

def walker(p):
    a = b
    b = a
    c = make
    d = json
    e = helper
    f = p[0]
    g = p.attr
    h = DERIVED
    m = zzz
    return a

def target(q, r=2):
    return q
''' + CALLERS
W = "core.py::walker#Function"
USE = "core.py::Conn#Class.use#Method"


@pytest.fixture(scope="module")
def ix(tmp_path_factory):
    return build(tmp_path_factory.mktemp("orig"), {"lib.py": "def make():\n    return 1\n", "core.py": CORE})


def walk_name(ix, name, scope=W, line=1000000000, depth=6, seen=None):
    return ix._origins_of_name(name, scope, line, depth, set() if seen is None else seen, ["start"])


def step(name, rhs, line):
    return f"{name}@walker#Function <- {rhs} (line {line})"


@pytest.mark.parametrize("name, findings", [
    ("a", [{"kind": "cycle", "detail": "a", "via": ["start", step("a", "b", 23), step("b", "a", 24)]}]),
    ("c", [{"kind": "import", "detail": "make <- lib.py::make",
            "via": ["start", step("c", "make", 25), "imported: from lib import make"]}]),
    ("d", [{"kind": "external_import", "detail": "import json", "via": ["start", step("d", "json", 26)]}]),
    ("e", [{"kind": "symbol", "detail": "core.py::helper#Function", "via": ["start", step("e", "helper", 27)]}]),
    ("f", [{"kind": "subscript", "detail": "p[0]", "note": NOT_PROVABLE, "via": ["start", step("f", "p[0]", 28)]}]),
    ("g", [{"kind": "attribute", "detail": "p.attr", "note": NOT_PROVABLE, "via": ["start", step("g", "p.attr", 29)]}]),
    # a module name followed down to the module's own literal assignment
    ("h", [{"kind": "literal", "detail": "10",
            "via": ["start", step("h", "DERIVED", 30), "DERIVED <- module def core.py::DERIVED = LIMIT (line 5)",
                    "LIMIT@<module> <- 10 (line 4)"]}]),
    ("m", [{"kind": "unknown_name", "detail": "zzz", "note": "not a local/param/module def/import here",
            "via": ["start", step("m", "zzz", 31)]}]),
    ("p", [{"kind": "entry_param", "detail": "param p of " + W,
            "note": "no proven callers -- enters from outside the static graph", "via": ["start"]}]),
])
def test_name_rules(ix, name, findings):
    assert walk_name(ix, name) == findings


def test_module_constant_and_compound_expression(ix):
    got = ix._origins_of_expr("LIMIT + c + a + self + len", W, 100, 6, set(), ["start"])
    expr = "LIMIT + c + a + self + len"
    assert [(f["kind"], f["via"][1]) for f in got] == [("constant", expr), ("cycle", expr), ("import", expr)]
    assert got[0] == {"kind": "constant", "detail": "core.py::LIMIT = 10",
                      "via": ["start", expr, "LIMIT <- module def core.py::LIMIT = 10 (line 4)"]}
    assert ix._origins_of_expr("self + len(x.y)", W, 1, 6, set(), []) == [
        {"kind": "unknown_name", "detail": "x", "note": "not a local/param/module def/import here",
         "via": ["self + len(x.y)"]},
        {"kind": "unknown_name", "detail": "y", "note": "not a local/param/module def/import here",
         "via": ["self + len(x.y)"]}]
    assert ix._origins_of_expr("self + None", W, 1, 6, set(), ["v"]) == [
        {"kind": "expr", "detail": "self + None", "via": ["v"]}]


def test_more_than_six_names_walks_the_first_six_by_code_point(ix):
    got = ix._origins_of_expr("h7 + g6 + f5 + e4 + d3 + c2 + b1 + a0 + Z", "nowhere", 1, 6, set(), [])
    assert [f["detail"] for f in got] == ["Z", "a0", "b1", "c2", "d3", "e4"]


def test_field_writers(ix):
    two = " (one of 2 writers)"
    assert ix._origins_of_expr("self.url", USE, 100, 6, set(), ["start"]) == [
        {"kind": "entry_param", "detail": "param url of core.py::Conn#Class.__init__#Method",
         "note": "no proven callers -- enters from outside the static graph",
         "via": ["start", "self.url", "url@Conn#Class <- url (line 9)" + two]},
        {"kind": "external_return", "detail": "return of fetch(...)",
         "via": ["start", "self.url", "url@Conn#Class <- fetch() (line 13)" + two]}]
    assert ix._origins_of_expr("self.tries.real", USE, 100, 6, set(), []) == [
        {"kind": "literal", "detail": "3", "via": ["self.tries", "tries@Conn#Class <- 3 (line 10)"]}]
    assert ix._origins_of_expr("self.nothing", USE, 100, 6, set(), []) == [
        {"kind": "field_unknown", "detail": "core.py::Conn#Class::nothing", "note": "no recorded write to this field",
         "via": ["self.nothing"]}]
    # another receiver, or no scope node to climb from: the attribute wall
    for expr, scope in [("other.x", USE), ("self.x", "ghost.py::f#Function"), ("self.x", None)]:
        assert ix._origins_of_expr(expr, scope, 1, 6, set(), []) == [
            {"kind": "attribute", "detail": expr, "note": NOT_PROVABLE, "via": []}]


def test_field_with_ten_writers_walks_eight(tmp_path):
    body = "".join(f"    def w{i}(self):\n        self.x = {i}\n" for i in range(10))
    ix = build(tmp_path, {"m.py": "class K:\n" + body + "    def r(self):\n        return self.x\n"})
    got = ix._origins_of_field("m.py::K#Class", "x", 6, set(), ["s"])
    assert [f["detail"] for f in got] == [str(i) for i in range(8)]
    assert got[3]["via"] == ["s", "x@K#Class <- 3 (line 9) (one of 10 writers)"]
    assert ix._origins_of_field("m.py::K#Class", "x", 6, {("field", "m.py::K#Class", "x")}, []) == [
        {"kind": "cycle", "detail": "x", "via": []}]


def test_parameter_fed_by_callers_is_cut_at_six_callers_three_sites(ix):
    got = walk_name(ix, "q", scope="core.py::target#Function")
    assert [f["detail"] for f in got] == [f"{i}{j}" for i in range(6) for j in range(3)]
    assert got[0] == {"kind": "literal", "detail": "00", "via": ["start", "param q <- 00 @ c0#Function:37"]}
    # callers that never bind r
    assert walk_name(ix, "r", scope="core.py::target#Function") == [
        {"kind": "dynamic", "detail": "param r", "note": "callers exist but no site binds it statically",
         "via": ["start"]}]


def test_local_definition_wins_over_parameter(tmp_path):
    ix = build(tmp_path, {"m.py": "def f(x):\n    x = 5\n    return x\n\ndef g():\n    f(1)\n"})
    assert ix._origins_of_name("x", "m.py::f#Function", 3, 6, set(), []) == [
        {"kind": "literal", "detail": "5", "via": ["x@f#Function <- 5 (line 2)"]}]


def test_depth_zero_and_seen_set(ix):
    assert ix._origins_of_expr("'lit'", W, 1, 0, set(), ["v"]) == [{"kind": "depth_cap", "detail": "'lit'", "via": ["v"]}]
    # at depth 0 the name walk still answers what needs no recursion
    assert walk_name(ix, "f", depth=0)[0]["kind"] == "subscript"
    assert walk_name(ix, "h", depth=0) == [
        {"kind": "depth_cap", "detail": "DERIVED", "via": ["start", step("h", "DERIVED", 30)]}]
    seen = {(W, "a")}
    assert walk_name(ix, "a", seen=seen) == [{"kind": "cycle", "detail": "a", "via": ["start"]}]
    assert seen == {(W, "a")}
    # a key of another scope does not stop the walk
    assert walk_name(ix, "c", seen={(None, "c"), ("x.py::f", "c")})[0]["kind"] == "import"


def test_call_returns(ix):
    # the called name is the part after the last "."
    for expr in ["target(1)", "mod.target(1)"]:
        assert ix._origins_of_expr(expr, "core.py::c0#Function", 1, 6, set(), []) == [
            {"kind": "call_return", "detail": "return of core.py::target#Function", "via": []}]
    for expr, scope in [("target(1)", None), ("nothing(2)", W)]:
        callee = expr.split("(")[0]
        assert ix._origins_of_expr(expr, scope, 1, 6, set(), []) == [
            {"kind": "external_return", "detail": f"return of {callee}(...)", "via": []}]


@pytest.mark.parametrize("scope, want", [
    (USE, "core.py::Conn#Class"), ("core.py::Conn#Class", "core.py::Conn#Class"),
    ("core.py::<module>", "core.py::<module>"), (W, "core.py::<module>"), ("ghost::x", None), (None, None),
])
def test_enclosing_container(ix, scope, want):
    assert ix._enclosing_container(scope) == want


def test_enclosing_container_gives_up_after_fifty_functions():
    import colloquy
    chain = [{"name": f"f{i}", "qualified_name": ".".join(f"f{j}#Function" for j in range(i + 1)),
              "type": "Function", "start_line": i + 1, "end_line": 100} for i in range(51)]
    for parent, child in zip(chain, chain[1:]):
        parent["children"] = [child]
    chain[-1]["children"] = []
    data = {"schema": 1, "root": "", "edges": [], "files": [
        {"path": "d.py", "language": "python", "line_count": 100, "imports": [], "structure": [chain[0]]}]}
    ix = colloquy.CodeIndex(data)
    deepest = [k for k in ix.nodes if k.endswith("f50#Function")][0]
    second = [k for k in ix.nodes if k.endswith("f48#Function")][0]
    assert ix._enclosing_container(deepest) is None
    assert ix._enclosing_container(second) == "d.py::<module>"


def test_noise_words_are_never_followed(ix):
    import colloquy
    expr = " + ".join(sorted(colloquy._PY_NOISE))
    assert ix._origins_of_expr(expr, W, 1, 6, set(), []) == [{"kind": "expr", "detail": expr, "via": []}]

"""The call path between two symbols."""
import pytest

import colloquy
from flowmaps import build

UNDIRECTED = ("no directed call chain in either direction -- these are only CONNECTED (share intermediate "
              "calls), not a caller->callee flow")
SOURCE = '''
class Repo:
    def put(self, data, limit=5):
        return data

def c_leaf(x):
    return x

def b_mid(rows, n):
    c_leaf(rows)
    c_leaf(n)
    c_leaf(rows)

def a_top():
    b_mid(f(x, y), [1, 2])
    r = Repo()
    r.put(rows, n)

def side(q):
    r = Repo()
    r.put(q)

def alone():
    pass

def alone2():
    alone()
'''


@pytest.fixture(scope="module")
def ix(tmp_path_factory):
    return build(tmp_path_factory.mktemp("path"), {"p.py": SOURCE, "q.py": "def b_mid():\n    pass\n"})


def ids(r):
    return [b["id"].split("::")[1] for b in r["path"]]


def test_forward_reverse_undirected(ix):
    fwd = ix.trace_path("a_top", "c_leaf")
    assert list(fwd) == ["path", "hops", "direction"] and fwd["direction"] == "forward"
    assert ids(fwd) == ["a_top#Function", "b_mid#Function", "c_leaf#Function"]
    rev = ix.trace_path("c_leaf", "a_top")
    assert rev["direction"] == "reverse" and ids(rev) == ids(fwd) and rev["hops"] == fwd["hops"]
    und = ix.trace_path("p.py::b_mid#Function", "Repo.put")
    assert und["direction"] == "undirected" and und["note"] == UNDIRECTED
    assert ids(und) == ["b_mid#Function", "a_top#Function", "Repo#Class.put#Method"]
    assert und["hops"][0]["calls"] == [] and "binds" not in und["hops"][0]
    assert und["hops"][1]["calls"] == [{"line": 16, "args": "rows, n"}]
    assert ix.trace_path("alone", "c_leaf") == {"path": None, "note": "no connecting call chain found"}


def test_hops_list_sites_and_bind_by_position(ix):
    hop0, hop1 = ix.trace_path("a_top", "c_leaf")["hops"]
    assert hop0["from"] == ix._resolve_one("a_top") and hop0["to"] == ix._resolve_one("p.py::b_mid#Function")
    assert hop0["calls"] == [{"line": 14, "args": "f(x, y), [1, 2]"}]
    assert hop0["binds"] == {"rows": "f(x, y)", "n": "[1, 2]"}
    assert hop1["calls"] == [{"line": 9, "args": "rows"}, {"line": 10, "args": "n"}, {"line": 11, "args": "rows"}]
    assert hop1["binds"] == {"x": "rows"}


@pytest.mark.parametrize("site, binds", [
    (0, {"data": "rows", "limit": "n"}),   # self dropped
    (1, {"data": "q"}),
])
def test_binds_into_a_method(ix, site, binds):
    src = "a_top" if site == 0 else "side"
    (hop,) = ix.trace_path(src, "Repo.put")["hops"][-1:]
    assert hop["binds"] == binds


def test_no_binds_for_too_many_or_no_arguments(tmp_path):
    ix = build(tmp_path, {"m.py": "def t(self, a):\n    pass\n\ndef u():\n    t()\n\ndef v():\n    t(1, 2)\n\n"
                                  "class K:\n    pass\n\ndef w():\n    K()\n"})
    for src in ("u", "v"):
        (hop,) = ix.trace_path(src, "t")["hops"]
        assert "binds" not in hop and len(hop["calls"]) == 1
    (hop,) = ix.trace_path("w", "K")["hops"]
    assert hop["calls"] == [{"line": 14, "args": ""}] and "binds" not in hop


def test_same_symbol_and_resolution_order(ix):
    same = ix.trace_path("a_top", "p.py::a_top#Function")
    assert same == {"path": [ix._resolve_one("a_top")], "hops": [], "direction": "forward"}
    assert ix.trace_path("b_mid", "nothing") == {"ambiguous_from": ix._resolve_one("b_mid")["ambiguous"]}
    assert ix.trace_path("nothing", "b_mid") == {"error": "no symbol matching 'nothing'"}
    assert ix.trace_path("a_top", "b_mid") == {"ambiguous_to": ix._resolve_one("b_mid")["ambiguous"]}
    assert ix.trace_path("a_top", 7) == {"error": "no symbol matching 7"}


def test_stale_edges_are_never_entered():
    def fn(name, line):
        return {"name": name, "qualified_name": f"{name}#Function", "type": "Function", "start_line": line,
                "end_line": line, "parameters": [], "children": []}
    data = {"schema": 1, "root": "", "files": [
        {"path": "s.py", "language": "python", "line_count": 9, "imports": [], "structure": [fn("a", 1), fn("b", 3)]}],
        "edges": [{"caller": "s.py::a#Function", "callee": "s.py::gone#Function", "sites": [{"line": 1, "args": ""}]},
                  {"caller": "s.py::gone#Function", "callee": "s.py::b#Function", "sites": [{"line": 2, "args": ""}]}]}
    ix = colloquy.CodeIndex(data)
    assert ix.trace_path("a", "b") == {"path": None, "note": "no connecting call chain found"}

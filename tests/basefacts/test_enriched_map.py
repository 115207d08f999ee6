import re
import threading

import pytest

import basefacts as bf


@pytest.mark.parametrize("type_name, category", [
    ("Function", "function"), ("Method", "function"), ("CssRule", "style"),
    ("function", "class"), ("Class", "class"), ("", "class"), (None, "class"), (3, "class"),
])
def test_classification(type_name, category):
    assert bf.UI_category_of(type_name) == category
    assert bf.graph_role_of({"type": type_name, "name": "x"}) == category


def test_classification_errors_and_module_role():
    with pytest.raises(KeyError, match="type"):
        bf.graph_role_of({"name": "x"})
    assert bf.module_graph_role({}) == "class"


@pytest.mark.parametrize("parts, expected", [(["src", "app"], "dir::src/app"), (["src"], "dir::src"), ([], "dir::")])
def test_dir_node_id(parts, expected):
    assert bf.dir_node_id(parts) == expected


def test_dir_node_id_rejects_non_strings():
    with pytest.raises(TypeError):
        bf.dir_node_id(["a", 1])


@pytest.mark.parametrize("path, parts", [
    ("src\\app//util.js", ["src", "app", "util.js"]), ("/a/b", ["", "a", "b"]), ("a/b/", ["a", "b", ""]),
])
def test_path_split_re(path, parts):
    assert bf.PATH_SPLIT_RE.split(path) == parts
    assert bf.PATH_SPLIT_RE.pattern == "[\\\\/]+" and bf.PATH_SPLIT_RE.flags == re.compile("x").flags


def test_constants():
    assert tuple(bf.FUNCTION_KINDS) == ("Function", "Method")
    assert tuple(bf.ENRICHMENT_FIELDS) == ("parameters", "param_defaults", "signature", "returns",
                                           "decorators", "extends", "fields", "docstring")
    assert bf.SKIM_MAX_STEPS == 40


KEYS = ["schema", "root", "symbols", "edges", "candidate_edges", "references", "external_calls", "inheritance",
        "defs", "flow", "third_party", "other_files", "unindexed", "skipped_dirs", "files"]


def test_parse_empty_map_gives_defaults():
    out = bf.parse({})
    assert list(out) == KEYS
    assert out == {"schema": None, "root": "", "symbols": {}, "edges": [], "candidate_edges": [],
                   "references": [], "external_calls": {}, "inheritance": [], "defs": {}, "flow": {},
                   "third_party": {}, "other_files": [], "unindexed": [], "skipped_dirs": [], "files": []}


def fn(name, qn, start, end=None, type_="Function", children=(), **extra):
    node = {"name": name, "qualified_name": qn, "type": type_, "start_line": start}
    if end is not None:
        node["end_line"] = end
    node.update(extra)
    node["children"] = list(children)
    return node


def sample_map():
    method = fn("m", "A#Class.m#Method", 3, 4, "Method", docstring="Does m.", parameters=["self"])
    cls = fn("A", "A#Class", 2, 9, "Class", children=[method], extends=["Base"])
    return {
        "schema": 3, "root": "/r",
        "files": [
            {"path": "src/app/main.py", "language": "python", "line_count": 9, "imports": [],
             "structure": [cls, fn("f", "f#Function", 10)], "docstring": "Module doc."},
            {"path": "lib.go", "language": "go", "line_count": 1, "imports": []},
        ],
        "edges": [{"caller": "a::x", "callee": "b::y", "sites": [{"line": 1, "indent": 0}]}],
        "references": [], "inheritance": [], "external_calls": {}, "defs": {}, "flow": {}, "third_party": {},
        "unindexed_total": 4, "extra_key": 1,
    }


def test_parse_nodes_order_keys_and_passthrough_identity():
    data = sample_map()
    out = bf.parse(data)
    assert list(out) == KEYS
    for key in ("edges", "references", "files", "defs", "third_party"):
        assert out[key] is data[key]
    assert "unindexed_total" not in out and "extra_key" not in out
    syms = out["symbols"]
    assert list(syms) == ["src/app/main.py::<module>", "src/app/main.py::A#Class", "src/app/main.py::A#Class.m#Method",
                          "src/app/main.py::f#Function", "lib.go::<module>"]
    mod = syms["src/app/main.py::<module>"]
    assert list(mod.items()) == [("id", "src/app/main.py::<module>"), ("label", "main.py"), ("path", "src/app/main.py"),
                                 ("start_line", 0), ("symbolKind", "Module"), ("UI_category", "module"),
                                 ("graph_role", "class"), ("group", None), ("docstring", "Module doc.")]
    m = syms["src/app/main.py::A#Class.m#Method"]
    assert list(m) == ["id", "label", "path", "start_line", "end_line", "symbolKind", "UI_category", "graph_role",
                       "group", "parameters", "docstring"]
    assert m["group"] == "src/app/main.py::A#Class" and m["UI_category"] == "function"
    assert m["parameters"] is data["files"][0]["structure"][0]["children"][0]["parameters"]
    f = syms["src/app/main.py::f#Function"]
    assert f["end_line"] == 10 and len(f) == 9 and f["group"] == "src/app/main.py::<module>"
    assert "end_line" not in syms["lib.go::<module>"]


def test_null_values_pass_through():
    data = {"edges": None, "files": [{"path": "a.py", "structure": [fn("f", "f", 1, None, end_line=None)]}]}
    data["files"][0]["structure"][0]["end_line"] = None
    out = bf.parse(data)
    assert out["edges"] is None
    assert out["symbols"]["a.py::f"]["end_line"] is None


def test_duplicate_ids_keep_first_position_and_later_node():
    data = {"files": [{"path": "a.py", "structure": [fn("f", "f", 1), fn("g", "g", 2), fn("f2", "f", 3)]}]}
    syms = bf.build_nodes(data)
    assert list(syms) == ["a.py::<module>", "a.py::f", "a.py::g"]
    assert syms["a.py::f"]["label"] == "f2"


@pytest.mark.parametrize("drop", ["qualified_name", "name", "start_line", "type", "children"])
def test_missing_required_declaration_key(drop):
    node = fn("f", "f", 1)
    del node[drop]
    with pytest.raises(KeyError, match=drop):
        bf.parse({"files": [{"path": "a.py", "structure": [node]}]})


def test_missing_path_raises():
    with pytest.raises(KeyError, match="path"):
        bf.build_nodes({"files": [{"structure": []}]})


def test_build_nodes_runs_on_big_stack_and_handles_deep_nesting():
    seen = []

    class Probe(dict):
        def __getitem__(self, k):
            seen.append(threading.current_thread().name)
            return dict.__getitem__(self, k)

    bf.build_nodes({"files": [Probe(path="a.py")]})
    assert seen[0] == "sorvo-tallthread:build_nodes"

    node = fn("f", "f", 1)
    root = node
    for i in range(5000):
        child = fn("f", f"f{i}", 1)
        node["children"].append(child)
        node = child
    assert len(bf.build_nodes({"files": [{"path": "a.py", "structure": [root]}]})) == 5002
    for _ in range(30000):
        child = fn("g", "g", 1)
        node["children"].append(child)
        node = child
    with pytest.raises(RecursionError):
        bf.build_nodes({"files": [{"path": "a.py", "structure": [root]}]})


def test_load_call_edges():
    data = {"edges": [
        {"caller": "a", "callee": "b", "sites": [{"line": 1}, {"line": 2}]},
        {"caller": "a", "callee": "c", "sites": []},
        {"caller": "a", "callee": "b", "sites": [{"line": 5}]},
    ]}
    out = bf.load_call_edges(data)
    assert list(out.items()) == [(("a", "b"), 1), (("a", "c"), 0)]
    with pytest.raises(KeyError):
        bf.load_call_edges({})
    with pytest.raises(KeyError, match="sites"):
        bf.load_call_edges({"edges": [{"caller": "a", "callee": "b"}]})


def test_candidate_edges_are_fresh_lists():
    a, b = bf.build_candidate_edges({}), bf.build_candidate_edges(None)
    assert a == [] and a is not b

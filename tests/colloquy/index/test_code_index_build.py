import copy
import pathlib
import re

import pytest

import colloquy
from code_map_kit import code_map, decl, edge, file


@pytest.fixture
def compiled(compiled_models):
    return compiled_models


def test_identity_and_sharing(compiled):
    before = copy.deepcopy(compiled)
    idx = colloquy.CodeIndex(compiled)
    assert compiled == before
    assert idx.raw is compiled
    assert idx.nodes is idx.enriched["symbols"]
    assert idx.enriched["candidate_edges"] is idx.candidate_edges
    assert idx.references is compiled["references"] and idx.defs is compiled["defs"]
    assert idx.external_calls is compiled["external_calls"] and idx.flow is compiled["flow"]
    assert idx.third_party is compiled["third_party"]
    by_path = {f["path"]: f for f in compiled["files"]}
    assert idx.imports_by_file["app/main.py"] is by_path["app/main.py"]["imports"]
    for rows in idx.referenced_by.values():
        assert all(any(r is row for row in compiled["references"]) for r in rows)
    pair = next(iter(idx.edge_sites))
    row = next(r for r in compiled["edges"] if (r["caller"], r["callee"]) == pair)
    assert idx.edge_sites[pair] is row["sites"]
    for bid, rec in idx.bindings.items():
        assert rec["seq"] is compiled["defs"][rec["scope"]][rec["name"]]
    assert idx.module_defs["app/models.py"] is compiled["defs"]["app/models.py::<module>"]
    assert idx.edges == {(r["caller"], r["callee"]): len(r["sites"]) for r in compiled["edges"]}
    # The same table object on every read.
    assert idx.callers_of is idx.callers_of
    assert not hasattr(idx, "_all_files_cache")
    assert idx._markup is None and idx.markup_cache == {} and idx._observed_node_ids == set()
    # Queries and run stamps leave the map as it was, too.
    idx.apply_observed({"dynamic": [{"callee": "app/models.py::store#Function"}]})
    for name in ("store", "Base.save", "app/main.py", "LIMIT"):
        idx.get_definition(name), idx.profile(name), idx.get_callers(name), idx.call_tree(name, "reverse", True)
    assert compiled == before


def test_skims_carry_no_candidate_tags(compiled):
    idx = colloquy.CodeIndex(compiled)
    assert idx.candidate_edges, "the override of save gives a candidate edge"
    import basefacts
    assert idx.skims_full == basefacts.build_skims(compiled, None, max_steps=None)


def test_outline_keys_are_the_node_ids():
    fid = "m.py::f\ud800#Function"
    idx = colloquy.CodeIndex(code_map(file("m.py", decl("f\ud800")),
                                      external_calls={fid: [{"name": "g\ud800", "line": 1}]}))
    assert fid in idx.skims_full and "g\ud800" in idx.skims_full[fid]


def test_file_tables(compiled):
    idx = colloquy.CodeIndex(compiled)
    meta = {m["path"]: m for m in idx.files_meta}
    models = meta["app/models.py"]
    assert list(models) == ["path", "language", "line_count", "docstring", "symbols", "constants"]
    assert models["constants"] == ["LIMIT", "MaxSize"]
    assert [s["id"] for s in models["symbols"]] == ["app/models.py::Base#Class", "app/models.py::User#Class",
                                                      "app/models.py::store#Function"]
    assert list(meta["app/empty.py"]) == ["path", "language", "line_count"]
    assert idx.file_lines["app/main.py"] == next(f["line_count"] for f in compiled["files"] if f["path"] == "app/main.py")
    assert idx.binding_names["maxsize"] == ["app/models.py::MaxSize"]
    assert "app/models.py::Base#Class::cache" in idx.bindings
    # Module ids by path forms and by a file name that one module owns.
    assert idx.module_id_by_path["main.py"] == "app/main.py::<module>"
    assert idx.module_id_by_path["app\\main.py"] == "app/main.py::<module>"
    entries = idx.unlisted_calls["app/main.py"]
    assert entries and all(list(e)[:4] == ["supposed", "in", "line", "reason"] for e in entries)


def test_source_root():
    m = code_map(file("a.py"), root="/srv/proj")
    assert colloquy.CodeIndex(m).source_root == pathlib.Path("/srv/proj")
    assert isinstance(colloquy.CodeIndex(m).source_root, pathlib.Path)
    assert colloquy.CodeIndex(m, "/other").source_root == pathlib.Path("/other")
    assert colloquy.CodeIndex(m, pathlib.Path("rel")).source_root == pathlib.Path("rel")
    assert colloquy.CodeIndex(m, "").source_root == pathlib.Path(".")
    assert colloquy.CodeIndex(code_map(file("a.py"))).source_root is None


@pytest.mark.parametrize(
    "node, lines, span",
    [
        (decl("f", start=10, end=42), 100, "10-42"),
        (decl("f", start=7, end=7), 100, "7-"),
        (decl("f", start=7), 100, "7-"),
        (decl("f", start=0, end=0), 100, "1-"),
        (decl("f", start=5, end=3), 100, "5-"),
        (None, 120, "1-120"),
        (None, 0, "1-"),
        (None, None, "1-"),
    ],
)
def test_span_text(node, lines, span):
    rec = file("m.py", *( [node] if node else []), line_count=lines)
    if lines is None:
        del rec["line_count"]
    idx = colloquy.CodeIndex(code_map(rec))
    nid = "m.py::f#Function" if node else "m.py::<module>"
    assert idx._span(nid) == span
    assert idx._brief(nid)["line_span"] == span


def test_duplicate_edges_and_children():
    a, b = "m.py::a#Function", "m.py::b#Function"
    m = code_map(file("m.py", decl("a", start=1, end=2), decl("b", start=3, end=4)),
                 edges=[edge(a, b, 1), edge(b, a, 3), edge(a, b, 2, 2)])
    idx = colloquy.CodeIndex(m)
    assert idx.callees_of == {a: [b], b: [a]} and idx.callers_of == {b: [a], a: [b]}
    assert idx.edge_sites[(a, b)] == [{"line": 2}, {"line": 2}]
    assert idx.edges[(a, b)] == 2
    assert idx.children_of == {"m.py::<module>": [a, b]}


def test_module_file_name_keys():
    m = code_map(file("a/util.ts"), file("b/util.ts"), file("lib/app.ts"), file("app2.ts"))
    keys = colloquy.CodeIndex(m).module_id_by_path
    assert "util.ts" not in keys
    assert keys["app.ts"] == keys["lib\\app.ts"] == "lib/app.ts::<module>"
    assert keys["app2.ts"] == "app2.ts::<module>"
    assert colloquy.CodeIndex(code_map()).module_id_by_path == {}


def test_unlisted_calls_shapes():
    ext = {
        "m.py::<module>": [{"name": "obj.run", "kind": "unresolved", "line": 3}],
        "m.py::f#Function": [{"name": "x", "line": 7, "kind": "unknown", "reason": "opaque_receiver", "supposed": "s::x",
                              "candidates": ["a", "b"]}, {"name": "print", "line": 4}],
    }
    idx = colloquy.CodeIndex(code_map(file("m.py", decl("f")), external_calls=ext))
    assert idx.unlisted_calls == {"m.py": [
        {"supposed": "obj::run", "in": "m.py::<module>", "line": 3, "reason": "unrecorded"},
        {"supposed": "s::x", "in": "m.py::f#Function", "line": 7, "reason": "opaque_receiver",
         "candidates": ["a", "b"]},
    ]}


def test_binding_tables():
    defs = {"m.py::<module>": {"f": [{"line": 1, "rhs": "1", "kind": "literal"}], "X": []},
            "m.py::f#Function": {"x": [{"line": 2, "rhs": "2", "kind": "literal"}]},
            "m.py::g#Function": {"X": [{"line": 5, "rhs": "3", "kind": "literal"}]}}
    idx = colloquy.CodeIndex(code_map(file("m.py", decl("f"), decl("g")), defs=defs))
    # m.py::f names the module's binding f and is no node id (the function is m.py::f#Function).
    assert list(idx.bindings) == ["m.py::f", "m.py::X", "m.py::f#Function::x", "m.py::g#Function::X"]
    assert idx.binding_names["x"] == ["m.py::X", "m.py::f#Function::x", "m.py::g#Function::X"]
    assert list(idx.bindings["m.py::f"]) == ["scope", "name", "seq"]


def test_binding_that_is_a_node_id_is_skipped():
    defs = {"m.py::<module>": {"f#Function": [{"line": 1, "rhs": "1", "kind": "literal"}]}}
    idx = colloquy.CodeIndex(code_map(file("m.py", decl("f")), defs=defs))
    assert idx.bindings == {} and idx.binding_names == {}


def test_null_and_empty_lists_are_fresh():
    m = code_map(file("m.py"), unindexed=None, skipped_dirs=[])
    idx = colloquy.CodeIndex(m)
    assert idx.unindexed == [] and idx.skipped_dirs == [] and idx.skipped_dirs is not m["skipped_dirs"]


@pytest.mark.parametrize(
    "mutate, error, text",
    [
        (lambda m: m.pop("edges"), KeyError, "edges"),
        (lambda m: m["edges"].append({"caller": "a", "callee": "b"}), KeyError, "sites"),
        (lambda m: m["files"].append({"language": "python"}), KeyError, "path"),
        (lambda m: m["inheritance"].append({"subclass": "a"}), KeyError, "base"),
        (lambda m: m["references"].append({"scope": "a"}), KeyError, "symbol"),
        (lambda m: m["external_calls"].update({"s": [{"kind": "unresolved", "line": 1}]}), KeyError, "name"),
        (lambda m: m.update(files=None), TypeError, None),
        (lambda m: m.update(defs=[]), TypeError, None),
        (lambda m: m.update(inheritance=3), TypeError, None),
    ],
)
def test_bad_maps_raise(mutate, error, text):
    m = code_map(file("m.py", decl("f")))
    mutate(m)
    with pytest.raises(error, match=re.escape(text) if text else None):
        colloquy.CodeIndex(m)


ATTRIBUTES = {
    "enriched": dict, "raw": dict, "skims_full": dict, "nodes": dict, "edges": dict, "third_party": dict,
    "other_files": list, "source_root": type(pathlib.Path()), "_markup": type(None), "markup_cache": dict,
    "imports_by_file": dict, "callers_of": dict, "callees_of": dict, "edge_sites": dict, "candidate_edges": list,
    "candidates_by_caller": dict, "candidate_callers_of": dict, "bases_of": dict, "subclasses_of": dict,
    "references": list, "referenced_by": dict, "references_out": dict, "children_of": dict, "overridden_by": dict,
    "dispatch_bases_of": dict, "dispatch_hubs": set, "dispatch_callers_of": dict, "dispatch_callees_of": dict,
    "defs": dict, "flow": dict, "external_calls": dict, "unlisted_calls": dict, "unindexed": list,
    "skipped_dirs": list, "module_defs": dict, "bindings": dict, "binding_names": dict, "file_lines": dict,
    "file_language": dict, "files_meta": list, "module_id_by_path": dict, "mention_index": dict,
    "_observed_node_ids": set,
}


def test_every_attribute_is_readable(compiled):
    idx = colloquy.CodeIndex(compiled)
    assert {name: type(getattr(idx, name)) for name in ATTRIBUTES} == ATTRIBUTES
    assert all(getattr(idx, name) is getattr(idx, name) for name in ATTRIBUTES)
    # The source reader caches its file list on the index itself.
    idx._all_files_cache = ["a.py"]
    assert idx._all_files_cache == ["a.py"]

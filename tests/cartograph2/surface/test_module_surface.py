"""The compiler's functions reached by their module-level names, on plain records.

Each exposed pass is checked against what the pipeline itself produces for the
same fixture (analyze_file / analyze_directory), and the passes that work in
place are checked to change the caller's own lists and dicts.
"""
import copy
import re
from pathlib import Path

import pytest

import basefacts
import cartograph2 as c

FIXTURES = Path(__file__).parent / "fixtures"

# Every module-level function of the compiler and of the map base layer whose
# arguments are plain records, with its parameters as the host sees them: the
# names in order, "=" and the default where there is one.
SIGNATURES = {
    c: {
        # syntax helpers on texts, and the neighbours' services bound by name
        "_extract_css_rules": "css_text base_line",
        "_string_content": "text",
        "_css_shaped": "text",
        "_clean_doc_text": "text",
        "_split_top_level_commas": "text",
        "on_big_stack": "fn",
        # declaration tree on StructureNode records
        "_uid_tag": "item language",
        "tag_qualified_names": "structure_tree language",
        "strip_uid_tags": "name",
        "flatten_for_call_attribution": "tree",
        "enclosing_function": "flat_nodes byte_offset",
        "enclosing_type": "flat_nodes byte_offset",
        "enclosing_scope": "flat_nodes byte_offset",
        "_collect_recv_scopes": "tree parent_qual=None",
        "strip_internal_fields": "tree",
        "_merge_rust_impls": "structure_tree",
        "_renest_contained_items": "structure_tree",
        "requalify": "item prefix",
        # file analysis and imports
        "analyze_file": "path base=None",
        "load_ignore": "root",
        "iter_files": "target skip_dirs=None",
        "dedupe_calls_by_edge": "calls",
        "dedupe_consecutive_calls_by_caller": "calls",
        "parse_import_targets": "source language",
        "_import_bindings_parser": "language",
        "parse_python_import": "source",
        "parse_js_import": "source",
        "parse_rust_import": "source",
        "_parse_js_brace": "brace",
        "resolve_imports": "results",
        "_resolve_imports_one": "r by_path by_stem by_dir",
        # global resolution
        "_index_file_symbols": "record nodes top_level_by_name members_by_parent_and_name "
                               "top_level_classes_by_name static_ids",
        "build_symbol_indexes": "results",
        "_resolve_cpp_owner": "name file_path include_files top_level_classes",
        "_associate_cpp_out_of_line": "results nodes members_by_parent_and_name top_level_classes",
        "build_module_aliases": "results",
        "build_name_bindings": "results",
        "_call_tables": "results",
        "_collect_raw_extends": "f class_ids raw",
        "_make_ancestry_resolver": "top_level_classes name_bindings module_defs",
        "build_class_ancestry": "results top_level_classes name_bindings",
        "_merge_ancestry_links": "results class_ids class_bases top_level_classes",
        "_resolve_on_class_chain": "cls_id method class_bases members seen",
        "build_inheritance_edges": "results",
        "resolve_callee": "callee file_path caller_id nodes top_level_by_name members_by_parent_and_name "
                          "module_aliases=None top_level_classes=None name_bindings=None class_ids=None "
                          "class_bases=None line=None instance_of=None language='' ambiguous_out=None "
                          "static_ids=None caller_locals=None",
        "resolve_call_edges": "results",
        "_resolve_calls_for_file": "f T",
        "_ctor_type_name": "rhs",
        "_ruby_paths": "results",
        "_instance_types_for_file": "r top_level_classes ruby_paths",
        "infer_instance_types": "results top_level_classes",
        "build_external_calls": "results",
        "resolve_references": "results",
        "_resolve_references_for_file": "f T module_def_names",
        "build_scope_tables": "results",
        "_scope_owner_tables": "results",
        "_scope_tables_for_file": "r real_ids owner_by_name",
        "build_third_party": "results external_calls",
        "other_files_list": "names",
        # driver, command line and incremental update
        "classify_and_analyze": "path base",
        "find_skipped_dirs": "target skip",
        "analyze_directory": "target skip_dirs=None on_progress=None pre_edge_transform=None",
        "main": "",
        "_file_coupling_meta": "record",
        "incremental_state": "",
        "incremental_apply": "state ordered_paths pristine_by_path changed deleted root_str",
        "_bare_delta": "tagged",
        "_cohort": "lang",
    },
    basefacts: {
        "UI_category_of": "type_name",
        "graph_role_of": "item",
        "module_graph_role": "f",
        "dir_node_id": "dir_parts",
        "parse": "data",
        "build_nodes": "data",
        "load_call_edges": "data",
        "build_candidate_edges": "data",
        "build_skims": "data candidate_edges=None max_steps=40",
        "_main": "",
        "_split_top_level_args": "text",
    },
}


def parameters(fn):
    """The parameters of a native function (unwrapped from the big-stack
    runner), written as in SIGNATURES."""
    fn = getattr(fn, "__wrapped__", fn)
    text, _, defaults = fn.__nb_signature__[0]
    inner = text[text.index("(") + 1:text.rindex(") ->")]
    params, depth, cur = [], 0, ""
    for ch in inner + ",":
        depth += ch in "([" and 1 or ch in ")]" and -1 or 0
        if ch == "," and depth == 0:
            if cur.strip():
                params.append(cur.strip())
            cur = ""
        else:
            cur += ch
    out = []
    for p in params:
        name = p.split(":")[0].strip()
        if "= \\" in p:
            name += "=" + repr(defaults[int(p.rsplit("\\", 1)[1])])
        out.append(name)
    return " ".join(out)


@pytest.mark.parametrize("module, name", [(m, n) for m, names in SIGNATURES.items() for n in names],
                         ids=lambda x: getattr(x, "__name__", x))
def test_every_listed_function_is_reachable_with_its_parameters(module, name):
    fn = getattr(module, name)
    assert callable(fn) and fn.__name__ == name
    assert parameters(fn) == " ".join(SIGNATURES[module][name].split())


def test_the_ancestry_resolver_is_resolve_base_of_a_name_and_a_file():
    resolve_base = c._make_ancestry_resolver({"Base": ["b.py::Base#Class"]}, {}, {})
    assert resolve_base.__name__ == "resolve_base" and parameters(resolve_base) == "name file_path"
    assert resolve_base("Base", "a.py") == "b.py::Base#Class"


CONSTANTS = [
    (basefacts, "FUNCTION_KINDS", ("Function", "Method")),
    (basefacts, "PATH_SPLIT_RE", "[\\\\/]+"),
    (basefacts, "ENRICHMENT_FIELDS",
     ("parameters", "param_defaults", "signature", "returns", "decorators", "extends", "fields", "docstring")),
    (basefacts, "SKIM_MAX_STEPS", 40),
    (c, "_CTOR_RHS_RES", (r"^new\s+([A-Za-z_]\w*)\s*(?:<[^>]*>)?\s*\(",
                          r"^(?:[A-Za-z_]\w*::)*([A-Za-z_]\w*)::[A-Za-z_]\w*\s*\(",
                          r"^(?:[A-Za-z_]\w*::)*([A-Z]\w*)\.new\b",
                          r"^([A-Za-z_]\w*)\s*\(",
                          r"^([A-Za-z_]\w*)\s*\{")),
]


@pytest.mark.parametrize("module, name, value", CONSTANTS, ids=lambda x: getattr(x, "__name__", None))
def test_data_model_constants(module, name, value):
    def text_of(v):
        if isinstance(v, re.Pattern):
            assert v.flags == re.compile("x").flags  # compiled without flags
            return v.pattern
        return v
    got = getattr(module, name)
    assert (tuple(map(text_of, got)) if isinstance(got, tuple) else text_of(got)) == value


# ---- helpers ---------------------------------------------------------------

def analysed(folder):
    """The pristine records of a fixture folder, in walk order."""
    root = FIXTURES / folder
    return root, [c.analyze_file(p, str(root)) for p in c.iter_files(str(root))]


def untagged(tree):
    out = copy.deepcopy(tree)
    stack = list(out)
    while stack:
        n = stack.pop()
        n["qualified_name"] = c.strip_uid_tags(n["qualified_name"])
        stack.extend(n["children"])
    return out


def with_span(node, source, children=()):
    """A copy of a written node with byte offsets derived from its lines (first
    non-blank column to the end of its last line), as the passes read them."""
    lines = source.splitlines(keepends=True)
    starts = [0]
    for line in lines:
        starts.append(starts[-1] + len(line))
    first = lines[node["start_line"] - 1]
    start = starts[node["start_line"] - 1] + len(first) - len(first.lstrip())
    end = starts[node["end_line"] - 1] + len(lines[node["end_line"] - 1].rstrip("\n"))
    out = {k: v for k, v in node.items() if k != "children"}
    out.update(start_byte=start, end_byte=end, children=list(children))
    return out


# ---- resolution passes on the pipeline's records ---------------------------

def test_global_passes_in_driver_order_equal_the_directory_map():
    root, recs = analysed("pyproj")
    art = c.analyze_directory(str(root))
    dicts = [id(r) for r in recs]
    c.resolve_imports(recs)
    app = next(r for r in recs if r["path"] == "app.py")
    clamp_call = next(call for call in app["calls"] if call["callee"] == "clamp")
    tables = {}
    tables["edges"] = c.resolve_call_edges(recs)
    assert any(call is clamp_call for call in app["calls"]) and clamp_call.get("resolved")
    tables["references"] = c.resolve_references(recs)
    assert not any("mentions" in r for r in recs)
    tables["inheritance"] = c.build_inheritance_edges(recs)
    tables["external_calls"], other = c.build_external_calls(recs)
    assert other == {} and not any("calls" in r for r in recs)
    tables["defs"], tables["flow"] = c.build_scope_tables(recs)
    tables["third_party"] = c.build_third_party(recs, tables["external_calls"])
    for key, value in tables.items():
        assert value == art[key], key
    # The caller's own records, consumed in place down to their written form.
    assert [id(r) for r in recs] == dicts
    assert recs == art["files"]
    assert {"caller": "app.py::run#Function", "callee": "util.py::clamp#Function",
            "sites": [{"line": 8, "indent": 4, "args": "len(names)"}]} in tables["edges"]


def test_records_held_in_a_tuple_are_consumed_in_place():
    root, recs = analysed("pyproj")
    c.resolve_imports(recs)
    held = tuple(recs)
    c.resolve_call_edges(held)
    table, _ = c.build_external_calls(held)
    assert table and not any("calls" in r for r in recs)


def test_per_file_call_resolution_against_a_host_held_bundle():
    root, recs = analysed("pyproj")
    c.resolve_imports(recs)
    edges = c.resolve_call_edges(copy.deepcopy(recs))
    bundle = c._call_tables(recs)
    assert list(bundle) == ["nodes", "top_level_by_name", "members", "top_level_classes", "static_ids",
                            "module_aliases", "name_bindings", "class_ids", "class_bases", "merged_links",
                            "instance_of"]
    merged = {}
    for r in recs:
        before = [dict(call) for call in r["calls"]]
        merged.update(c._resolve_calls_for_file(r, bundle))
        assert len(r["calls"]) == len(before)  # marked in place, none dropped
    assert [{"caller": a, "callee": b, "sites": s} for (a, b), s in merged.items()] == edges
    assert c.resolve_callee("clamp", "app.py", "app.py::run#Function", bundle["nodes"],
                            bundle["top_level_by_name"], bundle["members"],
                            name_bindings=bundle["name_bindings"]["app.py"]) == "util.py::clamp#Function"


def test_per_file_references_and_scope_tables_merge_to_the_batch_tables():
    _, recs = analysed("pyproj")
    c.resolve_imports(recs)
    batch = copy.deepcopy(recs)
    rows = c.resolve_references(batch)
    defs, flow = c.build_scope_tables(batch)
    bundle = c._call_tables(recs)
    module_def_names = {r["path"]: set(r["_scope_defs"].get("<module>", {})) for r in recs}
    refs = {}
    for r in recs:
        refs.update(c._resolve_references_for_file(r, bundle, module_def_names))
        assert "mentions" not in r
    assert [{"scope": s, "symbol": y, "kind": k, "sites": sorted(set(lines))}
            for (s, y, k), lines in sorted(refs.items())] == rows
    real_ids, owner_by_name = c._scope_owner_tables(recs)
    assert "models.py::Item#Class.label#Method" in real_ids and owner_by_name["Item"] == ["models.py::Item#Class"]
    merged_defs, merged_flow = {}, {}
    for r in recs:
        d, f = c._scope_tables_for_file(r, real_ids, owner_by_name)
        for scope, names in d.items():
            for name, entries in names.items():
                merged_defs.setdefault(scope, {}).setdefault(name, []).extend(entries)
        merged_flow.update(f)
    assert (merged_defs, merged_flow) == (defs, flow)
    assert recs == batch  # each record consumed in place as the batch passes consume theirs


HELPERS = ["a.py::helper#Function", "b.py::helper#Function"]


@pytest.mark.parametrize("ids, out, expected, reported", [
    (HELPERS, [], None, HELPERS),            # a collision: the candidates land in the caller's list
    (HELPERS, None, None, None),             # no list given: nothing is reported
    (HELPERS[:1], [], HELPERS[0], []),       # one declaration project-wide
])
def test_resolve_callee_reports_a_collision_into_the_callers_list(ids, out, expected, reported):
    nodes = {i: i.split("::")[0] + "::<module>" for i in ids}
    assert c.resolve_callee("helper", "c.py", "c.py::<module>", nodes, {"helper": ids}, {},
                            language="python", ambiguous_out=out) == expected
    assert out == reported


def test_symbol_tables_filled_file_by_file_into_the_callers_tables():
    _, recs = analysed("cpp")
    nodes, by_name, members, classes, statics = {}, {}, {}, {}, set()
    held = (nodes, by_name, members, classes, statics)
    for r in recs:
        c._index_file_symbols(r, *held)
    assert ("widget.cpp::<module>", "Widget::draw") in members
    c._associate_cpp_out_of_line(recs, nodes, members, classes)
    assert held == c.build_symbol_indexes(recs)
    draw = members[("widget.h::Widget#Class", "draw")]
    assert draw.startswith("widget.cpp::") and nodes[draw] == "widget.h::Widget#Class"
    assert any(s.startswith("widget.cpp::helper") for s in statics)
    assert c._resolve_cpp_owner("Widget", "widget.cpp", {"widget.h"}, classes) == "widget.h::Widget#Class"


def test_ancestry_built_from_its_steps_equals_the_bundle():
    _, recs = analysed("pyproj")
    c.resolve_imports(recs)
    bundle = c._call_tables(recs)
    classes, bindings = bundle["top_level_classes"], bundle["name_bindings"]
    class_ids, raw = set(), {}
    for r in recs:
        c._collect_raw_extends(r, class_ids, raw)
    assert raw == {"models.py::Item#Class": ("models.py", ["Base"])}
    module_defs = {r["path"]: r["_scope_defs"].get("<module>", {}) for r in recs}
    resolve_base = c._make_ancestry_resolver(classes, bindings, module_defs)
    class_bases = {}
    for cid, (path, texts) in raw.items():
        found = [b for b in map(lambda t: resolve_base(t, path), texts) if b]
        if found:
            class_bases[cid] = found
    links = c._merge_ancestry_links(recs, class_ids, class_bases, classes)
    assert (class_ids, class_bases, links) == c.build_class_ancestry(recs, classes, bindings)
    assert class_bases == bundle["class_bases"] and class_ids == bundle["class_ids"]
    seen = set()
    assert c._resolve_on_class_chain("models.py::Item#Class", "save", class_bases, bundle["members"], seen) == \
        "models.py::Base#Class.save#Method"
    assert seen == {"models.py::Item#Class", "models.py::Base#Class"}


# ---- declaration-tree passes -----------------------------------------------

def test_tag_qualified_names_in_place_gives_the_written_names():
    root, recs = analysed("pyproj")
    written = next(r for r in recs if r["path"] == "models.py")["structure"]
    tree = untagged(written)
    kept = (tree, tree[1], tree[1]["children"])
    mapping = c.tag_qualified_names(tree, "python")
    assert tree == written
    assert (tree, tree[1], tree[1]["children"]) == kept and tree is kept[0] and tree[1] is kept[1]
    assert mapping == {"Base": "Base#Class", "Base.save": "Base#Class.save#Method", "Item": "Item#Class",
                       "Item.__init__": "Item#Class.__init__#Method", "Item.label": "Item#Class.label#Method"}


def test_renesting_a_flattened_tree_rebuilds_the_written_one():
    path = FIXTURES / "pyproj" / "models.py"
    source = path.read_text()
    written = c.analyze_file(path, str(path.parent))["structure"]
    flat = []
    for node in untagged(written):
        flat.append(with_span(node, source))
        for kid in node["children"]:
            flat.append(with_span(dict(kid, qualified_name=kid["name"]), source))
    methods = [n for n in flat if n["type"] == "Method"]
    top = flat
    c._renest_contained_items(top)
    assert top is flat and [n["name"] for n in top] == ["Base", "Item"]
    assert [k for n in top for k in n["children"]] == methods
    assert all(a is b for a, b in zip([k for n in top for k in n["children"]], methods))
    c.tag_qualified_names(top, "python")
    assert c.strip_internal_fields(top) == written


def test_rust_impls_fold_into_their_struct_as_the_file_analysis_does():
    path = FIXTURES / "rust" / "counter.rs"
    source = path.read_text()
    record = c.analyze_file(path, str(path.parent))
    counter, ghost = untagged(record["structure"])
    members = [with_span(dict(m, qualified_name="Counter." + m["name"]), source) for m in counter["children"]]
    impl = dict(name="Counter", qualified_name="Counter", type="Impl", start_line=5, end_line=13, _impl=True)
    tree = [with_span(counter, source),
            with_span(impl, source, members),
            dict(with_span(ghost, source, [with_span(k, source) for k in ghost["children"]]), _impl=True)]
    orphans = c._merge_rust_impls(tree)
    assert orphans == ["Ghost"]
    assert len(tree) == 2 and tree[0]["children"][0] is members[0]
    assert tree[0]["children"][1]["qualified_name"] == "Counter.bump"
    mapping = c.tag_qualified_names(tree, "rust")
    assert [mapping.get(o, o) for o in orphans] == record["_impl_types"]
    assert c.strip_internal_fields(tree) == record["structure"]


def test_span_lookups_answer_with_the_callers_nodes():
    path = FIXTURES / "pyproj" / "models.py"
    source = path.read_text()
    written = c.analyze_file(path, str(path.parent))["structure"]
    tree = [with_span(n, source, [with_span(k, source) for k in n["children"]]) for n in written]
    flat = c.flatten_for_call_attribution(tree)
    assert flat == [tree[0], tree[0]["children"][0], tree[1]] + tree[1]["children"]
    assert all(a is b for a, b in zip(flat, [tree[0], tree[0]["children"][0], tree[1]] + tree[1]["children"]))
    inside_label = source.index("self.name.upper")
    assert c.enclosing_function(flat, inside_label) == "Item#Class.label#Method"
    assert c.enclosing_type(flat, inside_label) == "Item#Class"
    assert c.enclosing_scope(flat, inside_label) is tree[1]["children"][1]
    assert c.enclosing_scope(flat, 0) is None
    stripped = c.strip_internal_fields(tree)
    assert stripped == written
    assert stripped[1]["extends"] is tree[1]["extends"]  # values shared with the source nodes, not copied


def test_receiver_scopes_of_a_go_method_filed_under_its_type():
    path = FIXTURES / "go" / "box.go"
    record = c.analyze_file(path, str(path.parent))
    tree = copy.deepcopy(record["structure"])
    tree[0]["children"][0]["_recv"] = "b"
    expected = {k: tuple(v) for k, v in record["_recv_scopes"].items()}
    assert c._collect_recv_scopes(tree) == expected == {"Box#Struct.Area#Method": ("b", "Box#Struct")}
    assert c._collect_recv_scopes(tree[0]["children"], "Owner") == {"Box#Struct.Area#Method": ("b", "Owner")}
    assert c._collect_recv_scopes(tree[0]["children"]) == {}


def test_requalify_rewrites_the_item_and_its_descendants():
    item = {"name": "A", "qualified_name": "A", "type": "Class",
            "children": [{"name": "f", "qualified_name": "A.f", "type": "Method", "children": []}]}
    kid = item["children"][0]
    for prefix, top, inner in [("M", "M.A", "M.A.f"), ("", "A", "A.f"), (None, "A", "A.f")]:
        c.requalify(item, prefix)
        assert (item["qualified_name"], kid["qualified_name"]) == (top, inner)
        assert item["children"][0] is kid


# ---- incremental update's helpers -------------------------------------------

def test_bare_delta_of_a_files_coupling_names_gives_its_declared_names():
    root, recs = analysed("pyproj")
    record = next(r for r in recs if r["path"] == "models.py")
    meta = c._file_coupling_meta(record)
    declared = {n["name"] for n in record["structure"]} | {k["name"] for n in record["structure"]
                                                            for k in n["children"]}
    assert c._bare_delta(meta["def_names"] | meta["member_names"]) == declared
    assert c._cohort(c.analyze_file(FIXTURES / "cpp" / "widget.h", str(FIXTURES / "cpp"))["language"]) == "cfam"


# ---- syntax helpers on texts -------------------------------------------------

def test_css_rules_of_a_style_block_match_the_file_analysis():
    path = FIXTURES / "css" / "page.py"
    source = path.read_text()
    record = c.analyze_file(path, str(path.parent))
    start = source.index("<style>") + len("<style>")
    rules = c._extract_css_rules(source[start:source.index("</style>")], source[:start].count("\n"))
    assert [(r["selector"], r["line"], r["end_line"]) for r in rules] == \
        [(n["name"], n["start_line"], n["end_line"]) for n in record["structure"]]
    for rule in rules:
        defs = record["_scope_defs"]["css::" + rule["selector"]]
        assert [(d["property"], d["value"], d["line"]) for d in rule["declarations"]] == \
            [(name, e["rhs"], e["line"]) for name, entries in defs.items() for e in entries]


@pytest.mark.parametrize("fn, arg, expected", [
    (c._clean_doc_text, '"""Load it.\n\n    Details follow."""', "Load it."),
    (c._clean_doc_text, '""""""', None),
    (c._split_top_level_commas, "a, Map<K, V>, f(x, y), ", ["a", "Map<K, V>", "f(x, y)"]),
    (c._ctor_type_name, "new Box<T>(1)", "Box"),
    (c._ctor_type_name, "box()", "box"),
    (c._ctor_type_name, "std::make_shared<Foo>(x)", None),
    (c._bare_delta, {"fn:run", "cls:Item", "models.py::Item#Class|label"}, {"run", "Item", "label"}),
    (c._cohort, "cpp", "cfam"),
    (c._cohort, "go", "go"),
    (c.other_files_list, ["b.txt", "a.txt", "b.txt"], ["a.txt", "b.txt"]),
    (c.strip_uid_tags, "Item#Class.label#Method", "Item.label"),
])
def test_text_helpers(fn, arg, expected):
    assert fn(arg) == expected


# ---- bad input ----------------------------------------------------------------

BAD_INPUT = [
    (c.strip_uid_tags, (5,), TypeError, "name"),
    (c.strip_uid_tags, (None,), TypeError, "name"),
    (c.tag_qualified_names, ("not a tree", "python"), TypeError, "structure_tree"),
    (c.tag_qualified_names, ([{"name": "f"}], "python"), KeyError, "qualified_name"),
    (c.tag_qualified_names, ([{"qualified_name": "f", "children": 3}], "python"), TypeError, "children"),
    (c.requalify, ({"qualified_name": "f"}, "p"), KeyError, "name"),
    (c._renest_contained_items, ([1, 2],), TypeError, "dicts"),
    (c.enclosing_function, ([{}], "7"), TypeError, "byte_offset"),
    (c.build_symbol_indexes, ({"path": "a.py"},), TypeError, "results"),
    (c.build_symbol_indexes, ([{"path": 3}],), TypeError, "path"),
    (c.resolve_call_edges, ([{"language": "python"}],), KeyError, "path"),
    (c.resolve_call_edges, ([{"path": "a.py", "language": "python", "calls": [{}]}],), KeyError, "caller"),
    (c._resolve_calls_for_file, ({"path": "a.py"}, {}), KeyError, "nodes"),
    (c.resolve_callee, ("f", "a.py", "a.py::<module>", [], {}, {}), TypeError, "nodes"),
    (c.resolve_callee, ("f", "a.py", "a.py::<module>", {}, {}, {}, None, None, None, None, None, "3"),
     TypeError, "line"),
    (c._index_file_symbols, ({"path": "a.py"}, {}, {}, {}, {}, []), TypeError, "static_ids"),
    (c.build_third_party, ([], []), TypeError, "external_calls"),
    (c.other_files_list, ("a.txt",), TypeError, "names"),
    (c._extract_css_rules, (".a {}", "0"), TypeError, "base_line"),
    (c._make_ancestry_resolver, ([], {}, {}), TypeError, "top_level_classes"),
    (c._resolve_imports_one, ({"path": "a.py", "imports": []}, [], [], {}), TypeError, "by_stem"),
    (c._instance_types_for_file, ({"path": "a.py"}, {"A": [{}]}, set()), TypeError, "top_level_classes"),
    (c.tag_qualified_names, ([5], "python"), TypeError, "structure_tree"),
    (c.analyze_file, (5,), TypeError, "path"),
    (c.analyze_file, ("a.py", 5), TypeError, "base"),
    (c.classify_and_analyze, ("a.py", None), TypeError, "base"),
    (c.analyze_directory, ([],), TypeError, "target"),
    (c.load_ignore, (None,), TypeError, "root"),
    (c.dedupe_calls_by_edge, (5,), TypeError, "calls"),
    (c.resolve_imports, (None,), TypeError, "results"),
    (c.incremental_apply, ([], [], {}, [], [], "/r"), TypeError, "state"),
    (basefacts._split_top_level_args, (5,), TypeError, "text"),
    (basefacts.parse, ([],), TypeError, "data"),
    (basefacts.graph_role_of, ("Method",), TypeError, "item"),
    (basefacts.build_skims, ([],), TypeError, "data"),
    (basefacts.build_skims, ({}, None, "40"), TypeError, "max_steps"),
]


@pytest.mark.parametrize("fn, args, error, named", BAD_INPUT, ids=lambda x: getattr(x, "__name__", None))
def test_bad_input_raises_the_hosts_error(fn, args, error, named):
    with pytest.raises(error, match=named):
        fn(*args)


# A C++ member defined out of line files its field writes under a key that
# names no node of its file; the directory map moves them to the one class of
# that name, as the batch pass does, whether or not a path holds "::".
@pytest.mark.parametrize("header", ["widget.h", "odd::name.h"])
def test_scope_tables_of_the_directory_map_equal_the_batch_pass(tmp_path, header):
    (tmp_path / header).write_text("class Widget {\n public:\n  void set(int v);\n  int value;\n};\n")
    (tmp_path / "widget.cpp").write_text(
        f'#include "{header}"\n\nvoid Widget::set(int v) {{\n  this->value = v;\n  int local = v;\n}}\n')
    art = c.analyze_directory(str(tmp_path))
    recs = [c.analyze_file(p, str(tmp_path)) for p in c.iter_files(str(tmp_path))]
    c.resolve_imports(recs)
    c.resolve_call_edges(recs)
    c.resolve_references(recs)
    c.build_external_calls(recs)
    defs, flow = c.build_scope_tables(recs)
    assert (art["defs"], art["flow"]) == (defs, flow)
    assert any(key.startswith(header + "::Widget") for key in defs)

"""A small multi-language project, walked, analysed and import-resolved."""
import pathlib

import pytest

ROOT = pathlib.Path(__file__).parent / "fixture_tree"

ANALYSIS_KEYS = ["path", "language", "line_count", "imports", "structure", "calls", "mentions", "_scope_defs",
                 "_scope_flow", "_recv_scopes", "_static_fns", "_impl_types", "docstring"]

# path -> {(resolved, local_intent)} over the file's import statements
EXPECTED = {
    "py/pkg/__init__.py": set(),
    "py/pkg/core.py": {(("py/pkg/util.py",), True), (("py/pkg/models/__init__.py",), True),
                       (("py/pkg/models/base.py",), True), ((), False)},
    "py/pkg/util.py": set(),
    "py/pkg/models/__init__.py": {(("py/pkg/models/base.py",), True)},
    "py/pkg/models/base.py": {(("py/pkg/util.py",), True), ((), True)},
    "web/src/app.ts": {(("web/src/lib/index.js",), True), (("web/src/util.ts",), True), ((), False),
                       (("web/src/lib/helpers.js",), True), (("web/src/types.ts",), True)},
    "web/src/util.ts": set(),
    "web/src/types.ts": set(),
    "web/src/lib/index.js": {(("web/src/lib/helpers.js",), True)},
    "web/src/lib/helpers.js": set(),
    "shop/cmd/app/main.go": {((), False),
                             (("shop/internal/store/doc.go", "shop/internal/store/store.go"), False)},
    "shop/internal/store/store.go": set(),
    "shop/internal/store/doc.go": set(),
    "rust/src/main.rs": {(("rust/src/net.rs",), True), ((), True), ((), False)},
    "rust/src/net.rs": set(),
    "c/src/main.c": {((), False), (("c/src/util.h",), True)},
    "c/src/util.h": set(),
    "c/src/widget.h": {(("c/src/util.h",), True)},
    "c/src/widget.cpp": {(("c/src/widget.h",), True)},
    "java/src/com/acme/App.java": {(("java/src/com/acme/model/Item.java",), False), ((), False)},
    "java/src/com/acme/model/Item.java": set(),
    "cs/App.cs": {((), False), (("cs/Inventory.cs",), False)},
    "cs/Inventory.cs": set(),
    "ruby/app/main.rb": {(("ruby/app/lib/tool.rb",), True), ((), False)},
    "ruby/app/lib/tool.rb": set(),
}


@pytest.fixture(scope="module")
def analysed(c2):
    records = [c2.analyze_file(p, str(ROOT)) for p in c2.iter_files(str(ROOT), [])]
    assert all(r is not None for r in records)
    c2.resolve_imports(records)
    return {r["path"]: r for r in records}


def test_every_source_file_is_analysed_once(analysed):
    assert sorted(analysed) == sorted(EXPECTED)


def test_resolved_imports(analysed):
    got = {p: {(tuple(i["resolved"]), i["local_intent"]) for i in r["imports"]} for p, r in analysed.items()}
    assert got == EXPECTED


def test_records_keep_the_key_order(analysed):
    for r in analysed.values():
        assert list(r) == [k for k in ANALYSIS_KEYS if k in r]
        for imp in r["imports"]:
            assert list(imp) == ["source", "is_wildcard", "resolved", "local_intent"]


def test_languages_and_header_promotion(analysed):
    langs = {p: r["language"] for p, r in analysed.items()}
    assert langs["c/src/util.h"] == "c"          # guards with __cplusplus only
    assert langs["c/src/widget.h"] == "cpp"      # declares a class
    assert {langs[p] for p in ("web/src/app.ts", "web/src/lib/index.js")} == {"typescript", "javascript"}


def test_working_keys_of_the_tree(analysed):
    assert analysed["rust/src/net.rs"]["_impl_types"] == ["Remote#Impl"]   # tagged; Server's impl merged
    assert "_impl_types" not in analysed["rust/src/main.rs"]
    assert analysed["c/src/main.c"]["_static_fns"] == ["twice#Function"]
    assert analysed["shop/internal/store/store.go"]["_recv_scopes"] == {
        "Store#Struct.Count#Method": ["s", "Store#Struct"]}
    assert analysed["py/pkg/__init__.py"]["docstring"] == "The sample package."
    assert "docstring" not in analysed["py/pkg/util.py"]

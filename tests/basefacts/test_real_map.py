import basefacts as bf
import cartograph2

FILES = {
    "app/main.py": '"""Entry point."""\nfrom app.util import helper\n\n\nclass Runner:\n'
                   '    def run(self, items):\n        total = 0\n        for x in items:\n'
                   '            total += helper(x)\n        print(total)\n        return total\n',
    "app/util.py": "def helper(x):\n    return x * 2\n",
    "app/__init__.py": "",
}


def compile_tree(tmp_path):
    for rel, text in FILES.items():
        p = tmp_path / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text, encoding="utf-8")
    return cartograph2.analyze_directory(str(tmp_path))


def test_parse_of_a_compiled_map(tmp_path):
    data = compile_tree(tmp_path)
    out = bf.parse(data)
    syms = out["symbols"]
    assert out["edges"] is data["edges"] and out["files"] is data["files"]
    mod = syms["app/main.py::<module>"]
    assert mod["docstring"] == "Entry point." and mod["label"] == "main.py"
    run = next(n for i, n in syms.items() if i.startswith("app/main.py::") and n["label"] == "run")
    assert run["symbolKind"] == "Method" and run["UI_category"] == "function"
    assert run["group"].startswith("app/main.py::Runner")
    assert list(run)[:9] == ["id", "label", "path", "start_line", "end_line", "symbolKind", "UI_category",
                             "graph_role", "group"]
    assert list(run)[9:] == [k for k in bf.ENRICHMENT_FIELDS if k in run]
    counts = bf.load_call_edges(data)
    assert any(callee.endswith("::helper#Function") for (_, callee) in counts)


def test_skims_of_a_compiled_map(tmp_path):
    data = compile_tree(tmp_path)
    skims = bf.build_skims(data, max_steps=None)
    assert skims["app/main.py::Runner#Class.run#Method"].splitlines() == [
        "7 total = 0",
        "8 for x in items:",
        "9     total += helper(x)  [rslvd]",
        "10 print(total)  [extrn]",
        "11 return total",
    ]
    assert skims["app/util.py::helper#Function"] == "2 return x * 2"

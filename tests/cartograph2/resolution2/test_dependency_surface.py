"""The third-party summary and the other-files list."""
import pytest

import _sorvo_testhooks as h
from res2_records import imp, record


def ext(name, kind=None):
    e = {"name": name, "line": 1, "indent": 0}
    if kind:
        e.update(kind=kind, reason="untyped_local", supposed=name.replace(".", "::"))
    return e


@pytest.mark.parametrize("threads", [1, 4])
def test_tallies(threads):
    a = record("a.py", "python", imports=[
        imp("import numpy as np", local_intent=False),
        imp("from sklearn.metrics import f1_score", local_intent=False),
        imp("from .models import Model", local_intent=True),
        imp("import app.util", ["app/util.py"]),
    ])
    b = record("b.py", "python", imports=[imp("import numpy as np", local_intent=False),
                                          imp("from .models import Model", local_intent=True)])
    calls = {
        "a.py::f": [ext("np.array"), ext("np.zeros"), ext("Z.x"), ext("numpy"), ext("std::vector")],
        "b.py::g": [ext("np.array"), ext("sklearn.metrics.f1_score"), ext("np.load", "unresolved"),
                    ext("Model.fit", "unresolved"), ext("app.util.go")],
        "b.py::h": [ext("a.x"), ext("f1_score.apply"), ext("import.x")],
    }
    got = h.resolution2_build_third_party([a, b], calls, threads)
    assert got == {
        "imports": ["from sklearn.metrics import f1_score", "import numpy as np"],
        "libraries": [{"root": "np", "calls": 3}, {"root": "f1_score", "calls": 1},
                      {"root": "import", "calls": 1}, {"root": "sklearn", "calls": 1}],
        "unresolved_imports": [
            {"source": "from .models import Model", "file": "a.py", "reason": "in_repo_target_not_found"},
            {"source": "from .models import Model", "file": "b.py", "reason": "in_repo_target_not_found"},
        ],
    }
    assert list(got) == ["imports", "libraries", "unresolved_imports"]


def test_ties_sort_by_root_in_code_point_order():
    r = record("a.py", "python", imports=[imp("import Z, a", local_intent=False)])
    got = h.resolution2_build_third_party([r], {"s": [ext("a.f"), ext("Z.f")]})
    assert got["libraries"] == [{"root": "Z", "calls": 1}, {"root": "a", "calls": 1}]


def test_nothing_to_report_is_an_empty_map():
    r = record("a.py", "python", imports=[imp("import app.util", ["app/util.py"])])
    assert h.resolution2_build_third_party([r], {"s": [ext("app.util.go")]}) == {}
    # records of the public form, without resolution keys, count as unresolved
    bare = {"path": "x.py", "imports": [{"source": "import os", "is_wildcard": False}]}
    assert h.resolution2_build_third_party([bare, {"path": "y.py"}], {}) == {"imports": ["import os"]}


def test_caps_cut_without_a_marker():
    many = [imp("import m%02d" % i, local_intent=False) for i in range(61)]
    local = [imp("from . import x%d" % i, local_intent=True) for i in range(61)]
    r = record("a.py", "python", imports=many + local)
    calls = {"s": [ext("m%02d.f" % i) for i in range(61)] + [ext("m60.g")]}
    got = h.resolution2_build_third_party([r], calls)
    assert got["imports"] == ["import m%02d" % i for i in range(60)]
    assert len(got["libraries"]) == 40 and got["libraries"][0] == {"root": "m60", "calls": 2}
    assert len(got["unresolved_imports"]) == 60


def test_missing_source_is_an_error():
    with pytest.raises(KeyError):
        h.resolution2_build_third_party([{"path": "a.py", "imports": [{"resolved": []}]}], {})


def many_files(n=40):
    """Records and call lists enough to be read in many slices: statements
    repeated across files, local-intent ones past the cap."""
    recs = [record(f"m{i:02d}.py", "python", imports=[
        imp(f"import lib{i % 7}", local_intent=False),
        imp(f"from .near{i} import a", local_intent=True),
        imp(f"from .far{i} import b", local_intent=True),
    ]) for i in range(n)]
    calls = {f"m{i:02d}.py::f{j}": [ext(f"lib{(i + j) % 7}.go"), ext(f"lib{j % 7}.x", "unresolved")]
             for i in range(n) for j in range(5)}
    return recs, calls


@pytest.mark.parametrize("threads", [2, 3, 8])
def test_a_spread_summary_is_the_sequential_one(threads):
    recs, calls = many_files()
    want = h.resolution2_build_third_party(recs, calls)
    assert len(want["unresolved_imports"]) == 60
    assert want["unresolved_imports"][-1]["file"] == "m29.py"
    assert h.resolution2_build_third_party(recs, calls, threads) == want


@pytest.mark.parametrize("threads", [1, 4])
def test_the_first_bad_record_in_walk_order_is_the_error(threads):
    recs, calls = many_files()
    del recs[5]["path"]
    del recs[33]["imports"][1]["source"]
    with pytest.raises(KeyError, match="path"):
        h.resolution2_build_third_party(recs, calls, threads)
    calls["m39.py::f4"] = "not a list"
    calls["m01.py::f0"] = 7
    with pytest.raises(KeyError, match="path"):
        h.resolution2_build_third_party(recs, calls, threads)
    recs, _ = many_files()
    with pytest.raises(TypeError, match="must be a list"):
        h.resolution2_build_third_party(recs, calls, threads)


@pytest.mark.parametrize("names, expected", [
    ([], []),
    (["a.txt", "B.txt", "a.txt"], ["B.txt", "a.txt"]),
    (["f%03d" % i for i in range(300)] * 2, ["f%03d" % i for i in range(300)]),
    (["f%03d" % i for i in range(301, -1, -1)], ["f%03d" % i for i in range(300)] + ["... (+2 more)"]),
])
def test_other_files_list(names, expected):
    assert h.resolution2_other_files_list(names) == expected

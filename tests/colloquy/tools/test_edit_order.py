import colloquy as c
import pytest

from tool_helpers import index_of, write_tree

A = "def a():\n    return 1\n" + "".join(f"x{i} = {i}\n" for i in range(3, 41))
TWICE = "dup = 1\ndup = 1\n"


@pytest.fixture
def project(tmp_path):
    return write_tree(tmp_path / "proj", {
        "pkg/__init__.py": "", "pkg/a.py": A, "pkg/b.py": "y = 1\n" * 30, "pkg/twice.py": TWICE,
    })


ABSENT = object()


def edit(path="pkg/a.py", start=ABSENT, end=ABSENT, **more):
    args = {"path": path, "content": "z\n"}
    if start is not ABSENT:
        args["start_line"] = start
    if end is not ABSENT:
        args["end_line"] = end
    args.update(more)
    return ("edit_lines", args)


READ = ("read_source", {"name_or_id": "a"})
SPAN_5_7 = "x5 = 5\nx6 = 6\nx7 = 7"


def overlap(path):
    return {"error": f"several edits in THIS batch cover overlapping lines of {path} -- overlapping edits can't be "
                     "auto-ordered. Make them one per turn (fresh line numbers land between edits) or use `anchor`."}


@pytest.mark.parametrize("calls, order, errors", [
    ([], [], {}),
    ([edit(start=10)], [0], {}),
    ([edit(start=10, end=12), READ, edit(start=40)], [2, 1, 0], {}),
    ([edit(start=10, end=12), edit(start=12, end=15)], [0, 1], {0: overlap("pkg/a.py"), 1: overlap("pkg/a.py")}),
    ([edit(start=10, end=12), edit(start=13)], [1, 0], {}),
    ([edit(start=5), edit("pkg/b.py", 2), edit(start=9), edit("pkg/b.py", 20)], [2, 3, 0, 1], {}),
    ([edit("pkg/twice.py", anchor="dup = 1"), edit("pkg/twice.py", start=2)], [0, 1], {}),
    ([edit(anchor="nowhere"), edit(start=2)], [0, 1], {}),
    ([edit(anchor=SPAN_5_7, mode="insert_after"), edit(start=6)], [0, 1], {}),
    ([edit(anchor=SPAN_5_7, mode="insert_after"), edit(start=7)], [0, 1], {0: overlap("pkg/a.py"), 1: overlap("pkg/a.py")}),
    ([edit(anchor=SPAN_5_7, mode="insert_before"), edit(start=6)], [1, 0], {}),
    ([edit(anchor=SPAN_5_7), edit(start=7)], [0, 1], {0: overlap("pkg/a.py"), 1: overlap("pkg/a.py")}),
    ([edit(start=20, end=30, mode="insert_before"), edit(start=21)], [1, 0], {}),
    ([edit(start="12"), edit(start="abc"), edit(start=3, end=None), edit(start=[1]), edit(start=30)], [4, 1, 2, 3, 0], {}),
    ([edit(start=12, end=None), edit(start=3)], [0, 1], {}),
    ([edit("a.py", 5), edit("pkg/a.py", 30)], [1, 0], {}),
    ([edit("nope.py", 5), edit("nope.py", 30), edit("./nope.py", 1)], [1, 0, 2], {}),
    ([edit(start=5), ("rollback_edit", {}), edit(start=9), edit(start=30)], [0, 1, 3, 2], {}),
    ([edit(start=5), edit(start=30), ("rollback_edit", {"steps": 1}), edit(start=9)], [0, 1, 2, 3], {}),
    ([edit(start=5, end=8), ("rollback_edit", {}), edit(start=6), edit(start=30)], [0, 1, 3, 2], {}),
])
def test_one_files_edits_run_bottom_up_in_their_own_slots(project, calls, order, errors):
    assert c._bottom_up_edit_order(index_of(project), str(project), calls) == (order, errors)


def test_without_a_root_the_order_is_the_received_one(project):
    calls = [edit(start=1), edit(start=30)]
    assert c._bottom_up_edit_order(index_of(project), None, calls) == ([0, 1], {})


def test_an_unreadable_file_and_odd_arguments_never_raise(project):
    (project / "pkg/bad.py").write_bytes(b"\xff\xfe x = 1\n")
    calls = [edit("pkg/bad.py", anchor="x = 1"), edit("pkg/bad.py", 3), ("edit_lines", None), ("edit_lines", [1]),
             edit(start=1, mode=None), edit(start=40, anchor=3)]
    assert c._bottom_up_edit_order(index_of(project), str(project), calls) == ([0, 1, 2, 3, 4, 5], {})

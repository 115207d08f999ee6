import json
import math
import random

import pytest

import editor
import keepsake


def _ledger(root):
    return keepsake.project_dir(root) / editor.LEDGER_NAME


def _marks(root):
    return [s.get("rolled_back", False) for s in editor.ledger_load(root)]


def test_numbering_marks_and_a_new_session(proj, home):
    root = str(proj)
    assert editor.LEDGER_NAME == "rollback_ledger.json"
    assert editor.ledger_load(root) == []
    assert not keepsake.project_dir(root).exists()
    assert [editor.ledger_append(root, {"tool": "edit", "i": i}) for i in range(3)] == [1, 2, 3]
    steps = editor.ledger_load(root)
    assert [list(s) for s in steps] == [["tool", "i", "n", "ts"]] * 3
    assert [s["n"] for s in steps] == [1, 2, 3]
    assert all(isinstance(s["ts"], float) for s in steps)
    editor.ledger_mark_rolled_back(root, 2)
    assert _marks(root) == [False, True, True]
    assert list(editor.ledger_load(root)[1]) == ["tool", "i", "n", "ts", "rolled_back"]
    editor.ledger_mark_rolled_back(root, 1)
    assert _marks(root) == [True, True, True]
    # The ledger outlives a session: another spelling of the root sees it.
    assert editor.ledger_append(root + "/", {"tool": "create"}) == 4
    assert _marks(root) == [True, True, True, False]


@pytest.mark.parametrize("count,expected", [
    (0, [False, False, True, False]),
    (1, [False, False, True, True]),
    (2, [False, True, True, True]),
    (10, [True, True, True, True]),
])
def test_mark_counts_only_unmarked_steps(proj, home, count, expected):
    root = str(proj)
    for i in range(4):
        editor.ledger_append(root, {"i": i})
    text = _ledger(root).read_text()
    steps = json.loads(text)["steps"]
    steps[2]["rolled_back"] = True
    steps[0]["rolled_back"] = 0  # a false value counts as unmarked
    _ledger(root).write_text(json.dumps({"steps": steps}, indent=1))
    editor.ledger_mark_rolled_back(root, count)
    marks = [bool(s.get("rolled_back")) for s in editor.ledger_load(root)]
    assert marks == expected
    # Even marking nothing rewrites the document in the ledger's layout.
    assert _ledger(root).read_text() == json.dumps({"steps": editor.ledger_load(root)}, indent=1)


def test_mark_given_step_numbers(proj, home):
    root = str(proj)
    for i in range(4):
        editor.ledger_append(root, {"i": i})
    editor.ledger_mark_rolled_back(root, 1, steps=[3, 1])
    assert _marks(root) == [True, False, True, False]


def test_entry_keys_keep_their_places(proj, home):
    root = str(proj)
    assert editor.ledger_append(root, {"ts": "mine", "path": "café/ü.py", "n": 99, "x": 1}) == 1
    (step,) = editor.ledger_load(root)
    assert list(step) == ["ts", "path", "n", "x"]
    assert step["n"] == 1 and isinstance(step["ts"], float) and step["path"] == "café/ü.py"
    raw = _ledger(root).read_bytes()
    assert b"caf\\u00e9/\\u00fc.py" in raw and raw.isascii()
    assert not raw.endswith(b"\n")


def _random_value(rng, depth=0):
    kind = rng.randrange(8 if depth < 3 else 5)
    if kind == 0:
        return rng.choice([None, True, False])
    if kind == 1:
        return rng.randint(-10**15, 10**15)
    if kind == 2:
        return rng.choice([0.0, -0.0, 1e-7, 1e16, 3.141592653589793, 1 / 3, float("inf"), float("-inf"),
                           rng.uniform(-1e6, 1e6)])
    if kind in (3, 4):
        alphabet = "ab \"\\/\n\t\x00\x1f\x7fé€😀\u2028"
        return "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 6)))
    if kind in (5, 6):
        return [_random_value(rng, depth + 1) for _ in range(rng.randint(0, 3))]
    return {f"k{rng.randint(0, 9)}é": _random_value(rng, depth + 1) for _ in range(rng.randint(0, 3))}


def test_bytes_equal_the_host_json_on_random_entries(proj, home):
    rng = random.Random(11)
    root = str(proj)
    entries = []
    for _ in range(25):
        entry = {f"key{i}": _random_value(rng) for i in range(rng.randint(0, 4))}
        entries.append(entry)
        editor.ledger_append(root, entry)
    text = _ledger(root).read_text(encoding="utf-8")
    steps = json.loads(text)["steps"]
    assert [{k: v for k, v in s.items() if k not in ("n", "ts")} for s in steps] == entries
    assert text == json.dumps({"steps": steps}, indent=1)


def test_the_reader_takes_nan_and_infinity(proj, home):
    root = str(proj)
    _ledger(root).parent.mkdir(parents=True)
    _ledger(root).write_text('{"steps": [{"x": NaN, "y": -Infinity, "n": 1, "ts": 1.5}]}')
    (step,) = editor.ledger_load(root)
    assert math.isnan(step["x"]) and step["y"] == float("-inf")
    assert editor.ledger_append(root, {"z": float("nan")}) == 2
    text = _ledger(root).read_text()
    assert '"x": NaN' in text and '"y": -Infinity' in text and '"z": NaN' in text
    assert not list(_ledger(root).parent.glob("*.corrupt-*"))


MALFORMED = [
    ("not json", b"{not json"),
    ("not utf-8", b'{"steps": ["\xff"]}'),
    ("a list", b"[1, 2]"),
    ("no steps", b'{"other": []}'),
    ("steps not a list", b'{"steps": 3}'),
    ("steps not objects", b'{"steps": [1, {"n": 2}]}'),
    ("empty file", b""),
    ("nested too deep to read", b'{"steps": [{"a": ' + b"[" * 100000 + b"]" * 100000 + b"}]}"),
]


@pytest.mark.parametrize("call", ["append", "mark"])
@pytest.mark.parametrize("row,content", MALFORMED, ids=[m[0] for m in MALFORMED])
def test_a_malformed_ledger_is_set_aside_and_numbering_restarts(proj, home, row, content, call):
    root = str(proj)
    ledger = _ledger(root)
    ledger.parent.mkdir(parents=True)
    ledger.write_bytes(content)
    assert editor.ledger_load(root) == []
    assert ledger.read_bytes() == content  # loading renames nothing
    if call == "append":
        assert editor.ledger_append(root, {"tool": "edit"}) == 1
        assert [s["n"] for s in editor.ledger_load(root)] == [1]
    else:
        assert editor.ledger_mark_rolled_back(root, 1) is None
        assert editor.ledger_load(root) == []
    (aside,) = ledger.parent.glob(editor.LEDGER_NAME + ".corrupt-*")
    assert aside.read_bytes() == content
    assert len(aside.name) == len(editor.LEDGER_NAME + ".corrupt-20260101T000000Z")


def test_set_aside_never_overwrites_an_earlier_one(proj, home):
    root = str(proj)
    ledger = _ledger(root)
    ledger.parent.mkdir(parents=True)
    for i in range(3):
        ledger.write_text(f"broken {i}")
        assert editor.ledger_append(root, {"i": i}) == 1
    kept = sorted(p.read_text() for p in ledger.parent.glob("*.corrupt-*"))
    assert kept == ["broken 0", "broken 1", "broken 2"]


def test_unserialisable_entries_raise_before_writing(proj, home):
    root = str(proj)
    editor.ledger_append(root, {"a": 1})
    before = _ledger(root).read_bytes()
    with pytest.raises(TypeError, match="not JSON serializable"):
        editor.ledger_append(root, {"a": {1, 2}})
    assert _ledger(root).read_bytes() == before
    # Keys json turns into text are written as json would write them.
    assert editor.ledger_append(root, {1: "one", None: 2}) == 2
    assert list(editor.ledger_load(root)[1])[:2] == ["1", "null"]


@pytest.mark.parametrize("call,message", [
    (lambda r: editor.ledger_mark_rolled_back(r, "2"), "count must be an integer"),
    (lambda r: editor.ledger_mark_rolled_back(r, 1, steps=["1"]), "steps must be a list of integers"),
    (lambda r: editor.ledger_append(r, ["not", "a", "dict"]), "entry must be a dict"),
    (lambda r: editor.ledger_append(None, {"a": 1}), "root must be a string"),
    (lambda r: editor.ledger_append(r + "\0", {"a": 1}), "invalid path (embedded null byte)"),
    (lambda r: editor.ledger_mark_rolled_back(7, 1), "root must be a string"),
])
def test_bad_input(proj, home, call, message):
    assert call(str(proj)) == {"error": message}
    assert not home.exists()

"""The map writer: tables cut into runs written on several threads, their
text passed on in order, so the result is one compact dump of the artifact."""
import json

import pytest

import _sorvo_testhooks as hooks


def dumped(art):
    return json.dumps(art, ensure_ascii=True, separators=(",", ":"))


def record(i):
    # Sizes differ a hundredfold, so a large run's buffer is taken up again by
    # a small one and the text of a few slow runs piles up ahead of the sink.
    return {"path": f"pkg/m{i}.py", "n": i, "ok": i % 3 == 0, "none": None, "f": i / 7,
            "body": "x\u00e9\"\\\n" * (1 + (i * 37) % 400), "list": list(range(i % 50))}


ARTIFACTS = {
    "tables_and_scalars": {
        "schema": 3, "root": "/r\u00fcck",
        "files": [record(i) for i in range(3000)],
        "edges": [], "refs": {},
        "defs": {f"k\u00f6{i}": {"d": [i, str(i)] * (i % 9)} for i in range(2500)},
        "third": {"a": 1}, "tail": "end",
    },
    "only_scalars": {"a": 1, "b": "two", "c": None},
    "empty": {},
    "one_element_tables": {"x": [1], "y": {"k": {}}},
}


@pytest.mark.parametrize("threads", [1, 3, 8])
@pytest.mark.parametrize("name", sorted(ARTIFACTS))
def test_the_text_is_one_dump_of_the_artifact(name, threads):
    art = ARTIFACTS[name]
    assert hooks.map_text(art, threads) == dumped(art)


# (failure, error): a sink that fails past `sink_room` bytes, an element
# nested too deep to write; with both, the one met first in output order.
FAILURES = [
    ({"sink_room": 0}, ValueError),
    ({"sink_room": 1_000_000}, ValueError),
    ({"sink_room": "all but one"}, ValueError),
    ({"too_deep_at": 0}, RecursionError),
    ({"too_deep_at": 1500}, RecursionError),
    ({"too_deep_at": 2999}, RecursionError),
    ({"too_deep_at": 0, "sink_room": 0}, RecursionError),
    ({"too_deep_at": 2999, "sink_room": 0}, ValueError),
]


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("failure, error", FAILURES)
def test_a_failure_fails_the_write(threads, failure, error):
    art = ARTIFACTS["tables_and_scalars"]
    if failure.get("sink_room") == "all but one":
        failure = {"sink_room": len(dumped(art)) - 1}
    with pytest.raises(error):
        hooks.map_text(art, threads, **failure)
    # No writer is left waiting for the broken run: the next write works.
    assert hooks.map_text(art, threads) == dumped(art)


def test_writers_held_back_by_the_text_ahead_all_go_on():
    # Large runs behind small ones keep most writers waiting for their turn;
    # a writer never woken again would hang here.
    art = {"files": [record(i) if i % 40 else {"big": "y" * 300_000} for i in range(1500)]}
    text = dumped(art)
    for _ in range(3):
        assert hooks.map_text(art, 8) == text

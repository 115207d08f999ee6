import pytest


def calls(*pairs):
    return [{"caller": a, "callee": b, "line": i + 1, "indent": 0} for i, (a, b) in enumerate(pairs)]


def test_edge_and_consecutive_compaction(c2):
    given = calls(("F", "g"), ("F", "h"), ("F", "g"), ("G", "g"), ("F", "g"))
    snapshot = list(given)
    by_edge = c2.dedupe_calls_by_edge(given)
    by_caller = c2.dedupe_consecutive_calls_by_caller(given)
    assert [c["line"] for c in by_edge] == [1, 2, 4]
    assert [c["line"] for c in by_caller] == [1, 4, 5]
    # the same records, not copies, and the given list is untouched
    assert by_edge[0] is given[0] and by_caller[2] is given[4]
    assert given == snapshot and by_edge is not given


def test_empty_and_case_sensitive(c2):
    assert c2.dedupe_calls_by_edge([]) == [] and c2.dedupe_consecutive_calls_by_caller([]) == []
    given = calls(("F", "g"), ("F", "G"), ("f", "G"))
    assert len(c2.dedupe_calls_by_edge(given)) == 3
    assert len(c2.dedupe_consecutive_calls_by_caller(given)) == 2


def test_missing_keys_raise(c2):
    with pytest.raises(KeyError, match="callee"):
        c2.dedupe_calls_by_edge([{"caller": "F"}])
    with pytest.raises(KeyError, match="caller"):
        c2.dedupe_consecutive_calls_by_caller([{"callee": "g"}])
    # the consecutive form reads only the caller
    assert len(c2.dedupe_consecutive_calls_by_caller([{"caller": "F"}])) == 1

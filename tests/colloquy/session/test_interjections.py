import threading

import pytest

from conftest import fake_loop

HEADER = ("The user sent you the following while you were working -- reply with in_flight_message, then continue "
          "your current work OR change course as their message warrants:\n")


@pytest.mark.parametrize("text, selection, line", [
    ("  look here ", None, '- "look here"'),
    ("a", [], '- "a"'),
    ("a", ["pkg/core.py::helper", "pkg/core.py::main"],
     '- "a"  [referencing on the map: pkg/core.py::helper, pkg/core.py::main]'),
    ("a", "pkg/core.py::helper", '- "a"  [referencing on the map: pkg/core.py::helper]'),
    ("a", 7, '- "a"  [referencing on the map: 7]'),
])
def test_line_formats(make_session, text, selection, line):
    s = make_session()
    s.add_interjection(text, selection)
    assert s.pending_interjections == [{"text": text.strip(), "selection": selection}]
    assert s._drain_interjections() == {"role": "user", "content": HEADER + line}
    assert s.pending_interjections == [] and s.user_log == [text.strip()]


def test_blank_null_and_non_text(make_session):
    s = make_session()
    for blank in ("", "  \n\t", None):
        s.add_interjection(blank)
    assert s.pending_interjections == []
    with pytest.raises(TypeError):
        s.add_interjection(5)
    assert s.pending_interjections == []
    assert s._drain_interjections() is None and s.messages == []


MERGES = [
    ("question text", [{"role": "user", "content": "Q"}], [{"role": "user", "content": "Q\n\nI"}]),
    ("tool results", [{"role": "assistant", "content": []}, {"role": "user", "content": [{"type": "tool_result"}]}],
     [{"role": "assistant", "content": []},
      {"role": "user", "content": [{"type": "tool_result"}, {"type": "text", "text": "I"}]}]),
    ("tool reply", [{"role": "tool", "content": "r"}], [{"role": "tool", "content": "r"}, {"role": "user", "content": "I"}]),
    ("assistant", [{"role": "assistant", "content": "a"}],
     [{"role": "assistant", "content": "a"}, {"role": "user", "content": "I"}]),
    ("other content", [{"role": "user", "content": None}],
     [{"role": "user", "content": None}, {"role": "user", "content": "I"}]),
    ("empty", [], [{"role": "user", "content": "I"}]),
]


@pytest.mark.parametrize("before, after", [m[1:] for m in MERGES], ids=[m[0] for m in MERGES])
def test_append_rule(make_session, before, after):
    s = make_session()
    s.messages = before
    s._append_interjection({"role": "user", "content": "I"})
    assert s.messages == after


def test_second_thread_during_ask_each_in_one_batch(make_session):
    s = make_session()
    sent, drained = [], []
    stop = threading.Event()

    def typist():
        n = 0
        while not stop.is_set() and n < 300:
            s.add_interjection("m%d" % n)
            sent.append("m%d" % n)
            n += 1

    def rounds(sess):
        t = threading.Thread(target=typist)
        t.start()
        for _ in range(50):
            msg = sess._drain_interjections()
            if msg:
                drained.append(msg)
                sess._append_interjection(msg)
        stop.set()
        t.join()
        last = sess._drain_interjections()
        if last:
            drained.append(last)
        return "ok"

    fake_loop(s, [rounds])
    assert s.ask("question") == "ok"
    got = [line[3:-1] for msg in drained for line in msg["content"][len(HEADER):].split("\n")]
    assert got == sent  # every message once, in order, none lost or doubled
    assert s.user_log == ["question"] + sent


def test_queued_after_the_last_round_reaches_the_next_question(make_session):
    s = make_session()
    fake_loop(s, ["a1"])
    s.ask("q1")
    s.add_interjection("late")
    first = s._drain_interjections()
    s.messages.append({"role": "user", "content": "q2"})
    s._append_interjection(first)
    assert s.messages[-1]["content"] == "q2\n\n" + HEADER + '- "late"'

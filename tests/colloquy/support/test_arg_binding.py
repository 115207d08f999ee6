import re

import pytest

import colloquy
import dialects


def bind(text, params, language=None):
    return list(colloquy._bind_args(text, params, language))


@pytest.mark.parametrize("text,params,language,want", [
    ("", ["a"], None, []),
    ("1, 2", ["self", "a", "b"], None, [("a", "1"), ("b", "2")]),
    ("1", ["cls", "a"], None, [("a", "1")]),
    ("1", [" self = None", "a"], None, [("a", "1")]),
    ("1", ["selfish", "a"], None, [("selfish", "1")]),
    ("x, k=1, y", ["p", "q"], None, [("p", "x"), ("k", "1"), ("q", "y")]),
    ("k = 1 ", ["p"], None, [("k", "1")]),
    ("a == b, a <= b", ["p", "q"], None, [("p", "a == b"), ("q", "a <= b")]),
    ("1, 2, 3", ["a"], None, [("a", "1"), ("#1", "2"), ("#2", "3")]),
    ("*args, **kw, x", ["p"], None, [("*", "*args"), ("*", "**kw"), ("p", "x")]),
    ("1,, 2", ["a", "b"], None, [("a", "1"), ("b", "2")]),
    ("f(a, b), [1, 2]", ["p", "q"], None, [("p", "f(a, b)"), ("q", "[1, 2]")]),
    ("name: v, a::b, a ? b : c", ["p", "q"], "csharp", [("name", "v"), ("p", "a::b"), ("q", "a ? b : c")]),
    ("x=1", ["p"], "csharp", [("p", "x=1")]),
    ("x: 1", ["p"], "python", [("p", "x: 1")]),
    ("key: 1", ["p"], "ruby", [("key", "1")]),
    ("k=1", ["p"], "no-such-language", [("k", "1")]),
    ("k=1", ["p"], "", [("k", "1")]),
    ("k=(1,\n 2)", ["p"], None, [("k", "(1,\n 2)")]),
    ("ünïcode=1", ["p"], None, [("p", "ünïcode=1")]),
    ("_x9é=1", ["p"], None, [("_x9é", "1")]),
])
def test_binding(text, params, language, want):
    assert bind(text, params, language) == want


def test_lazy_and_stoppable():
    it = colloquy._bind_args("1, 2, 3", ["a", "b"])
    assert iter(it) is it
    assert next(it) == ("a", "1")
    assert next(it) == ("b", "2")
    assert next(it) == ("#2", "3")
    with pytest.raises(StopIteration):
        next(it)


def test_patterns_and_separators():
    assert colloquy._KWARG_RES == {"=": colloquy._KWARG_RE, ":": colloquy._KWARG_RE_COLON}
    assert isinstance(colloquy._KWARG_RE, re.Pattern) and colloquy._KWARG_RE.flags & re.DOTALL
    assert colloquy._KWARG_RE.pattern == r"^([A-Za-z_]\w*)\s*=(?!=)\s*(.*)$"
    assert colloquy._KWARG_RE_COLON.pattern == r"^([A-Za-z_]\w*)\s*:(?!:)\s*(.*)$"
    assert dialects.KWARG_SEPARATORS["csharp"] == dialects.KWARG_SEPARATORS["ruby"] == ":"
    assert {v for k, v in dialects.KWARG_SEPARATORS.items() if k not in ("csharp", "ruby")} == {"="}


def test_any_text_binds_and_other_input_is_refused():
    # A lone surrogate cannot reach native code as UTF-8; it binds as U+FFFD.
    assert bind("k=\ud800, \udfff", ["self", "p"]) == [("k", "\ufffd"), ("p", "\ufffd")]
    for args in ((b"k=1", ["p"]), ("1", [b"p"]), ("1", ["p"], 3)):
        with pytest.raises(TypeError):
            bind(*args)

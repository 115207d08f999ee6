import random
import re

import pytest

import colloquy


@pytest.mark.parametrize("pattern,want", [
    ("self.render(", r"self.render\("),
    ("foo(.*bar", r"foo\(.*bar"),
    ("a)b", r"a\)b"),
    (")(", r"\)\("),
    ("((a)", r"\((a)"),
    ("(a|b)", "(a|b)"),
    (r"\(", r"\("),
    ("\\\\(", "\\\\\\("),
    ("[(]", "[(]"),
    ("[abc", r"\[abc"),
    ("a[b(c", r"a\[b(c"),
    ("[]a(", r"[]a\("),
    ("a]b{2}}", "a]b{2}}"),
    ("é(ü", r"é\(ü"),
    ("", ""),
])
def test_repair(pattern, want):
    assert colloquy._repair_unbalanced(pattern) == want


def test_random_patterns_compile_and_keep_their_text():
    rng = random.Random(7)
    for _ in range(500):
        p = "".join(rng.choice("()ab.|") for _ in range(rng.randint(0, 12)))
        fixed = colloquy._repair_unbalanced(p)
        re.compile(fixed)
        assert fixed.replace("\\", "") == p


def test_any_text_is_repaired():
    assert colloquy._repair_unbalanced("f(\ud800") == "f\\(\ufffd"
    with pytest.raises(TypeError):
        colloquy._repair_unbalanced(b"f(")

"""The header promotion test searches only where a match can start; it must
agree with a plain search of the host's pattern on every text."""
import random

import pytest

import _sorvo_testhooks as hooks
import cartograph2

PATTERN = cartograph2._CPP_ONLY_RE

CASES = [
    "", "int x;\n", "template<class T> T f();\n", "  \ttemplate <int N>\n", "template\n<int N>\n",
    "x template<int>\n", "class A : public B {};\n", "struct A final : virtual B\n", "struct A : B {};\n",
    "class A {\n", "class A final\n{\n", "namespace {\n", "namespace a::b {\n", "namespace a b {\n",
    "public:\n", "  private :\n", "public\n", "using namespace std;\n", "using std::x;\n", "explicit A(int);\n",
    "virtual void f();\n", "virtual\n", "std::string s;\n", "xstd::string\n", "éstd::x\n", "_std::x\n",
    "a=static_cast<int>(b);\n", "a=reinterpret_cast <T>(b);\n", "mycast<int>\n", "_const_cast<int>\n",
    "bool operator==(A);\n", "operator()(\n", "operator[](\n", "operator-(\n", "operator ~(\n", "xoperator==(\n",
    "/* using the public: API */\n", "int f(void); // std::\n", "a\r\ntemplate<int>\r\n", "\u00a0template<int>\n",
    "struct s {\n  int a;\n};\nstatic int virtual_x;\n", "enum e { private_x };\n", "vector std::", "std::é",
    "static_cast<int>(x);\n", "  const_cast<T>(y)\n", "structure a : public b\n", "templates<int>\n",
    "operator==(a)\n", "unsigned x; class A {\n",
]
TOKENS = ["template", "<", "class", "struct", " ", "\t", "\n", "\r\n", "A", "é", "_", ":", "::", "{", "final",
          "public", "virtual", "namespace", "using", "explicit", "std", "static", "_cast", "const", "operator",
          "==", "(", ")", "[]", "x", "/*", "*/", "\u00a0", "1"]


def both(text):
    fast, plain = hooks.files_cpp_only(PATTERN.pattern, PATTERN.flags, text)
    return fast, plain, PATTERN.search(text) is not None


@pytest.mark.parametrize("text", CASES)
def test_crafted_headers_agree_with_the_host(text):
    fast, plain, host = both(text)
    assert fast == plain == host


def test_random_token_soup_agrees_with_the_host():
    rng = random.Random(29)
    for _ in range(3000):
        text = "".join(rng.choice(TOKENS) for _ in range(rng.randint(0, 24)))
        fast, plain, host = both(text)
        assert fast == plain == host, repr(text)


# Byte pairs that open a literal of the pattern, lines that only look like C++
# in comments and strings, and plain C.
NEAR_MISSES = "int op_cd:1; _c d: x_ca \"std:\" /* opera std:x _cas */ d::\n"
TRIGGERS = ["std::x", "a=static_cast<int>(b)", "q=const_cast<T>(p)", "operator==(", "template<int>",
            "\n  class A {", "\npublic:", "\r\nnamespace {", "// std::string\n", "\"operator()(\""]


@pytest.mark.parametrize("trigger", TRIGGERS)
def test_every_offset_of_a_long_header_agrees_with_the_host(trigger):
    # The text is read sixteen bytes at a time: a literal may straddle a
    # block, end the text, or fall in the bytes left after the last block.
    for filler in ("", NEAR_MISSES * 3):
        for offset in range(0, 40):
            for text in (filler + "x" * offset + trigger, filler + "x" * offset + trigger + "y" * (offset % 17)):
                fast, plain, host = both(text)
                assert fast == plain == host, repr(text)
    assert both(NEAR_MISSES * 50) == (False, False, False)


def test_another_pattern_takes_the_plain_search():
    fast, plain = hooks.files_cpp_only(PATTERN.pattern + "|zzz", PATTERN.flags, "zzz\n")
    assert fast is None and plain
    fast, _ = hooks.files_cpp_only(PATTERN.pattern, 0, "template<int>\n")
    assert fast is None

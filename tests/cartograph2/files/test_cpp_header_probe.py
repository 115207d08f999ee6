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


def test_another_pattern_takes_the_plain_search():
    fast, plain = hooks.files_cpp_only(PATTERN.pattern + "|zzz", PATTERN.flags, "zzz\n")
    assert fast is None and plain
    fast, _ = hooks.files_cpp_only(PATTERN.pattern, 0, "template<int>\n")
    assert fast is None

import pytest

import _sorvo_testhooks as hooks

SNIPPETS = {
    "python": b"import os\n\nclass A(B):\n    def f(self, x=1):\n        return os.path.join(x)\n",
    "javascript": b"import x from './x';\nclass A extends B { m() { return x(1); } }\nconst f = (a) => a + 1;\n",
    "typescript": b"interface P { a: number }\nexport function f(p: P): number { return p.a; }\n",
    "tsx": b"export const C = (p: {n: string}) => <div className=\"x\">{p.n}</div>;\n",
    "java": b"package a;\nimport b.C;\npublic class A extends C { void m(int x) { this.n(x); } }\n",
    "csharp": b"using System;\nnamespace N { class A : B { void M() { Console.WriteLine(1); } } }\n",
    "c": b"#include <stdio.h>\nstruct s { int a; };\nint main(void) { printf(\"%d\", 1); return 0; }\n",
    "cpp": b"#include <vector>\nnamespace n { class W { public: void m(); }; }\nvoid n::W::m() { std::vector<int> v{1}; }\n",
    "go": b"package main\nimport \"fmt\"\ntype T struct{ a int }\nfunc (t *T) M() { fmt.Println(t.a) }\n",
    "ruby": b"require 'x'\nclass A < B\n  attr_reader :a\n  def m(x) = x + 1\nend\n",
    "rust": b"use std::fmt;\nstruct S { a: i32 }\nimpl S { fn m(&self) -> i32 { self.a } }\n",
    "html": b"<!doctype html><html><head><style>.a{color:red}</style></head><body id=\"x\"></body></html>\n",
    "css": b"@media (min-width: 1px) { .a > #b { color: red; } }\n",
}


def test_every_language_has_a_grammar():
    assert sorted(hooks.grammar_keys()) == sorted(SNIPPETS)


@pytest.mark.parametrize("lang", sorted(SNIPPETS))
def test_snippet_parses_without_error(lang):
    assert hooks.grammar_status(lang) == "ok"
    sexp = hooks.parse_sexp(lang, SNIPPETS[lang])
    assert "ERROR" not in sexp and "MISSING" not in sexp, sexp


def test_unknown_language_is_reported_not_crashed():
    assert hooks.grammar_status("cobol") == "unknown"
    with pytest.raises(ValueError):
        hooks.parse_sexp("cobol", b"x")

"""The flattened view the extractors read agrees with tree-sitter's own
parent and field lookups."""
import os
import sysconfig

import pytest

import _sorvo_testhooks as hooks

SNIPPETS = {
    "python": b"import os\nclass A(B):\n    @d\n    def f(self, x: int = 1, *a, **k) -> T:\n        x: int\n"
              b"        match p:\n            case P(x=0) as q if q: pass\n        return [i async for i in y]\n",
    "javascript": b"import x, {y as z} from './x';\nexport * from 'n';\nclass A extends B { #p = 1; m({a, b: [c]}) { return x?.(1); } }\n"
                  b"const f = async (a = 1, ...r) => <div a='1'>{a}</div>;\nlabel: for (const k in o) { break label; }\n",
    "typescript": b"interface P<T> extends Q { a?: number; [k: string]: T }\nexport abstract class C implements P<number> "
                  b"{ constructor(private readonly p: string) { super(); } }\nlet v = <T>(x as unknown satisfies T)!;\n",
    "tsx": b"export const C = ({n}: {n: string}) => <Foo.Bar x={n} {...p}><b>{n}</b></Foo.Bar>;\n",
    "java": b"package a;\nimport static b.C.*;\n@A(x = 1) public record R(int a) implements I { R { assert a > 0; } "
            b"<T> void m(T... t) throws E { try (var r = o()) { switch (a) { case 1 -> {} default -> {} } } catch (A | B e) {} } }\n",
    "csharp": b"using S = System;\nnamespace N;\n[Attr] public partial class A<T> : B where T : new() { int P { get; set; } = 1; "
              b"void M(ref int x, params int[] y) { var (a, b) = (1, 2); x ??= a switch { 1 => 2, _ => 3 }; } }\n",
    "c": b"#include <stdio.h>\n#define M(a) ((a) + 1)\ntypedef struct s { int a : 3; } S;\nint (*fp)(int);\n"
         b"int main(int argc, char **argv) { S v = { .a = 1 }; goto end; end: return M(v.a); }\n",
    "cpp": b"template <typename T> class W : public B<T> { public: W() : a{1} {} auto m() const -> int override; T a; };\n"
           b"namespace n::m { using U = W<int>; }\nint W<int>::m() const { for (auto& [k, v] : map) {} return [&](int x) { return x; }(1); }\n",
    "go": b"package main\nimport (\n\t\"fmt\"\n\tx \"y\"\n)\ntype T[K comparable] struct{ a int `tag` }\n"
          b"func (t *T[K]) M(a ...int) (r int, err error) { select { case v := <-ch: _ = v }; defer fmt.Println(t.a); return }\n",
    "ruby": b"require 'x'\nmodule M\n  class A < B\n    attr_reader :a\n    def m(x, *r, k: 1, &b) = x + 1\n"
            b"    def n\n      case v\n      in [Integer => i, *] then i\n      end\n    rescue E => e\n      retry\n    end\n  end\nend\n",
    "rust": b"use std::{fmt, io::Write as W};\n#[derive(Debug)]\npub struct S<'a, T: Clone> { a: &'a T }\n"
            b"impl<T> Tr for S<'_, T> where T: Clone { fn m(&self) -> Option<i32> { let S { a, .. } = self; match a { Some(x) if x > 0 => x, _ => 0 }?; macro_rules! m { () => {} } } }\n",
    "html": b"<!doctype html><html><head><style>.a{color:red}</style><script>var x = 1;</script></head><body id=\"x\"><p>t</p></body></html>\n",
    "css": b"@import 'x.css';\n@media (min-width: 1px) and (max-width: 9px) { .a > #b:hover::before, a[href^='x'] { color: rgb(1, 2, 3) !important; } }\n"
           b"@keyframes k { from { top: 0 } to { top: 1px } }\n",
}


# Fields tree-sitter lends from a hidden or aliased child, and error nodes.
QUIRKS = [
    ("c", b"int f(a, b) int a; char b; { return a; }\n"),            # K&R parameters
    ("python", b"match p:\n    case 1:\n        pass\n"),           # match_statement.alternative
    ("c", b"int x = ; unsigned long y z; struct { int a } w;\n"),    # ERROR nodes
    ("cpp", b"template <class... A> auto s(A... a) { return (a + ...); } Widget w(;\n"),
]


@pytest.mark.parametrize("lang, src", sorted(SNIPPETS.items()) + QUIRKS)
def test_view_matches_tree_sitter(lang, src):
    assert hooks.syntax_view_mismatches(lang, src) == []


@pytest.mark.parametrize("lang, src", sorted(SNIPPETS.items()) + QUIRKS)
def test_view_children_match_a_cursor_walk(lang, src):
    # Fields read by the walk and fields read on first ask agree with the cursor.
    assert hooks.syntax_view_child_mismatches(lang, src) == []


def test_view_matches_tree_sitter_on_real_files():
    stdlib = sysconfig.get_paths()["stdlib"]
    for name in ["argparse.py", "dataclasses.py", "typing.py"]:
        with open(os.path.join(stdlib, name), "rb") as f:
            assert hooks.syntax_view_mismatches("python", f.read()) == [], name

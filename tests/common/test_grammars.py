import json
import os
import subprocess
import sys
import textwrap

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


# Grammars are loaded when a language is first asked for; these run in a fresh
# process so that nothing is loaded yet.
def run_fresh(code, tmp_path, prelude=""):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, text=True,
                          env=env, cwd=tmp_path, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_import_loads_no_grammar_and_a_run_only_its_languages(tmp_path):
    (tmp_path / "t").mkdir()
    (tmp_path / "t" / "a.py").write_text("def f():\n    g()\n")
    (tmp_path / "t" / "b.go").write_text("package b\nfunc G() {}\n")
    got = run_fresh("""
        import json, re, sys, cartograph2
        def grammars():
            with open("/proc/self/maps") as f:
                return sorted(set(re.findall(r"/(tree_sitter_\\w+)/_binding", f.read())))
        before = grammars()
        art = cartograph2.analyze_directory("t")
        print(json.dumps([before, grammars(), [f["path"] for f in art["files"]],
                          sorted(m for m in sys.modules if m.startswith(("tree_sitter", "importlib.resources")))]))
    """, tmp_path)
    assert got == [[], ["tree_sitter_go", "tree_sitter_python"], ["a.py", "b.go"], []]


def test_a_grammar_package_imported_after_its_grammar_loaded_is_whole(tmp_path):
    got = run_fresh(f"""
        import json, _sorvo_testhooks as hooks
        first = hooks.parse_sexp("python", {SNIPPETS["python"]!r})
        import tree_sitter_python
        print(json.dumps([first == hooks.parse_sexp("python", {SNIPPETS["python"]!r}),
                          type(tree_sitter_python._binding.language()).__name__,
                          "def" in tree_sitter_python.HIGHLIGHTS_QUERY]))
    """, tmp_path)
    assert got == [True, "PyCapsule", True]


def test_a_grammar_that_cannot_be_imported_keeps_its_status_and_the_run_goes_on(tmp_path):
    (tmp_path / "t").mkdir()
    (tmp_path / "t" / "a.py").write_text("def f():\n    pass\n")
    (tmp_path / "t" / "b.rb").write_text("def g\nend\n")
    got = run_fresh("""
        import json, cartograph2, _sorvo_testhooks as hooks
        art = cartograph2.analyze_directory("t")
        print(json.dumps([hooks.grammar_status("ruby"), hooks.grammar_status("python"),
                          [f["path"] for f in art["files"]], art.get("unindexed")]))
    """, tmp_path, prelude="import sys; sys.modules['tree_sitter_ruby'] = None\n")
    halted = "missing: import of tree_sitter_ruby halted; None in sys.modules"
    assert got == [halted, "ok", ["a.py"],
                   [{"path": "b.rb", "reason": "parse_error", "error": "ValueError: no grammar for language 'ruby'"}]]


def test_an_imported_grammar_package_is_used_as_it_is(tmp_path):
    got = run_fresh(f"""
        import json, tree_sitter_python, _sorvo_testhooks as hooks
        print(json.dumps([hooks.grammar_status("python"), hooks.parse_sexp("python", {SNIPPETS["python"]!r})]))
    """, tmp_path)
    assert got == ["ok", hooks.parse_sexp("python", SNIPPETS["python"])]


def test_grammars_first_asked_for_by_many_threads_at_once(tmp_path):
    # Half the calls hold the GIL while they parse, half let it go: each
    # grammar is loaded once, by whichever thread comes first.
    got = run_fresh(f"""
        import json, threading, _sorvo_testhooks as hooks
        snippets = {SNIPPETS!r}
        jobs = [(k, i % 2) for i in range(4) for k in sorted(snippets)]
        out = [None] * len(jobs)
        start = threading.Barrier(len(jobs))
        def run(n):
            key, with_gil = jobs[n]
            start.wait()
            out[n] = [key, hooks.parse_sexp(key, snippets[key]) if with_gil else hooks.tree_depth(key, snippets[key])]
        threads = [threading.Thread(target=run, args=(n,)) for n in range(len(jobs))]
        for t in threads: t.start()
        for t in threads: t.join()
        print(json.dumps([out, {{k: hooks.grammar_status(k) for k in snippets}}]))
    """, tmp_path)
    out, statuses = got
    assert statuses == {k: "ok" for k in SNIPPETS}
    for key, result in out:
        want = hooks.parse_sexp(key, SNIPPETS[key]) if isinstance(result, str) else hooks.tree_depth(key, SNIPPETS[key])
        assert result == want, key

"""Per-file analysis speed, against a bare parse of the same file.

Growth (the default): for each language family a file is generated at --decls
declarations and at four times as many; the script reports the time ratio of
the larger to the smaller (linear work gives about 4x) and, for the larger,
the ratio against a bare tree-sitter parse of the same bytes. The shapes are
those that generated and bundled code takes: one-line functions, classes with
many methods, Go structs with methods (protobuf-like), Rust impls, C++
out-of-line methods, and a long file of ordinary JavaScript lines.

Corpus (--corpus): code nobody here wrote, already on the machine: the host's
standard library (python) and Debian's C and C++ headers (/usr/include). Add
roots with --root (for example an unpacked PyPI sdist or a Debian source
tree). Each root gives an equal share of --files, in walk order, of the files
that have a language.

    PYTHONPATH=build/<dir>/py:build/<dir>/py/_sorvo_native:outside \
        python3 bench/analyze_file_bench.py [--decls 2000] [--only go,python]
    ... bench/analyze_file_bench.py --corpus [--files 1000] [--root DIR ...]
"""
import argparse
import collections
import os
import sysconfig
import tempfile
import time

import cartograph2
import dialects
import _sorvo_testhooks as hooks

GOAL_GROWTH = 4.5
GOAL_BARE = 2.0


def gen_python(n):
    out = ["import os\n", "from pkg import helper\n"]
    for i in range(n // 2):
        out.append(f"def f{i}(a, b=1):\n    x{i} = a + b\n    return f{max(i - 1, 0)}(x{i}) + helper(a)\n\n")
    classes = max(n // 2 // 10, 1)
    for c in range(classes):
        out.append(f"class C{c}(Base):\n    field = {c}\n")
        for m in range(10):
            out.append(f"    def m{m}(self, v):\n        self.v{m} = v\n        return self.m{max(m - 1, 0)}(v)\n")
        out.append("\n")
    return ".py", "".join(out)


def gen_javascript(n):
    out = ["const path = require('path');\n", "import { h } from './h.js';\n"]
    for i in range(n):
        out.append(f"function f{i}(a) {{ return f{max(i - 1, 0)}(a) + h(a); }}\n")
    return ".js", "".join(out)


def gen_javascript_lines(n):
    # Ordinary code of a bundle: statements, object literals, nested callbacks.
    out = ["'use strict';\n"]
    for i in range(n):
        out.append(
            f"var v{i} = {{ id: {i}, name: 'n{i}', run: function (x) {{ return x.map(function (y) {{ return y + {i}; }}); }} }};\n"
            f"if (v{i}.id > 3) {{ console.log(v{i}.name, v{i}.run([1, 2])); }}\n"
            f"exports.k{i} = v{i};\n")
    return ".js", "".join(out)


def gen_typescript(n):
    out = ["import { Base } from './base';\n"]
    for c in range(max(n // 10, 1)):
        out.append(f"export class K{c} extends Base {{\n  private x{c}: number = 0;\n")
        for m in range(10):
            out.append(f"  m{m}(a: number): number {{ return this.m{max(m - 1, 0)}(a) + this.x{c}; }}\n")
        out.append("}\n")
        out.append(f"export interface I{c} {{ a: string; b(): void; }}\n")
    return ".ts", "".join(out)


def gen_go(n):
    out = ["package gen\n\nimport (\n\t\"fmt\"\n\t\"strings\"\n)\n\n"]
    for i in range(n // 3):
        out.append(
            f"type Msg{i} struct {{\n\tName string\n\tId int32\n}}\n\n"
            f"func (m *Msg{i}) GetName() string {{\n\tif m != nil {{\n\t\treturn m.Name\n\t}}\n\treturn \"\"\n}}\n\n"
            f"func (m *Msg{i}) String() string {{ return fmt.Sprint(strings.ToUpper(m.GetName())) }}\n\n")
    return ".go", "".join(out)


def gen_java(n):
    out = ["package gen;\n\nimport java.util.List;\n\n"]
    for c in range(max(n // 10, 1)):
        out.append(f"class K{c} extends Base {{\n  private int x{c} = 0;\n")
        for m in range(9):
            out.append(f"  int m{m}(int a) {{ return m{max(m - 1, 0)}(a) + helper.run(a); }}\n")
        out.append(f"  int m0(String s) {{ return s.length(); }}\n}}\n")
    return ".java", "".join(out)


def gen_csharp(n):
    out = ["using System;\n\nnamespace Gen {\n"]
    for c in range(max(n // 10, 1)):
        out.append(f"  public class K{c} : Base {{\n    private int x{c} = 0;\n")
        for m in range(10):
            out.append(f"    public int M{m}(int a) {{ return M{max(m - 1, 0)}(a) + Helper.Run(a); }}\n")
        out.append("  }\n")
    out.append("}\n")
    return ".cs", "".join(out)


def gen_c(n):
    out = ["#include <stdio.h>\n#include \"gen.h\"\n\n"]
    for i in range(n):
        st = "static " if i % 3 == 0 else ""
        out.append(f"{st}int f{i}(int a) {{ int x = a + {i}; return f{max(i - 1, 0)}(x) + printf(\"%d\", a); }}\n")
    return ".c", "".join(out)


def gen_cpp(n):
    out = ["#include <vector>\n#include \"gen.h\"\n\nnamespace gen {\n"]
    k = max(n // 6, 1)
    for c in range(k):
        out.append(f"class K{c} : public Base {{\n public:\n  int a(int v);\n  int b(int v) const {{ return a(v) + x_; }}\n  int x_ = 0;\n}};\n")
    for c in range(k):
        out.append(f"int K{c}::a(int v) {{ std::vector<int> w; w.push_back(v); return b(v) + w.size(); }}\n")
    out.append("}\n")
    return ".cpp", "".join(out)


def gen_ruby(n):
    out = ["require 'json'\nrequire_relative 'helper'\n\n"]
    for c in range(max(n // 10, 1)):
        out.append(f"class K{c} < Base\n  attr_reader :x{c}\n")
        for m in range(10):
            out.append(f"  def m{m}(a)\n    @v{m} = a\n    m{max(m - 1, 0)}(a) + Helper.run(a)\n  end\n")
        out.append("end\n\n")
    return ".rb", "".join(out)


def gen_rust(n):
    out = ["use std::fmt;\nuse crate::helper::run;\n\n"]
    for i in range(n // 3):
        out.append(
            f"pub struct S{i} {{ pub x: i32 }}\n\n"
            f"impl S{i} {{\n    pub fn a(&self) -> i32 {{ run(self.x) }}\n    pub fn b(&self) -> i32 {{ self.a() + 1 }}\n}}\n\n")
    return ".rs", "".join(out)


FAMILIES = {
    "python": gen_python,
    "javascript": gen_javascript,
    "js-lines": gen_javascript_lines,
    "typescript": gen_typescript,
    "go": gen_go,
    "java": gen_java,
    "csharp": gen_csharp,
    "c": gen_c,
    "cpp": gen_cpp,
    "ruby": gen_ruby,
    "rust": gen_rust,
}


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def growth(args):
    only = set(args.only.split(",")) if args.only else None
    tmp = tempfile.mkdtemp(prefix="analyze_bench_")
    print(f"{'family':<11} {'n':>6} {'4n size':>9} {'t(n)':>8} {'t(4n)':>8} {'growth':>7} {'bare(4n)':>9} {'vs bare':>8}")
    failed = []
    for fam, gen in FAMILIES.items():
        if only and fam not in only:
            continue
        timings = []
        for n in (args.decls, 4 * args.decls):
            ext, src = gen(n)
            path = os.path.join(tmp, f"{fam}_{n}{ext}")
            data = src.encode()
            with open(path, "wb") as f:
                f.write(data)
            rec = cartograph2.analyze_file(path)
            if rec is None:
                raise SystemExit(f"{fam}: generated file was not analysed")
            lang = rec["language"]
            full = best(lambda: cartograph2.analyze_file(path), args.repeat)
            bare = best(lambda: hooks.files_bare_parse(lang, data), args.repeat)
            timings.append((full, bare, len(data)))
        (t1, _, _), (t4, b4, size4) = timings
        g, vb = t4 / t1, t4 / b4
        ok = g <= GOAL_GROWTH and vb <= GOAL_BARE
        if not ok:
            failed.append(fam)
        print(f"{fam:<11} {args.decls:>6} {size4 / 1e6:>7.2f}MB {t1:>8.3f} {t4:>8.3f} {g:>6.1f}x {b4:>9.3f} {vb:>7.1f}x"
              f"{'' if ok else '  over goal'}")
    print(f"goals: growth <= {GOAL_GROWTH}x for 4x the declarations, <= {GOAL_BARE}x a bare parse")
    if failed:
        print("over goal:", ", ".join(failed))


def corpus_files(roots, limit):
    """An equal share of each root, in walk order."""
    roots = [r for r in roots if os.path.isdir(r)]
    picked = []
    for i, root in enumerate(roots):
        share = (limit - len(picked)) // (len(roots) - i)
        taken = 0
        for path in cartograph2.iter_files(root):
            if taken == share:
                break
            if os.path.splitext(path)[1].lower() in dialects.EXTENSION_TO_LANGUAGE:
                picked.append(path)
                taken += 1
    return picked


def corpus(args):
    roots = args.root or [sysconfig.get_paths()["stdlib"], "/usr/include"]
    paths = corpus_files(roots, args.files)
    sources = {p: open(p, "rb").read() for p in paths}

    results = {p: cartograph2.analyze_file(p) for p in paths}  # warm-up; also fixes each file's language
    analysed = [p for p in paths if results[p] is not None]
    langs = {p: results[p]["language"] for p in analysed}
    total_mb = sum(len(sources[p]) for p in analysed) / 1e6
    by_lang = collections.Counter(langs.values())

    bare = best(lambda: [hooks.files_bare_parse(langs[p], sources[p]) for p in analysed], args.repeat)
    full = best(lambda: [cartograph2.analyze_file(p) for p in analysed], args.repeat)

    print(f"files: {len(paths)} picked, {len(analysed)} analysed ({len(paths) - len(analysed)} skipped as data)")
    print("languages:", ", ".join(f"{k} {v}" for k, v in by_lang.most_common()))
    print(f"size: {total_mb:.2f} MB")
    print(f"bare parse:   {bare:7.3f} s  {bare / total_mb * 1000:8.1f} ms/MB")
    print(f"analyze_file: {full:7.3f} s  {full / total_mb * 1000:8.1f} ms/MB  ({full / bare:.1f}x bare parse)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", action="store_true", help="time real files instead of generated ones")
    ap.add_argument("--decls", type=int, default=2000, help="declarations of the smaller generated file")
    ap.add_argument("--only", default="", help="comma-separated families: " + ",".join(FAMILIES))
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--root", action="append", default=None)
    ap.add_argument("--repeat", type=int, default=3, help="best of N runs")
    args = ap.parse_args()
    if args.corpus:
        corpus(args)
    else:
        growth(args)


if __name__ == "__main__":
    main()

"""The indexed forms of the per-file passes against their plain scans, on
randomly generated files and forests: the same result, whatever the shape."""
import copy
import random

import pytest

import _sorvo_testhooks as hooks

# Snippets per language; "{i}" numbers the declaration, "{body}" takes nested
# snippets of the same language (or nothing).
SNIPPETS = {
    "python": [
        "def f{i}(a, b=1):\n    return a\n",
        "# note {i}\n# more\ndef g{i}():\n    '''doc {i}'''\n    return 1\n",
        "@dec{i}\n@other(1)\ndef d{i}(x):\n    pass\n",
        "class C{i}(Base):\n    '''class doc'''\n    def m{i}(self):\n        return lambda y: y\n",
        "x{i} = lambda v: v + {i}\n",
        # Declarations and imports below statements, expressions and an error.
        "if x{i}:\n    def inner{i}():\n        import os\n    y = [v for v in x]\n",
        "try:\n    from m{i} import *\nexcept E:\n    class Fb{i}:\n        pass\n",
        "with open(p) as f{i}:\n    @dec\n    class W{i}: ...\n",
        "def broken{i}(:\n    def ok{i}(): pass\n",
        # Bound through as many wrappers as the binding rules pass, and one more.
        "r{i} = f(a, (((lambda q: q))))\nif a:\n    s{i} = g((((lambda: 0))))\n",
    ],
    "javascript": [
        "function f{i}(a) {{ return a; }}\n",
        "// doc {i}\n// more\nfunction g{i}() {{ return 1; }}\n",
        "const h{i} = function (x) {{ return [1].map(y => y + x); }};\n",
        "var o{i} = {{ k: function () {{ return {i}; }}, run: (z) => z }};\n",
        "/** block {i} */\nclass K{i} {{ m(a) {{ return this.n(a); }} static s() {{}} }}\n",
        "export default function () {{ return {i}; }}\n",
        "foo(function () {{ return {i}; }});\n",
        "exports.e{i} = () => {i};\n",
    ],
    "typescript": [
        "export function f{i}(a: number): number {{ return a; }}\n",
        "// doc {i}\nexport class K{i} {{ @dec() m(a: string): void {{}} }}\n",
        "interface I{i} {{ a: string; b(): void; }}\n",
        "const h{i} = (x: number) => x + {i};\n",
    ],
    "go": [
        "type T{i} struct {{\n\tA int\n}}\n",
        "// M{i} doc\nfunc (t *T{j}) M{i}() int {{ return t.A }}\n",
        "func F{i}(a int) int {{ return a }}\n",
        "type I{i} interface {{ Do() }}\n",
        "var v{i} = func() int {{ return {i} }}\n",
    ],
    "java": [
        "/** doc {i} */\n@Deprecated\nclass K{i} {{ K{i}() {{}} int m(int a) {{ return a; }} }}\n",
        "interface I{i} {{ void run(); }}\n",
        "enum E{i} {{ A, B; }}\n",
        "class L{i} {{ L{i}() {{ class Local {{ Local() {{}} }} }} }}\n",
        "import a{i}.b.*;\nimport c{i}.D;\n",
    ],
    "c": [
        "static int f{i}(int a) {{ return a; }}\n",
        "/* doc {i} */\nint g{i}(void) {{ return {i}; }}\n",
        "struct s{i} {{ int a; }};\n",
        "typedef struct {{ int b; }} t{i};\n",
        "#define M{i}(x) (x)\n",
    ],
    "cpp": [
        "class K{i} : public B {{\n public:\n  int a(int v);\n  int b() const {{ return 1; }}\n}};\n",
        "// out of line {i}\nint K{j}::a(int v) {{ return v; }}\n",
        "namespace n{i} {{ int f() {{ return {i}; }} }}\n",
        "static void s{i}() {{}}\n",
    ],
    "rust": [
        "/// doc {i}\n#[derive(Debug)]\npub struct S{i} {{ x: i32 }}\n",
        "impl S{j} {{\n    /// m doc\n    #[inline]\n    pub fn m{i}(&self) -> i32 {{ 1 }}\n}}\n",
        "impl Tr for S{j} {{ fn t(&self) {{}} }}\n",
        "pub fn f{i}() -> i32 {{ {i} }}\n",
        "trait Tr{i} {{ fn a(&self); }}\n",
    ],
    "ruby": [
        "# doc {i}\ndef f{i}(a)\n  a\nend\n",
        "class K{i} < Base\n  attr_reader :x\n  def m(a)\n    a\n  end\nend\n",
        "module M{i}\n  def self.s; end\nend\n",
        "module N{i}\n  class In{i}\n    attr_accessor :a, :b\n    def a; end\n  end\n  attr_writer :w\nend\n",
        "attr_reader :top{i}\n",
        "class K{j}\n  attr_reader :x, :y{i}\n  attr_accessor :y{i}\n  def x; end\nend\n",
    ],
    "csharp": [
        "/// doc {i}\n[Obsolete]\npublic class K{i} {{ public K{i}() {{}} public int M(int a) {{ return a; }} }}\n",
        "interface I{i} {{ void Run(); }}\n",
    ],
}


def random_source(lang, rng, count):
    parts = []
    for i in range(count):
        snippet = rng.choice(SNIPPETS[lang])
        parts.append(snippet.format(i=i, j=rng.randrange(count)))
        if rng.random() < 0.2:
            parts.append("\n")
    return "".join(parts).encode()


@pytest.mark.parametrize("lang", sorted(SNIPPETS))
def test_declaration_passes_read_the_view_as_they_scan_the_tree(lang):
    rng = random.Random(lang)
    for count in (1, 5, 40):
        src = random_source(lang, rng, count)
        assert hooks.decl_file(lang, src, indexed=True) == hooks.decl_file(lang, src, indexed=False), src


@pytest.mark.parametrize("lang", sorted(SNIPPETS))
def test_view_lookups_agree_with_tree_sitter(lang):
    rng = random.Random("lookup" + lang)
    src = random_source(lang, rng, 30)
    spans = []

    def items(nodes):
        for n in nodes:
            spans.append((n["span"]["start_byte"], n["span"]["end_byte"]))
            items(n["children"])

    items(hooks.decl_process(lang, src)["structure"])
    n = len(src)
    spans += [tuple(sorted((rng.randrange(n + 2), rng.randrange(n + 2)))) for _ in range(300)]
    spans += [(k, k) for k in rng.sample(range(n + 1), 30)] + [(0, n), (0, 0), (n, n + 5)]
    assert hooks.syntax_view_lookup_mismatches(lang, src, spans) == []


# ---- Re-nesting against the plain scan -------------------------------------------

def span(n):
    s, e = n.get("start_byte"), n.get("end_byte")
    return (s, e) if isinstance(s, int) and isinstance(e, int) else None


def plain_renest(tree):
    """Smallest first, every top-level item under the innermost strict container
    found by a walk of the whole forest outside its own subtree; then children
    sorted by start."""
    tree = copy.deepcopy(tree)

    def requalify(item, prefix):
        item["qualified_name"] = f"{prefix}.{item['name']}" if prefix else item["name"]
        for ch in item.get("children", []) if isinstance(item.get("children"), list) else []:
            requalify(ch, item["qualified_name"])

    def walk(nodes):
        for n in nodes:
            if n is None:
                continue
            yield n
            if isinstance(n.get("children"), list):
                yield from walk(n["children"])

    order = sorted((i for i, n in enumerate(tree) if span(n)), key=lambda i: span(tree[i])[1] - span(tree[i])[0])
    moved = set()
    for i in order:
        x = span(tree[i])
        best = None
        for j, root in enumerate(tree):
            if j == i or j in moved:
                continue
            for n in walk([root]):
                s = span(n)
                if s and s != x and s[0] <= x[0] and x[1] <= s[1] and (
                        best is None or s[1] - s[0] < span(best)[1] - span(best)[0]):
                    best = n
        if best is None:
            continue
        item, tree[i] = tree[i], None
        moved.add(i)
        if not isinstance(best.get("children"), list):
            best["children"] = []
        best["children"].append(item)
        requalify(item, best["qualified_name"])

    def sort_children(nodes):
        for n in nodes:
            if not isinstance(n.get("children"), list):
                n["children"] = []
            n["children"].sort(key=lambda c: c.get("start_byte") if isinstance(c.get("start_byte"), int) else float("inf"))
            sort_children(n["children"])

    out = [n for n in tree if n is not None]
    sort_children(out)
    return out


def random_forest(rng, count, width):
    def make(depth):
        s = rng.randrange(width)
        e = s + rng.choice([0, 1, 2, 5, 20, 80, width // 2])
        n = {"name": f"n{rng.randrange(10**6)}", "qualified_name": "", "type": "Function"}
        if rng.random() > 0.05:
            n["start_byte"], n["end_byte"] = s, e
        if depth < 2 and rng.random() < 0.3:
            # children anywhere, as receiver methods sit under their type
            n["children"] = [make(depth + 1) for _ in range(rng.randrange(3))]
        elif rng.random() < 0.8:
            n["children"] = []
        n["qualified_name"] = n["name"]
        return n
    forest = [make(0) for _ in range(count)]
    for _ in range(count // 5):  # identical spans and exact duplicates
        forest.append(copy.deepcopy(rng.choice(forest)))
    rng.shuffle(forest)
    return forest


def test_renest_matches_the_plain_scan_on_random_forests():
    rng = random.Random(17)
    for round_ in range(60):
        forest = random_forest(rng, rng.choice([3, 10, 40]), rng.choice([30, 200]))
        assert hooks.decl_renest(forest) == plain_renest(forest), round_


# ---- Owner lookups of the attaching passes ---------------------------------------

def test_container_index_matches_the_scan_while_children_are_appended():
    rng = random.Random(29)
    for round_ in range(80):
        width = rng.choice([30, 200])
        forest = random_forest(rng, rng.choice([1, 3, 10, 40]), width)
        ops = []
        for k in range(rng.choice([5, 40])):
            s = rng.randrange(-2, width + 3)
            e = s + rng.choice([0, 0, 1, 3, 10, 60])
            child = None
            if rng.random() < 0.5:
                # a child anywhere: inside the query, around it, or elsewhere
                cs = rng.choice([s, s - 1, rng.randrange(width)])
                child = {"name": f"a{k}", "qualified_name": f"a{k}", "type": rng.choice(["Method", "Class"]),
                         "start_byte": cs, "end_byte": cs + rng.choice([0, 2, 50])}
                if rng.random() < 0.5:
                    child["children"] = []
                if rng.random() < 0.1:
                    del child["end_byte"]
            ops.append([s, e, child])
        plain = hooks.decl_container_ops(forest, copy.deepcopy(ops), False)
        assert hooks.decl_container_ops(forest, ops, True) == plain, round_

"""A small project in every language the compiler reads, each with one call
across files, plus files of every unindexed kind and directories a walk skips."""
import os

SOURCES = {
 "py/app.py": "from .util import slugify\n\n\ndef main():\n    return slugify(1)\n",
 "py/util.py": "def slugify(x):\n    return x\n",
 "js/app.js": "import { formatDate } from './util.js';\nexport function main() {\n  return formatDate(1);\n}\n",
 "js/util.js": "export function formatDate(x) {\n  return x;\n}\n",
 "ts/app.ts": "import { scale } from './util';\nexport function main(): number {\n  return scale(2);\n}\n",
 "ts/util.ts": "export function scale(x: number): number {\n  return x * 2;\n}\n",
 "tsx/App.tsx": "import { label } from './label';\nexport function App() {\n  return <div>{label('x')}</div>;\n}\n",
 "tsx/label.tsx": "export function label(s: string) {\n  return <span>{s}</span>;\n}\n",
 "java/com/acme/App.java": "package com.acme;\n\nimport com.acme.util.MathUtil;\n\npublic class App {\n  public int run() {\n    return MathUtil.twice(2);\n  }\n}\n",
 "java/com/acme/util/MathUtil.java": "package com.acme.util;\n\npublic class MathUtil {\n  public static int twice(int x) {\n    return 2 * x;\n  }\n}\n",
 "cs/App.cs": "using Acme.Util;\n\nnamespace Acme {\n  public class App {\n    public int Run() {\n      return Strings.Twice(2);\n    }\n  }\n}\n",
 "cs/Strings.cs": "namespace Acme.Util {\n  public static class Strings {\n    public static int Twice(int x) {\n      return 2 * x;\n    }\n  }\n}\n",
 "c/main.c": "#include \"util.h\"\n\nint main(void) {\n  return add(1, 2);\n}\n",
 "c/util.h": "int add(int a, int b);\n",
 "c/util.c": "#include \"util.h\"\n\nint add(int a, int b) {\n  return a + b;\n}\n",
 "cpp/main.cpp": "#include \"shape.hpp\"\n\nint main() {\n  Shape s;\n  return s.area();\n}\n",
 "cpp/shape.hpp": "class Shape {\n public:\n  int area();\n};\n",
 "cpp/shape.cpp": "#include \"shape.hpp\"\n\nint Shape::area() {\n  return 4;\n}\n",
 "go/main.go": "package main\n\nfunc main() {\n\tgreet(\"x\")\n}\n",
 "go/greet.go": "package main\n\nfunc greet(s string) string {\n\treturn s\n}\n",
 "rb/app.rb": "require_relative 'util'\n\nclass App\n  def run\n    Greeter.hello(1)\n  end\nend\n",
 "rb/util.rb": "module Greeter\n  def self.hello(x)\n    x\n  end\nend\n",
 "rs/main.rs": "mod util;\nuse crate::util::parse_port;\n\nfn main() {\n    parse_port(1);\n}\n",
 "rs/util.rs": "pub fn parse_port(x: i32) -> i32 {\n    x\n}\n",
 "web/index.html": "<html><body><div id=\"main\" class=\"box\">hi</div></body></html>\n",
 "web/site.css": ".box { color: red; }\n",
}

# (caller file, callee file, callee name): the one cross-file call per language.
CROSS_FILE_CALLS = {
    "python": ("py/app.py", "py/util.py", "slugify"),
    "javascript": ("js/app.js", "js/util.js", "formatDate"),
    "typescript": ("ts/app.ts", "ts/util.ts", "scale"),
    "tsx": ("tsx/App.tsx", "tsx/label.tsx", "label"),
    "java": ("java/com/acme/App.java", "java/com/acme/util/MathUtil.java", "twice"),
    "csharp": ("cs/App.cs", "cs/Strings.cs", "Twice"),
    "c": ("c/main.c", "c/util.c", "add"),
    "cpp": ("cpp/main.cpp", "cpp/shape.cpp", "area"),
    "go": ("go/main.go", "go/greet.go", "greet"),
    "ruby": ("rb/app.rb", "rb/util.rb", "hello"),
    "rust": ("rs/main.rs", "rs/util.rs", "parse_port"),
}

NESTING = 30000  # deeper than any recursion limit the host runs with


def deep_python():
    """Nested brackets on short lines: a valid file no walk can descend."""
    rows = NESTING // 50
    return "x = (\n" + ("[" * 50 + "\n") * rows + ("]" * 50 + "\n") * rows + ")\n"


UNINDEXED = {
    "README.md": "# fixture\n",
    "web/bundle.min.js": "var a=" + "1+" * 5100 + "1;\n",
    "deep/deep.py": None,  # written by make_tree
}

SKIPPED = {
    "node_modules/dep/index.js": "export function slugify() {}\n",
    "js/node_modules/x.js": "export function formatDate() {}\n",
    "build/gen.py": "def slugify():\n    pass\n",
}


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def make_tree(root):
    write(root, SOURCES)
    write(root, {**UNINDEXED, "deep/deep.py": deep_python()})
    write(root, SKIPPED)
    return root

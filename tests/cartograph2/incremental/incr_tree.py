"""A multi-language project for the incremental update, and the edits a
random sequence draws from: body edits, function renames, base-class
changes, import changes, added and deleted files."""
import os
import random
import re

SOURCES = {
    "py/models.py": (
        "from py.base import Animal\n\n\n"
        "class Dog(Animal):\n    def speak(self):\n        return bark(1)\n\n\n"
        "class Puppy(Dog):\n    def play(self):\n        return self.speak()\n\n\n"
        "def bark(n):\n    return n\n"
    ),
    "py/base.py": (
        "class Animal:\n    def speak(self):\n        return None\n\n    def eat(self):\n        return 1\n\n\n"
        "class Plant:\n    def grow(self):\n        return 2\n"
    ),
    "py/app.py": (
        "from py.models import Dog, bark\nfrom py.util import slug\n\n\n"
        "def main():\n    d = Dog()\n    d.eat()\n    bark(2)\n    return slug(d)\n"
    ),
    "py/util.py": "def slug(x):\n    return str(x)\n\n\ndef unused():\n    return slug(0)\n",
    # Module-level names read in functions: references rows from files on
    # either side of others in key order.
    "py/consts.py": "LIMIT = 3\nRATE = 2\n\n\ndef scaled(x):\n    return x * RATE\n\n\ndef capped(x):\n    return min(x, LIMIT)\n",
    "py/tables.py": "ROWS = 4\n\n\ndef count():\n    return ROWS\n\n\ndef twice():\n    return ROWS * 2\n",
    "js/app.js": "import { fmt } from './util.js';\nexport function main() {\n  return fmt(1);\n}\n",
    "js/util.js": "export function fmt(x) {\n  return x;\n}\nexport class Box {\n  open() { return fmt(2); }\n}\n",
    "java/App.java": (
        "public class App extends Base {\n  public int run() {\n    return helper(2);\n  }\n}\n"
    ),
    # Overloads: a call takes the one its argument count fits.
    "java/Base.java": (
        "public class Base {\n  public int helper(int x) {\n    return x;\n  }\n"
        "  public int helper(int x, int y) {\n    return x + y;\n  }\n}\n"
    ),
    "java/Other.java": "public class Other {\n  public int helper(int x) {\n    return x + 1;\n  }\n}\n",
    "go/main.go": "package main\n\nfunc main() {\n\tgreet(\"x\")\n}\n",
    "go/greet.go": "package main\n\nfunc greet(s string) string {\n\treturn s\n}\n",
    "rb/app.rb": "require_relative 'util'\n\nclass App\n  def run\n    Greeter.hello(1)\n  end\nend\n",
    "rb/util.rb": "module Greeter\n  def self.hello(x)\n    x\n  end\nend\n\nclass App\n  def stop\n    run\n  end\nend\n",
    "rs/main.rs": "mod util;\nuse crate::util::parse_port;\n\nfn main() {\n    parse_port(1);\n    let p = Point { x: 1 };\n    p.norm();\n}\n",
    "rs/util.rs": "pub struct Point { pub x: i32 }\n\npub fn parse_port(x: i32) -> i32 {\n    x\n}\n",
    "rs/point.rs": "use crate::util::Point;\n\nimpl Point {\n    pub fn norm(&self) -> i32 {\n        self.x\n    }\n}\n",
    # A header's macro and a static function are seen through includes only.
    "c/main.c": "#include \"util.h\"\n\nint main(void) {\n  return add(SQ(1), half(2));\n}\n",
    "c/util.h": "#define SQ(x) ((x) * (x))\nint add(int a, int b);\n",
    "c/util.c": (
        "#include \"util.h\"\n\nstatic int half(int a) {\n  return a / 2;\n}\n\n"
        "int add(int a, int b) {\n  return a + b;\n}\n"
    ),
    "cpp/main.cpp": "#include \"shape.hpp\"\n\nint main() {\n  Shape s;\n  return s.area();\n}\n",
    "cpp/shape.hpp": "class Shape {\n public:\n  int area();\n  int w;\n};\n",
    "cpp/shape.cpp": "#include \"shape.hpp\"\n\nint Shape::area() {\n  this->w = 3;\n  return w;\n}\n",
    "README.md": "# not analysed\n",
}

# Files an "add" edit may create (some shadow an existing stem, which moves
# other files' import resolution).
EXTRA = {
    "py/extra.py": "from py.base import Plant\n\n\nclass Tree(Plant):\n    def grow(self):\n        return slug(3)\n\n\ndef bark(n):\n    return n * 2\n",
    "py/sub/util.py": "def slug(x):\n    return x\n",
    "js/more.js": "import { fmt } from './util.js';\nexport function more() {\n  return fmt(3);\n}\n",
    "rb/extra.rb": "class App\n  def extra\n    stop\n  end\nend\n",
    "c/extra.c": "#include \"util.h\"\n\nint twice(int a) {\n  return add(a, a);\n}\n",
    "c/check.c": "#include \"util.c\"\n\nint check(void) {\n  return half(SQ(2));\n}\n",
    "java/Third.java": "public class Third extends Other {\n  public int go() {\n    return helper(3);\n  }\n}\n",
}

BODY_LINES = {
    ".py": ("    ", ["slug(9)", "bark(4)", "Dog()", "x = Animal()", "helper_missing(1)"]),
    ".js": ("  ", ["fmt(7);", "main();", "new Box();"]),
    ".java": ("    ", ["helper(5);", "run();", "helper(5, 6);"]),
    ".go": ("\t", ["greet(\"y\")", "main()"]),
    ".rb": ("    ", ["Greeter.hello(2)", "run", "stop"]),
    ".rs": ("    ", ["parse_port(2);", "main();"]),
    ".c": ("  ", ["add(3, 4);", "main();", "SQ(5);", "half(6);"]),
    ".cpp": ("  ", ["main();", "Shape t;"]),
}

BASE_NAMES = ["Animal", "Plant", "Dog", "Base", "Other", "Tree"]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def _body_edit(rng, rel, text):
    ext = os.path.splitext(rel)[1]
    if ext not in BODY_LINES:
        return None
    indent, stmts = BODY_LINES[ext]
    lines = text.split("\n")
    # After a line that opens a body (ends with ":" or "{", or a ruby def).
    spots = [i for i, l in enumerate(lines) if l.rstrip().endswith((":", "{")) and l.startswith((" ", "\t", "d", "f", "p", "i", "e"))
             or l.strip().startswith("def ")]
    spots = [i for i in spots if not lines[i].lstrip().startswith(("class ", "struct ", "pub struct", "impl", "module"))]
    if not spots:
        return None
    i = rng.choice(spots)
    lead = re.match(r"[ \t]*", lines[i]).group(0)
    lines.insert(i + 1, lead + indent + rng.choice(stmts))
    return "\n".join(lines)


def _rename(rng, rel, text):
    names = re.findall(r"(?m)^(?:def|func|fn|pub fn|export function|int)\s+([A-Za-z_]\w*)\s*\(", text)
    names = [n for n in names if n != "main"]
    if not names:
        return None
    old = rng.choice(names)
    new = old + rng.choice(["_v2", "X", "_renamed"])
    return re.sub(r"(?m)^((?:def|func|fn|pub fn|export function|int)\s+)" + old + r"\b", r"\g<1>" + new, text, count=1)


def _change_base(rng, rel, text):
    pats = [r"(class \w+\()(\w+)(\))", r"(class \w+ extends )(\w+)()"]
    for p in pats:
        m = list(re.finditer(p, text))
        if m:
            hit = rng.choice(m)
            new = rng.choice([b for b in BASE_NAMES if b != hit.group(2)])
            return text[: hit.start(2)] + new + text[hit.end(2):]
    if rel.endswith(".py"):
        # give a base-less class a base
        m = re.search(r"class (\w+):", text)
        if m:
            return text[: m.start()] + "class %s(%s):" % (m.group(1), rng.choice(BASE_NAMES)) + text[m.end():]
    return None


def _change_import(rng, rel, text):
    if rel.endswith(".py"):
        m = re.search(r"(?m)^from (py\.\w+) import (\w+)", text)
        if m:
            mods = ["py.base", "py.models", "py.util", "py.extra", "py.sub.util", "py.nowhere"]
            return text[: m.start(1)] + rng.choice([x for x in mods if x != m.group(1)]) + text[m.end(1):]
        return "from py.util import slug\n" + text
    if rel.endswith(".js"):
        return text.replace("'./util.js'", "'./more.js'") if "'./util.js'" in text else text.replace("'./more.js'", "'./util.js'")
    if rel.endswith(".rb"):
        return "require_relative 'extra'\n" + text
    if rel.endswith((".c", ".cpp")):
        return "#include \"shape.hpp\"\n" + text
    return None


COMMENT = {".py": "#", ".rb": "#", ".js": "//", ".java": "//", ".go": "//", ".rs": "//", ".c": "//", ".cpp": "//", ".hpp": "//", ".h": "//"}


def _shift(rng, rel, text):
    """Moves every line down: each key of the file's share stays, its values change."""
    mark = COMMENT.get(os.path.splitext(rel)[1])
    return None if mark is None else (mark + " moved\n") * rng.randint(1, 3) + text


EDITS = ["body", "body", "shift", "shift", "rename", "base", "import", "add", "delete"]


def random_edit(rng, files):
    """Applies one random edit to `files` (rel -> text) in place; returns a
    description, or None when the drawn edit did not apply."""
    kind = rng.choice(EDITS)
    if kind == "add":
        free = [r for r in EXTRA if r not in files]
        if not free:
            return None
        rel = rng.choice(free)
        files[rel] = EXTRA[rel]
        return ("add", rel)
    if kind == "delete":
        cands = [r for r in files if not r.endswith(".md")]
        if len(cands) < 6:
            return None
        rel = rng.choice(cands)
        del files[rel]
        return ("delete", rel)
    fn = {"body": _body_edit, "shift": _shift, "rename": _rename, "base": _change_base, "import": _change_import}[kind]
    rels = sorted(files)
    rng.shuffle(rels)
    for rel in rels:
        new = fn(rng, rel, files[rel])
        if new is not None and new != files[rel]:
            files[rel] = new
            return (kind, rel)
    return None

"""A small project in every language the compiler reads, each with one call
across files, plus files of every unindexed kind and directories a walk skips."""
import os

SOURCES = {
    "py/app.py": """\
from .util import slugify


def main():
    return slugify(1)
""",
    "py/util.py": """\
def slugify(x):
    return x
""",
    "js/app.js": """\
import { formatDate } from './util.js';
export function main() {
  return formatDate(1);
}
""",
    "js/util.js": """\
export function formatDate(x) {
  return x;
}
""",
    "ts/app.ts": """\
import { scale } from './util';
export function main(): number {
  return scale(2);
}
""",
    "ts/util.ts": """\
export function scale(x: number): number {
  return x * 2;
}
""",
    "tsx/App.tsx": """\
import { label } from './label';
export function App() {
  return <div>{label('x')}</div>;
}
""",
    "tsx/label.tsx": """\
export function label(s: string) {
  return <span>{s}</span>;
}
""",
    "java/com/acme/App.java": """\
package com.acme;

import com.acme.util.MathUtil;

public class App {
  public int run() {
    return MathUtil.twice(2);
  }
}
""",
    "java/com/acme/util/MathUtil.java": """\
package com.acme.util;

public class MathUtil {
  public static int twice(int x) {
    return 2 * x;
  }
}
""",
    "cs/App.cs": """\
using Acme.Util;

namespace Acme {
  public class App {
    public int Run() {
      return Strings.Twice(2);
    }
  }
}
""",
    "cs/Strings.cs": """\
namespace Acme.Util {
  public static class Strings {
    public static int Twice(int x) {
      return 2 * x;
    }
  }
}
""",
    "c/main.c": """\
#include "util.h"

int main(void) {
  return add(1, 2);
}
""",
    "c/util.h": """\
int add(int a, int b);
""",
    "c/util.c": """\
#include "util.h"

int add(int a, int b) {
  return a + b;
}
""",
    "cpp/main.cpp": """\
#include "shape.hpp"

int main() {
  Shape s;
  return s.area();
}
""",
    "cpp/shape.hpp": """\
class Shape {
 public:
  int area();
};
""",
    "cpp/shape.cpp": """\
#include "shape.hpp"

int Shape::area() {
  return 4;
}
""",
    "go/main.go": """\
package main

func main() {
\tgreet("x")
}
""",
    "go/greet.go": """\
package main

func greet(s string) string {
\treturn s
}
""",
    "rb/app.rb": """\
require_relative 'util'

class App
  def run
    Greeter.hello(1)
  end
end
""",
    "rb/util.rb": """\
module Greeter
  def self.hello(x)
    x
  end
end
""",
    "rs/main.rs": """\
mod util;
use crate::util::parse_port;

fn main() {
    parse_port(1);
}
""",
    "rs/util.rs": """\
pub fn parse_port(x: i32) -> i32 {
    x
}
""",
    "web/index.html": """\
<html><body><div id="main" class="box">hi</div></body></html>
""",
    "web/site.css": """\
.box { color: red; }
""",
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

"""The structure-extraction layer: reported kinds, names, spans, the gaps the
later passes fill, and import records."""
import re

import pytest

import _sorvo_testhooks as hooks

from decl_support import source_bytes

KINDS = {"Class", "Interface", "Struct", "Enum", "Union", "Trait", "Impl", "Module", "Namespace",
         "TypeAlias", "Macro", "Function", "Method"}


def items_outline(items, depth=0):
    out = []
    for it in items:
        out.append(f"{'  ' * depth}{it['kind']} {it['name']!r} {it['span']['start_line']}")
        out.extend(items_outline(it["children"], depth + 1))
    return out


CASES = [
    ("python", """
        @dec
        class A(B):
            def m(self):
                def inner(): pass
        def f(): pass
        """, ["Class 'A' 0", "  Method 'm' 2", "    Function 'inner' 3", "Function 'f' 4"]),
    ("javascript", """
        class A { m() {} }
        function f() { const g = () => 1; h(() => 2); }
        const o = { k() {}, v: function () {} };
        """, ["Class 'A' 0", "  Method 'm' 0", "Function 'f' 1", "  Function '' 1", "Method 'k' 2"]),
    ("typescript", """
        interface I { m(): void }
        enum E { A }
        type T = number;
        namespace N { export abstract class C {} }
        """, ["Interface 'I' 0", "Enum 'E' 1", "TypeAlias 'T' 2", "Namespace 'N' 3", "  Class 'C' 3"]),
    # records and constructors are not reported; what they hold goes to the top level
    ("java", """
        class A {
            A() { class Local {} }
            void m() {}
            record R(int x) { void q() {} }
            enum E { X }
        }
        """, ["Class 'A' 0", "  Method 'm' 2", "  Enum 'E' 4", "Class 'Local' 1", "Method 'q' 3"]),
    ("csharp", """
        namespace N {
            class K { K() {} void M() { int L() => 1; } }
            struct S {}
            interface I {}
            record R(int X) { void Q() {} }
        }
        """, ["Class 'K' 1", "  Method 'M' 1", "    Function 'L' 1", "Struct 'S' 2", "Interface 'I' 3", "Method 'Q' 4"]),
    # C: functions only, named by the tree builder
    ("c", """
        struct S { int x; };
        typedef int T;
        static int *f(void) { return 0; }
        """, ["Function '' 2"]),
    ("cpp", "class C { void m(); };\n", []),
    # Go: methods flat at the top level, types left out
    ("go", """
        package p
        type S struct{}
        func (s *S) M() {}
        func F() {}
        """, ["Method 'M' 2", "Function 'F' 3"]),
    ("ruby", """
        module M
          class C
            def a; end
            def self.b; end
            class << self
              def c; end
            end
          end
        end
        def top; end
        """, ["Module 'M' 0", "  Class 'C' 1", "    Method 'a' 2", "    Method 'b' 3", "    Method 'c' 5",
              "Function 'top' 9"]),
    # Rust: trait signatures left out, methods under impls and traits
    ("rust", """
        struct P;
        impl P { fn a(&self) {} }
        trait T { fn req(&self); fn def(&self) {} }
        mod m { fn g() {} }
        mod decl_only;
        type A = u8;
        macro_rules! mac { () => {} }
        fn free() {}
        """, ["Struct 'P' 0", "Impl '' 1", "  Method 'a' 1", "Trait 'T' 2", "  Method 'def' 2", "Module 'm' 3",
              "  Function 'g' 3", "TypeAlias 'A' 5", "Macro 'mac' 6", "Function 'free' 7"]),
    ("html", "<p>x</p>", []),
]


@pytest.mark.parametrize("lang, src, expected", CASES, ids=[c[0] for c in CASES])
def test_reported_items(lang, src, expected):
    data = source_bytes(src)
    got = hooks.decl_process(lang, data, True, False)
    assert got["imports"] == []
    assert items_outline(got["structure"]) == expected

    def check(items):
        for it in items:
            assert it["kind"] in KINDS and re.fullmatch(r"[A-Za-z_]+", it["kind"])
            assert list(it) == ["kind", "name", "span", "children"]
            assert list(it["span"]) == ["start_byte", "end_byte", "start_line", "end_line"]
            check(it["children"])
    check(got["structure"])


def test_spans_start_at_the_definition_node():
    data = source_bytes("""
        package p
        // doc
        func (s *S) M() {}
        """)
    (m,) = hooks.decl_process("go", data)["structure"]
    assert data[m["span"]["start_byte"]:].startswith(b"func (s *S)")
    assert data[m["span"]["start_byte"]:m["span"]["end_byte"]].endswith(b"{}")
    py = source_bytes("@a\n@b\ndef f():\n    pass\n")
    (f,) = hooks.decl_process("python", py)["structure"]
    assert f["span"] == {"start_byte": 0, "end_byte": len(py) - 1, "start_line": 0, "end_line": 3}


IMPORTS = [
    ("python", "import os, sys\nfrom . import (a,\n  b)\nfrom m import *\ndef f():\n    import json\n",
     [("import os, sys", False), ("from . import (a,\n  b)", False), ("from m import *", True), ("import json", False)]),
    ("typescript", "import * as ns from 'x';\nimport d, { a } from \"./a\";\nimport './side';\n",
     [("import * as ns from 'x';", True), ('import d, { a } from "./a";', False), ("import './side';", False)]),
    ("java", "import java.util.*;\nimport static a.B.c;\nclass A {}\n",
     [("import java.util.*;", True), ("import static a.B.c;", False)]),
    ("go", 'package p\nimport "fmt"\nimport (\n\tf "os"\n\t. "io"\n)\n',
     [('import "fmt"', False), ('import f "os"', False), ('import . "io"', True)]),
    ("rust", "use std::io;\npub use a::*;\nmod parser;\nmod inline { }\n",
     # body-less modules are reported by the statement-import finder instead
     [("use std::io;", False), ("pub use a::*;", True)]),
    ("csharp", "using System;\n", []),
    ("c", "#include <stdio.h>\n", []),
    ("ruby", "require 'json'\n", []),
]


@pytest.mark.parametrize("lang, src, expected", IMPORTS, ids=[c[0] for c in IMPORTS])
def test_import_records(lang, src, expected):
    got = hooks.decl_process(lang, src.encode(), False, True)
    assert got["structure"] == []
    assert [(i["source"], i["is_wildcard"]) for i in got["imports"]] == expected


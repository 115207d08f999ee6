"""Whole-file declaration trees per language: nesting, tagged names, kinds,
lines, key order; and the tree builder's own rules."""
import pytest

import _sorvo_testhooks as hooks

from decl_support import INTERNAL_KEYS, outline, source_bytes, walk

SOURCES = {
"python": '''
    class Worker(Base):
        def run(self, n=1):
            cb = lambda x: x
            def helper():
                pass
    @cache
    def top(): pass
    ''',
"javascript": '''
    class Cart { add(item) { items.forEach(i => use(i)); } }
    const total = (xs) => xs.length;
    function outer() { function inner() {} }
    module.exports.run = function () {};
    ''',
"typescript": '''
    export interface Shape { area(): number }
    export class Sq implements Shape {
      constructor(private s: number) {}
      area(): number { return this.s ** 2; }
    }
    type Id = string;
    enum Dir { Up, Down }
    ''',
"tsx": '''
    export const App = (props: Props) => <div onClick={() => go()} />;
    function Page() { return <App />; }
    ''',
"java": '''
    package p;
    public class Acct {
        private int bal;
        public Acct() {}
        public void dep(int n) {}
        public void dep(long n) {}
        record Entry(String k) { void show() {} }
    }
    ''',
"csharp": '''
    namespace Bank.Core {
        public interface ILedger { void Post(); }
        public class Ledger : ILedger {
            public Ledger(int n) {}
            public void Post() {}
        }
    }
    ''',
"c": '''
    struct node { int v; struct node *next; };
    typedef struct { int x, y; } point;
    #define MAX 4
    static int len(struct node *n) { return 0; }
    int *alloc(int n) { return 0; }
    ''',
"cpp": '''
    namespace app { namespace io {
    class Reader : public Base {
     public:
      Reader();
      int read(char *buf, int n);
      struct Opts { bool fast; };
    };
    } }
    int Reader::read(char *buf, int n) { return n; }
    typedef Reader *ReaderPtr;
    using Bytes = std::vector<char>;
    extern "C" int c_entry() { return 0; }
    static void local() {}
    ''',
"go": '''
    package srv

    func (s *Server) Start() error { return nil }

    type Server struct{ addr string }

    func (s Server) Addr() string { return s.addr }
    func (c *Client) Dial() {}
    func New() *Server { go func() {}(); return nil }
    ''',
"ruby": '''
    class Cat < Animal
      attr_accessor :mood
      def mood; @mood; end
      class << self
        def breed; end
      end
    end
    ''',
"rust": '''
    pub struct Point { x: f64 }
    impl Point { pub fn norm(&self) -> f64 { self.x } }
    impl std::fmt::Display for Point { fn fmt(&self, f: &mut Formatter) -> Result { Ok(()) } }
    impl Remote { fn r(&self) {} }
    pub trait Shape { fn area(&self) -> f64; fn twice(&self) -> f64 { self.area() * 2.0 } }
    ''',
}

EXPECTED = {
    "python": ["Worker#Class Class 1-5", "  Worker#Class.run#Method Method 2-5",
               "    Worker#Class.run#Method.cb#Function Function 3-3",
               "    Worker#Class.run#Method.helper#Function Function 4-5", "top#Function Function 6-7"],
    "javascript": ["Cart#Class Class 1-1", "  Cart#Class.add#Method Method 1-1",
                   "    Cart#Class.add#Method.forEach callback#Function Function 1-1", "total#Function Function 2-2",
                   "outer#Function Function 3-3", "  outer#Function.inner#Function Function 3-3",
                   "module.exports.run#Function Function 4-4"],
    "typescript": ["Shape#Interface Interface 1-1", "Sq#Class Class 2-5", "  Sq#Class.constructor#Method Method 3-3",
                   "  Sq#Class.area#Method Method 4-4", "Id#TypeAlias TypeAlias 6-6", "Dir#Enum Enum 7-7"],
    "tsx": ["App#Function Function 1-1", "Page#Function Function 2-2"],
    "java": ["Acct#Class Class 2-8", "  Acct#Class.Acct#Method0 Method 4-4", "  Acct#Class.dep#Method$02adc7 Method 5-5",
             "  Acct#Class.dep#Method$8c92cc Method 6-6", "  Acct#Class.Entry#Record Record 7-7",
             "    Acct#Class.Entry#Record.show#Method0 Method 7-7"],
    "csharp": ["ILedger#Interface Interface 2-2", "  ILedger#Interface.Post#Method0 Method 2-2",
               "Ledger#Class Class 3-6", "  Ledger#Class.Ledger#Method$02adc7 Method 4-4",
               "  Ledger#Class.Post#Method0 Method 5-5"],
    "c": ["node#Struct Struct 1-1", "point#Struct Struct 2-2", "MAX#Macro Macro 3-4", "len#Function Function 4-4",
          "alloc#Function Function 5-5"],
    "cpp": ["Reader#Class Class 2-7", "  Reader#Class.Reader#Method0 Method 4-4",
            "  Reader#Class.read#Method$637d38 Method 5-5", "  Reader#Class.Opts#Struct Struct 6-6",
            "Reader::read#Method$637d38 Method 9-9", "ReaderPtr#TypeAlias TypeAlias 10-10",
            "Bytes#TypeAlias TypeAlias 11-11", "c_entry#Function0 Function 12-12", "local#Function0 Function 13-13"],
    "go": ["Server#Struct Struct 5-5", "  Server#Struct.Start#Method Method 3-3", "  Server#Struct.Addr#Method Method 7-7",
           "Dial#Method Method 8-8", "New#Function Function 9-9"],
    "ruby": ["Cat#Class Class 1-7", "  Cat#Class.mood=#Method Method 2-2", "  Cat#Class.mood#Method Method 3-3",
             "  Cat#Class.breed#Method Method 5-5"],
    "rust": ["Point#Struct Struct 1-1", "  Point#Struct.norm#Method Method 2-2", "  Point#Struct.fmt#Method Method 3-3",
             "Remote#Impl Impl 4-4", "  Remote#Impl.r#Method Method 4-4", "Shape#Trait Trait 5-5",
             "  Shape#Trait.area#Method Method 5-5", "  Shape#Trait.twice#Method Method 5-5"],
}

@pytest.mark.parametrize("lang", sorted(SOURCES))
def test_file_tree(lang, decl):
    out = decl(lang, SOURCES[lang])
    assert outline(out["structure"]) == EXPECTED[lang]
    for n in walk(out["structure"]):
        keys = list(n)
        assert keys[:3] == ["name", "qualified_name", "type"] and keys[-1] == "children"
        assert not INTERNAL_KEYS & set(keys)
        assert "#" not in n["name"]
        assert "start_line" in keys and keys.index("start_line") + 1 == keys.index("end_line")
        assert hooks.decl_strip_uid(n["qualified_name"]).endswith(n["name"])


def test_facts_and_internal_keys_of_a_callable(decl):
    out = decl("cpp", """
        /// Reads.
        static int read_all(int fd, char *buf = nullptr) { return 0; }
        """)
    (fn,) = out["structure"]
    assert list(fn) == ["name", "qualified_name", "type", "start_line", "end_line", "parameters", "signature",
                        "param_defaults", "returns", "docstring", "children"]
    assert fn["param_defaults"] == {"buf": "nullptr"} and fn["docstring"] == "Reads."
    (raw,) = out["tree"]
    assert raw["_static"] is True and raw["end_byte"] > raw["start_byte"] == len("/// Reads.\n")
    assert out["static_fns"] == [fn["qualified_name"]]


def test_builder_without_root_uses_the_item_spans():
    items = [{"kind": "Class", "name": "", "span": {"start_byte": 3, "end_byte": 9, "start_line": 0, "end_line": 4},
              "children": [{"kind": "Method", "name": "m", "span": {"start_byte": 4, "end_byte": 5, "start_line": 1,
                                                                   "end_line": 1}, "children": []}]}]
    (cls,) = hooks.decl_build("python", b"class A:\n  def m(self): pass\n", items, False, "Outer")
    assert cls == {"name": "<anonymous>", "qualified_name": "Outer.<anonymous>", "type": "Class", "start_line": 1,
                   "end_line": 5, "start_byte": 3, "end_byte": 9,
                   "children": [{"name": "m", "qualified_name": "Outer.<anonymous>.m", "type": "Method",
                                 "start_line": 2, "end_line": 2, "start_byte": 4, "end_byte": 5, "children": []}]}
    assert hooks.decl_build("python", b"", [], True, "") == []


@pytest.mark.parametrize(
    "lang, src, check",
    [
        # a bound arrow function is named by its binding, whatever the pack said
        ("javascript", b"const handler = () => {};",
         lambda t: t[0]["name"] == "handler" and t[0]["name_inferred"] is True and t[0]["parameters"] == []),
        # an untyped parameter list says nothing more than its names
        ("python", b"def f(a, b): pass", lambda t: t[0]["parameters"] == ["a", "b"] and "signature" not in t[0]),
        ("python", b"def f(a: int = 1): pass",
         lambda t: t[0]["signature"] == "(a: int = 1)" and t[0]["param_defaults"] == {"a": "1"}),
        # an impl of a trait is named after its type, the trait last in extends
        ("rust", b"impl Display for Point<T> {}",
         lambda t: t[0]["name"] == "Point" and t[0]["extends"] == ["Display"] and t[0]["_impl"] is True),
        ("rust", b"impl Point {}", lambda t: "extends" not in t[0]),
        # C names come off the declarator chain
        ("c", b"char **names(void) { return 0; }", lambda t: t[0]["name"] == "names"),
        # a comment before a function's docstring does not hide it
        ("python", b'def f():\n    # note\n    """Doc."""\n', lambda t: t[0]["docstring"] == "Doc."),
    ],
)
def test_builder_rules(lang, src, check):
    assert check(hooks.decl_build(lang, src, None, True, ""))


@pytest.mark.parametrize(
    "src, signature",
    [
        # the list as its names say it, whatever the spacing: left out
        (b"def f(a, b): pass", None),
        (b"def f( a ,\n      b ): pass", None),
        (b"def f(): pass", None),
        (b"def f(ab): pass", None),
        # anything the names leave out keeps it
        (b"def f(a, *, b): pass", "(a, *, b)"),
        (b"def f(a, /): pass", "(a, /)"),
        (b"def f(a, b=1): pass", "(a, b=1)"),
        (b"def f(*args, **kw): pass", "(*args, **kw)"),
        (b"def f(a, b): pass\ndef g(a_b): pass", None),
    ],
)
def test_signature_is_kept_only_when_it_tells_more(src, signature):
    fn = hooks.decl_build("python", src, None, True, "")[0]
    assert fn.get("signature") == signature


def test_ruby_singleton_items_without_name_or_children_are_dropped():
    src = b"class << self\nend\nclass << self\n  def a; end\nend\n"
    items = [{"kind": "Class", "name": "", "span": {"start_byte": 0, "end_byte": 17, "start_line": 0, "end_line": 1},
              "children": []},
             {"kind": "Class", "name": "", "span": {"start_byte": 18, "end_byte": 45, "start_line": 2, "end_line": 4},
              "children": [{"kind": "Method", "name": "a", "span": {"start_byte": 34, "end_byte": 41,
                                                                   "start_line": 3, "end_line": 3}, "children": []}]}]
    tree = hooks.decl_build("ruby", src, items, True, "")
    assert [(n["name"], len(n["children"])) for n in tree] == [("<anonymous>", 1)]


@pytest.mark.parametrize(
    "lang, src, doc",
    [
        ("python", '"""Summary.\n\nMore."""\nx = 1\n', "Summary."),
        # comments before the docstring do not hide it
        ("python", '#!/usr/bin/env python\n# -*- coding: utf-8 -*-\n# Licence.\n"""The module."""\n', "The module."),
        ("python", "x = 1\n", None),
        ("go", "// First.\n// Second.\n\n// Not this.\npackage p\n", "First. Second."),
        ("c", "int x;\n// late\n", None),
        ("rust", "//! Crate docs.\nfn f() {}\n", "Crate docs."),
        ("ruby", "", None),
    ],
)
def test_module_doc(lang, src, doc):
    assert hooks.decl_module_doc(lang, src.encode()) == doc
    assert hooks.decl_file(lang, src.encode())["docstring"] == doc


def test_writer_key_orders(decl):
    """Each writer's own order, as written (internal keys gone, children last)."""
    def keys(lang, src, pick):
        return list(next(n for n in walk(decl(lang, src)["structure"]) if pick(n)))

    base = ["name", "qualified_name", "type", "start_line", "end_line"]
    # the tree builder: facts of a type
    assert keys("java", """
        /** Doc. */
        @Entity
        class A extends B { int x; }
        """, lambda n: n["name"] == "A") == base + ["extends", "fields", "decorators", "docstring", "children"]
    # synthesized types: fields before extends
    assert keys("go", """
        package p
        type T struct { Base; n int }
        """, lambda n: n["name"] == "T") == base + ["fields", "extends", "children"]
    # synthesized function expressions and ruby accessors: name_inferred after type
    inferred = ["name", "qualified_name", "type", "name_inferred", "start_line", "end_line"]
    assert keys("python", "f = lambda a=1: a\n", lambda n: n["name"] == "f") == inferred + [
        "parameters", "signature", "param_defaults", "children"]
    assert keys("ruby", "class C\n  attr_reader :a\nend\n", lambda n: n["name"] == "a") == inferred + ["children"]
    # constructors
    assert keys("csharp", """
        class K {
            // Makes one.
            K(int a = 1) {}
        }
        """, lambda n: n["type"] == "Method") == base + ["parameters", "signature", "param_defaults", "docstring",
                                                         "children"]


@pytest.mark.parametrize("lang, src", [
    ("python", b"x = " + b"(" * 30000 + b"1" + b")" * 30000 + b"\n"),
    ("javascript", b"f(" + b"() => " * 30000 + b"1" + b");"),
])
def test_deep_trees_raise_recursion_error(lang, src):
    with pytest.raises(RecursionError):
        hooks.decl_file(lang, src)

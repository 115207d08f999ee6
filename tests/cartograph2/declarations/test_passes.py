"""The passes that add, move and re-parent nodes, through whole files and over
hand-made trees."""
import pytest

import _sorvo_testhooks as hooks

from decl_support import outline, sha6, walk


def node(q, t, s, e, children=None, **extra):
    n = {"name": q.rsplit(".", 1)[-1], "qualified_name": q, "type": t, "start_byte": s, "end_byte": e, **extra}
    if children is not None:
        n["children"] = children
    return n


# ---- Go receiver methods ---------------------------------------------------------

def test_go_receivers_move_under_their_type(decl):
    out = decl("go", """
        package p
        func (s *Server) Start() {}
        func (s Server) Value() {}
        func (s *Stack[T]) Push(v T) {}
        func (Server) Stop() {}
        func (c *Client) Dial() {}
        type Server struct{}
        type Stack[T any] struct{}
        """)
    assert outline(out["structure"]) == [
        "Dial#Method Method 6-6", "Server#Struct Struct 7-7", "  Server#Struct.Start#Method Method 2-2",
        "  Server#Struct.Value#Method Method 3-3", "  Server#Struct.Stop#Method Method 5-5",
        "Stack#Struct Struct 8-8", "  Stack#Struct.Push#Method Method 4-4"]
    tree = {n["qualified_name"]: n for n in walk(out["tree"])}
    assert tree["Server#Struct.Start#Method"]["_recv"] == "s"
    assert "_recv" not in tree["Server#Struct.Stop#Method"]
    assert "_recv" not in tree["Dial#Method"]
    assert tree["Stack#Struct.Push#Method"]["_recv"] == "s"
    assert out["recv_scopes"] == {"Server#Struct.Start#Method": ["s", "Server#Struct"],
                                  "Server#Struct.Value#Method": ["s", "Server#Struct"],
                                  "Stack#Struct.Push#Method": ["s", "Stack#Struct"]}
    # the owner's children stand in source order
    server = next(n for n in out["structure"] if n["name"] == "Server")
    assert [c["name"] for c in server["children"]] == ["Start", "Value", "Stop"]


def test_go_methods_never_own_each_other(decl):
    # Method names live apart from type names: A's method B and B's method A.
    out = decl("go", """
        package p
        type A struct{}
        type B struct{}
        func (x A) B() {}
        func (y B) A() {}
        """)
    assert outline(out["structure"]) == ["A#Struct Struct 2-2", "  A#Struct.B#Method Method 4-4",
                                         "B#Struct Struct 3-3", "  B#Struct.A#Method Method 5-5"]


# ---- Rust impls and trait signatures ------------------------------------------------

def test_rust_impls_fold_into_their_type(decl):
    out = decl("rust", """
        struct Point { x: i32 }
        impl Point { fn new() -> Point { Point { x: 0 } } }
        impl Display for Point { fn fmt(&self) {} }
        impl Point { fn len(&self) -> i32 { 0 } }
        impl Marker for Point {}
        impl Display for Point {}
        impl Remote { fn a(&self) {} }
        impl Remote { fn b(&self) {} }
        fn Free() {}
        impl Free {}
        mod m { impl Point { fn inner(&self) {} } }
        """)
    assert outline(out["structure"]) == [
        "Point#Struct Struct 1-1", "  Point#Struct.new#Method Method 2-2", "  Point#Struct.fmt#Method Method 3-3",
        "  Point#Struct.len#Method Method 4-4", "Remote#Impl Impl 7-7", "  Remote#Impl.a#Method Method 7-7",
        "  Remote#Impl.b#Method Method 8-8", "Free#Function Function 9-9", "Free#Impl Impl 10-10",
        "m#Module Module 11-11", "  m#Module.Point#Impl Impl 11-11", "    m#Module.Point#Impl.inner#Method Method 11-11"]
    point = out["structure"][0]
    assert point["extends"] == ["Display", "Marker"]
    assert out["impl_types"] == ["Remote#Impl", "Free#Impl"]


def test_rust_merge_on_a_hand_made_tree():
    tree = [node("T", "Struct", 0, 5, [], extends=["A"]),
            node("T", "Impl", 10, 20, [node("T.m", "Method", 12, 14, [node("T.m.q", "Function", 13, 14, [])])],
                 _impl=True, extends=["A", "B"]),
            node("U", "Impl", 30, 40, [], _impl=True)]
    merged, orphans = hooks.decl_merge_rust(tree)
    assert [n["qualified_name"] for n in walk(merged)] == ["T", "T.m", "T.m.q", "U"]
    assert merged[0]["extends"] == ["A", "B"] and orphans == ["U"]

    # Many impls of one type: each trait listed once, in first-seen order,
    # a non-text entry compared by value.
    impls = [node("V", "Impl", 100 + 10 * i, 105 + 10 * i, [], _impl=True, extends=[f"T{i % 3}", "Common", 7])
             for i in range(7)]
    merged, orphans = hooks.decl_merge_rust([node("V", "Struct", 0, 5, [], extends=["T1"])] + impls)
    assert merged[0]["extends"] == ["T1", "T0", "Common", 7, "T2"] and orphans == []


def test_rust_trait_signatures(decl):
    out = decl("rust", """
        trait Greet {
            fn name(&self) -> String;
            fn greet(&self) {}
            fn greet(&self);
            fn none();
        }
        extern "C" { fn ext(); }
        mod m { trait Deep { fn d(&self); } }
        """)
    assert outline(out["structure"]) == [
        "Greet#Trait Trait 1-6", "  Greet#Trait.name#Method Method 2-2", "  Greet#Trait.greet#Method Method 3-3",
        "  Greet#Trait.none#Method Method 5-5", "m#Module Module 8-8", "  m#Module.Deep#Trait Trait 8-8",
        "    m#Module.Deep#Trait.d#Method Method 8-8"]
    sig = out["structure"][0]["children"][0]
    assert list(sig) == ["name", "qualified_name", "type", "start_line", "end_line", "parameters", "children"]
    assert sig["parameters"] == []


# ---- Ruby accessors -----------------------------------------------------------------

def test_ruby_accessors(decl):
    out = decl("ruby", """
        class Cat
          attr_accessor :mood, :mood
          attr_reader :a, :b
          attr_writer :w
          attr_accessor "str", *list
          attr :old
          def mood; end
          class Kitten
            attr_accessor :size
          end
          def m
            attr_reader :inside
          end
        end
        attr_reader :top
        """)
    assert outline(out["structure"]) == [
        "Cat#Class Class 1-14", "  Cat#Class.mood=#Method Method 2-2", "  Cat#Class.a#Method Method 3-3",
        "  Cat#Class.b#Method Method 3-3", "  Cat#Class.w=#Method Method 4-4", "  Cat#Class.mood#Method Method 7-7",
        "  Cat#Class.Kitten#Class Class 8-10", "    Cat#Class.Kitten#Class.size#Method Method 9-9",
        "    Cat#Class.Kitten#Class.size=#Method Method 9-9", "  Cat#Class.m#Method Method 11-13"]
    size = out["structure"][0]["children"][5]["children"][0]
    assert size["name_inferred"] is True


# ---- C++ tree -----------------------------------------------------------------------

def test_cpp_tree(decl):
    out = decl("cpp", """
        namespace a { namespace b {
        class C {
         public:
          C();
          ~C();
          static C *create();
          Node *next();
          int data;
          struct Node *head;
          union { int i; float f; };
          struct Inner { void m(); };
          enum Kind { A, B };
        };
        class Fwd;
        } }
        void C::m() {}
        void ns::f() {}
        static void g() {}
        template <typename T> T max(T x, T y) { return x; }
        template <typename T> class Box { T get(); };
        typedef Foo *FooPtr;
        typedef struct { int x; } Point;
        typedef int (*cb)(int);
        using Vec = std::vector<int>;
        extern "C" int f_c() { return 0; }
        extern "C" { int g_c() { return 0; } int proto(); }
        #ifdef X
        int guarded() { return 1; }
        #endif
        enum { ANON };
        """)
    assert outline(out["structure"]) == [
        "C#Class Class 2-13", "  C#Class.C#Method0 Method 4-4", "  C#Class.~C#Method0 Method 5-5",
        "  C#Class.create#Method0 Method 6-6", "  C#Class.next#Method0 Method 7-7",
        "  C#Class.Inner#Struct Struct 11-11", "    C#Class.Inner#Struct.m#Method0 Method 11-11",
        "  C#Class.Kind#Enum Enum 12-12", "C::m#Method0 Method 16-16", "ns::f#Method0 Method 17-17",
        "g#Function0 Function 18-18", f"max#Function${sha6('(T x, T y)')} Function 19-19", "Box#Class Class 20-20",
        "  Box#Class.get#Method0 Method 20-20", "FooPtr#TypeAlias TypeAlias 21-21", "Point#TypeAlias TypeAlias 22-22",
        "cb#TypeAlias TypeAlias 23-23", "Vec#TypeAlias TypeAlias 24-24", "f_c#Function0 Function 25-25",
        "g_c#Function0 Function 26-26", "guarded#Function0 Function 28-28"]
    # only the namespace-scope static function has internal linkage
    assert out["static_fns"] == ["g#Function0"]


# ---- Constructors ---------------------------------------------------------------------

def test_constructors(decl):
    out = decl("java", """
        class Point {
            Point() {}
            Point(int x, int y) { class Local { Local() {} } }
        }
        record R(int a) { R(String s) { this(1); } }
        """)
    xy = "Point#Class.Point#Method$" + sha6("(int x, int y)")
    assert outline(out["structure"]) == [
        "Point#Class Class 1-4", "  Point#Class.Point#Method0 Method 2-2", f"  {xy} Method 3-3",
        f"    {xy}.Local#Class Class 3-3", f"      {xy}.Local#Class.Local#Method0 Method 3-3",
        "R#Record Record 5-5", f"  R#Record.R#Method${sha6('(String s)')} Method 5-5"]
    # a constructor outside any node is dropped
    assert decl("java", "Foo() {}")["structure"] == []


# ---- Re-nesting -----------------------------------------------------------------------

def names(tree):
    return [n["qualified_name"] for n in walk(tree)]


def test_renest_files_items_under_the_innermost_enclosing_node():
    tree = [
        node("Worker", "Class", 0, 100, [node("Worker.run", "Method", 10, 60, [])]),
        node("cb", "Function", 20, 30, []),             # inside run: under the method, not the class
        node("R", "Record", 200, 300, []),
        node("q", "Method", 210, 220, []),              # moves under R, then travels with it
        node("Outer", "Class", 150, 400, []),
        node("part", "Function", 350, 450, []),         # overlaps Outer only in part
        node("twin", "Function", 500, 510, []),
        node("twin", "Function", 500, 510, []),         # identical spans never nest
    ]
    out = hooks.decl_renest(tree)
    assert names(out) == ["Worker", "Worker.run", "Worker.run.cb", "Outer", "Outer.R", "Outer.R.q", "part", "twin", "twin"]


def test_renest_ties_sorting_and_fixed_nodes():
    tree = [
        node("B", "Class", 50, 60, []),
        node("A", "Class", 0, 100, [node("A.z", "Method", 70, 80, []), node("A.y", "Method", 20, 30, [])]),
        node("A2", "Class", 0, 100, []),  # same span as A: the first in flat order owns
        node("x", "Function", 22, 24, []),
        # a node nested before the pass is never moved, even when it lies elsewhere
        node("K", "Class", 200, 210, [node("K.far", "Method", 25, 26, [])]),
        node("N", "Class", 300, 310),  # no children key: gets an empty list
    ]
    out = hooks.decl_renest(tree)
    assert names(out) == ["A", "A.y", "A.y.x", "A.B", "A.z", "A2", "K", "K.far", "N"]
    assert out[-1]["children"] == []


def test_renest_never_moves_an_item_under_its_own_descendant():
    tree = [node("P", "Class", 10, 20, [node("P.wide", "Method", 0, 40, [])]), node("Q", "Class", 100, 110, [])]
    assert names(hooks.decl_renest(tree)) == ["P", "P.wide", "Q"]


# ---- Re-parenting primitives ----------------------------------------------------------

def test_requalify():
    item = {"name": "Server", "qualified_name": "x", "children": [
        {"name": "Start", "qualified_name": "y", "children": [{"name": "inner", "qualified_name": "z"}]}]}
    assert names_of(hooks.decl_requalify(item, "")) == ["Server", "Server.Start", "Server.Start.inner"]
    out = hooks.decl_requalify(item, "App")
    assert names_of(out) == ["App.Server", "App.Server.Start", "App.Server.Start.inner"]
    assert "children" not in out["children"][0]["children"][0]


def names_of(item):
    out = [item["qualified_name"]]
    for c in item.get("children", []):
        out += names_of(c)
    return out


def test_innermost_container():
    tree = [
        node("A", "Class", 0, 100, [node("A.m", "Method", 10, 50, [])]),
        node("B", "Class", 40, 120, []),
        {"name": "X", "qualified_name": "X", "type": "Class", "children": [node("X.in", "Method", 0, 500, [])]},
    ]
    assert hooks.decl_innermost(tree, 10, 50) == "A.m"       # bounds inclusive
    assert hooks.decl_innermost(tree, 20, 30) == "A.m"
    assert hooks.decl_innermost(tree, 45, 48) == "B"         # the later of two overlapping containers
    assert hooks.decl_innermost(tree, 200, 210) is None      # X has no bytes: its subtree is not searched
    assert hooks.decl_innermost([], 0, 0) is None


# ---- Synthesized types ----------------------------------------------------------------

def test_c_synthesized_types(decl):
    out = decl("c", """
        struct Foo;
        struct Foo *p;
        /* A foo. */
        struct Foo { int x; };
        // Anonymous.
        typedef struct { int y; } Bar;
        typedef struct Baz { int z; } Baz_t;
        typedef int (*cb)(int);
        typedef unsigned long ulong;
        struct A { struct B { int y; } b; };
        """)
    assert outline(out["structure"]) == [
        "Foo#Struct Struct 4-4", "Bar#Struct Struct 6-6", "Baz#Struct Struct 7-7", "cb#TypeAlias TypeAlias 8-8",
        "ulong#TypeAlias TypeAlias 9-9", "A#Struct Struct 10-10", "  A#Struct.B#Struct Struct 10-10"]
    foo, bar = out["structure"][:2]
    assert foo["fields"] == ["int x"] and foo["docstring"] == "A foo."
    assert bar["fields"] == ["int y"] and bar["docstring"] == "Anonymous."

"""The callee ladder, rung by rung, per language, on hand-built records."""
import pytest

import _sorvo_testhooks as h
from res2_records import child, defentry, imp, node, record, sid, tag


def resolve(results, *queries, nulls=()):
    """[(target or None, candidates or None)] for (file, caller, callee[, line]) queries."""
    qs = []
    for q in queries:
        d = {"file": q[0], "caller": q[1], "callee": q[2]}
        if len(q) > 3:
            d["line"] = q[3]
        qs.append(d)
    return h.resolution2_resolve_callee(results, qs, list(nulls))


def one(results, *query, nulls=()):
    return resolve(results, query, nulls=nulls)[0]


# ---- python ----

UTIL = record("app/util.py", "python", [
    node("helper", "Function"),
    node("parse", "Function"),
    node("Widget", "Class", child("draw", "Method"), child("resize", "Method")),
])
OTHER_A = record("lib/a.py", "python", [node("save", "Function"),
                                        node("Config", "Class", child("load", "Method"))])
OTHER_B = record("lib/b.py", "python", [node("save", "Function"),
                                        node("Config", "Class", child("load", "Method"))])
CONF = record("pkg/conf.py", "python", [node("load", "Function")])
MAIN = record("app/main.py", "python", [
    node("run", "Function", child("inner", "Function")),
    node("local", "Function"),
    node("Panel", "Class", child("draw", "Method"), child("show", "Method"), child("local", "Method"),
         extends=["Widget"]),
    node("Dual", "Function"),
    node("Dual", "Class"),
    node("uses_config", "Function"),
    node("shadows_config", "Function"),
], imports=[
    imp("from app.util import helper, Widget", ["app/util.py"]),
    imp("import app.util as u", ["app/util.py"]),
    imp("import pkg.conf as Config", ["pkg/conf.py"]),
    imp("import json", local_intent=False),
], scope_defs={
    "run#Function": {"w": [defentry(5, "Widget()", "call")]},
    "shadows_config#Function": {"Config": [defentry(2, "make()", "call")]},
})
PY = [UTIL, OTHER_A, OTHER_B, CONF, MAIN]

W = "app/util.py::Widget#Class"
RUN = "run#Function"
SHOW = "Panel#Class.show#Method"


@pytest.mark.parametrize("caller, callee, line, expected", [
    # rung 2: nested function, and a nested function calling itself (found at its parent)
    (RUN, "inner", 3, sid("app/main.py", "run#Function.inner#Function")),
    ("run#Function.inner#Function", "inner", 3, sid("app/main.py", "run#Function.inner#Function")),
    # rung 4: the caller's own top-level name (recursion) and a same-file function
    (RUN, "run", 3, sid("app/main.py", RUN)),
    (RUN, "local", 3, sid("app/main.py", "local#Function")),
    # rung 3: a name imported by name; rung 11: the module alias
    (RUN, "helper", 3, "app/util.py::helper#Function"),
    ("<module>", "helper", 1, "app/util.py::helper#Function"),
    (RUN, "u.helper", 3, "app/util.py::helper#Function"),
    # rung 4: the one parse of the project... but never json.parse by its last segment
    (RUN, "parse", 3, "app/util.py::parse#Function"),
    (RUN, "json.parse", 3, None),
    # rung 8: w = Widget() on line 5
    (RUN, "w.draw", 6, W + ".draw#Method"),
    (RUN, "w.draw", 4, None),
    # rung 9: a class imported by name
    (RUN, "Widget.resize", 3, W + ".resize#Method"),
    # rung 6: the own class first, then its bases
    (SHOW, "self.draw", 3, sid("app/main.py", "Panel#Class.draw#Method")),
    (SHOW, "self.resize", 3, W + ".resize#Method"),
    # rung 5: super skips the class's own draw
    (SHOW, "super.draw", 3, W + ".draw#Method"),
    # python steps past the class: the module-level local wins over the method
    (SHOW, "local", 3, sid("app/main.py", "local#Function")),
    # rung 11 settles what rung 10 found ambiguous
    ("uses_config#Function", "Config.load", 3, "pkg/conf.py::load#Function"),
])
def test_python_rungs(caller, callee, line, expected):
    assert one(PY, "app/main.py", caller, callee, line)[0] == expected


def test_python_collisions_report_candidates():
    got = resolve(PY, ("app/main.py", RUN, "Dual", 3), ("app/main.py", RUN, "save", 3))
    assert got == [
        (None, [sid("app/main.py", "Dual#Function"), sid("app/main.py", "Dual#Class")]),
        (None, ["lib/a.py::save#Function", "lib/b.py::save#Function"]),
    ]


def test_namesake_classes_report_their_members():
    other = record("app/other.py", "python", [node("f", "Function"), node("g", "Function")],
                   scope_defs={"g#Function": {"Config": [defentry(2, "make()", "call")]}})
    got = resolve(PY + [other], ("app/other.py", "f#Function", "Config.load", 3),
                  ("app/other.py", "g#Function", "Config.load", 3))
    assert got[0] == (None, ["lib/a.py::Config#Class.load#Method", "lib/b.py::Config#Class.load#Method"])
    # a local named like the classes never names them
    assert got[1] == (None, [])


def test_bound_name_never_falls_through():
    # helper2 is imported by name from app/util.py, which lacks it; the only
    # helper2 of the project lives elsewhere.
    lone = record("z/lone.py", "python", [node("helper2", "Function")])
    m = record("app/m.py", "python", [node("f", "Function")],
               imports=[imp("from app.util import helper2", ["app/util.py"])])
    assert one([UTIL, lone, m], "app/m.py", "f#Function", "helper2", 2) == (None, [])
    assert one([UTIL, lone, record("app/n.py", "python", [node("f", "Function")])],
               "app/n.py", "f#Function", "helper2", 2) == ("z/lone.py::helper2#Function", [])


def test_null_tables_switch_rungs_off():
    # class_ids null: no base rung, self falls back to the caller's siblings
    assert one(PY, "app/main.py", SHOW, "super.draw", 3, nulls=["class_ids"]) == (None, [])
    assert one(PY, "app/main.py", SHOW, "self.resize", 3, nulls=["class_ids"]) == (None, [])
    assert one(PY, "app/main.py", SHOW, "self.draw", 3, nulls=["class_ids"]) == (
        sid("app/main.py", "Panel#Class.draw#Method"), [])
    # rung 8 needs both the line and the table
    assert one(PY, "app/main.py", RUN, "w.draw", 6, nulls=["line"]) == (None, [])
    assert one(PY, "app/main.py", RUN, "w.draw", 6, nulls=["instance_of"]) == (None, [])
    # nothing is reported without a list to report into
    assert one(PY, "app/main.py", RUN, "save", 3, nulls=["ambiguous_out"]) == (None, None)


def test_self_outside_any_class_names_a_sibling():
    r = record("s.py", "python", [node("f", "Function"), node("g", "Function")])
    assert one([r], "s.py", "f#Function", "self.g", 2) == ("s.py::g#Function", [])
    assert one([r], "s.py", "<module>", "self.g", 2) == (None, [])


def test_nearest_class_walk_stops_after_fifty_steps():
    def nest(depth):
        if depth == 0:
            return child("leaf", "Function")
        return child("f%d" % depth, "Function", nest(depth - 1))
    deep = record("d.py", "python", [node("C", "Class", child("m", "Method", nest(50)),
                                          child("other", "Method"))])
    qn = "C#Class.m#Method." + ".".join("f%d#Function" % d for d in range(50, 0, -1)) + ".leaf#Function"
    assert one([deep], "d.py", qn, "self.other", 2) == (None, [])  # class out of reach: the leaf's siblings
    shallow = "C#Class.m#Method.f50#Function"
    assert one([deep], "d.py", shallow, "self.other", 2) == ("d.py::C#Class.other#Method", [])


# ---- implicit this: java, csharp; javascript's super() ----

JAVA = [
    record("shapes/Shape.java", "java", [node("Shape", "Class", child("draw", "Method", language="java"),
                                              language="java")]),
    record("shapes/Circle.java", "java", [node("Circle", "Class", child("paint", "Method", language="java"),
                                               child("area", "Method", language="java"),
                                               language="java", extends=["Shape"])],
           scope_defs={"Circle#Class.paint#Method0": {"c": [defentry(4, "new Circle()", "call")]}}),
]
PAINT = "Circle#Class.paint#Method0"


@pytest.mark.parametrize("callee, expected", [
    ("area", "shapes/Circle.java::Circle#Class.area#Method0"),   # own member through implicit this
    ("draw", "shapes/Shape.java::Shape#Class.draw#Method0"),     # inherited member
    ("this.area", "shapes/Circle.java::Circle#Class.area#Method0"),
    ("super.draw", "shapes/Shape.java::Shape#Class.draw#Method0"),
    ("c.draw", "shapes/Shape.java::Shape#Class.draw#Method0"),   # c = new Circle()
])
def test_java_class_chain(callee, expected):
    assert one(JAVA, "shapes/Circle.java", PAINT, callee, 5) == (expected, [])


def test_csharp_and_javascript_base_constructors():
    cs = [record("Base.cs", "csharp", [node("Base", "Class", child("Base", "Method", language="csharp"),
                                            child("Draw", "Method", language="csharp"), language="csharp")]),
          record("Sub.cs", "csharp", [node("Sub", "Class", child("Sub", "Method", language="csharp"),
                                           language="csharp", extends=["Base"])])]
    assert resolve(cs, ("Sub.cs", "Sub#Class.Sub#Method0", "base", 3),
                   ("Sub.cs", "Sub#Class.Sub#Method0", "base.Draw", 4)) == [
        ("Base.cs::Base#Class.Base#Method0", []), ("Base.cs::Base#Class.Draw#Method0", [])]
    js = [record("base.js", "javascript", [node("Base", "Class", child("constructor", "Method"),
                                                child("draw", "Method"))]),
          record("sub.js", "javascript", [node("Sub", "Class", child("constructor", "Method"),
                                               child("go", "Method"), extends=["Base"])],
                 imports=[imp("import { Base } from './base'", ["base.js"])]),
          record("lone.js", "javascript", [node("Lone", "Class", child("constructor", "Method"))])]
    assert resolve(js, ("sub.js", "Sub#Class.constructor#Method", "super", 2),
                   ("sub.js", "Sub#Class.go#Method", "draw", 2),       # javascript has no implicit this
                   ("lone.js", "Lone#Class.constructor#Method", "super", 2)) == [
        ("base.js::Base#Class.constructor#Method", []), (None, []), (None, [])]


# ---- go receivers, shared namespace ----

def test_go_receiver_and_shared_namespace():
    go = record("srv/server.go", "go", [
        node("Server", "Struct", child("Start", "Method"), child("handle", "Method")),
        node("Config", "Function"), node("Config", "Struct"),
        node("main", "Function"),
    ], recv_scopes={"Server#Struct.Start#Method": ["s", "Server#Struct"]})
    got = resolve([go], ("srv/server.go", "Server#Struct.Start#Method", "s.handle", 40),
                  ("srv/server.go", "main#Function", "Config", 3))
    assert got == [("srv/server.go::Server#Struct.handle#Method", []),
                   (None, ["srv/server.go::Config#Function", "srv/server.go::Config#Struct"])]
    # outside the shared-namespace languages the function wins
    cpp = record("k.cpp", "cpp", [node("Config", "Function", language="cpp"), node("Config", "Class"),
                                  node("main", "Function", language="cpp")])
    assert one([cpp], "k.cpp", "main#Function0", "Config", 3) == ("k.cpp::Config#Function0", [])


# ---- rust Self:: and self:: ----

def test_rust_self_paths():
    rs = record("src/point.rs", "rust", [
        node("Walk", "Trait", child("walk", "Method")),
        node("Point", "Struct", child("new", "Function"), child("norm", "Method"), extends=["Walk"]),
        node("helper", "Function"),
        node("main", "Function"),
    ])
    got = resolve([rs], ("src/point.rs", "Point#Struct.norm#Method", "Self.new", 3),
                  ("src/point.rs", "main#Function", "self.helper", 3),
                  ("src/point.rs", "main#Function", "super.helper", 3),
                  ("src/point.rs", "main#Function", "crate.point.helper", 3),
                  # super:: is the parent module, not the trait the type implements
                  ("src/point.rs", "Point#Struct.norm#Method", "super.walk", 3),
                  ("src/point.rs", "Point#Struct.norm#Method", "self.walk", 3))
    assert got == [("src/point.rs::Point#Struct.new#Function", []), ("src/point.rs::helper#Function", []),
                   (None, []), (None, []), (None, []), ("src/point.rs::Walk#Trait.walk#Method", [])]


# ---- c / c++: out-of-line members, static linkage ----

def cpp_fn(name, sig="()", type_="Function", **kw):
    return node(name, type_, language="cpp", signature=name + sig, **kw)


def cpp_method(name, sig="()"):
    return child(name, "Method", language="cpp", signature=name + sig)


CPP = [
    record("widget.h", "cpp", [node("Widget", "Class", cpp_method("draw"), cpp_method("paint"),
                                    cpp_method("make"))]),
    record("widget.cpp", "cpp", [cpp_fn("Widget::paint"), cpp_fn("helper")],
           imports=[imp('#include "widget.h"', ["widget.h"])]),
]
PAINT_DEF = "Widget::paint" + tag("Function", "cpp", "Widget::paint()")
CPP_W = "widget.h::Widget#Class."


@pytest.mark.parametrize("callee, expected", [
    ("draw", CPP_W + "draw" + tag("Method", "cpp", "draw()")),            # implicit this on the owner
    ("helper", "widget.cpp::helper" + tag("Function", "cpp", "helper()")),
    ("Widget.make", CPP_W + "make" + tag("Method", "cpp", "make()")),      # Widget::make()
])
def test_cpp_out_of_line_member_bodies(callee, expected):
    assert one(CPP, "widget.cpp", PAINT_DEF, callee, 3) == (expected, [])


def test_cpp_climb_reaches_the_owner_files_functions():
    # helper lives only in the header's file: the climb from the out-of-line
    # body passes through the class to the header's module scope.
    h_file = record("w.h", "cpp", [node("W", "Class", cpp_method("m")), cpp_fn("hfree")])
    src = record("w.cpp", "cpp", [cpp_fn("W::m")], imports=[imp('#include "w.h"', ["w.h"])])
    body = src["structure"][0]["qualified_name"]
    assert one([h_file, src], "w.cpp", body, "hfree", 3) == (sid("w.h", h_file["structure"][1]["qualified_name"]), [])


def test_static_function_refused_across_files():
    util = record("util.c", "c", [node("clamp", "Function", language="c"), node("f", "Function", language="c")],
                  static_fns=["clamp#Function"])
    main = record("main.c", "c", [node("main", "Function", language="c")])
    got = resolve([util, main], ("main.c", "main#Function", "clamp", 3), ("util.c", "f#Function", "clamp", 3))
    assert got == [(None, ["util.c::clamp#Function"]), ("util.c::clamp#Function", [])]


# ---- ruby ----

RUBY = [
    record("models.rb", "ruby", [
        node("Animal", "Class", child("initialize", "Method"), child("speak", "Method")),
        node("Dog", "Class", child("initialize", "Method"), child("speak", "Method"), extends=["Animal"]),
        node("Cat", "Class", child("purr", "Method")),
        node("run", "Function", child("handler", "Function")),
    ]),
    record("a.rb", "ruby", [node("Foo", "Class")]),
    record("b.rb", "ruby", [node("Foo", "Class", child("initialize", "Method"))]),
    record("x.rb", "ruby", [node("Bar", "Class")]),
    record("y.rb", "ruby", [node("Baz", "Module", child("Bar", "Class"))]),
    record("main.rb", "ruby", [node("go", "Function")]),
]


@pytest.mark.parametrize("file, caller, callee, expected", [
    ("models.rb", "Dog#Class.speak#Method", "super", "models.rb::Animal#Class.speak#Method"),
    ("main.rb", "go#Function", "Dog.new", "models.rb::Dog#Class.initialize#Method"),
    ("main.rb", "go#Function", "Cat.new", "models.rb::Cat#Class"),             # no initialize: the class
    ("main.rb", "go#Function", "Foo.new", "b.rb::Foo#Class.initialize#Method"),  # reopened: through the link
    ("main.rb", "go#Function", "Bar.new", None),                              # two unrelated Bar classes
    ("models.rb", "run#Function", "handler.call", "models.rb::run#Function.handler#Function"),
])
def test_ruby_rungs(file, caller, callee, expected):
    assert one(RUBY, file, caller, callee, 3)[0] == expected


def test_import_rungs_need_exactly_one_declaration_in_the_file():
    # typescript declaration merging: an interface and a class of one name in one file
    shapes = record("shapes.ts", "typescript", [node("Shape", "Interface", child("area", "Method")),
                                                 node("Shape", "Class", child("area", "Method")),
                                                 node("Circle", "Class", child("area", "Method"))])
    main = record("main.ts", "typescript", [node("f", "Function")], imports=[
        imp("import * as S from './shapes'", ["shapes.ts"]),
        imp("import { Shape, Circle } from './shapes'", ["shapes.ts"]),
    ])
    got = resolve([shapes, main], ("main.ts", "f#Function", "S.Circle", 2), ("main.ts", "f#Function", "S.Shape", 2),
                  ("main.ts", "f#Function", "Circle.area", 2), ("main.ts", "f#Function", "Shape.area", 2))
    assert got == [
        ("shapes.ts::Circle#Class", []),                                   # rung 11, one class
        (None, []),                                                        # two declarations: no pick
        ("shapes.ts::Circle#Class.area#Method", []),                       # rung 9
        (None, ["shapes.ts::Shape#Interface.area#Method", "shapes.ts::Shape#Class.area#Method"]),  # rung 10
    ]


def test_project_wide_matches_stay_in_the_language_family():
    files = [
        record("a.py", "python", [node("f", "Function")]),
        record("b.py", "python", [node("render", "Function")]),
        record("lib.rs", "rust", [node("helper", "Function")]),
        record("ui.js", "javascript", [node("render", "Function"), node("Owner", "Class", child("m", "Method"))]),
        record("x.ts", "typescript", [node("view", "Function")]),
        record("foo.py", "python", [node("Foo", "Class")]),
        record("m.rb", "ruby", [node("go", "Function")]),
        record("k.cpp", "cpp", [node("main", "Function", language="cpp")]),
    ]
    got = resolve(files, ("a.py", "f#Function", "helper", 2),      # the one helper is rust
                  ("a.py", "f#Function", "render", 2),             # the javascript namesake does not count
                  ("ui.js", "render#Function", "view", 2),         # javascript and typescript are one family
                  ("m.rb", "go#Function", "Foo.new", 2),
                  ("k.cpp", "main#Function0", "Owner.m", 2))
    assert got == [(None, []), ("b.py::render#Function", []), ("x.ts::view#Function", []), (None, []), (None, [])]

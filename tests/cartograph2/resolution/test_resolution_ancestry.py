"""Class ancestry: base resolution rungs, raw extends, inheritance rows."""
import pytest

import _sorvo_testhooks as h
from resolution_records import child, css_rule, defentry, imp, node, record, sid


def bases_of(results):
    _, class_bases, _ = h.resolution_build_class_ancestry(results)
    return class_bases


def rows(results):
    return [(r["subclass"], r["base"]) for r in h.resolution_build_inheritance_edges(results)]


# ---- python: same file, named import, unique, one alias hop ----

LIB = record("lib/base.py", "python", [node("Base", "Class"), node("Foo", "Class"), node("Handler", "Class")])
OTHER = record("other/base.py", "python", [node("Base", "Class")])


def test_python_base_rungs():
    models = record("app/models.py", "python",
                    [node("Model", "Class", extends=["Base"]), node("Local", "Class"),
                     node("Uses", "Class", extends=["mod.Local"])],
                    imports=[imp("from lib.base import Base", ["lib/base.py"])])
    plain = record("app/plain.py", "python", [node("Orphan", "Class", extends=["Base"]),
                                              node("H", "Class", extends=["Handler"])])
    aliased = record("app/aliased.py", "python", [node("Sub", "Class", extends=["_Base"])],
                     scope_defs={"<module>": {"_Base": [defentry(1, "Handler", "name")]}})
    results = [LIB, OTHER, models, plain, aliased]
    assert rows(results) == [
        ("app/models.py::Model#Class", "lib/base.py::Base#Class"),   # the import picks one of two
        ("app/models.py::Uses#Class", "app/models.py::Local#Class"),  # same file
        ("app/plain.py::H#Class", "lib/base.py::Handler#Class"),      # the only Handler
        ("app/aliased.py::Sub#Class", "lib/base.py::Handler#Class"),  # one hop through _Base
    ]


def test_a_class_is_never_its_own_base():
    # from lib import Foo; class Foo(Foo): the base is the imported Foo.
    shadow = record("app/shadow.py", "python", [node("Foo", "Class", extends=["Foo"])],
                    imports=[imp("from lib.base import Foo", ["lib/base.py"])])
    # class Foo(other.Foo) with no other Foo anywhere: no base at all.
    alone = record("solo/x.py", "python", [node("Lonely", "Class", extends=["other.Lonely"])])
    # The same through an alias: _B = Lonely2 above class Lonely2(_B).
    alias = record("solo/y.py", "python", [node("Lonely2", "Class", extends=["_B"])],
                   scope_defs={"<module>": {"_B": [defentry(1, "Lonely2", "name")]}})
    results = [LIB, shadow, alone, alias]
    assert bases_of(results) == {"app/shadow.py::Foo#Class": ["lib/base.py::Foo#Class"]}
    assert all(s != b for s, b in rows(results))


@pytest.mark.parametrize("case, defs, expected", [
    ("two arms, one class", [defentry(1, "B[Resp]", "subscript"), defentry(3, "B", "name")], ["k.py::B#Class"]),
    ("two arms, two classes", [defentry(1, "A", "name"), defentry(3, "B", "name")], None),
    ("a call", [defentry(1, "make_base()", "call")], None),
    ("augmented", [defentry(1, "A", "name"), defentry(2, "B", "name", aug=True)], None),
    ("alias of an alias", [defentry(1, "_Other", "name")], None),
    ("names itself", [defentry(1, "mod._Base[int]", "subscript")], None),
    ("names a function", [defentry(1, "helper", "name")], None),
])
def test_alias_hop_refuses_on_doubt(case, defs, expected):
    r = record("k.py", "python", [node("A", "Class"), node("B", "Class"), node("helper", "Function"),
                                  node("Sub", "Class", extends=["_Base"])],
               scope_defs={"<module>": {"_Base": defs, "_Other": [defentry(1, "A", "name")]}})
    assert bases_of([r]).get("k.py::Sub#Class") == expected, case


def test_alias_hop_needs_module_defs():
    r = record("k.py", "python", [node("A", "Class"), node("Sub", "Class", extends=["_Base"])])
    del r["_scope_defs"]
    assert bases_of([r]) == {}


# ---- other languages ----

def test_typescript_named_import_and_java_unique_in_family():
    ts_base_a = record("web/a/base.ts", "typescript", [node("Base", "Class")])
    ts_base_b = record("web/b/base.ts", "typescript", [node("Base", "Class")])
    ts_view = record("web/view.ts", "typescript", [node("View", "Class", extends=["Base<Props>"])],
                     imports=[imp("import { Base } from './b/base'", ["web/b/base.ts"])])
    widget_ts = record("web/Widget.tsx", "tsx", [node("Widget", "Class")])
    java_btn = record("src/Button.java", "java", [node("Button", "Class", extends=["Widget", "Shape"])])
    java_shape = record("src/geo/Shape.java", "java", [node("Shape", "Interface")])
    js_user = record("web/user.js", "javascript", [node("Fancy", "Class", extends=["Widget"])])
    results = [ts_base_a, ts_base_b, ts_view, widget_ts, java_btn, java_shape, js_user]
    assert rows(results) == [
        ("web/view.ts::View#Class", "web/b/base.ts::Base#Class"),
        # A Java class never takes a TypeScript class as its base.
        ("src/Button.java::Button#Class", "src/geo/Shape.java::Shape#Interface"),
        # javascript, typescript and tsx are one family.
        ("web/user.js::Fancy#Class", "web/Widget.tsx::Widget#Class"),
    ]


def test_cpp_qualified_and_templated_bases():
    header = record("inc/base.hpp", "cpp", [node("Base", "Class", language="cpp")])
    derived = record("src/derived.cpp", "cpp", [node("Derived", "Class", extends=["ns::Base<int>"],
                                                     language="cpp")],
                     imports=[imp('#include "base.hpp"', ["inc/base.hpp"])])
    assert bases_of([header, derived]) == {"src/derived.cpp::Derived#Class": ["inc/base.hpp::Base#Class"]}


def test_style_rules_are_never_bases():
    r = record("ui.py", "python", [css_rule("Panel"), node("Widget", "Class", extends=["Panel"])])
    assert bases_of([r]) == {}
    class_ids, _, _ = h.resolution_build_class_ancestry([r])
    assert class_ids == ["ui.py::Widget#Class"]


@pytest.mark.parametrize("text, bare", [
    ("nn.Module", "Module"), ("Base<T>", "Base"), ("B[Resp]", "B"), ("ns::Base<int>", "Base"),
    ("a.b::C", "C"), ("(x)", ""), ("  Spaced  ", "Spaced"), ("", ""),
])
def test_bare(text, bare):
    assert h.resolution_bare(text) == bare


def test_raw_extends_merge_and_order():
    r = record("m.py", "python", [
        node("C", "Class", extends=["A"]),
        node("f", "Function", child("Inner", "Class", extends=["X"])),  # classes inside callables count
        node("C", "Class", extends=["A", "B", "B"]),
        node("D", "Class", extends=["A", "A"]),
    ])
    ids, raw = h.resolution_collect_raw_extends([r])
    assert ids == ["m.py::C#Class", "m.py::f#Function.Inner#Class", "m.py::D#Class"]
    assert list(raw.items()) == [
        ("m.py::C#Class", ("m.py", ["A", "B"])),
        ("m.py::f#Function.Inner#Class", ("m.py", ["X"])),
        ("m.py::D#Class", ("m.py", ["A", "A"])),
    ]


def test_rows_keep_repeats_and_skip_unresolved():
    r = record("m.py", "python", [node("A", "Class"), node("B", "Class"),
                                  node("C", "Class", extends=["B", "Missing", "A"]),
                                  node("D", "Class", extends=["x.A", "A"])])
    assert rows([r]) == [("m.py::C#Class", "m.py::B#Class"), ("m.py::C#Class", "m.py::A#Class"),
                         ("m.py::D#Class", "m.py::A#Class"), ("m.py::D#Class", "m.py::A#Class")]
    assert rows([]) == []


# ---- merged declarations ----

def test_ruby_reopened_classes_link_both_ways_but_give_no_rows():
    base = record("lib/base.rb", "ruby", [node("Base", "Class")])
    one = record("lib/foo.rb", "ruby", [node("Foo", "Class", extends=["Base"])])
    two = record("lib/foo_ext.rb", "ruby", [node("Foo", "Class")])
    three = record("lib/foo_more.rb", "ruby", [node("Foo", "Class"), node("Foo", "Module")])
    py = record("x.py", "python", [node("Foo", "Class")])
    results = [base, one, two, three, py]
    _, class_bases, links = h.resolution_build_class_ancestry(results)
    f1, f2, f3 = "lib/foo.rb::Foo#Class", "lib/foo_ext.rb::Foo#Class", "lib/foo_more.rb::Foo#Class"
    assert class_bases == {f1: ["lib/base.rb::Base#Class", f2, f3], f2: [f1, f3], f3: [f1, f2]}
    assert links == {(f1, f2), (f1, f3), (f2, f1), (f2, f3), (f3, f1), (f3, f2)}
    assert rows(results) == [(f1, "lib/base.rb::Base#Class")]


def test_rust_impls_in_another_file_link_to_their_type():
    types = record("src/server.rs", "rust", [node("Server", "Struct"), node("Handler", "Trait")])
    impl1 = record("src/net/serve.rs", "rust", [node("Server", "Impl", child("start", "Method"),
                                                     extends=["Handler"])], impl_types=["Server#Impl"])
    impl2 = record("src/net/stop.rs", "rust", [node("Server", "Impl", child("stop", "Method"))],
                   impl_types=["Server#Impl"])
    lonely = record("src/ghost.rs", "rust", [node("Ghost", "Impl")], impl_types=["Ghost#Impl"])
    results = [types, impl1, impl2, lonely]
    _, class_bases, links = h.resolution_build_class_ancestry(results)
    s, i1, i2 = "src/server.rs::Server#Struct", "src/net/serve.rs::Server#Impl", "src/net/stop.rs::Server#Impl"
    assert class_bases == {i1: ["src/server.rs::Handler#Trait", s], s: [i1, i2], i2: [s]}
    assert links == {(s, i1), (i1, s), (s, i2), (i2, s)}
    assert rows(results) == [(i1, "src/server.rs::Handler#Trait")]


def test_orphan_impl_of_an_ambiguous_type_is_not_linked():
    a = record("a.rs", "rust", [node("T", "Struct")])
    b = record("b.rs", "rust", [node("T", "Enum")])
    impl = record("c.rs", "rust", [node("T", "Impl")], impl_types=["T#Impl"])
    assert bases_of([a, b, impl]) == {}


def test_second_link_step_changes_nothing():
    one = record("lib/foo.rb", "ruby", [node("Foo", "Class")])
    two = record("lib/foo_ext.rb", "ruby", [node("Foo", "Class")])
    types = record("src/server.rs", "rust", [node("Server", "Struct")])
    impl = record("src/x.rs", "rust", [node("Server", "Impl")], impl_types=["Server#Impl"])
    results = [one, two, types, impl]
    before = bases_of(results)
    after, again = h.resolution_merge_links_again(results)
    assert after == before and again == set()


@pytest.mark.parametrize("lang, ext, base_kind, base_text", [
    ("python", "py", "Class", "models.Base"),
    ("java", "java", "Class", "Base<T>"),
    ("csharp", "cs", "Interface", "Base"),
    ("cpp", "hpp", "Struct", "ns::Base"),
    ("ruby", "rb", "Class", "Base"),
    ("rust", "rs", "Trait", "Base"),
    ("go", "go", "Struct", "Base"),
])
def test_same_file_and_unique_rungs_per_language(lang, ext, base_kind, base_text):
    here = record(f"a/one.{ext}", lang, [node("Base", base_kind, language=lang),
                                         node("Sub", "Class", extends=[base_text], language=lang)])
    there = record(f"b/two.{ext}", lang, [node("Other", "Class", extends=[base_text], language=lang)])
    foreign = record("web/base.ts" if lang != "python" else "web/base.rb",
                     "typescript" if lang != "python" else "ruby", [node("Base", "Class")])
    base = f"a/one.{ext}::Base#{base_kind}"
    # Same file first; elsewhere the one Base of the family, the foreign one not counted.
    sub, other = f"a/one.{ext}::Sub#Class", f"b/two.{ext}::Other#Class"
    assert rows([here, there, foreign]) == [(sub, base), (other, base)]
    # A second Base in the family leaves the other file without a base.
    twin = record(f"c/three.{ext}", lang, [node("Base", base_kind, language=lang)])
    assert rows([here, there, twin]) == [(sub, base)]

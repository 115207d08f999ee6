// cartograph2: the code-map compiler. Start-up binds the language tables and
// the neighbouring services once, defines the module constants, lets every
// subsystem's binder add its functions, and wraps the two analysis entry
// points so that they run on a big-stack thread.
#include <Python.h>

#include "cartograph2/declarations/bases_fields.h"
#include "cartograph2/syntax/caps.h"
#include "cartograph2/syntax/definition_facts.h"
#include "cartograph2/syntax/dialect_tables.h"
#include "cartograph2/syntax/extract_tables.h"
#include "common/nb_support.h"
#include "tallthread/big_stack.h"

namespace nb = nanobind;

namespace {

// Adjacent literals merge into one string, so each line carries its own newline. It becomes the
// module's __doc__.
constexpr const char* kModuleDoc =
    "Compile a compact map of a codebase for a language model to navigate by.\n"
    "\n"
    "One run walks a file or a source tree once and writes a single JSON map.\n"
    "Every call site is stored exactly once: calls that resolve to a declaration\n"
    "of the project become top-level edges, and the ones that do not stay on the\n"
    "scope that makes them. Data bindings and control-flow lines live in two\n"
    "top-level tables keyed by scope id (defs and flow), so the structure tree\n"
    "holds declarations only. Function bodies, literal value tables and recursive\n"
    "call expansions are not stored: a consumer reads the real source on demand.\n"
    "\n"
    "A run produces:\n"
    "  - the root of the tree that was mapped;\n"
    "  - per file: the structure tree (nesting; per callable its parameters,\n"
    "    returns, decorators and docstring; per type its extends, decorators,\n"
    "    docstring and fields; exact start and end lines), the imports with their\n"
    "    resolved targets inside the repository, and the line count;\n"
    "  - the resolved call edges with their call sites, resolved conservatively:\n"
    "    a call becomes an edge only when its target is certain;\n"
    "  - the external calls, with the kind of each unresolved call and the reason\n"
    "    it stayed unresolved;\n"
    "  - the third_party summary of external imports and libraries.\n"
    "\n"
    "The output is compact JSON unless --pretty is given.\n"
    "\n"
    "usage: cartograph2 FILE_OR_DIRECTORY [--out OUTPUT_FILE] [--pretty]\n";

// The dialects tables the compiler binds, in start-up order.
constexpr const char* kDialectNames[] = {
    "ARGUMENT_CONTAINER_TYPES", "ASSIGNMENT_NODE_TYPES", "AUGMENTED_ASSIGN_NODE_TYPES", "BASE_CLAUSE_CHILD_TYPES",
    "CALL_BODY_CONTAINER_TYPES", "BASE_CLAUSE_KEYWORDS", "BASE_LIST_SPLIT_CHILD_TYPES", "BASE_LIST_SPLIT_TOKENS",
    "CALLEE_OPAQUE_TYPES", "BASE_MIXIN_SHAPES", "BASE_NAMED_CHILDREN_FIELDS", "BASE_TEXT_FIELDS",
    "CALL_NODE_TYPES", "COMMENT_NODE_TYPES", "CONSTRUCTOR_CALL_NODE_TYPES", "CPP_TRANSPARENT_WRAPPERS",
    "CPP_TYPE_KINDS", "DEFAULT_SKIP_DIRS", "EXTENSION_TO_LANGUAGE", "FIELD_NODE_EXACT",
    "FIELD_NODE_SUBSTRINGS", "FLOW_FULL_NODE_TYPES", "FLOW_HEADER_NODE_TYPES", "GO_EMBED_SHAPES",
    "GO_TYPE_KINDS", "IMPLICIT_THIS_LANGS", "IMPORT_CONFIG", "MACRO_NODES",
    "PARAM_DEFAULT_NODES", "RECEIVER_METHOD_NODES", "RECORD_TYPE_NODES", "SHARED_NAMESPACE_LANGS",
    "TYPE_ALIAS_NODES", "MENTION_CONFIG", "SELF_MEMBER_CONFIG", "SYNTH_CTOR_NODES",
    "SYNTH_FN_NODES", "SYNTH_TYPE_NODES", "_ASSIGN_TARGET_FIELDS", "_ASSIGN_VALUE_FIELDS",
    "_CALL_IMPORT_CONFIG", "_CPP_ONLY_RE", "_FUNCTIONISH_RHS", "_JS_CLASS_TYPES",
    "_JS_FN_TYPES", "_JS_PATTERN_TYPES", "_REQUIRE_LANGS", "_RHS_KIND",
    "_RHS_FIRST_CHILD_TYPES", "_RHS_UNWRAP_TYPES", "_NAMESPACE_DECL_TYPES", "_STATEMENT_IMPORT_NODES",
    "_UNPACK_TARGET_TYPES", "_UNPACK_LEAF_TYPES", "_UNPACK_VALUE_FIELD",
};
// Adding or removing a table name stops the build until this number is changed with it, so an
// accidental edit of the list cannot pass unnoticed.
static_assert(std::size(kDialectNames) == 55);

// Collects into a list first, then converts, because a tuple cannot grow. The result is immutable,
// so Python code cannot alter a constant built this way.
nb::tuple str_tuple(std::initializer_list<const char*> items) {
  nb::list l;
  for (const char* s : items) l.append(nb::str(s));
  return nb::tuple(l);
}

// Unlike str_tuple, this gives a mutable Python set, without order and with repeated names merged.
nb::set str_set(std::initializer_list<const char*> items) {
  nb::set s;
  for (const char* x : items) s.add(nb::str(x));
  return s;
}

// `from <module> import <name>`: a missing name fails the import as the host's would.
nb::object from_import(nb::module_& mod, const char* module_name, const char* name) {
  // Plain attribute access would raise AttributeError for a missing name; the explicit check gives
  // the ImportError that a Python from-import raises.
  if (!nb::hasattr(mod, name)) {
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module_name);
    throw nb::python_error();
  }
  return mod.attr(name);
}

}  // namespace

// Order matters here. The exception translators come first, the tables and constants are in place
// before the binders add their functions, and the big-stack wrapping comes last because it
// replaces attributes those binders define. An exception at any step makes the import fail.
NB_MODULE(cartograph2, m) {
  sorvo::nbs::register_translators();
  m.doc() = kModuleDoc;

  // Host modules; each grammar is loaded when its language is first met.
  nb::module_ re = nb::module_::import_("re");

  // Language tables: the Python names, then the C++ copies.
  nb::module_ dialects = nb::module_::import_("dialects");
  // Binds the same objects that dialects holds, not copies: changing a table in place shows in
  // both modules, while rebinding the name in dialects later does not reach this one.
  for (const char* name : kDialectNames) m.attr(name) = from_import(dialects, "dialects", name);
  sorvo::cartograph2::dialect_tables::ensure_loaded();
  sorvo::cartograph2::syntax::ensure_loaded();

  // Neighbouring services.
  nb::module_ pagehook = nb::module_::import_("pagehook");
  // Looked up once at import, so replacing the function in pagehook afterwards leaves this
  // attribute on the old one.
  m.attr("_css_shaped") = from_import(pagehook, "pagehook", "_css_shaped");
  m.attr("_string_content") = from_import(pagehook, "pagehook", "_string_content");
  nb::module_ tallthread = nb::module_::import_("tallthread");
  m.attr("on_big_stack") = from_import(tallthread, "tallthread", "on_big_stack");

  // Module constants, in definition order.
  auto compile = [&](const char* pattern, nb::handle flags = nb::int_(0)) { return re.attr("compile")(pattern, flags); };
  namespace c2 = sorvo::cartograph2;
  m.attr("FUNCTION_KINDS") = str_tuple({"Function", "Method"});
  m.attr("BODY_MAX_PER_SCOPE") = 40;
  m.attr("MAX_ANALYZED_LINE") = 10000;
  // Taken from the C++ constant, so Python and native code see one value. The limits given as
  // plain numbers in this function have to be edited here.
  m.attr("DOC_MAX_CHARS") = c2::DOC_MAX_CHARS;
  m.attr("DECORATOR_MAX_CHARS") = c2::DECORATOR_MAX_CHARS;
  m.attr("ARG_MAX_CHARS") = c2::ARG_MAX_CHARS;
  m.attr("ARGS_MAX_CHARS") = c2::ARGS_MAX_CHARS;
  // DOTALL lets the body span several lines, and the lazy group stops at the first closing tag, so
  // two blocks give two matches. Group 1 is the text between the tags; tag names match in lower
  // case only.
  m.attr("_STYLE_BLOCK_RE") = compile("<style[^>]*>(.*?)</style>", re.attr("DOTALL"));
  // One alternative is enough for a match. "function (" counts but "function name(" does not, and
  // "const x =" counts while "const x;" does not. A plain "==" is no marker either.
  m.attr("_JS_MARKERS_RE") = compile(
      R"(=>|\$\{|===|!==|&&|\bdocument\.|\bconsole\.|getElementById|querySelector|addEventListener|\.classList|\bfunction\s*\(|\bconst\s+[\w$]+\s*=)");
  // Calls object() to make a unique instance. An identity test against it can tell an absent value
  // from None, which may be a real value.
  m.attr("_MISSING") = nb::borrow(reinterpret_cast<PyObject*>(&PyBaseObject_Type))();
  m.attr("FIELD_MAX_CHARS") = c2::FIELD_MAX_CHARS;
  m.attr("FIELDS_MAX_COUNT") = c2::FIELDS_MAX_COUNT;
  {
    nb::dict accessors;
    // Each entry lists the access its Ruby macro gives, "r" for reading and "w" for writing. The
    // one-letter cases are tuples too, so a consumer can loop over any entry in the same way.
    accessors["attr_accessor"] = str_tuple({"r", "w"});
    accessors["attr_reader"] = str_tuple({"r"});
    accessors["attr_writer"] = str_tuple({"w"});
    m.attr("_RUBY_ACCESSOR_CALLS") = accessors;
  }
  m.attr("UID_OVERLOAD_LANGS") = str_set({"java", "cpp", "csharp"});
  // After "#" and a run of letters or underscores comes either "$" with lower-case hex digits or
  // an optional decimal number. "#ab", "#ab12" and "#ab$3f" match whole; in "#ab$xy" only "#ab"
  // does.
  m.attr("_UID_TAG_RE") = compile(R"(#[A-Za-z_]+(?:\$[0-9a-f]+|\d*))");
  {
    nb::list exts;
    // A list and not a set, so the order written here is the order that code looping over the
    // candidates meets.
    for (const char* e : {".py", ".js", ".jsx", ".mjs", ".ts", ".tsx", ".go", ".java", ".cs", ".c", ".h", ".cpp", ".cc",
                          ".hpp", ".rb"})
      exts.append(nb::str(e));
    m.attr("_IMPORT_EXT_CANDIDATES") = exts;
  }
  // Accepts an optional visibility, as in "pub(crate) use super::x". The closing word boundary
  // keeps longer names out: "use crate_x::y" does not match, and neither does "use serde::y".
  m.attr("_RUST_LOCAL_USE") = compile(R"(\s*(?:pub(?:\([^)]*\))?\s+)?use\s+(?:crate|self|super)\b)");
  {
    nb::list ctor;
    // Every pattern is anchored at the start and has one capturing group, the type name, so a
    // consumer can read group 1 whichever matched. A new pattern has to keep to that. In order
    // they take "new Foo<T>(", "ns::Foo::make(", "Foo.new", "Foo(" and "Foo {", each giving "Foo".
    for (const char* p : {R"(^new\s+([A-Za-z_]\w*)\s*(?:<[^>]*>)?\s*\()",
                          R"(^(?:[A-Za-z_]\w*::)*([A-Za-z_]\w*)::[A-Za-z_]\w*\s*\()",
                          R"(^(?:[A-Za-z_]\w*::)*([A-Z]\w*)\.new\b)", R"(^([A-Za-z_]\w*)\s*\()",
                          R"(^([A-Za-z_]\w*)\s*\{)"})
      ctor.append(compile(p));
    // Frozen into a tuple with the patterns in the order above.
    m.attr("_CTOR_RHS_RES") = nb::tuple(ctor);
  }
  m.attr("CALLS_MAX_PER_SCOPE") = 40;
  m.attr("THIRD_PARTY_IMPORTS_MAX") = 60;
  m.attr("THIRD_PARTY_LIBS_MAX") = 40;
  m.attr("UNRESOLVED_IMPORTS_MAX") = 60;
  m.attr("OTHER_FILES_MAX") = 300;
  // ASCII only: "foo_2" is one token, a leading digit is left out so "2x" gives "x", and an
  // accented letter ends the token.
  m.attr("_IDENT_TOKEN_RE") = compile("[A-Za-z_][A-Za-z0-9_]*");
  m.attr("_COHORT_LANGS") = str_set({"rust", "c", "cpp", "ruby"});
  m.attr("SKIPPED_DIRS_MAX") = 50;

  // The subsystems' functions.
  sorvo::nbs::run_binders("cartograph2", m);

  // Every file analysis and whole-tree run gets the big stack.
  for (const char* entry : {"classify_and_analyze", "analyze_directory"})
    if (nb::hasattr(m, entry) && !sorvo::big_stack::wrap_attr(m.ptr(), entry)) throw nb::python_error();
}

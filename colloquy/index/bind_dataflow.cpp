// The data-flow, call-path, skim and source-reading methods of CodeIndex.
#include "colloquy/index/bind_index.h"
#include "colloquy/index/dataflow.h"

namespace nb = nanobind;
namespace ci = sorvo::colloquy::index;

namespace {

using ci::CodeIndex;
using ci::PyCodeIndex;

// Turns an empty pointer into a TypeError instead of dereferencing it. Methods here call it before
// they use the index.
CodeIndex& ix_of(PyCodeIndex& self) {
  if (!self.ix) throw nb::type_error("CodeIndex is not initialised");
  return *self.ix;
}

// An empty Ref becomes None; otherwise its reference moves to the returned object without a
// further count.
nb::object give(ci::Ref r) {
  if (!r) return nb::none();
  return nb::steal(r.release());
}

// The what text names the argument in the error, as in "scope_id must be a str". Subclasses of str
// pass.
std::string text_arg(nb::handle h, const char* what) {
  if (!PyUnicode_Check(h.ptr())) throw nb::type_error((std::string(what) + " must be a str").c_str());
  return sorvo::py::str_utf8(h.ptr());
}

// The value is read only after as_int has accepted the object, since v has no value before that.
long long int_arg(nb::handle h, const char* what) {
  long long v;
  if (!ci::as_int(h.ptr(), v)) throw nb::type_error((std::string(what) + " must be an int").c_str());
  return v;
}

// None means no scope at all, while a string, even an empty one, is handed to make_scope.
ci::Scope scope_arg(const CodeIndex& ix, nb::handle h) {
  if (h.is_none()) return ci::null_scope();
  return ci::make_scope(ix, text_arg(h, "scope_id"));
}

// A host set of path keys: (scope or None, name) and ("field", container, field).
std::vector<ci::SeenKey> seen_arg(nb::handle h) {
  // Copies the host's keys into native ones. The host's set is therefore never updated by a walk.
  // Entries of another shape are skipped without an error.
  std::vector<ci::SeenKey> out;
  if (h.is_none()) return out;
  for (nb::handle k : nb::iter(h)) {
    if (!PyTuple_Check(k.ptr())) continue;
    PyObject* t = k.ptr();
    // Accepts None or a string. The null flag keeps None apart from an empty string, as both leave
    // the text empty.
    auto str_or_null = [](PyObject* o, bool& null, std::string& s) {
      null = o == Py_None;
      if (null) return true;
      if (!PyUnicode_Check(o)) return false;
      s = sorvo::py::str_utf8(o);
      return true;
    };
    // For example, ("a.py::f", "x") becomes scope "a.py::f" with name "x", and ("field", None,
    // "y") becomes a field key with a null scope and name "y". The tuple's length picks the form,
    // so a pair that starts with "field" is still read as a scope and a name.
    ci::SeenKey key{false, false, {}, {}};
    if (PyTuple_GET_SIZE(t) == 2 && PyUnicode_Check(PyTuple_GET_ITEM(t, 1)) &&
        str_or_null(PyTuple_GET_ITEM(t, 0), key.scope_null, key.scope)) {
      key.name = sorvo::py::str_utf8(PyTuple_GET_ITEM(t, 1));
      out.push_back(std::move(key));
    } else if (PyTuple_GET_SIZE(t) == 3 && PyUnicode_Check(PyTuple_GET_ITEM(t, 0)) &&
               sorvo::py::str_utf8(PyTuple_GET_ITEM(t, 0)) == "field" && PyUnicode_Check(PyTuple_GET_ITEM(t, 2)) &&
               str_or_null(PyTuple_GET_ITEM(t, 1), key.scope_null, key.scope)) {
      key.field = true;
      key.name = sorvo::py::str_utf8(PyTuple_GET_ITEM(t, 2));
      out.push_back(std::move(key));
    }
  }
  return out;
}

// Rebuilds the trail by pushing the steps in the order given, so the last one is the newest. Each
// step goes through str(), so other objects are accepted too; None gives an empty trail.
ci::Via via_arg(nb::handle h) {
  ci::Via v;
  if (h.is_none()) return v;
  for (nb::handle s : nb::iter(h)) v = ci::via_push(v, sorvo::py::str_utf8(nb::str(s).ptr()));
  return v;
}

// Runs one walk from the host's arguments and returns every finding.
template <class F>
nb::object walk(const CodeIndex& ix, nb::handle seen, F&& run) {
  // Declared before the walk because the callback writes into it. The callback always returns
  // true, so nothing is capped or filtered here, whereas backflow stops its walks once its
  // collector is full.
  std::vector<ci::Finding> found;
  ci::Walk w(ix, [&](ci::Finding&& f) {
    found.push_back(std::move(f));
    return true;
  });
  // The keys must be in place before run starts, so that the walk begins with the paths the host
  // has already visited.
  w.seen = seen_arg(seen);
  run(w);
  return give(ci::findings_to_py(found));
}

// A walk method of (text, scope_id, line, depth, seen, via).
using WalkFn = void (*)(ci::Walk&, std::string_view, const ci::Scope&, long long, int, const ci::Via&);
// Binds one walk function under the given name. The first argument's name serves as both the
// Python keyword and the label in error messages. It is captured as a bare pointer, so it must
// outlive the binding; the string literals passed below do.
void def_walk(const char* name, const char* first, WalkFn fn) {
  ci::def_index_method(
      name,
      [first, fn](PyCodeIndex& s, nb::handle text, nb::handle scope, nb::handle line, nb::handle depth,
                  nb::handle seen, nb::handle via) {
        const CodeIndex& ix = ix_of(s);
        // The converted arguments are locals because the walk function takes the text as a view
        // and the scope and trail by reference; they must live until the walk returns.
        std::string t = text_arg(text, first);
        ci::Scope sc = scope_arg(ix, scope);
        long long l = int_arg(line, "line"), d = int_arg(depth, "depth");
        ci::Via v = via_arg(via);
        return walk(ix, seen, [&](ci::Walk& w) { fn(w, t, sc, l, static_cast<int>(d), v); });
      },
      nb::arg(first).none(), nb::arg("scope_id").none(), nb::arg("line").none(), nb::arg("depth").none(),
      nb::arg("seen").none(), nb::arg("via").none());
}

void bind(nb::module_& m) {
  // Finds the class already registered for PyCodeIndex; this binder adds to it and creates no
  // class of its own.
  nb::handle cls = nb::type<PyCodeIndex>();
  nb::module_ re = nb::module_::import_("re");
  // Matches a plain ASCII-led identifier: "user_id" passes, while "a.b" and "2x" do not.
  cls.attr("_NAME_RE") = re.attr("compile")("^[A-Za-z_]\\w*$");
  nb::list noise;
  for (const char* w : ci::kPyNoise) noise.append(nb::str(w));
  // A frozenset gives Python quick membership tests on words that cannot be changed by accident.
  m.attr("_PY_NOISE") = nb::frozenset(noise);

  ci::def_index_method(
      "_classify_expr", [](PyCodeIndex&, nb::handle expr) { return nb::str(ci::classify_expr(text_arg(expr, "expr"))); },
      nb::arg("expr").none());
  // Wrapped as a staticmethod because it works on the given sequence alone and needs no index.
  cls.attr("_nearest_def") = nb::module_::import_("builtins").attr("staticmethod")(nb::cpp_function(
      [](nb::handle seq, nb::handle line) -> nb::object {
        std::vector<ci::DefEntry> entries;
        for (nb::handle e : nb::iter(seq)) {
          ci::DefEntry d;
          d.obj = e.ptr();
          // An entry whose line is missing or not an integer stays in the list with has_line
          // false, so positions in entries still match positions in the sequence.
          d.has_line = ci::as_int(ci::dget(e.ptr(), SORVO_KEY("line")), d.line);
          entries.push_back(std::move(d));
        }
        long at = ci::nearest_def(entries, int_arg(line, "line"));
        // Returns the caller's own element, not a copy; a negative position means no entry fitted
        // and gives None.
        return at < 0 ? nb::none() : nb::borrow(entries[static_cast<size_t>(at)].obj);
      },
      nb::arg("seq").none(), nb::arg("line").none()));

  def_walk("_origins_of_expr", "expr", ci::origins_of_expr);
  def_walk("_origins_of_name", "name", ci::origins_of_name);
  // Bound by hand because it takes a container and a field but no line, so it does not fit the
  // WalkFn signature.
  ci::def_index_method(
      "_origins_of_field",
      [](PyCodeIndex& s, nb::handle container, nb::handle field, nb::handle depth, nb::handle seen, nb::handle via) {
        const CodeIndex& ix = ix_of(s);
        ci::Scope c = scope_arg(ix, container);
        std::string f = text_arg(field, "field");
        long long d = int_arg(depth, "depth");
        ci::Via v = via_arg(via);
        return walk(ix, seen, [&](ci::Walk& w) { ci::origins_of_field(w, c, f, static_cast<int>(d), v); });
      },
      nb::arg("container_id").none(), nb::arg("field").none(), nb::arg("depth").none(), nb::arg("seen").none(),
      nb::arg("via").none());
  // None in gives None out; None is also the answer when the scope has no enclosing container.
  ci::def_index_method(
      "_enclosing_container",
      [](PyCodeIndex& s, nb::handle scope) -> nb::object {
        const CodeIndex& ix = ix_of(s);
        if (scope.is_none()) return nb::none();
        ci::Id id = ci::enclosing_container(ix, ix.find_id(text_arg(scope, "scope_id")));
        return id == ci::kNoId ? nb::none() : nb::borrow(ix.id_str(id).get());
      },
      nb::arg("scope_id").none());
  ci::def_index_method(
      "_receiver_at",
      [](PyCodeIndex& s, nb::handle caller, nb::handle callee, nb::handle line) -> nb::object {
        const CodeIndex& ix = ix_of(s);
        std::string c = text_arg(caller, "caller_id");
        long long l = 0;
        bool has = !line.is_none();
        if (has) l = int_arg(line, "line");
        auto r = ci::receiver_at(ix, c, text_arg(callee, "callee_id"), has, l);
        // None means that no receiver was found.
        return r ? give(ci::pstr(*r)) : nb::none();
      },
      nb::arg("caller_id").none(), nb::arg("callee_id").none(), nb::arg("line").none());
  def_walk("_sinks_of_name", "name", ci::sinks_of_name);

  ci::def_index_method(
      "backflow", [](PyCodeIndex& s, nb::handle n) { return give(ci::backflow(ix_of(s), n.ptr())); },
      nb::arg("name_or_id").none());
  ci::def_index_method(
      "forwardflow", [](PyCodeIndex& s, nb::handle n) { return give(ci::forwardflow(ix_of(s), n.ptr())); },
      nb::arg("name_or_id").none());
  ci::def_index_method(
      "trace_path",
      [](PyCodeIndex& s, nb::handle a, nb::handle b) { return give(ci::trace_path(ix_of(s), a.ptr(), b.ptr())); },
      nb::arg("from_name_or_id").none(), nb::arg("to_name_or_id").none());
  ci::def_index_method(
      "skim_source",
      [](PyCodeIndex& s, nb::handle n, nb::handle offset) { return give(ci::skim_source(ix_of(s), n.ptr(), offset.ptr())); },
      nb::arg("name_or_id").none(), nb::arg("offset").none() = 0);
  // The max_chars argument is keyword-only, so a third positional number cannot be taken for a
  // size limit by mistake.
  ci::def_index_method(
      "read_source",
      [](PyCodeIndex& s, nb::handle n, nb::handle a, nb::handle b, nb::handle cap) {
        return give(ci::read_source(ix_of(s), n.ptr(), a.ptr(), b.ptr(), cap.ptr()));
      },
      nb::arg("name_or_id").none(), nb::arg("start_line").none() = nb::none(), nb::arg("end_line").none() = nb::none(),
      nb::kw_only(), nb::arg("max_chars").none() = nb::none());
  ci::def_index_method(
      "_read_raw_file",
      [](PyCodeIndex& s, nb::handle n, nb::handle a, nb::handle b) {
        return give(ci::read_raw_file(ix_of(s), n.ptr(), a.ptr(), b.ptr()));
      },
      nb::arg("name_or_path").none(), nb::arg("start_line").none() = nb::none(), nb::arg("end_line").none() = nb::none());
  ci::def_index_method("_all_repo_files", [](PyCodeIndex& s) { return give(ci::all_repo_files(ix_of(s))); });

  // Absent until the first walk of the project files.
  nb::object getter = nb::cpp_function([](PyCodeIndex& s) -> nb::object {
    const CodeIndex& ix = ix_of(s);
    // Raising AttributeError makes hasattr return False and lets getattr use its default, as for
    // an ordinary attribute that was never set.
    if (!ix.all_files_set) throw nb::attribute_error("'CodeIndex' object has no attribute '_all_files_cache'");
    return nb::borrow(ix.all_files_cache.get());
  });
  nb::object setter = nb::cpp_function([](PyCodeIndex& s, nb::handle v) {
    const CodeIndex& ix = ix_of(s);
    ix.all_files_cache = ci::Ref::borrow(v.ptr());
    // The flag is kept apart from the value, so an assigned None counts as set and is returned by
    // the getter.
    ix.all_files_set = true;
  }, nb::arg("self"), nb::arg("value").none());
  // Uses Python's own property type to join the getter and setter; with no deleter given, the
  // attribute cannot be deleted.
  cls.attr("_all_files_cache") = nb::module_::import_("builtins").attr("property")(getter, setter);
}

}  // namespace

SORVO_BINDER("colloquy", 210, bind);

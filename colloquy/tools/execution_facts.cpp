// The recorded run as statements the model can read: which ambiguous call
// sites the run settled, which calls it saw that the map has no edge for,
// each with up to two real example calls.
#include <string>
#include <vector>

#include "colloquy/tools/run_tools.h"

namespace sorvo::colloquy::tools {

namespace {

// Turns the artifact of a recorded run into sentences about its calls. execution_facts first
// indexes the candidate edges by caller and callee name, then walks the collapsed and dynamic
// records, drops those the needles do not match, and writes one sentence for each of the rest.
// Facts carries the symbol table, needles and alternatives that both passes use. Many pointers are
// borrowed from the artifact, so it must stay alive and unchanged during the call. A closing note
// covers a crash or an empty result.
constexpr Py_ssize_t kRaisedKeep = 4000;
constexpr const char* kRaisedMark = "...[earlier frames truncated]...\n";
constexpr const char* kRaisedNote =
    "the last run RAISED before finishing -- see run_raised for the traceback. Any facts above cover what ran "
    "before the crash.";
constexpr const char* kNothingMatched = "nothing matched";
constexpr const char* kNothingSeen =
    "the run finished cleanly but resolved no ambiguous call sites and saw no runtime-only calls";

// d.get(key) for a record, else nullptr; None reads as absent.
PyObject* get(PyObject* d, const char* key) {
  PyObject* v = dict_item(d, key);
  return v == Py_None ? nullptr : v;
}

Ref item(PyObject* rec, const char* key) {
  // The strict counterpart of get: a missing key raises here, so it serves the fields a record
  // cannot do without.
  Ref v(PyObject_GetItem(rec, text(key).get()));
  v.check();
  return v;
}

std::string as_text(PyObject* v) { return str_of(v); }

std::string lower(const std::string& s) {
  Ref l(PyObject_CallMethod(text(s).get(), "lower", nullptr));
  l.check();
  return utf8_of(l.get());
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Every list element of an optional list value.
std::vector<PyObject*> entries(PyObject* list) {
  // Anything that is not a list reads as empty, so an artifact without a section yields no facts
  // instead of an error. The elements are borrowed from the list.
  std::vector<PyObject*> out;
  if (!list || !PyList_Check(list)) return out;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) out.push_back(PyList_GET_ITEM(list, i));
  return out;
}

struct Facts {
  PyObject* symbols = nullptr;                  // borrowed, may be null
  std::vector<std::string> needles;             // lower-cased; empty: no filter
  Ref alternatives;                             // (caller, callee_name) -> candidates

  bool wanted(std::initializer_list<std::string> texts) const {
    // One matching needle is enough. Texts and needles are both lower-cased, so "run" finds
    // "Server::Run", and the texts are joined with a space to keep the end of one from running
    // into the start of the next.
    if (needles.empty()) return true;
    std::string hay;
    for (const auto& t : texts) {
      if (t.empty()) continue;
      if (!hay.empty()) hay += ' ';
      hay += lower(t);
    }
    for (const auto& n : needles)
      if (contains(hay, n)) return true;
    return false;
  }

  std::string callee_name(const std::string& callee) const {
    // The symbol's label wins; without one the name is what follows the last "::", so "a.py::B::c"
    // gives "c", and an id with no "::" is used whole.
    PyObject* node = symbols ? PyDict_GetItemString(symbols, callee.c_str()) : nullptr;
    if (PyObject* label = get(node, "label")) return as_text(label);
    size_t at = callee.rfind("::");
    return at == std::string::npos ? callee : callee.substr(at + 2);
  }

  std::string seen(PyObject* rec, const std::string& name) const {
    std::vector<std::string> rendered, arg_texts;
    PyObject* examples = get(rec, "examples");
    if (examples) {
      Ref it(PyObject_GetIter(examples));
      it.check();
      while (Ref ex{PyIter_Next(it.get())}) {
        if (!truthy(ex.get())) continue;
        std::string args;
        if (PyObject* a = get(ex.get(), "args")) {
          PyObject *k, *v;
          Py_ssize_t pos = 0;
          while (PyDict_Check(a) && PyDict_Next(a, &pos, &k, &v)) {
            if (!args.empty()) args += ", ";
            args += as_text(k) + "=" + as_text(v);
          }
        }
        // Examples are compared by their argument text alone, so of two calls with equal arguments
        // only the first is shown, even if their results differ.
        bool repeat = false;
        for (const auto& t : arg_texts) repeat = repeat || t == args;
        if (repeat) continue;
        arg_texts.push_back(args);
        std::string line = name + "(" + args + ")";
        // An exception takes precedence over a return value. The return value is read with
        // dict_item rather than get, so a recorded None is still shown as a result.
        if (PyObject* raised = dict_item(ex.get(), "raised")) line += " -- RAISED " + as_text(raised);
        else if (PyObject* ret = dict_item(ex.get(), "ret")) line += " -> " + as_text(ret);
        if (PyObject* ms = dict_item(ex.get(), "ms")) line += " [" + as_text(ms) + "ms]";
        rendered.push_back(line);
        // Stops at two distinct examples, however many were recorded.
        if (rendered.size() == 2) break;
      }
      if (PyErr_Occurred()) throw PythonError();
    }
    if (rendered.empty()) return "";
    // Two examples read like " -- e.g. f(x=1) -> 2 [3ms]; also f(x=2) -> 4 [1ms]". With none the
    // result is an empty string, so callers can append it unconditionally.
    std::string out = " -- e.g. " + rendered[0];
    for (size_t i = 1; i < rendered.size(); ++i) out += "; also " + rendered[i];
    return out;
  }
};

std::vector<std::string> needles_of(PyObject* about) {
  std::vector<std::string> out;
  if (!about || !truthy(about)) return out;
  // One text is one needle, not a list of characters.
  if (PyUnicode_Check(about)) return {lower(utf8_of(about))};
  Ref it(PyObject_GetIter(about));
  it.check();
  while (Ref v{PyIter_Next(it.get())}) out.push_back(lower(as_text(v.get())));
  if (PyErr_Occurred()) throw PythonError();
  return out;
}

// Builds the tuple for both storing and looking up alternatives; equal tuples hash alike in
// Python, so a newly made key finds the stored entry.
Ref pair_key(PyObject* a, PyObject* b) {
  Ref t(PyTuple_Pack(2, a, b));
  t.check();
  return t;
}

}  // namespace

Ref execution_facts(PyObject* artifact, PyObject* about) {
  PyObject* execution = get(artifact, "execution");
  PyObject* enriched = get(artifact, "enriched");
  Facts f;
  f.symbols = get(enriched, "symbols");
  // PyDict_GetItemString needs a real dict, so a symbol table of another type is dropped and names
  // come from the ids instead.
  if (f.symbols && !PyDict_Check(f.symbols)) f.symbols = nullptr;
  f.alternatives = record();
  // If two edges share a caller and callee name, the later one's candidates replace the earlier
  // one's.
  for (PyObject* e : entries(get(enriched, "candidate_edges"))) {
    Ref caller = item(e, "caller"), name = item(e, "callee_name"), cands = item(e, "candidates");
    if (PyDict_SetItem(f.alternatives.get(), pair_key(caller.get(), name.get()).get(), cands.get()) < 0)
      throw PythonError();
  }
  f.needles = needles_of(about);

  Ref resolved(PyList_New(0)), runtime_only(PyList_New(0));
  resolved.check();
  runtime_only.check();
  auto append = [](PyObject* list, const std::string& s) {
    if (PyList_Append(list, text(s).get()) < 0) throw PythonError();
  };

  for (PyObject* rec : entries(get(execution, "collapsed"))) {
    Ref caller = item(rec, "caller"), callee = item(rec, "callee"), count = item(rec, "count");
    std::string caller_t = as_text(caller.get()), callee_t = as_text(callee.get());
    std::string name = f.callee_name(callee_t);
    if (!f.wanted({caller_t, callee_t, name})) continue;
    std::string s = "in " + caller_t + ", " + name + "() resolved to " + callee_t + " (x" + as_text(count.get()) + ")";
    // The key uses the derived name rather than the full callee id, because the candidate edges
    // are stored under callee_name. Without a match the sentence simply omits the alternatives.
    Ref key = pair_key(caller.get(), text(name).get());
    if (PyObject* cands = PyDict_GetItemWithError(f.alternatives.get(), key.get())) {
      std::string joined;
      Ref it(PyObject_GetIter(cands));
      it.check();
      while (Ref c{PyIter_Next(it.get())}) joined += (joined.empty() ? "" : " | ") + as_text(c.get());
      // Checked after the loop because a failing iterator ends it just as an exhausted one does,
      // which would otherwise leave a shortened list of candidates.
      if (PyErr_Occurred()) throw PythonError();
      s += " (was one of: " + joined + ")";
    } else if (PyErr_Occurred()) {
      throw PythonError();
    }
    append(resolved.get(), s + f.seen(rec, name));
  }

  for (PyObject* rec : entries(get(execution, "dynamic"))) {
    Ref caller = item(rec, "caller"), callee = item(rec, "callee"), count = item(rec, "count");
    std::string caller_t = as_text(caller.get()), callee_t = as_text(callee.get());
    if (!f.wanted({caller_t, callee_t})) continue;
    std::string name = f.callee_name(callee_t);
    append(runtime_only.get(), caller_t + " called " + callee_t + " (x" + as_text(count.get()) +
                                   ") -- runtime-only: dispatched through a value (callback/thread/reflection), "
                                   "no static edge exists" + f.seen(rec, name));
  }

  Ref out = record(), current = record();
  put(current.get(), "resolved", resolved.get());
  put(current.get(), "runtime_only", runtime_only.get());
  put(out.get(), "with_current_code", current.get());

  PyObject* error = get(execution, "program_error");
  if (error && truthy(error)) {
    Ref s(PyObject_Str(error));
    s.check();
    Ref trimmed(PyObject_CallMethod(s.get(), "strip", nullptr));
    trimmed.check();
    Py_ssize_t n = PyUnicode_GET_LENGTH(trimmed.get());
    if (n > kRaisedKeep) {
      // The end of a Python traceback names the exception, so the tail is what is kept. A text of
      // 4500 characters loses its first 500 and gains the mark, which makes the result slightly
      // longer than the limit. Lengths are in characters, so the cut cannot split one.
      Ref tail(PyUnicode_Substring(trimmed.get(), n - kRaisedKeep, n));
      tail.check();
      trimmed = Ref(PyUnicode_Concat(text(kRaisedMark).get(), tail.get()));
      trimmed.check();
    }
    put(out.get(), "run_raised", trimmed.get());
    put(out.get(), "note", kRaisedNote);
  } else if (!PyList_GET_SIZE(resolved.get()) && !PyList_GET_SIZE(runtime_only.get())) {
    // Reached only when the run did not raise and both lists are empty. With a filter the note
    // says that nothing matched, since an empty result then says nothing about the run as a whole.
    put(out.get(), "note", f.needles.empty() ? kNothingSeen : kNothingMatched);
  }

  // Independent of the note above, so a run that raised can carry both. An absent count or one
  // equal to 0 adds nothing.
  PyObject* hooks = dict_item(execution, "hook_errors");
  if (hooks) {
    Ref zero(PyLong_FromLong(0));
    int is_zero = PyObject_RichCompareBool(hooks, zero.get(), Py_EQ);
    if (is_zero < 0) throw PythonError();
    if (!is_zero)
      put(out.get(), "tracer_note",
          "the tracer's own instrumentation hit " + as_text(hooks) +
              " internal error(s) while recording this run -- some calls may be missing from the facts above. "
              "Not a crash of the traced program itself.");
  }
  return out;
}

}  // namespace sorvo::colloquy::tools

/*
 * Runs a command that loads a JSON code map, has the Python module's parse enrich it and writes
 * the result as JSON. Data goes from bytes through a UTF-8 check to a native value, then to Python
 * objects for parse, and back to a native value for counting and dumping. Failures while reading,
 * parsing or writing are reported on stderr and give status 1. Errors from argument parsing stay
 * pending and surface as nullptr, so argparse can end the process in its own way.
 */
#include "basefacts/cli.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "common/pyconv.h"
#include "common/text.h"

namespace sorvo::basefacts {

namespace {

using py::Ref;

void report_error(const std::string& msg) {
  std::string line = "basefacts: error: " + msg + "\n";
  // The text is an argument rather than the format, so a percent sign in a path prints literally.
  PySys_FormatStderr("%s", line.c_str());
}

// The message of the pending Python error, cleared.
std::string take_error_message() {
  Ref type;
  std::string msg = py::take_error_message(&type);
  // The text of a KeyError is normally just the key, so the prefix tells the user what went wrong
  // with it.
  if (type && PyErr_GivenExceptionMatches(type.get(), PyExc_KeyError)) msg = "missing key " + msg;
  return msg;
}

// An empty Ref means a Python error is pending; main_entry then returns nullptr and leaves that
// error in place.
Ref build_parser() {
  Ref argparse(PyImport_ImportModule("argparse"));
  if (!argparse) return Ref();
  Ref kw(Py_BuildValue("{s:s}", "description", "Parse a cartograph2 raw IR into the enriched map."));
  Ref empty(PyTuple_New(0));
  Ref cls(PyObject_GetAttrString(argparse.get(), "ArgumentParser"));
  if (!kw || !empty || !cls) return Ref();
  Ref parser(PyObject_Call(cls.get(), empty.get(), kw.get()));
  if (!parser) return Ref();
  Ref add(PyObject_GetAttrString(parser.get(), "add_argument"));
  if (!add) return Ref();
  struct Arg {
    const char* flag;
    const char* help;
    const char* action;
  };
  const Arg args[] = {
      {"raw", "path to cartograph2's raw IR json", nullptr},
      {"--out", "output path (default: <raw>.parsed.json)", nullptr},
      {"--pretty", "indent the output", "store_true"},
  };
  for (const Arg& a : args) {
    Ref pos(Py_BuildValue("(s)", a.flag));
    // The action keyword is left out when unset, which gives argparse's default of storing the
    // value.
    Ref akw(a.action ? Py_BuildValue("{s:s,s:s}", "help", a.help, "action", a.action)
                     : Py_BuildValue("{s:s}", "help", a.help));
    if (!pos || !akw) return Ref();
    Ref r(PyObject_Call(add.get(), pos.get(), akw.get()));
    if (!r) return Ref();
  }
  return parser;
}

}  // namespace

// Only a dot after the first character of the file name starts a suffix. "x/raw.json" gives
// "x/raw.parsed.json", while "x/.raw" and "a.b/raw" just have the new suffix appended.
std::string default_out_path(const std::string& raw) {
  size_t slash = raw.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = raw.rfind('.');
  if (dot != std::string::npos && dot > start) return raw.substr(0, dot) + ".parsed.json";
  return raw + ".parsed.json";
}

PyObject* main_entry(PyObject* module) {
  Ref parser = build_parser();
  if (!parser) return nullptr;
  Ref ns(PyObject_CallMethod(parser.get(), "parse_args", nullptr));
  if (!ns) return nullptr;
  Ref raw_obj(PyObject_GetAttrString(ns.get(), "raw"));
  Ref out_obj(PyObject_GetAttrString(ns.get(), "out"));
  Ref pretty_obj(PyObject_GetAttrString(ns.get(), "pretty"));
  if (!raw_obj || !out_obj || !pretty_obj) return nullptr;
  std::string raw = py::str_utf8(raw_obj.get());
  bool pretty = PyObject_IsTrue(pretty_obj.get()) == 1;
  std::string out_path = (out_obj.get() != Py_None) ? py::str_utf8(out_obj.get()) : "";
  // An empty --out counts as not given.
  if (out_path.empty()) out_path = default_out_path(raw);

  std::string bytes;
  {
    std::ifstream in(raw, std::ios::binary);
    if (!in) {
      report_error("cannot read " + raw);
      return PyLong_FromLong(1);
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
  }
  if (!text::is_valid_utf8(bytes)) {
    report_error(raw + " is not valid UTF-8");
    return PyLong_FromLong(1);
  }
  Ref data;
  try {
    Value v = json::loads(bytes);
    data = Ref(py::to_python(v));
  } catch (const std::exception& e) {
    report_error(raw + ": " + e.what());
    return PyLong_FromLong(1);
  }
  if (!data) {
    report_error(raw + ": " + take_error_message());
    return PyLong_FromLong(1);
  }
  // Looked up on the module object, so the call goes through the registered Python function and
  // its argument check.
  Ref parsed(PyObject_CallMethod(module, "parse", "O", data.get()));
  if (!parsed) {
    report_error(raw + ": " + take_error_message());
    return PyLong_FromLong(1);
  }
  std::string text;
  size_t n_symbols = 0, n_edges = 0, n_cands = 0;
  try {
    Value enriched = py::from_python(parsed.get());
    // Handles both shapes, since symbols is a dict and edges is normally a list; a missing or
    // differently typed table counts as 0.
    auto count = [&](const char* key) -> size_t {
      const Value* v = enriched.get(key);
      if (!v) return 0;
      if (v->is_array()) return v->as_array().size();
      if (v->is_object()) return v->as_object().size();
      return 0;
    };
    n_symbols = count("symbols");
    n_edges = count("edges");
    n_cands = count("candidate_edges");
    text = json::dumps(enriched, pretty ? json::indented(2) : json::DumpOptions{false, -1, false, false});
  } catch (const PythonError&) {
    report_error(raw + ": " + take_error_message());
    return PyLong_FromLong(1);
  } catch (const std::exception& e) {
    report_error(raw + ": " + e.what());
    return PyLong_FromLong(1);
  }
  {
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    // The explicit flush brings out a late write error here, where it can still change the exit
    // status; the destructor would swallow it.
    if (!out || !(out << text) || !(out.flush())) {
      report_error("cannot write " + out_path);
      return PyLong_FromLong(1);
    }
  }
  // The path as the host's pathlib normalises it.
  std::string shown = out_path;
  Ref pathlib(PyImport_ImportModule("pathlib"));
  Ref norm(pathlib ? PyObject_CallMethod(pathlib.get(), "PurePath", "s", out_path.c_str()) : nullptr);
  Ref norm_s(norm ? PyObject_Str(norm.get()) : nullptr);
  if (norm_s) {
    shown = py::str_utf8(norm_s.get());
  } else {
    // The normalised path only serves the message, so on failure the raw path is shown. The error
    // must be cleared, because returning a result with one pending makes Python raise SystemError.
    PyErr_Clear();
  }
  std::string line = "Wrote " + std::to_string(n_symbols) + " symbols, " + std::to_string(n_edges) + " edges, " +
                     std::to_string(n_cands) + " candidate edge(s) to " + shown + "\n";
  Ref sys_stdout(PySys_GetObject("stdout") ? Ref::borrow(PySys_GetObject("stdout")) : Ref());
  if (sys_stdout) {
    Ref s(py::to_python_str(line));
    Ref r(s ? PyObject_CallMethod(sys_stdout.get(), "write", "O", s.get()) : nullptr);
    if (!r) return nullptr;
  }
  return PyLong_FromLong(0);
}

}  // namespace sorvo::basefacts

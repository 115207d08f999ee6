// The tool trace: one JSON line per tool call, appended to the file that
// SORVO_TOOL_TRACE names (read at every call). It never changes the call.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "colloquy/support/py_helpers.h"
#include "colloquy/support/py_json.h"
#include "common/json.h"
#include "common/nb_support.h"

namespace nb = nanobind;
namespace cq = sorvo::colloquy;
using cq::Ref;

namespace {

const cq::PyJsonOptions kLine{false, true};

// Goes through Python's own float rounding to three places, so 1700000000.12345 becomes
// 1700000000.123. The wall clock is used because the value is a timestamp and not a duration.
double rounded_now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  double now = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  Ref t(PyFloat_FromDouble(now));
  Ref r(PyObject_CallMethod(t.get(), "__round__", "i", 3));
  if (!r) throw sorvo::PythonError();
  return PyFloat_AsDouble(r.get());
}

// The session's model: its `model`, else its `model_id`, else null.
Ref session_model(PyObject* session) {
  for (const char* name : {"model", "model_id"}) {
    // An attribute that is present but None counts as missing, so the next name gets its turn.
    Ref v = cq::attr_or_null(session, name);
    if (v && v.get() != Py_None) return v;
  }
  return Ref::borrow(Py_None);
}

void append_line(const char* path, const std::string& line) {
  // O_APPEND moves to the end of the file at each write, and the whole line goes out in one call,
  // so lines from several processes do not overwrite each other. Failures to open or write are
  // ignored.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ssize_t n = write(fd, line.data(), line.size());
  (void)n;
  close(fd);
}

void trace_tool(nb::handle name, nb::handle tool_input, nb::handle result, nb::handle session) {
  cq::quietly([&] {
    const char* path = std::getenv("SORVO_TOOL_TRACE");
    if (!path || !*path) return;
    if (!PyDict_Check(tool_input.ptr())) return;
    // The line is built completely in memory before the file is opened, so an error on the way
    // leaves no partial line behind.
    std::string line = "{\"ts\": " + sorvo::json::float_repr(rounded_now()) + ", \"model\": ";
    bool has_session = !session.is_none();
    if (has_session) {
      Ref model = session_model(session.ptr());
      cq::dump_py_json(line, model.get(), kLine);
      // The session's address serves as its id. It tells sessions apart while they are alive, but
      // a later object may get the same address.
      line += ", \"sid\": " + std::to_string(reinterpret_cast<uintptr_t>(session.ptr()));
    } else {
      line += "null, \"sid\": null";
    }
    line += ", \"tool\": ";
    cq::dump_py_json(line, name.ptr(), kLine);
    // The input as given, a text `content` replaced by its length.
    Ref args(PyDict_Copy(tool_input.ptr()));
    if (!args) throw sorvo::PythonError();
    // The copy is shallow and only its own key is replaced, so the caller's dict keeps its text.
    // The length counts code points, not bytes.
    PyObject* content = PyDict_GetItemString(args.get(), "content");
    if (content && PyUnicode_Check(content)) {
      Ref note = cq::new_str("<" + std::to_string(PyUnicode_GET_LENGTH(content)) + " chars>");
      if (PyDict_SetItemString(args.get(), "content", note.get()) < 0) throw sorvo::PythonError();
    }
    line += ", \"args\": ";
    cq::dump_py_json(line, args.get(), kLine);
    // Only the presence of the key counts, whatever its value. A record without it, like the one
    // shell_timed_out builds, is logged as ok.
    bool failed = PyDict_Check(result.ptr()) && PyDict_GetItemString(result.ptr(), "error") != nullptr;
    line += failed ? ", \"ok\": false}\n" : ", \"ok\": true}\n";
    append_line(path, line);
  });
}

void bind(nb::module_& m) {
  m.def("_trace_tool", &trace_tool, nb::arg("name").none(), nb::arg("tool_input").none(), nb::arg("result").none(),
        nb::arg("session").none());
}

}  // namespace

SORVO_BINDER("colloquy", 170, bind);

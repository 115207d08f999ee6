// editor: block edits and file creation, each judged by the syntax check.
#include <optional>
#include <string>

#include "common/nb_support.h"
#include "editor/block_edit.h"
#include "editor/create_delete.h"
#include "editor/host_args.h"
#include "editor/py_args.h"
#include "editor/syntax_check.h"

namespace nb = nanobind;
namespace ed = sorvo::editor;
namespace pa = sorvo::editor::pyargs;

namespace {

using ed::host::own;
using ed::host::refusal;

// Called after the write, since it passes on only the path and the earlier text, not the new
// content. before is null for a file that has just been created.
nb::object verdict(const std::string& path, const std::string* before) {
  std::optional<std::string> v = ed::syntax_verdict(path, before);
  if (!v) return nb::none();
  return own(sorvo::py::to_python_str(*v));
}

// A line argument; false for a value that is neither an integer nor None.
bool line_arg(nb::handle o, ed::LineNo& out) {
  // None is accepted and leaves out untouched, so the caller's default for a line that was not
  // given stays in force.
  if (o.is_none()) return true;
  if (!PyLong_Check(o.ptr()) || PyBool_Check(o.ptr())) return false;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
  // On overflow the result is also -1, but with no error pending, so this test does not fire and
  // the clamp below handles that case.
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  // 10**30 becomes 2**62, which is beyond any file's line count, so the range check in
  // ed::apply_block refuses it. That message uses out.text, which shows the number as the caller
  // wrote it.
  if (overflow) v = overflow > 0 ? (1LL << 62) : -(1LL << 62);
  out.given = true;
  out.value = v;
  out.text = sorvo::py::str_utf8(nb::str(o).ptr());
  return true;
}

// Checks and copies every argument into a BlockRequest, so the edit itself can run without the
// GIL. A wrong argument or a refused edit returns a refusal, while file system and decoding
// failures raise.
nb::object apply_block(nb::handle root, nb::handle abs_path, nb::handle start_line, nb::handle end_line,
                       nb::handle content, nb::handle mode, nb::handle anchor) {
  std::string error;
  ed::BlockRequest req;
  std::optional<std::string> r = pa::path_arg(root.ptr(), "root", error);
  // Tried only when root was valid, so error still holds the first problem. Testing p alone is
  // then enough to cover both arguments.
  std::optional<std::string> p = r ? pa::path_arg(abs_path.ptr(), "abs_path", error) : std::nullopt;
  if (!p) return refusal(error);
  req.root = *r;
  req.path = *p;
  if (!line_arg(start_line, req.start)) return refusal("start_line must be an integer or null");
  if (!line_arg(end_line, req.end)) return refusal("end_line must be an integer or null");
  std::optional<std::string> text = pa::text_arg(content.ptr());
  if (!text) return refusal("content must be a string");
  req.content = std::move(*text);
  std::optional<std::string> m = PyUnicode_Check(mode.ptr()) ? std::optional(sorvo::py::str_utf8(mode.ptr()))
                                                             : std::nullopt;
  if (!m) return refusal("mode must be a string");
  req.mode = std::move(*m);
  // None leaves req.anchor empty, and an empty anchor means that the line numbers decide. Passing
  // "" therefore has the same effect as None.
  if (!anchor.is_none()) {
    if (!PyUnicode_Check(anchor.ptr())) return refusal("anchor must be a string");
    // Lone surrogates keep their own bytes, which no UTF-8 text contains.
    sorvo::py::Ref b(PyUnicode_AsEncodedString(anchor.ptr(), "utf-8", "surrogatepass"));
    // Throws if the encoding failed; b would be null in the lines below otherwise.
    b.check();
    req.anchor.assign(PyBytes_AS_STRING(b.get()), static_cast<size_t>(PyBytes_GET_SIZE(b.get())));
  }
  ed::BlockOutcome out = sorvo::py::without_gil([&] { return ed::apply_block(req); });
  // All three failure cases must be ruled out before the receipt is built, since replaced, at and
  // before_text are filled only by a successful edit.
  if (!out.refusal.empty()) return refusal(out.refusal);
  if (out.failure) pa::raise_os_error(out.failure);
  if (out.bad_utf8) pa::raise_decode_error(out.raw);
  nb::list replaced;
  for (const std::string& line : out.replaced) replaced.append(own(sorvo::py::to_python_str(line)));
  nb::dict receipt;
  receipt["replaced"] = replaced;
  receipt["at"] = nb::int_(out.at);
  // The text from before the edit goes along, so that the check can compare the old state with the
  // new one.
  receipt["syntax"] = verdict(req.path, &out.before_text);
  return receipt;
}

nb::object create_file(nb::handle root, nb::handle abs_path, nb::handle content) {
  std::string error;
  std::optional<std::string> r = pa::path_arg(root.ptr(), "root", error);
  std::optional<std::string> p = r ? pa::path_arg(abs_path.ptr(), "abs_path", error) : std::nullopt;
  if (!p) return refusal(error);
  std::optional<std::string> text = pa::text_arg(content.ptr());
  if (!text) return refusal("content must be a string");
  ed::CreateOutcome out = sorvo::py::without_gil([&] { return ed::create_file(*r, *p, *text); });
  if (!out.refusal.empty()) return refusal(out.refusal);
  if (out.failure) pa::raise_os_error(out.failure);
  nb::dict receipt;
  // Returns the caller's own path object, not a string rebuilt from the converted bytes.
  receipt["created"] = abs_path;
  receipt["syntax"] = verdict(*p, nullptr);
  return receipt;
}

void bind_writes(nb::module_& m) {
  // none() lets None through to the checks in the body, which refuse it by name, or accept it for
  // the line numbers and the anchor. end_line has no default, so callers must pass it even when it
  // is None.
  m.def("apply_block", &apply_block, nb::arg("root").none(), nb::arg("abs_path").none(),
        nb::arg("start_line").none(), nb::arg("end_line").none(), nb::arg("content").none(),
        nb::arg("mode").none() = "replace", nb::arg("anchor").none() = nb::none());
  m.def("create_file", &create_file, nb::arg("root").none(), nb::arg("abs_path").none(),
        nb::arg("content").none());
}

}  // namespace

SORVO_BINDER("editor", 310, bind_writes);

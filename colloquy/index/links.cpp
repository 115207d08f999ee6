// Answer links (code spans that name one thing become navigation references)
// and the stamps of the last observed run.
#include "colloquy/index/code_index.h"
#include "colloquy/support/defuse.h"
#include "colloquy/support/html_text.h"
#include "common/regex.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

const re::Regex& code_span_re() {
  static const re::Regex rx("<code>([^<\\n]+)</code>");
  return rx;
}

const re::Regex& call_form_re() {
  static const re::Regex rx("\\(.*\\)$");
  return rx;
}

}  // namespace

std::string linkify(const CodeIndex& ix, std::string_view html) {
  std::string defused = defuse_anchors(html);
  return code_span_re().sub(
      [&](const re::Match& m) {
        std::string_view raw = m.group(1);
        // The renderer escapes the span's text; names are looked up as written.
        std::string cand = call_form_re().sub("", text::strip(html_unescape(raw)));
        auto it = ix.mention.ids.find(cand);
        if (it == ix.mention.ids.end() || it->second.size() != 1) return std::string(m.group(0));
        return "<code class=\"nav-ref\" data-nav-id=\"" + html_escape(ix.text(it->second[0])) + "\">" +
               std::string(raw) + "</code>";
      },
      defused);
}

void apply_observed(CodeIndex& ix, PyObject* merged) {
  Ref old = ix.observed_ids;
  Ref it = own(PyObject_GetIter(old.get()));
  while (Ref id{PyIter_Next(it.get())}) {
    PyObject* node = dget(ix.nodes_obj.get(), id.get());
    if (node && PyDict_Check(node) && dget(node, SORVO_KEY("observed")))
      if (PyDict_DelItem(node, SORVO_KEY("observed")) < 0) throw PythonError();
  }
  if (PyErr_Occurred()) throw PythonError();
  ix.observed_ids = own(PySet_New(nullptr));
  if (!merged || !PyDict_Check(merged)) return;
  for (const char* reason : {"collapse", "dynamic"}) {
    PyObject* edges = dget(merged, std::string_view(reason) == "collapse" ? SORVO_KEY("collapsed") : SORVO_KEY("dynamic"));
    if (!edges || !PyList_Check(edges)) continue;
    Ref items = own(PySequence_List(edges));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* callee = dget(PyList_GET_ITEM(items.get(), i), SORVO_KEY("callee"));
      if (!callee || !PyUnicode_Check(callee)) continue;
      PyObject* node = dget(ix.nodes_obj.get(), callee);
      if (!node || !PyDict_Check(node)) continue;
      Ref stamp = new_dict();
      dset(stamp.get(), SORVO_KEY("reason"), pstr(reason));
      dset(node, SORVO_KEY("observed"), stamp);
      if (PySet_Add(ix.observed_ids.get(), callee) < 0) throw PythonError();
    }
  }
}

}  // namespace sorvo::colloquy::index

// Answer links (code spans that name one thing become navigation references)
// and the stamps of the last observed run.
#include "colloquy/index/code_index.h"
#include "colloquy/support/defuse.h"
#include "colloquy/support/html_text.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

// The span pattern <code>([^<\n]+)</code> and the call-form cut \(.*\)$,
// matched by bytes: every character they test is ASCII, so a text with lone
// surrogates matches as the host's own regexes would.
constexpr std::string_view kOpen = "<code>", kClose = "</code>";

// The call form cut: from the first "(" when the text ends with ")".
std::string_view cut_call_form(std::string_view c) {
  if (c.empty() || c.back() != ')') return c;
  size_t p = c.find('(');
  return p == std::string_view::npos ? c : c.substr(0, p);
}

}  // namespace

std::string linkify(const CodeIndex& ix, std::string_view html) {
  std::string in = defuse_anchors(html);
  std::string_view s(in);
  std::string out;
  size_t done = 0, at = 0;
  while ((at = s.find(kOpen, at)) != std::string_view::npos) {
    size_t inner = at + kOpen.size(), end = inner;
    while (end < s.size() && s[end] != '<' && s[end] != '\n') ++end;
    if (end == inner || s.substr(end, kClose.size()) != kClose) {
      ++at;
      continue;
    }
    std::string_view raw = s.substr(inner, end - inner);
    size_t after = end + kClose.size();
    // The renderer escapes the span's text; names are looked up as written.
    std::string unescaped = html_unescape(raw);
    std::string cand(cut_call_form(text::strip(unescaped)));
    auto it = ix.mention.ids.find(cand);
    if (it != ix.mention.ids.end() && it->second.size() == 1) {
      out.append(s.substr(done, at - done));
      out += "<code class=\"nav-ref\" data-nav-id=\"";
      out += html_escape(ix.text(it->second[0]));
      out += "\">";
      out.append(raw);
      out += kClose;
      done = after;
    }
    at = after;
  }
  out.append(s.substr(done));
  return out;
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

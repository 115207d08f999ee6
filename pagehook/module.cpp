// The pagehook extension module: the web anchor index and its command line.
#include "common/nb_support.h"
#include "pagehook/analyze.h"
#include "pagehook/anchors.h"
#include "pagehook/cascade.h"
#include "pagehook/cli.h"
#include "pagehook/css_scan.h"
#include "pagehook/html_scan.h"
#include "pagehook/js_scan.h"
#include "pagehook/patterns.h"
#include "pagehook/py_records.h"
#include "pagehook/regions.h"
#include "pagehook/selector.h"
#include "pagehook/text_shapes.h"
#include "tallthread/big_stack.h"

namespace nb = nanobind;
namespace ph = sorvo::pagehook;
using sorvo::Value;

namespace {

// A host str as UTF-8: the str's own cached UTF-8 when it has one (no copy),
// else an encoding that lets lone surrogates through.
class HostText {
 public:
  // The fast path borrows the str's own UTF-8 buffer, so the view is only good while the caller
  // keeps that str alive. The call fails for text that has no strict UTF-8 form, such as a lone
  // surrogate, and the constructor then keeps an encoded copy in owned_ and points the view at it.
  HostText(nb::handle h, const char* what) {
    if (!PyUnicode_Check(h.ptr())) throw sorvo::TypeError(std::string(what) + " must be str");
    Py_ssize_t n = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(h.ptr(), &n)) {
      view_ = std::string_view(p, static_cast<size_t>(n));
      return;
    }
    // The failed fast path leaves a host exception set. It is cleared here because the fallback
    // makes further host calls, which must not start with an error pending.
    PyErr_Clear();
    try {
      owned_ = sorvo::py::str_utf8(h.ptr());
    } catch (const sorvo::PythonError&) {
      throw nb::python_error();
    }
    view_ = owned_;
  }
  // A copy could end up with a view into the other object's owned_ buffer, so copying is disabled.
  HostText(const HostText&) = delete;
  HostText& operator=(const HostText&) = delete;
  std::string_view view() const { return view_; }
  operator std::string_view() const { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

// Makes an owning copy, for callers that need a std::string rather than a view tied to the host
// object's lifetime.
std::string host_text(nb::handle h, const char* what) { return std::string(HostText(h, what).view()); }

nb::object py_str(std::string_view s) { return sorvo::nbs::steal_or_throw(sorvo::py::to_python_str(s)); }

nb::object core(PyObject* o) { return sorvo::nbs::steal_or_throw(o); }

nb::tuple region_pair(const ph::BodyRegion& r) { return nb::make_tuple(py_str(r.text), r.base_line); }

nb::tuple spec_tuple(const ph::Specificity& s) { return nb::make_tuple(s.ids, s.classes, s.tags); }

// A list or tuple is used as it is, and other iterables are first gathered into a list. The items
// read below are borrowed from `fast`, which therefore has to stay alive through the loop. A plain
// str also counts as a sequence here: "ab" gives "a" and "b".
std::vector<std::string> str_list(nb::handle seq, const char* what) {
  nb::object fast = core(PySequence_Fast(seq.ptr(), "expected a sequence of str"));
  Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(host_text(PySequence_Fast_GET_ITEM(fast.ptr(), i), what));
  return out;
}

}  // namespace

NB_MODULE(pagehook, m) {
  sorvo::nbs::register_translators();
  nb::module_::import_("tallthread");

  nb::module_ re = nb::module_::import_("re");
  // The host compiles its own pattern objects from the same source strings that the native
  // expressions use. DOTALL is the one flag carried across, so a table entry with another flag
  // would need a translation here too.
  for (size_t i = 0; i < ph::kPatternDefCount; ++i) {
    const ph::PatternDef& d = ph::kPatternDefs[i];
    int flags = (d.flags & sorvo::re::DOTALL) ? nb::cast<int>(re.attr("DOTALL")) : 0;
    m.attr(d.name) = re.attr("compile")(d.pattern, flags);
  }
  m.attr("_MIN_EMBED") = ph::kMinEmbed;
  m.attr("_WEB_EXTS") = core(PyFrozenSet_New(nb::make_tuple(".html", ".htm", ".css", ".js", ".mjs").ptr()));
  nb::dict prefixes;
  prefixes["id"] = "#";
  prefixes["class"] = ".";
  prefixes["attr"] = "[";
  prefixes["tag"] = "";
  m.attr("_KEY_PREFIX") = prefixes;

  m.def("_css_shaped", [](nb::handle text) { return ph::css_shaped(HostText(text, "text")); }, nb::arg("text"));
  m.def("_string_content", [](nb::handle text) { return py_str(ph::string_content(host_text(text, "text"))); },
        nb::arg("text"));
  m.def("_classify_region", [](nb::handle text) -> nb::object {
    auto kind = ph::classify_region(HostText(text, "text"));
    return kind ? py_str(*kind) : nb::none();
  }, nb::arg("text"));
  m.def("_embedded_regions", [](nb::handle source_text) {
    HostText src(source_text, "source_text");
    // The scan only reads native text, so other host threads may run meanwhile. `src` stays valid
    // because the call holds its argument and a str does not change. Host tuples are built after
    // the lock is held again.
    auto regions = sorvo::py::without_gil([&] { return ph::embedded_regions(src); });
    nb::list out;
    for (const ph::EmbeddedRegion& r : regions) out.append(nb::make_tuple(py_str(r.kind), py_str(r.text), r.base_line));
    return out;
  }, nb::arg("source_text"));

  m.def("parse_selector", [](nb::handle selector) {
    return sorvo::nbs::to_py(Value(ph::parse_selector(host_text(selector, "selector"))));
  }, nb::arg("selector"));
  m.def("_specificity", [](nb::handle tokens) { return spec_tuple(ph::specificity(str_list(tokens, "token"))); },
        nb::arg("tokens"));
  m.def("_cascade_groups", [](nb::handle selector) {
    nb::list out;
    for (const ph::CascadeGroup& g : ph::cascade_groups(host_text(selector, "selector"))) {
      nb::list subject;
      for (const std::string& t : g.subject) subject.append(py_str(t));
      nb::dict d;
      d["subject"] = subject;
      d["spec"] = spec_tuple(g.specificity);
      d["has_state"] = g.has_state;
      d["has_context"] = g.has_context;
      d["universal"] = g.universal;
      out.append(d);
    }
    return out;
  }, nb::arg("selector"));
  m.def("_matches", [](nb::handle subject, nb::handle el) {
    // Tokens are checked before the element is converted, so a token that is not a str is reported
    // first.
    std::vector<std::string> tokens = str_list(subject, "subject token");
    Value element = sorvo::nbs::from_py(el);
    return ph::matches(tokens, ph::element_view(element));
  }, nb::arg("subject"), nb::arg("el"));

  m.def("scan_css", [](nb::handle css_text, long long base_line) {
    HostText text(css_text, "css_text");
    // Only the inner scan runs without the GIL; the conversion to host objects happens after it
    // returns.
    return sorvo::nbs::to_py(Value(sorvo::py::without_gil([&] { return ph::scan_css(text, base_line); })));
  }, nb::arg("css_text"), nb::arg("base_line"));
  m.def("_parse_inline_style", [](nb::handle style_text) {
    return sorvo::nbs::to_py(Value(ph::parse_inline_style(host_text(style_text, "style_text"))));
  }, nb::arg("style_text"));

  m.def("scan_html", [](nb::handle html_text, long long base_line, nb::handle counter) {
    HostText text(html_text, "html_text");
    // The scan numbers its elements from 0 and never touches `counter`, which is a host object and
    // may not be used without the GIL.
    ph::HtmlScan scan = sorvo::py::without_gil([&] { return ph::scan_html(text, base_line, 0); });
    if (!scan.elements.empty()) {
      // Ordinals run on from the caller's counter, which advances by the count.
      nb::object first = core(PySequence_GetItem(counter.ptr(), 0));
      long long start = nb::cast<long long>(first);
      // With the counter at 5, an element numbered 2 becomes 7 and a parent link of 0 becomes 5,
      // so links still point at the right elements. A parent that is absent or not an integer is
      // left alone.
      for (Value& el : scan.elements) {
        sorvo::Object& o = el.as_object();
        *o.find("n") = o.find("n")->as_int() + start;
        if (Value* p = o.find("parent"); p && p->is_int()) *p = p->as_int() + start;
      }
      // The next free ordinal is written back: a start of 5 and three elements leave 8. The
      // counter has to be a sequence that accepts item assignment. Without elements it is neither
      // read nor written.
      nb::object next = nb::int_(start + static_cast<long long>(scan.elements.size()));
      if (PySequence_SetItem(counter.ptr(), 0, next.ptr()) < 0) throw nb::python_error();
    }
    nb::list css, js;
    for (const ph::BodyRegion& r : scan.css_regions) css.append(region_pair(r));
    for (const ph::BodyRegion& r : scan.js_regions) js.append(region_pair(r));
    // The elements are moved out of the scan here, so this has to be the last use of them.
    return nb::make_tuple(sorvo::nbs::to_py(Value(std::move(scan.elements))), css, js);
  }, nb::arg("html_text"), nb::arg("base_line"), nb::arg("counter"));

  m.def("scan_js", [](nb::handle js_text, long long base_line) {
    HostText text(js_text, "js_text");
    return sorvo::nbs::to_py(Value(sorvo::py::without_gil([&] { return ph::scan_js(text, base_line); })));
  }, nb::arg("js_text"), nb::arg("base_line"));

  m.def("analyze_file", [](nb::handle path, nb::handle source_text) -> nb::object {
    std::string p = host_text(path, "path");
    HostText text(source_text, "source_text");
    auto rec = sorvo::py::without_gil([&] { return ph::analyze_file(p, text); });
    return rec ? sorvo::nbs::to_py(*rec) : nb::none();
  }, nb::arg("path"), nb::arg("source_text"));

  m.def("analyze_directory", [](nb::handle root, nb::handle cache) {
    // A cache of None becomes a null pointer, which the directory scan takes as "no cache". The
    // GIL is held on entry, and the callee releases it around its native stages.
    return core(ph::analyze_directory_py(root.ptr(), cache.is_none() ? nullptr : cache.ptr()));
  }, nb::arg("root"), nb::arg("cache").none() = nb::none());
  // This works on the module attribute by name, so it has to follow the definition of
  // analyze_directory.
  if (!sorvo::big_stack::wrap_attr(m.ptr(), "analyze_directory")) throw nb::python_error();

  // The None that comes back is dropped, but core() still turns a null result into the pending
  // host exception.
  m.def("compute_cascades", [](nb::handle files) { core(ph::compute_cascades_py(files.ptr())); }, nb::arg("files"));
  m.def("build_anchors", [](nb::handle files) { return core(ph::build_anchors_py(files.ptr())); }, nb::arg("files"));
  m.def("_anchor_key", [](nb::handle kind, nb::handle name) -> nb::object {
    auto key = ph::anchor_key(host_text(kind, "kind"), host_text(name, "name"));
    return key ? py_str(*key) : nb::none();
  }, nb::arg("kind"), nb::arg("name"));

  m.def("_main", []() {
    // The module is looked up when the command runs. Capturing `m` by reference would outlive the
    // initialisation function it belongs to.
    nb::module_ self = nb::module_::import_("pagehook");
    return core(ph::main_entry(self.ptr()));
  });

  sorvo::nbs::run_binders("pagehook", m);
}

// md_to_html: the model's Markdown as HTML for the host page. Raw HTML is
// escaped, event-handler attributes are dropped and links to schemes other
// than http, https and mailto keep only their text.
#include <nanobind/stl/string.h>

#include "colloquy/support/markdown_html.h"
#include "colloquy/support/py_helpers.h"
#include "common/nb_support.h"
#include "common/text.h"

namespace nb = nanobind;
namespace cq = sorvo::colloquy;

namespace {

// Imported on first use and kept for the life of the process.
nb::handle lazy_module(PyObject*& slot, const char* name) {
  if (!slot) slot = nb::module_::import_(name).release().ptr();
  return slot;
}

PyObject* g_markdown = nullptr;
PyObject* g_html = nullptr;

void sanitize_tree(nb::handle root) {
    nb::handle html = lazy_module(g_html, "html");
    nb::object amp = lazy_module(g_markdown, "markdown").attr("util").attr("AMP_SUBSTITUTE");
    nb::list elements(root.attr("iter")());
    for (nb::handle el : elements) {
      nb::object attrib = el.attr("attrib");
      nb::list keys(attrib.attr("keys")());
      for (nb::handle key : keys) {
        if (!PyUnicode_Check(key.ptr())) continue;
        std::string k = sorvo::text::lower(cq::utf8_of(key.ptr()));
        if (k.rfind("on", 0) == 0 && PyObject_DelItem(attrib.ptr(), key.ptr()) < 0) throw nb::python_error();
      }
      nb::object tag = el.attr("tag");
      if (!PyUnicode_Check(tag.ptr()) || cq::utf8_of(tag.ptr()) != "a") continue;
      nb::object href = el.attr("get")("href");
      if (!PyUnicode_Check(href.ptr())) continue;
      nb::object plain = html.attr("unescape")(href.attr("replace")(amp, "&"));
      if (!cq::url_has_unsafe_scheme(cq::utf8_of(plain.ptr()))) continue;
      // A tag of None renders as its text and children alone.
      el.attr("tag") = nb::none();
      attrib.attr("clear")();
    }
}

nb::object md_to_html(nb::handle text, nb::handle sanitizer) {
  std::string src;
  if (!text.is_none()) {
    if (!PyUnicode_Check(text.ptr()))
      throw sorvo::TypeError(std::string("md_to_html() takes text, not ") + Py_TYPE(text.ptr())->tp_name);
    src = cq::utf8_of(text.ptr());
  }
  std::string prepared = cq::md_insert_block_breaks(src);
  nb::handle markdown = lazy_module(g_markdown, "markdown");
  nb::list exts;
  exts.append("extra");
  nb::object md = markdown.attr("Markdown")(nb::arg("extensions") = exts);
  md.attr("preprocessors").attr("deregister")("html_block");
  md.attr("inlinePatterns").attr("deregister")("html");
  md.attr("treeprocessors").attr("register")(sanitizer, "sorvo_sanitize", -1000);
  return md.attr("convert")(nb::steal(cq::new_str(prepared).release()));
}

void bind(nb::module_& m) {
  nb::module_ re = nb::module_::import_("re");
  m.attr("_MD_BLOCK_START") = re.attr("compile")(cq::kMdBlockStartPattern);
  m.attr("_MD_FENCE") = re.attr("compile")(cq::kMdFencePattern);
  // The renderer calls run(root) on each registered tree processor.
  nb::object sanitizer = nb::module_::import_("types").attr("SimpleNamespace")(
      nb::arg("run") = nb::cpp_function(&sanitize_tree, nb::arg("root")));
  m.def(
      "md_to_html", [sanitizer](nb::handle text) { return md_to_html(text, sanitizer); },
      nb::arg("text").none() = nb::none());
}

}  // namespace

SORVO_BINDER("colloquy", 130, bind);

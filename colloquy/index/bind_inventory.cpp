// The listing, text-search and web-anchor methods of CodeIndex, and their
// constants on the module.
#include "colloquy/index/bind_index.h"
#include "colloquy/index/inventory.h"

namespace nb = nanobind;
namespace ci = sorvo::colloquy::index;

namespace {

using ci::give_record;
using ci::index_of;
using ci::PyCodeIndex;

// Runs at binder order 220, after the host class (200), because def_index_method looks up the
// bound PyCodeIndex type to attach to. Each lambda goes through index_of, which raises TypeError
// for an empty host object, and give_record, which turns a null record into None.
void bind(nb::module_& m) {
  m.attr("GREP_MAX_MATCHES") = ci::kGrepMaxMatches;
  m.attr("GREP_TIME_LIMIT_S") = ci::kGrepTimeLimitS;
  m.attr("LIST_FILES_MAX") = ci::kListFilesMax;
  m.attr("_UNRESOLVED_NOTE") = nb::str(ci::unresolved_note().c_str());

  // Arguments arrive as raw handles and go to the query unconverted. The .none() marks matter:
  // without them nanobind refuses None before the lambda runs.
  ci::def_index_method(
      "grep",
      [](PyCodeIndex& s, nb::handle pattern, nb::handle path, nb::handle context, nb::handle multiline) {
        return give_record(ci::grep(index_of(s), pattern.ptr(), path.ptr(), context.ptr(), multiline.ptr()));
      },
      nb::arg("pattern").none(), nb::arg("path").none() = nb::none(), nb::arg("context").none() = 0,
      nb::arg("multiline").none() = false);
  // Leaving out the path passes an empty text here, while the name_or_id listings default to None,
  // so the query sees different values for a missing argument.
  ci::def_index_method(
      "list_files", [](PyCodeIndex& s, nb::handle path) { return give_record(ci::list_files(index_of(s), path.ptr())); },
      nb::arg("path").none() = "");
  ci::def_index_method(
      "list_dependencies",
      [](PyCodeIndex& s, nb::handle n) { return give_record(ci::list_dependencies(index_of(s), n.ptr())); },
      nb::arg("name_or_id").none() = nb::none());
  ci::def_index_method("list_unlisted_files",
                       [](PyCodeIndex& s) { return give_record(ci::list_unlisted_files(index_of(s))); });
  ci::def_index_method(
      "list_unresolved_calls",
      [](PyCodeIndex& s, nb::handle n) { return give_record(ci::list_unresolved_calls(index_of(s), n.ptr())); },
      nb::arg("name_or_id").none() = nb::none());
  ci::def_index_method("markup", [](PyCodeIndex& s) { return give_record(ci::markup(index_of(s))); });
  ci::def_index_method("markup_list_files",
                       [](PyCodeIndex& s) { return give_record(ci::markup_list_files(index_of(s))); });
  // The query has no default, so it must be given, though None is still accepted and passed on.
  ci::def_index_method(
      "markup_find_anchor",
      [](PyCodeIndex& s, nb::handle q) { return give_record(ci::markup_find_anchor(index_of(s), q.ptr())); },
      nb::arg("query").none());
  ci::def_index_method(
      "markup_get_definition",
      [](PyCodeIndex& s, nb::handle n) { return give_record(ci::markup_get_definition(index_of(s), n.ptr())); },
      nb::arg("name_or_id").none());
}

}  // namespace

SORVO_BINDER("colloquy", 220, bind);

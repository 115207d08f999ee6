// Skim pages: a scope's prebuilt outline, SKIM_MAX_STEPS steps a page, and
// the symbol's direct members.
#include "basefacts/classify.h"
#include "colloquy/index/dataflow.h"
#include "common/text.h"

namespace sorvo::colloquy::index {

namespace {

// The offset as the host's int() reads it; null and "" are 0, negatives 0.
long long page_offset(PyObject* offset) {
  if (!offset || offset == Py_None) return 0;
  // int("") raises in Python, so the empty text has to be caught before the conversion.
  if (PyUnicode_Check(offset) && PyUnicode_GET_LENGTH(offset) == 0) return 0;
  Ref n = own(PyNumber_Long(offset));
  int overflow = 0;
  long long k = PyLong_AsLongLongAndOverflow(n.get(), &overflow);
  // On overflow the converted value is -1, so the sign must come from the flag. A huge positive
  // offset becomes INT64_MAX and lands past the end; a huge negative one becomes 0.
  if (overflow) k = overflow > 0 ? INT64_MAX : 0;
  return k < 0 ? 0 : k;
}

}  // namespace

Ref skim_source(const CodeIndex& ix, PyObject* name, PyObject* offset) {
  Id id;
  Ref b = resolve_one(ix, name, &id);
  if (!b) return no_match(name);
  if (id == kNoId) return b;
  // The keys added below go on a copy, not on the resolved record.
  Ref out = own(PyDict_Copy(b.get()));
  const Str* outline = flow_tables(ix).skim(id);
  // An empty outline counts as none, so a symbol without members still gets the note at the end.
  if (outline && outline->empty()) outline = nullptr;
  if (outline) {
    std::vector<std::string_view> steps = text::splitlines(*outline);
    long long n = static_cast<long long>(steps.size());
    long long k = page_offset(offset);
    std::string page;
    // Also keeps k below n in the other branch, so adding the page size to a clamped INT64_MAX
    // cannot happen.
    if (k > 0 && k >= n) {
      page = "(offset " + std::to_string(k) + " is past the end -- the outline has " + std::to_string(n) + " steps)";
    } else {
      long long end = std::min(n, k + basefacts::kSkimMaxSteps);
      for (long long i = k; i < end; ++i) {
        if (i > k) page += '\n';
        page.append(steps[static_cast<size_t>(i)]);
      }
      // Offsets count from 0 and the shown range from 1. If a page held 10 of 25 steps, offset 10
      // would show "11-20 of 25" and name 20 as the next offset.
      std::string range = std::to_string(k + 1) + "-" + std::to_string(end) + " of " + std::to_string(n);
      if (end < n)
        page += "\n[steps " + range + " -- call again with offset=" + std::to_string(end) + " for the next page]";
      else if (k > 0)
        page += "\n[steps " + range + "]";
    }
    dset(out.get(), SORVO_KEY("skim"), pstr(page));
  }
  const auto& kids = ix.children_of.get(id);
  if (!kids.empty()) {
    Ref l = new_list();
    for (Id c : kids) lappend(l.get(), brief(ix, c));
    dset(out.get(), SORVO_KEY("members"), l);
  }
  if (!outline && kids.empty()) {
    dset(out.get(), SORVO_KEY("skim"), Py_None);
    dset(out.get(), SORVO_KEY("note"),
         pstr("no calls and no members here -- it's declarations/data only; read_source for the actual body"));
  }
  return out;
}

}  // namespace sorvo::colloquy::index

// Flow findings: shared via prefixes, equality key for key, host records.
#include "colloquy/index/dataflow.h"

namespace sorvo::colloquy::index {

// Keeps the path of a finding as an immutable chain whose nodes point back to the step before, so
// branches of a walk share their common prefix. via_push extends a chain without touching the old
// one, and via_items restores first-to-last order for the host records. Finding equality compares
// chains too, and DistinctFindings uses it to refuse repeats.
Via via_push(const Via& v, std::string text) {
  size_t n = v ? v->size + 1 : 1;
  return std::make_shared<const ViaNode>(ViaNode{v, std::move(text), n});
}

std::vector<const std::string*> via_items(const Via& v) {
  std::vector<const std::string*> out(v ? v->size : 0);
  // The chain runs from the last step to the first, so the slots are filled from the back.
  size_t i = out.size();
  for (const ViaNode* n = v.get(); n; n = n->prev.get()) out[--i] = &n->text;
  return out;
}

static bool same_via(const Via& a, const Via& b) {
  const ViaNode* x = a.get();
  const ViaNode* y = b.get();
  if ((x ? x->size : 0) != (y ? y->size : 0)) return false;
  // Equal sizes keep both chains in step, and once they meet at one node the rest is shared and
  // needs no comparison.
  for (; x && x != y; x = x->prev.get(), y = y->prev.get())
    if (x->text != y->text) return false;
  return true;
}

bool Finding::operator==(const Finding& o) const {
  if (std::string_view(kind) != o.kind || detail != o.detail) return false;
  if ((note == nullptr) != (o.note == nullptr) || (note && std::string_view(note) != o.note)) return false;
  return same_via(via, o.via);
}

Ref finding_to_py(const Finding& f) {
  Ref d = new_dict();
  dset(d.get(), SORVO_KEY("kind"), pstr(f.kind));
  dset(d.get(), SORVO_KEY("detail"), pstr(f.detail));
  if (f.note) dset(d.get(), SORVO_KEY("note"), pstr(f.note));
  auto items = via_items(f.via);
  Ref l = own(PyList_New(static_cast<Py_ssize_t>(items.size())));
  // PyList_SET_ITEM takes over the reference, hence the release.
  for (size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(l.get(), static_cast<Py_ssize_t>(i), pstr(*items[i]).release());
  dset(d.get(), SORVO_KEY("via"), l);
  return d;
}

Ref findings_to_py(const std::vector<Finding>& fs) {
  Ref l = new_list();
  for (const Finding& f : fs) lappend(l.get(), finding_to_py(f));
  return l;
}

bool DistinctFindings::add(Finding f) {
  for (const Finding& g : items)
    if (g == f) return false;
  items.push_back(std::move(f));
  return true;
}

Walk::Walk(const CodeIndex& ix, std::function<bool(Finding&&)> sink)
    : ix(ix), ft(flow_tables(ix)), sink(std::move(sink)) {
  refresh_host_limits();
  guard = DepthGuard();
}

bool Walk::has(const SeenKey& k) const {
  for (const SeenKey& s : seen)
    if (s == k) return true;
  return false;
}

}  // namespace sorvo::colloquy::index

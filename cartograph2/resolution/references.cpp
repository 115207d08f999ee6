/*
 * Turns the names mentioned in each file into sorted rows of scope, symbol, kind and line numbers.
 * ModuleDefNames first indexes the module-level names of all records; each file's mentions are
 * then resolved against that index and the call tables into a fragment, the fragments are merged,
 * and reference_rows_of orders them. Resolving a file takes the mentions out of its record, so a
 * second run over the same record finds none.
 */
#include "cartograph2/resolution/references.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "cartograph2/declarations/uid_tags.h"
#include "cartograph2/resolution/callee_resolution.h"
#include "cartograph2/resolution/records.h"

namespace sorvo::cartograph2::resolution {

ModuleDefNames::ModuleDefNames(const Array& results) {
  for (const Value& r : results) set_record(r);
}

// Path, definitions and language are all checked before set_file runs, so a malformed record
// throws without changing the index.
void ModuleDefNames::set_record(const Value& r) {
  const Str& path = req_str(r, "path");
  const Object* defs = opt_map(r, "_scope_defs");
  const Value* module = defs ? defs->find("<module>") : nullptr;
  if (module && !module->is_object()) throw TypeError("a scope's definitions must be a map");
  set_file(path.str(), req_str(r, "language"), module ? &module->as_object() : nullptr);
}

// Adding, removing and counting all go through this spelling, such as "c|open" for the name open
// in the family c.
std::string ModuleDefNames::index_key(std::string_view family, std::string_view name) {
  std::string key(family);
  key.append("|").append(name);
  return key;
}

// Replaces what a file binds. A known path keeps its position, so the positions other names hold
// stay right; its old names are withdrawn first, under the old family, since the language may have
// changed too.
void ModuleDefNames::set_file(const std::string& path, std::string_view language, const Object* module_defs) {
  size_t pos = files_.position(path);
  if (pos != files_.npos) {
    const File& old = files_[pos].second;
    for (const std::string& name : old.names) {
      auto& list = by_name_[index_key(old.family, name)];
      // The binary search relies on the list being sorted and on an earlier call having entered
      // pos under this name. The list may end up empty, which count_binding reads as no binding.
      list.erase(std::lower_bound(list.begin(), list.end(), pos));
    }
  } else {
    pos = files_.size();
  }
  File file{std::string(language_family(language)), {}};
  if (module_defs)
    for (const auto& [name, entries] : *module_defs) file.names.insert(name.str());
  for (const std::string& name : file.names) {
    auto& list = by_name_[index_key(file.family, name)];
    // Keeps the list ascending, so its front is the file registered first: entering 2 into 0, 4
    // gives 0, 2, 4.
    list.insert(std::lower_bound(list.begin(), list.end(), pos), pos);
  }
  // A new path is appended, landing at the position already entered in the lists above.
  files_.set(path, std::move(file));
}

bool ModuleDefNames::binds(std::string_view path, std::string_view name) const {
  const File* file = files_.find(path);
  return file && file->names.contains(name);
}

// Leaves `first` untouched when the count is zero, so callers may read it only after a non-zero
// result.
size_t ModuleDefNames::count_binding(std::string_view name, std::string_view family, const std::string** first) const {
  auto it = by_name_.find(index_key(family, name));
  if (it == by_name_.end() || it->second.empty()) return 0;
  if (first) *first = &files_[it->second.front()].first;
  return it->second.size();
}

// Gives the same answer as count_binding by walking the files in order, without using by_name_.
size_t ModuleDefNames::count_binding_by_scan(std::string_view name, std::string_view family,
                                             const std::string** first) const {
  size_t n = 0;
  for (const auto& [path, file] : files_)
    if (file.family == family && file.names.contains(name)) {
      if (n++ == 0 && first) *first = &path;
    }
  return n;
}

namespace {

// The members read of one mention, found in one scan of it (the first of a
// repeated key, as Object::find); null when absent.
struct MentionMembers {
  const Value *scope = nullptr, *name = nullptr, *kind = nullptr, *line = nullptr;
  explicit MentionMembers(const Value& mention) {
    if (!mention.is_object()) return;
    for (const auto& [key, v] : mention.as_object().items()) {
      const std::string_view k = key.view();
      const Value** slot = k == "scope" ? &scope : k == "name" ? &name : k == "kind" ? &kind : k == "line" ? &line : nullptr;
      if (slot && !*slot) *slot = &v;
    }
  }
};

// Resolves the names one file mentions. It keeps references to the path, tables and index, which
// must outlive it, and it reuses a mutable buffer, so one resolver must not serve two threads at
// once.
class MentionResolver {
 public:
  MentionResolver(const std::string& path, std::string_view language, const ResolutionTables& T,
                  const ModuleDefNames& module_defs, bool scan)
      : path_(path), family_(language_family(language)), T_(T), module_defs_(module_defs), scan_(scan) {
    // Either pointer is null when the file has no aliases or no bindings, and is tested before
    // use.
    aliases_ = T.module_aliases.find(path);
    bindings_ = T.name_bindings.find(path);
  }

  // A dotted name is tried through module aliases, then through its bound head, and never by a
  // project-wide match. A plain name is tried in its own file, then as a named import, then as the
  // single match in the language family.
  std::optional<SymbolId> resolve_one(std::string_view name) const {
    if (name.find('.') != std::string_view::npos) {
      // Module alias prefixes, longest first; the whole name is never one.
      std::vector<size_t> dots;
      for (size_t i = 0; i < name.size(); ++i)
        if (name[i] == '.') dots.push_back(i);
      if (aliases_)
        for (size_t i = dots.size(); i >= 1; --i) {
          std::string_view prefix = name.substr(0, dots[i - 1]);
          if (const std::string* target = aliases_->find(prefix)) {
            // Only the part right after the prefix is looked up. For "a.b.c" with alias "a.b" that
            // is "c" (4 to 5); with alias "a" it is "b" (2 to 3), and "c" is dropped. The longest
            // matching alias settles it, even when its file lacks the name.
            size_t start = dots[i - 1] + 1;
            size_t stop = i < dots.size() ? dots[i] : name.size();
            return top_level_id(*target, name.substr(start, stop - start));
          }
        }
      // Head bound by a named import: the head's own definition.
      const Binding* b = bindings_ ? bindings_->find(name.substr(0, dots.front())) : nullptr;
      if (!b) return std::nullopt;
      return top_level_id(b->path, b->name);
    }
    // The file's own definition comes first, so it hides an import of the same name.
    if (auto own = top_level_id(path_, name)) return own;
    if (bindings_)
      if (const Binding* b = bindings_->find(name)) return top_level_id(b->path, b->name);
    // The one declaration or module-level binding of the name in the
    // project, among the files of the mentioning file's language family.
    NameTable::FamilyCount fns = in_family(T_.top_level_by_name, name);
    NameTable::FamilyCount classes = in_family(T_.top_level_classes, name);
    // More than one already rules out a unique match, so the module bindings need not be counted.
    if (fns.count + classes.count > 1) return std::nullopt;
    const std::string* first_file = nullptr;
    size_t nb = scan_ ? module_defs_.count_binding_by_scan(name, family_, &first_file)
                      : module_defs_.count_binding(name, family_, &first_file);
    // Functions, classes and binding files are added up: one class and one file binding the name
    // make two, and the mention stays unresolved.
    if (fns.count + classes.count + nb != 1) return std::nullopt;
    if (fns.count) return *fns.first;
    if (classes.count) return *classes.first;
    // Here the single match is a module binding, so the count was one and first_file has been set.
    return make_id(*first_file, name);
  }

 private:
  // Table ids are compared with their uid tags stripped but returned as stored, tags included. A
  // name bound only at module level has no table entry, so its plain spelling is the id.
  std::optional<SymbolId> top_level_id(const std::string& file_path, std::string_view name) const {
    // Spelt in a block kept from one lookup to the next.
    std::string& want = want_;
    spell_id(want, file_path, name);
    if (const SymbolId* hit = first_untagged(T_.top_level_by_name, name, want)) return *hit;
    if (const SymbolId* hit = first_untagged(T_.top_level_classes, name, want)) return *hit;
    if (module_defs_.binds(file_path, name)) return want;
    return std::nullopt;
  }

  NameTable::FamilyCount in_family(const NameTable& t, std::string_view name) const {
    // The scan path reaches the same count by testing the family of each id listed under the name.
    if (!scan_) return t.in_family(name, family_);
    NameTable::FamilyCount out;
    if (const auto* ids = t.find(name))
      for (const SymbolId& id : *ids)
        if (family_of_id(id) == family_) {
          if (out.count++ == 0) out.first = &id;
        }
    return out;
  }

  const SymbolId* first_untagged(const NameTable& t, std::string_view name, std::string_view want) const {
    if (!scan_) return t.first_untagged_equal(name, want);
    if (const auto* ids = t.find(name))
      for (const SymbolId& id : *ids)
        if (strip_uid_tags(id) == want) return &id;
    return nullptr;
  }

  const std::string& path_;
  std::string family_;
  const ResolutionTables& T_;
  const ModuleDefNames& module_defs_;
  bool scan_;
  const FileAliases* aliases_ = nullptr;
  const FileBindings* bindings_ = nullptr;
  mutable std::string want_;
};

}  // namespace

ReferenceFragment _resolve_references_for_file(Value& f, const ResolutionTables& T,
                                               const ModuleDefNames& module_def_names, bool scan) {
  // Copied, because erasing "mentions" below may move the record's other members.
  const std::string path = req_str(f, "path").str();
  const std::string language = req_str(f, "language").str();
  Value mentions;
  if (Value* m = f.get("mentions")) {
    // Moved into a local so that the views taken below stay valid until the function returns.
    mentions = std::move(*m);
    f.as_object().erase("mentions");
  }
  ReferenceFragment refs;
  if (mentions.is_null()) return refs;
  if (!mentions.is_array()) throw TypeError("'mentions' must be a list");
  MentionResolver resolver(path, language, T, module_def_names, scan);
  // A name resolves the same way wherever the file mentions it, and a
  // scope's mentions come in runs: both are looked up once. Views into
  // `mentions`, held until this returns.
  std::unordered_map<std::string_view, std::optional<SymbolId>> resolved;
  std::string_view last_scope;
  bool have_scope = false, scope_known = false;
  SymbolId scope_id;
  for (const Value& mention : mentions.as_array()) {
    const MentionMembers m(mention);
    const Str& scope = str_member(m.scope, "scope");
    // The flag is needed because last_scope starts empty and a first mention with an empty scope
    // would otherwise look like a repeat.
    if (!have_scope || scope != last_scope) {
      last_scope = scope;
      have_scope = true;
      // Spelt in place: the id's block is reused from one scope to the next.
      spell_id(scope_id, path, scope);
      // The module scope is accepted even when the nodes table has no entry for it. Mentions in
      // other unknown scopes are skipped before their name, kind or line is checked.
      scope_known = T.nodes.contains(scope_id) || scope == "<module>";
    }
    if (!scope_known) continue;
    const Str& name = str_member(m.name, "name");
    auto hit = resolved.find(name);
    // Failures are remembered too, as an empty optional, so an unresolvable name is searched for
    // once per file.
    if (hit == resolved.end()) hit = resolved.emplace(name, resolver.resolve_one(name)).first;
    const std::optional<SymbolId>& symbol = hit->second;
    if (!symbol || *symbol == scope_id) continue;  // a scope naming itself
    const Str& kind = str_member(m.kind, "kind");
    if (!m.line) throw KeyError("line");
    if (!m.line->is_int()) throw TypeError("'line' must be an integer");
    // The lookup uses views, and the strings of a key are built only for a new combination. Lines
    // are appended as met, repeats included; reference_rows_of sorts and thins them.
    refs.get_or_create_as(RefView{scope_id, *symbol, kind}, [&] { return RefKey{scope_id, *symbol, kind.str()}; })
        .push_back(m.line->as_int());
  }
  return refs;
}

// Stores each list under its key and does not append, so fragments must not share keys. Scope ids
// begin with their file's path, which keeps fragments of different files apart.
void merge_reference_fragment(ReferenceFragment& into, ReferenceFragment&& fragment) {
  for (auto& [key, lines] : fragment) into.set(std::move(key), std::move(lines));
}

Array reference_rows_of(ReferenceFragment&& refs) {
  // Pointers are sorted in place of the items, so refs must not gain or lose entries until the
  // rows are built.
  std::vector<ReferenceFragment::Item*> order;
  order.reserve(refs.size());
  for (auto& item : refs) order.push_back(&item);
  // Keys are distinct, so ordering by scope, symbol and kind leaves no ties, and the rows do not
  // depend on the order in which files were merged.
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    const RefKey& x = a->first;
    const RefKey& y = b->first;
    if (int c = x.scope.compare(y.scope)) return c < 0;
    if (int c = x.symbol.compare(y.symbol)) return c < 0;
    return x.kind < y.kind;
  });
  Array rows;
  rows.reserve(order.size());
  for (auto* item : order) {
    std::vector<int64_t>& lines = item->second;
    // Sorting comes first because unique drops only neighbouring repeats: 9, 3, 9 becomes 3, 9.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    Object row;
    row.items().reserve(4);
    row.push("scope", item->first.scope);
    row.push("symbol", item->first.symbol);
    row.push("kind", item->first.kind);
    row.push("sites", Array(lines.begin(), lines.end()));
    rows.emplace_back(std::move(row));
  }
  return rows;
}

Array reference_rows_of(const ReferenceFragment& refs) {
  // The other overload sorts the line lists in place, so it works on a copy and the caller's
  // fragment stays as it was.
  ReferenceFragment copy = refs;
  return reference_rows_of(std::move(copy));
}

Array resolve_references(Array& results) { return resolve_references(results, _call_tables(results)); }

Array resolve_references(Array& results, const ResolutionTables& T) {
  // Has to cover all records before the first file is resolved, since a project-wide match depends
  // on how many files bind the name.
  ModuleDefNames module_def_names(results);
  ReferenceFragment refs;
  for (Value& f : results) merge_reference_fragment(refs, _resolve_references_for_file(f, T, module_def_names));
  return reference_rows_of(std::move(refs));
}

}  // namespace sorvo::cartograph2::resolution

/*
 * Turns the base texts that classes declare into a map from class id to base class ids. Each
 * file's structure tree is flattened into class ids in walk order; these lists may be made in
 * parallel, but they enter the shared tables one file after another, so the order of entry does
 * not depend on thread timing. Each base text is then cut to a bare name and looked up as a class,
 * or failing that as a module-level alias of one. Merged ancestry links come last, since that step
 * is given the finished bases.
 */
#include "cartograph2/resolution/class_ancestry.h"

#include <algorithm>

#include "cartograph2/resolution/merge_ancestry_links.h"
#include "common/depth_guard.h"
#include "common/text.h"

namespace sorvo::cartograph2::resolution {

namespace {

// Adds the base texts `ext` of class id (declared in `path`, StringHash
// id_hash) to raw.
void add_extends(const SymbolId& id, size_t id_hash, const std::string& path, const Array& ext,
                 RawExtendsTable& raw) {
  const size_t at = raw.position_hashed(id, id_hash);
  if (at != raw.npos) {
    // The same id met again adds the texts not yet held, after the earlier ones: [A, B] then [B,
    // C] leaves [A, B, C].
    RawExtends* have = &raw[at].second;
    for (const Value& t : ext) {
      const Str& text = as_str(t, "a base text");
      bool held = false;
      for (const std::string& s : have->bases)
        if (s == text) { held = true; break; }
      if (!held) have->bases.push_back(text.str());
    }
  } else {
    RawExtends entry{path, {}};
    for (const Value& t : ext) entry.bases.push_back(as_str(t, "a base text").str());
    raw.append_absent_hashed(SymbolId(id), id_hash, std::move(entry));
  }
}

// One file's class ids in walk order, each spelt with its StringHash, and
// the extends lists met beside them.
struct FileClasses {
  struct Class {
    SymbolId id;
    size_t hash;
    // Points into the parsed results, which must outlive this list.
    const Array* extends;  // null when empty
  };
  const Str* path = nullptr;
  std::vector<Class> classes;
};

// Pre-order walk: a class comes before the classes inside it. Functions and style rules yield no
// id themselves, but their children are still visited, so a class declared inside a function is
// found. out.path must be set beforehand, as the ids are built from it.
void file_classes(const Array& list, FileClasses& out, DepthGuard& guard) {
  DepthGuard::Enter enter(guard);
  for (const Value& node : list) {
    const NodeMembers m(node);
    const Str& qualified_name = str_member(m.qualified_name, "qualified_name");
    const Str& type = str_member(m.type, "type");
    if (!is_function_kind(type) && !is_style_rule(type)) {
      SymbolId id = make_id(*out.path, qualified_name);
      const size_t h = StringHash{}(id);
      const Array& ext = opt_list_member(m.extends, "extends");
      for (const Value& t : ext) as_str(t, "a base text");  // fails here, in walk order, if at all
      out.classes.push_back({std::move(id), h, ext.empty() ? nullptr : &ext});
    }
    file_classes(opt_list_member(m.children, "children"), out, guard);
  }
}

// Enters a file's classes in walk order: the ids into class_ids, the
// extends lists into raw.
void enter_file(FileClasses& f, ClassIds& class_ids, RawExtendsTable& raw) {
  constexpr size_t kAhead = 8;
  std::string path;
  for (size_t k = 0; k < f.classes.size(); ++k) {
    if (k + kAhead < f.classes.size()) class_ids.prefetch(f.classes[k + kAhead].hash);
    FileClasses::Class& cls = f.classes[k];
    // cls.id is moved from here, so the steps below use the id the table holds.
    const SymbolId& id = class_ids.insert_or_find_hashed(std::move(cls.id), cls.hash);
    if (!cls.extends) continue;
    if (path.empty()) path = f.path->str();
    add_extends(id, cls.hash, path, *cls.extends, raw);
  }
  f = FileClasses();
}

}  // namespace

void _collect_raw_extends(const Value& f, ClassIds& class_ids, RawExtendsTable& raw) {
  FileClasses classes;
  classes.path = &req_str(f, "path");
  DepthGuard guard;
  file_classes(opt_list(f, "structure"), classes, guard);
  enter_file(classes, class_ids, raw);
}

// Brackets are cut first, so that dots and colons in type arguments cannot mislead the later cuts:
// "pkg.Box[a.T]" becomes "pkg.Box" and then "Box". A text that opens with a bracket gives an empty
// name, which the resolver turns away.
std::string _bare(std::string_view text) {
  size_t cut = text.find_first_of("<[(");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  text = text::strip(text);
  size_t dot = text.rfind('.');
  if (dot != std::string_view::npos) text = text.substr(dot + 1);
  size_t colons = text.rfind("::");
  if (colons != std::string_view::npos) text = text.substr(colons + 2);
  return std::string(text);
}

// Files without module-level definitions get a null entry. The other entries point into results,
// which must outlive the map; for a repeated path the last result wins.
ModuleDefs module_defs_of(const Array& results) {
  ModuleDefs out;
  for (const Value& r : results) {
    const Str& path = req_str(r, "path");
    const Object* defs = opt_map(r, "_scope_defs");
    const Object* mod = nullptr;
    if (defs)
      if (const Value* m = defs->find("<module>"); m && m->is_object()) mod = &m->as_object();
    out[path.str()] = mod;
  }
  return out;
}

FileLanguages file_languages_of(const Array& results) {
  FileLanguages out;
  for (const Value& r : results) out[req_str(r, "path").str()] = req_str(r, "language");
  return out;
}

// Tries the nearest evidence first and stops at the first hit. self_id goes along with each table
// lookup because _bare can reduce a base to the class's own name, as in class Base(other.Base).
const SymbolId* AncestryResolver::_class_named(std::string_view simple, std::string_view file_path,
                                               std::string_view self_id) const {
  if (!classes_.contains(simple)) return nullptr;
  // Same file.
  if (const SymbolId* same = classes_.first_in_file(simple, file_path, self_id)) return same;
  // The file's own named import.
  if (const auto* file_bindings = bindings_.find(file_path))
    if (const Binding* b = file_bindings->find(simple)) {
      // The built id has no uid tag while the table's ids may have one, hence the untagged
      // comparison. A binding that matches no class does not end the search; the family lookup
      // still follows.
      std::string wanted = make_id(b->path, b->name);
      if (const SymbolId* hit = classes_.first_untagged_equal(simple, wanted, self_id)) return hit;
    }
  // The one class of that name in the file's language family.
  auto lang = languages_.find(file_path);
  if (lang == languages_.end()) return nullptr;
  return classes_.unique_in_family(simple, language_family(lang->second), self_id);
}

// Follows a module-level assignment such as Base = Other one step deep: the target goes to
// _class_named, not back here, so a chain of aliases is not followed and cannot loop. All
// definitions of the name must be plain and agree on one class: Base = A beside Base = A[int]
// gives A, while a further Base = B gives nothing.
std::optional<SymbolId> AncestryResolver::_alias_base(std::string_view simple, std::string_view file_path,
                                                      std::string_view self_id) const {
  auto defs_it = module_defs_.find(file_path);
  if (defs_it == module_defs_.end() || !defs_it->second) return std::nullopt;
  const Value* entries_v = defs_it->second->find(simple);
  if (!entries_v || !entries_v->is_array() || entries_v->as_array().empty()) return std::nullopt;
  const SymbolId* found = nullptr;
  for (const Value& e : entries_v->as_array()) {
    const Value* aug = e.get("aug");
    if (aug && aug->truthy()) return std::nullopt;
    const Str* kind = opt_str(e, "kind");
    if (!kind || (*kind != "name" && *kind != "subscript")) return std::nullopt;
    const Str* rhs = opt_str(e, "rhs");
    std::string target = _bare(rhs ? std::string_view(*rhs) : std::string_view());
    // A right side that cuts down to the same name would repeat the search that operator() has
    // just made in vain.
    if (target.empty() || target == simple) return std::nullopt;
    const SymbolId* cls = _class_named(target, file_path, self_id);
    if (!cls) return std::nullopt;
    if (found && *found != *cls) return std::nullopt;
    found = cls;
  }
  // found is set by now: the list was not empty, and each pass either returned or set it.
  return *found;
}

std::optional<SymbolId> AncestryResolver::operator()(std::string_view name, std::string_view file_path,
                                                     std::string_view self_id) const {
  std::string simple = _bare(name);
  if (simple.empty()) return std::nullopt;
  if (const SymbolId* cls = _class_named(simple, file_path, self_id)) return *cls;
  return _alias_base(simple, file_path, self_id);
}

AncestryResolver _make_ancestry_resolver(const NameTable& top_level_classes, const NameBindings& name_bindings,
                                         const ModuleDefs& module_defs, const FileLanguages& languages) {
  return AncestryResolver(top_level_classes, name_bindings, module_defs, languages);
}

namespace {

// The ids are spelt (and hashed) on the workers, a block of files at a
// time (what waits to be entered stays small); entering them in walk order
// on one thread keeps the first-seen order. A block is entered while the
// workers make the next one. make_file(i, out) makes the share of file i.
template <class MakeFile>
RawAncestry collect_in_blocks(size_t files, const Spread& spread, size_t classes, MakeFile make_file) {
  constexpr size_t kBlock = 512;
  RawAncestry c;
  c.class_ids.reserve(classes);
  std::vector<FileClasses> ready, next;
  auto make = [&](size_t from, std::vector<FileClasses>& shares) {
    // For 1300 files the blocks hold 512, 512 and 276. The start after the last, 1536, yields an
    // empty block, and the test keeps the subtraction from wrapping round.
    const size_t n = from < files ? std::min(kBlock, files - from) : 0;
    shares.assign(n, FileClasses());
    // Each task writes its own slot of a vector already at full size. After the first block this
    // runs inside a task of the outer spread, so spread must allow nested calls.
    spread(n, [&](size_t i, unsigned) { make_file(from + i, shares[i]); });
  };
  auto enter = [&](std::vector<FileClasses>& shares) {
    for (FileClasses& f : shares) enter_file(f, c.class_ids, c.raw);
  };
  make(0, ready);
  for (size_t from = 0; from < files; from += kBlock) {
    // Entering reads only `ready`, making writes only `next`.
    spread(2, [&](size_t task, unsigned) {
      if (task == 0) enter(ready);
      else make(from + kBlock, next);
    });
    // Relies on spread returning after both tasks are done.
    std::swap(ready, next);
  }
  return c;
}

}  // namespace

RawAncestry collect_class_ancestry(const Array& results, const Spread& spread, size_t classes) {
  return collect_in_blocks(results.size(), spread, classes, [&](size_t i, FileClasses& out) {
    out.path = &req_str(results[i], "path");
    DepthGuard guard;
    file_classes(opt_list(results[i], "structure"), out, guard);
  });
}

RawAncestry collect_class_ancestry(std::vector<FileClassNodes>&& files, const Spread& spread, size_t classes) {
  return collect_in_blocks(files.size(), spread, classes, [&](size_t i, FileClasses& out) {
    FileClassNodes& f = files[i];
    if (f.failed) std::rethrow_exception(f.failed);
    out.path = f.path;
    out.classes.reserve(f.nodes.size());
    size_t next = 0;  // into f.extends
    for (uint32_t k = 0; k < f.nodes.size(); ++k) {
      const Array* ext = nullptr;
      // The extends pairs must come in rising node index, so that one cursor suffices: pairs for 1
      // and 4 leave nodes 0, 2 and 3 with null. An index out of order would hold the cursor back
      // for the remaining nodes.
      if (next < f.extends.size() && f.extends[next].first == k) ext = f.extends[next++].second;
      // id_hash must equal StringHash of the id built here, as the tables are entered by it.
      out.classes.push_back({make_id(*f.path, *f.nodes[k].qualified), f.nodes[k].id_hash, ext});
    }
    f.nodes = {};
    f.extends = {};
  });
}

ClassAncestry build_class_ancestry(const Array& results, const NameTable& top_level_classes,
                                   const NameBindings& name_bindings) {
  return finish_class_ancestry(collect_class_ancestry(results), results, top_level_classes, name_bindings);
}

ClassAncestry finish_class_ancestry(RawAncestry&& collected, const Array& results, const NameTable& top_level_classes,
                                    const NameBindings& name_bindings) {
  ModuleDefs module_defs = module_defs_of(results);
  FileLanguages languages = file_languages_of(results);
  return finish_class_ancestry(std::move(collected), results, top_level_classes, name_bindings, module_defs,
                               languages);
}

ClassAncestry finish_class_ancestry(RawAncestry&& collected, const Array& results, const NameTable& top_level_classes,
                                    const NameBindings& name_bindings, const ModuleDefs& module_defs,
                                    const FileLanguages& languages) {
  ClassAncestry out;
  out.class_ids = std::move(collected.class_ids);
  const RawExtendsTable& raw = collected.raw;
  AncestryResolver resolve_base = _make_ancestry_resolver(top_level_classes, name_bindings, module_defs, languages);
  for (const auto& [class_id, entry] : raw) {
    std::vector<SymbolId> bases;
    // Texts that resolve to no class are dropped, and a class left with none gets no entry in
    // class_bases.
    for (const std::string& text : entry.bases)
      if (auto b = resolve_base(text, entry.path, class_id)) bases.push_back(std::move(*b));
    if (!bases.empty()) out.class_bases.set(class_id, std::move(bases));
  }
  out.merged_links = _merge_ancestry_links(results, out.class_ids, out.class_bases, top_level_classes);
  return out;
}

}  // namespace sorvo::cartograph2::resolution

#include "cartograph2/driver/incremental_update.h"

#include "cartograph2/driver/coupling_meta.h"
#include "cartograph2/resolution/external_calls.h"
#include "cartograph2/resolution/merge_ancestry_links.h"
#include "common/errors.h"

namespace sorvo::cartograph2::incremental {

bool is_lean_key(std::string_view key) {
  return key == "path" || key == "language" || key == "imports" || key == "structure" || key == "_static_fns" ||
         key == "_impl_types" || key == "_scope_defs";
}

namespace {

std::vector<Value*> pointers_of(Array& records) {
  std::vector<Value*> out;
  out.reserve(records.size());
  for (Value& r : records) out.push_back(&r);
  return out;
}

KeyMap<Value*> records_by_key(UpdateInput& in) {
  KeyMap<Value*> out;
  for (auto& [key, rec] : in.outside) out.emplace(key, &rec);
  for (size_t i = 0; i < in.ordered.size(); ++i) out.insert_or_assign(in.ordered[i], &in.records[i]);
  return out;
}

}  // namespace

Update::Update(UpdateInput& in, NativeState& st)
    : in_(in),
      st_(st),
      record_ptrs_(pointers_of(in.records)),
      by_key_(records_by_key(in)),
      aff_(in.ordered, record_ptrs_, by_key_, in.changed, in.deleted, st.coupling) {
  if (in.records.size() != in.ordered.size() || in.full.size() != in.ordered.size())
    throw ValueError("one record per ordered key is needed");
  for (size_t i = 0; i < in.ordered.size(); ++i) position_.emplace(in.ordered[i], i);
}

void Update::plan() {
  for (const std::string& key : in_.changed) {
    auto p = position_.find(key);
    if (p != position_.end() && !in_.full[p->second]) throw ValueError("a changed record must be whole");
  }
  // Import coupling, on the pristine records themselves.
  for (const std::string& key : aff_.import_coupling()) import_visited.push_back(position_.at(key));

  // Coupling refresh.
  KeyMap<Coupling> fresh;
  for (const std::string& key : in_.changed) {
    auto r = by_key_.find(key);
    if (r == by_key_.end()) throw KeyError(key);
    fresh.insert_or_assign(key, driver::file_coupling_meta(*r->second));
  }
  aff_.coupling_refresh(std::move(fresh));
  for (const std::string& key : in_.deleted) {
    st_.frag_keys.erase(key);
    st_.post_keys.erase(key);
  }

  aff_.raw_ancestry_refresh();

  // Whole-project tables, from every record.
  const Array& records = in_.records;
  sym_ = res::build_symbol_indexes(records);
  module_aliases_ = res::build_module_aliases(records);
  name_bindings_ = res::build_name_bindings(records);
  owners_ = res::_scope_owner_tables(records);
  module_def_names_ = res::ModuleDefNames(records);

  aff_.first_affected();

  // Ancestry.
  KeyMap<std::string> key_by_relpath;
  for (size_t i = 0; i < records.size(); ++i) key_by_relpath.insert_or_assign(res::req_str(records[i], "path"), in_.ordered[i]);
  res::ModuleDefs module_defs = res::module_defs_of(records);
  res::FileLanguages languages = res::file_languages_of(records);
  res::AncestryResolver resolver =
      res::_make_ancestry_resolver(sym_.top_level_classes_by_name, name_bindings_, module_defs, languages);
  aff_.incremental_ancestry(
      key_by_relpath,
      [&](std::string_view name, std::string_view path, std::string_view self) { return resolver(name, path, self); },
      [&](res::ClassBases& bases) {
        return res::_merge_ancestry_links(records, aff_.class_ids, bases, sym_.top_level_classes_by_name);
      });

  for (const auto& [cls, bases] : aff_.class_bases)
    for (const SymbolId& base : bases) {
      if (aff_.merged_links.contains(res::PairView(cls, base))) continue;
      inheritance.emplace_back(Object{{"subclass", cls}, {"base", base}});
    }

  for (size_t i = 0; i < in_.ordered.size(); ++i)
    if (aff_.affected.contains(in_.ordered[i])) affected_positions.push_back(i);
}

std::vector<size_t> Update::needs_whole() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < in_.ordered.size(); ++i)
    if (!in_.full[i] && (aff_.affected.contains(in_.ordered[i]) || !st_.instance_frag.contains(in_.ordered[i])))
      out.push_back(i);
  return out;
}

void Update::resolve() {
  Array& records = in_.records;
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string& key = in_.ordered[i];
    if ((aff_.affected.contains(key) || !st_.instance_frag.contains(key)) && !in_.full[i])
      throw ValueError("a record to resolve must be whole");
  }

  // Instance types.
  res::RubyPaths ruby_paths = res::_ruby_paths(records);
  for (const std::string& key : in_.deleted) st_.instance_frag.erase(key);
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string& key = in_.ordered[i];
    if (!aff_.affected.contains(key) && st_.instance_frag.contains(key)) continue;
    st_.instance_frag.insert_or_assign(key,
                                       res::_instance_types_for_file(records[i], sym_.top_level_classes_by_name, ruby_paths));
    instance_refreshed.push_back(i);
  }
  res::InstanceTypeTable instance_of;
  for (const std::string& key : in_.ordered) {
    const res::InstanceTypeTable* frag = nullptr;
    if (auto it = st_.instance_frag.find(key); it != st_.instance_frag.end()) frag = &it->second;
    if (!frag) throw KeyError(key);
    for (const auto& [scope, vars] : *frag) instance_of.set(scope, vars);
  }

  // The tables bundle.
  spent_ = std::make_unique<SpentTables>();
  res::ResolutionTables& T = spent_->tables;
  T.nodes = std::move(sym_.nodes);
  T.top_level_by_name = std::move(sym_.top_level_by_name);
  T.members = std::move(sym_.members_by_parent_and_name);
  T.top_level_classes = std::move(sym_.top_level_classes_by_name);
  T.static_ids = std::move(sym_.static_ids);
  T.module_aliases = std::move(module_aliases_);
  T.name_bindings = std::move(name_bindings_);
  T.class_ids = std::move(aff_.class_ids);
  T.class_bases = std::move(aff_.class_bases);
  T.merged_links = std::move(aff_.merged_links);
  T.instance_of = std::move(instance_of);

  // The per-file passes. The tables hold no pointer into the records, so an
  // affected record is consumed by its passes: it already is an independent
  // copy of the host's pristine record.
  res::CalleeMemo memo;
  fragments.reserve(affected_positions.size());
  posts.reserve(affected_positions.size());
  for (size_t i : affected_positions) {
    Value rec = std::move(records[i]);
    records[i] = Value();
    FileFragment frag;
    frag.edges = res::_resolve_calls_for_file(rec, T, &memo);
    frag.refs = res::_resolve_references_for_file(rec, T, module_def_names_);
    Array one;
    one.push_back(std::move(rec));
    frag.external = res::build_external_calls(one).first;
    rec = std::move(one[0]);
    res::ScopeTables scope = res::_scope_tables_for_file(rec, owners_);
    frag.defs = res::to_value(std::move(scope.defs));
    frag.flow = res::to_value(std::move(scope.flow));
    st_.frag_keys.insert(in_.ordered[i]);
    st_.post_keys.insert(in_.ordered[i]);
    fragments.push_back(std::move(frag));
    posts.push_back(std::move(rec));
  }
  for (const std::string& key : in_.ordered)
    if (!st_.frag_keys.contains(key) || !st_.post_keys.contains(key)) throw KeyError(key);
  spent_->owners = std::move(owners_);
  spent_->module_def_names = std::move(module_def_names_);
}

}  // namespace sorvo::cartograph2::incremental

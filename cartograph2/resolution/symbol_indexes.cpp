#include "cartograph2/resolution/symbol_indexes.h"

#include <cstdint>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "cartograph2/resolution/cpp_out_of_line.h"
#include "common/depth_guard.h"
#include "common/dispose_later.h"

namespace sorvo::cartograph2::resolution {

namespace {

// What one file adds to each of the five tables, in the order it adds it.
// Each table reads only its own earlier state, so replaying every file's
// share table by table in walk order builds the tables of a walk that adds
// to all five at once. Views point into the record: an id is spelt out only
// where a table keeps it.
struct FileSymbols {
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr std::string_view kModule = "<module>";
  const Str* path = nullptr;
  const Str* language = nullptr;  // set once a node is seen
  std::vector<std::string_view> names;    // qualified names: the module's, then every node's, walk order
  std::vector<uint32_t> container;        // of names[i], as an index into names (kNone: a module)
  // The id of names[i], spelt on the worker (the node table takes it), and
  // its StringHash.
  std::vector<SymbolId> ids;
  std::vector<size_t> id_hashes;
  std::vector<SymbolId> statics;
  struct Named {
    std::string_view name;
    uint32_t node;
  };
  std::vector<NameAdd> top_level, classes;
  // (container, name) -> node
  std::vector<std::pair<uint32_t, Named>> members;
  // Each member's container (a run of members of one container shares its
  // spelt id), name, id and key hash, made on the worker: the one thread
  // that fills the table only looks them up and moves them in.
  struct Run {
    SymbolId container;
    size_t hash;
  };
  struct Member {
    uint32_t run;
    std::string_view name;
    SymbolId id;
    size_t hash;
  };
  std::vector<Run> runs;
  std::vector<Member> spelt_members;
  // Class-like nodes, at any depth, with their extends lists checked here:
  // the class ancestry reads them without walking the tree again.
  FileClassNodes classes_met;

  // Spells the id of names[i] into out, grown once.
  void id_of(uint32_t i, SymbolId& out) const {
    out.reserve(path->size() + 2 + names[i].size());
    spell_id(out, *path, names[i]);
  }
  // Spells the id of the name just pushed and enters its hash; the id as
  // held (valid until the next spell).
  const SymbolId& spell_last() {
    id_of(static_cast<uint32_t>(names.size() - 1), ids.emplace_back());
    id_hashes.push_back(StringHash{}(ids.back()));
    return ids.back();
  }
  // NameTable::untagged_hash of `id`, the id just spelt by spell_last.
  uint32_t untagged_last(std::string_view id) const { return NameTable::untagged_hash(id, id_hashes.back()); }
  NameAdd listed(std::string_view name, uint32_t node, uint32_t untagged) const {
    return NameAdd{name, names[node], StringHash{}(name), untagged};
  }
  FileNameAdds adds_of(const std::vector<NameAdd>& adds) const {
    return FileNameAdds{*path, language ? std::string_view(*language) : std::string_view(), &adds};
  }
};

struct FileWalk {
  FileSymbols& s;
  const Value& record;
  const std::unordered_set<std::string>& skip_reg;
  DepthGuard guard;

  const Str& lang() {
    if (!s.language) s.language = &req_str(record, "language");
    return *s.language;
  }

  void walk(const Array& list, uint32_t container, bool hoisted) {
    DepthGuard::Enter enter(guard);
    const Str& language_key = lang();
    for (const Value& node : list) {
      const NodeMembers m(node);
      const uint32_t self = static_cast<uint32_t>(s.names.size());
      const Str& qualified = str_member(m.qualified_name, "qualified_name");
      s.names.push_back(qualified);
      s.container.push_back(container);
      const SymbolId& id = s.spell_last();
      if (m.is_static && m.is_static->truthy()) s.statics.push_back(id);
      // Directly under the module (or under a node spelt as the module).
      bool top_level = s.names[container] == FileSymbols::kModule || hoisted;
      const Str& type = str_member(m.type, "type");
      const bool function = is_function_kind(type);
      if (!function && !is_style_rule(type) && !s.classes_met.failed) {
        // A bad list fails the class ancestry, not this walk.
        try {
          const Array& ext = opt_list_member(m.extends, "extends");
          for (const Value& t : ext) as_str(t, "a base text");
          FileClassNodes& met = s.classes_met;
          if (!ext.empty()) met.extends.push_back({static_cast<uint32_t>(met.nodes.size()), &ext});
          met.nodes.push_back({&qualified, s.id_hashes.back()});
        } catch (...) {
          s.classes_met.failed = std::current_exception();
        }
      }
      if (function) {
        const Str& name = str_member(m.name, "name");
        if (top_level) s.top_level.push_back(s.listed(name, self, s.untagged_last(id)));
        s.members.push_back({container, {name, self}});
      } else if (top_level && !is_style_rule(type) && !skip_reg.count(id)) {
        const Str& name = str_member(m.name, "name");
        const uint32_t untagged = s.untagged_last(id);
        s.classes.push_back(s.listed(name, self, untagged));
        if (language_key == "ruby") {
          size_t cut = name.rfind("::");
          if (cut != std::string::npos) s.classes.push_back(s.listed(std::string_view(name).substr(cut + 2), self, untagged));
        }
      }
      const Array& children = list_member(m.children, "children");
      bool pass_on = language_key == "ruby" && type == "Module" && top_level;
      walk(children, self, pass_on);
    }
  }
};

// A key's hash comes from its container's id hash; a container's members
// come in runs, so its id is copied once per run. The ids are copies of
// those the walk spelt, which the node table takes.
void spell_members(FileSymbols& s) {
  s.spelt_members.reserve(s.members.size());
  uint32_t spelt = FileSymbols::kNone;
  for (const auto& [container, named] : s.members) {
    if (container != spelt) {
      FileSymbols::Run& run = s.runs.emplace_back();
      run.container = s.ids[container];
      run.hash = s.id_hashes[container];
      spelt = container;
    }
    FileSymbols::Member& m = s.spelt_members.emplace_back();
    m.run = static_cast<uint32_t>(s.runs.size() - 1);
    m.name = named.name;
    m.hash = MemberTable::hash_of(s.id_hashes[container], StringHash{}(named.name));
    m.id = s.ids[named.node];
  }
  s.members = {};
}

FileSymbols file_symbols(const Value& record) {
  FileSymbols s;
  s.path = &req_str(record, "path");
  s.classes_met.path = s.path;
  s.names.push_back(FileSymbols::kModule);
  s.container.push_back(FileSymbols::kNone);
  s.spell_last();
  for (const Value& q : opt_list(record, "_static_fns")) s.statics.push_back(make_id(*s.path, as_str(q, "a qualified name")));
  std::unordered_set<std::string> skip_reg;
  for (const Value& q : opt_list(record, "_impl_types")) skip_reg.insert(make_id(*s.path, as_str(q, "a qualified name")));
  const Array& structure = opt_list(record, "structure");
  if (structure.empty()) return s;
  FileWalk w{s, record, skip_reg};
  w.walk(structure, 0, false);
  spell_members(s);
  return s;
}

// Moves the share's ids into the table.
void add_nodes(FileSymbols& s, SymbolTables& t) {
  // A container comes before what it holds: its handle is known by then.
  // The ids and their hashes were made on the workers.
  constexpr size_t kAhead = 8;
  std::vector<NodeTable::Handle> handles(s.names.size());
  for (uint32_t i = 0; i < s.names.size(); ++i) {
    if (i + kAhead < s.names.size()) t.nodes.prefetch(s.id_hashes[i + kAhead]);
    handles[i] = t.nodes.set_under(std::move(s.ids[i]), s.id_hashes[i],
                                   s.container[i] == FileSymbols::kNone ? NodeTable::kModule : handles[s.container[i]]);
  }
  s.ids = {};
}
void add_statics(const FileSymbols& s, SymbolTables& t) {
  for (const SymbolId& id : s.statics) t.static_ids.insert(id);
}
// Moves the share's containers and member ids into the table.
void add_members(FileSymbols& s, SymbolTables& t) {
  constexpr size_t kAhead = 8;
  MemberTable& table = t.members_by_parent_and_name;
  std::vector<FileSymbols::Member>& members = s.spelt_members;
  uint32_t run = FileSymbols::kNone;
  MemberTable::Container container = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + kAhead < members.size()) table.prefetch(members[i + kAhead].hash);
    FileSymbols::Member& m = members[i];
    if (m.run != run) {
      run = m.run;
      FileSymbols::Run& r = s.runs[run];
      container = table.container(std::move(r.container), r.hash);
    }
    // A later registration replaces the id in place.
    table.set_member(container, m.name, m.hash, std::move(m.id));
  }
  members = {};
  s.runs = {};
}

// The bare-name tables of some files' shares, in walk order.
std::vector<FileNameAdds> adds_of(const std::vector<FileSymbols>& shares, std::vector<NameAdd> FileSymbols::*list) {
  std::vector<FileNameAdds> out;
  out.reserve(shares.size());
  for (const FileSymbols& s : shares) out.push_back(s.adds_of(s.*list));
  return out;
}

}  // namespace

void _index_file_symbols(const Value& record, SymbolTables& t) {
  FileSymbols s = file_symbols(record);
  add_nodes(s, t);
  add_statics(s, t);
  t.top_level_by_name.fill({s.adds_of(s.top_level)});
  add_members(s, t);
  t.top_level_classes_by_name.fill({s.adds_of(s.classes)});
}

SymbolTables build_symbol_indexes(const Array& results, NameSet* cpp_owner_names, const Spread& spread) {
  SymbolTables t = build_symbol_tables(results, spread);
  _associate_cpp_out_of_line(results, t.nodes, t.members_by_parent_and_name, t.top_level_classes_by_name,
                             cpp_owner_names);
  return t;
}

struct SymbolShares::Files {
  std::vector<FileSymbols> shares;
};
SymbolShares::SymbolShares() = default;
SymbolShares::SymbolShares(SymbolShares&&) noexcept = default;
SymbolShares& SymbolShares::operator=(SymbolShares&&) noexcept = default;
SymbolShares::~SymbolShares() = default;

SymbolShares symbol_shares(const Array& results, const Spread& spread) {
  SymbolShares out;
  out.files_ = std::make_unique<SymbolShares::Files>();
  std::vector<FileSymbols>& shares = out.files_->shares;
  shares.resize(results.size());
  spread(results.size(), [&](size_t i, unsigned) { shares[i] = file_symbols(results[i]); });
  return out;
}

size_t class_node_count(const SymbolShares& held) {
  size_t n = 0;
  if (held.files_)
    for (const FileSymbols& s : held.files_->shares) n += s.classes_met.nodes.size();
  return n;
}

std::vector<FileClassNodes> take_class_nodes(SymbolShares& held) {
  std::vector<FileClassNodes> out;
  if (!held.files_) return out;
  out.reserve(held.files_->shares.size());
  for (FileSymbols& s : held.files_->shares) out.push_back(std::move(s.classes_met));
  return out;
}

SymbolTables build_symbol_tables(const Array& results, const Spread& spread) {
  return fill_symbol_tables(symbol_shares(results, spread), spread);
}

SymbolTables fill_symbol_tables(SymbolShares&& held, const Spread& spread) {
  std::vector<FileSymbols> shares;
  if (held.files_) shares = std::move(held.files_->shares);
  held.files_.reset();
  // The five tables fill side by side, each from every share in walk order.
  SymbolTables t;
  spread(5, [&](size_t table, unsigned) {
    switch (table) {
      case 0: {
        size_t n = 0;
        for (const FileSymbols& s : shares) n += s.names.size();
        t.nodes.reserve(n);
        for (FileSymbols& s : shares) add_nodes(s, t);
        break;
      }
      case 1:
        for (const FileSymbols& s : shares) add_statics(s, t);
        break;
      case 2: t.top_level_by_name.fill(adds_of(shares, &FileSymbols::top_level), spread); break;
      case 3: {
        size_t n = 0, containers = 0;
        for (const FileSymbols& s : shares) n += s.spelt_members.size(), containers += s.runs.size();
        t.members_by_parent_and_name.reserve(n, containers);
        for (FileSymbols& s : shares) add_members(s, t);
        break;
      }
      default: t.top_level_classes_by_name.fill(adds_of(shares, &FileSymbols::classes), spread); break;
    }
  });
  // What is left of the shares (the views, names' lists) is freed off the
  // caller's path when there are threads to spare.
  if (spread.workers > 1) dispose_later(std::make_unique<std::vector<FileSymbols>>(std::move(shares)));
  shares = {};
  return t;
}

}  // namespace sorvo::cartograph2::resolution

// A bare-name table: bare name -> distinct SymbolIds in registration order,
// with indexes that answer the questions the resolution rungs ask of one
// name's list (first id of a file, ids of a file, the one id of a language
// family, the first id whose untagged form is a given text) without scanning
// a long list, so a name borne by thousands of declarations stays cheap. Most
// lists hold an id or two: those are scanned, and cost nothing beside the ids.
#pragma once
#include <cstdint>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cartograph2/resolution/ordered.h"
#include "cartograph2/resolution/records.h"
#include "cartograph2/resolution/spread.h"

namespace sorvo::cartograph2::resolution {

// Positions in one name's list, ascending: a few held inline, a run of
// consecutive ones, or a view of an index's.
class Positions {
 public:
  static constexpr uint32_t kInline = 8;
  Positions() = default;
  explicit Positions(const std::vector<uint32_t>& of) : n_(static_cast<uint32_t>(of.size())), ext_(of.data()) {}
  static Positions run(uint32_t first, uint32_t n) {
    Positions p;
    p.n_ = n;
    p.first_ = first;
    p.is_run_ = true;
    return p;
  }
  void push_back(uint32_t pos) { own_[n_++] = pos; }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = uint32_t;
    iterator() = default;
    iterator(const Positions* of, uint32_t i) : of_(of), i_(i) {}
    uint32_t operator*() const { return (*of_)[i_]; }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const iterator& o) const { return i_ == o.i_; }
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const Positions* of_ = nullptr;
    uint32_t i_ = 0;
  };
  uint32_t operator[](size_t i) const { return is_run_ ? first_ + static_cast<uint32_t>(i) : ext_ ? ext_[i] : own_[i]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, n_}; }
  bool empty() const { return n_ == 0; }
  uint32_t front() const { return (*this)[0]; }
  size_t size() const { return n_; }

 private:
  uint32_t n_ = 0;
  uint32_t first_ = 0;
  bool is_run_ = false;
  uint32_t own_[kInline] = {};
  const uint32_t* ext_ = nullptr;
};

// One add of a fill: the id is spelt `path::qualified` of its file.
struct NameAdd {
  std::string_view name;
  std::string_view qualified;
  size_t name_hash;   // StringHash of name
  uint32_t untagged;  // NameTable::untagged_hash of the id
};
// One file's adds, in the order the file makes them.
struct FileNameAdds {
  std::string_view path, language;
  const std::vector<NameAdd>* adds;
};

class NameTable {
 public:
  // A name or path with its StringHash, made once to probe several tables
  // (or one table several times) with it.
  struct Probe {
    std::string_view text;
    size_t hash;
    Probe(std::string_view t) : text(t), hash(StringHash{}(t)) {}
    operator std::string_view() const { return text; }
  };
  // Appends id under name unless that list already holds it; `path` is the
  // file that declares it and `language` that file's language.
  void add(std::string_view name, std::string_view id, std::string_view path, std::string_view language) {
    add(name, id, path, language, untagged_hash(id));
  }
  // The same with untagged_hash(id) worked out by the caller (on a worker,
  // ahead of a fill that runs on one thread).
  void add(std::string_view name, std::string_view id, std::string_view path, std::string_view language,
           uint32_t untagged);
  // Makes every add of `files`, file after file, as add would. Into an empty
  // table of distinct paths, each name is entered on this thread and the
  // lists are filled on `spread`'s workers, a share of the names each: every
  // list is still in add order.
  void fill(const std::vector<FileNameAdds>& files, const Spread& spread = {});
  // The hash under which an id is found by its untagged form.
  static uint32_t untagged_hash(std::string_view id);
  // The same, StringHash{}(id) given.
  static uint32_t untagged_hash(std::string_view id, size_t id_hash);

  // Replaces the ids `path` registered by those `fresh` holds (a table of
  // that one file), each name's block at the file's place in walk order:
  // every list stays ordered by `walk_of` of its ids' files. `old_names` are
  // the names `path` had ids under. A name left with no id reads as absent.
  void replace_file(std::string_view path, std::string_view language, const std::vector<std::string>& old_names,
                    const NameTable& fresh, const std::function<size_t(std::string_view)>& walk_of);

  // Room for `ids` more adds (of as many names at most) without rehashing.
  void reserve(size_t ids);

  // The list under name (registration order), or nullptr.
  const std::vector<SymbolId>* find(std::string_view name) const;
  const std::vector<SymbolId>* find(const Probe& name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  bool contains(const Probe& name) const { return find(name) != nullptr; }
  bool empty() const { return entries_.size() == vacant_; }
  // (name, ids) in first-registration order; after replace_file, a list may
  // be empty.
  const std::pair<std::string, std::vector<SymbolId>>& operator[](size_t i) const { return entries_[i]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  // The ids under name declared in `path`, in list order (empty when none).
  Positions positions_in_file(std::string_view name, std::string_view path) const;
  Positions positions_in_file(const Probe& name, const Probe& path) const;
  // The first id under name declared in `path` other than `except`, or nullptr.
  const SymbolId* first_in_file(std::string_view name, std::string_view path, std::string_view except = {}) const;
  const SymbolId* first_in_file(const Probe& name, const Probe& path, std::string_view except = {}) const;
  // Number of ids under name whose file is of `family`, and the first two of them.
  struct FamilyCount {
    uint32_t count = 0;
    const SymbolId* first = nullptr;
    const SymbolId* second = nullptr;
  };
  FamilyCount in_family(std::string_view name, std::string_view family) const;
  FamilyCount in_family(const Probe& name, std::string_view family) const;
  // The one id under name of `family` other than `except`, when exactly one exists.
  const SymbolId* unique_in_family(std::string_view name, std::string_view family, std::string_view except = {}) const;
  // The first id under name whose untagged form equals `text`, other than `except`.
  const SymbolId* first_untagged_equal(std::string_view name, std::string_view text, std::string_view except = {}) const;

 private:
  // Lists up to this long are scanned; longer ones get an index of their own.
  static constexpr size_t kScanned = Positions::kInline;
  struct At {
    uint32_t path;      // the file of the id
    uint32_t untagged;  // hash of the id's untagged form
  };
  struct Fam {
    uint32_t count = 0;
    uint32_t first = 0, second = 0;
    void note(uint32_t pos) {
      if (count == 0) first = pos;
      else if (count == 1) second = pos;
      ++count;
    }
  };
  // The indexes of one long list. A fresh build registers file after file,
  // and paths are numbered as first met, so a list is mostly ordered by path:
  // a file's ids are then one run, found by bisection; only a list out of
  // that order keeps positions per path.
  struct Index {
    bool by_path = true;  // the list's paths never decrease
    std::unordered_map<uint32_t, std::vector<uint32_t>> by_file;  // path -> positions, once out of order
    std::vector<std::pair<uint32_t, Fam>> by_family;              // family -> its ids
    PositionIndex by_untagged;                                    // positions by untagged hash
    void enter(const std::vector<At>& at, uint32_t pos, uint32_t family);
    Positions in_file(const std::vector<At>& at, uint32_t path) const;
  };
  static uint32_t text_hash(std::string_view text);
  static uint32_t fold(size_t hash);
  uint32_t intern_path(std::string_view path, std::string_view language);
  // Drops entry e's index, if it has one.
  void unindex(uint32_t e);
  // Indexes entry e from its list when the list is long.
  void index(uint32_t e);
  void index_into(uint32_t e, Index& x) const;
  const Index* index_of(size_t e) const;
  uint32_t intern_family(std::string_view family);
  long find_path(const Probe& path) const;
  // Entry e's ids of path p, in list order.
  Positions positions_at(size_t e, uint32_t p) const;
  // The entry of name and the index of path; false when either is unknown.
  bool locate(const Probe& name, const Probe& path, size_t& e, uint32_t& p) const;
  long find_family(std::string_view family) const;
  Fam family_of(size_t e, uint32_t family) const;

  OrderedMap<std::string, std::vector<SymbolId>> entries_;
  size_t vacant_ = 0;  // entries with an empty list
  std::vector<std::vector<At>> at_;  // entry -> of each id
  std::vector<std::string> paths_;
  uint32_t last_path_ = UINT32_MAX;  // the path intern_path returned last
  std::vector<uint32_t> path_family_;
  PositionIndex path_index_;  // positions in paths_, by StringHash
  std::vector<std::string> families_;
  std::unordered_map<uint32_t, Index> indexes_;  // entry -> index of its long list
};

}  // namespace sorvo::cartograph2::resolution

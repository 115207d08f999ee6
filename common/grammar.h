// Tree-sitter grammars by language key, each taken from its pinned grammar
// package the first time the language is asked for, plus small RAII helpers
// for parsing.
#pragma once
#include <tree_sitter/api.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct mi_heap_s;

namespace sorvo::grammar {

// The language keys that have a grammar package.
const std::vector<std::string>& keys();

// Loads every grammar (idempotent). Never raises: a missing or refused
// grammar is recorded in its status.
void load_all();

// nullptr when the language has no usable grammar (the "no grammar" path).
// Loads the grammar on first use, from any thread: one without the GIL takes
// it for the load, so no thread that holds the GIL may wait for one that
// parses.
const TSLanguage* get(std::string_view key);

// "ok", "missing: <why>" or "refused: grammar ABI <n>", "unknown" for other
// keys. Loads the grammar as get() does.
std::string status(std::string_view key);

// The grammar's id of a field name, 0 when it has none; what
// ts_language_field_id_for_name gives, without its scan of every field name.
TSFieldId field_id(const TSLanguage* lang, std::string_view name);

// The child in the named field, as ts_node_child_by_field_name finds it.
inline TSNode child_by_field(TSNode n, std::string_view name) {
  if (ts_node_is_null(n)) return n;
  TSFieldId id = field_id(ts_tree_language(n.tree), name);
  return id ? ts_node_child_by_field_id(n, id) : TSNode{};
}

// A tree parsed inside a TreeArena is freed with the arena, not by its owner.
struct TreeDeleter {
  bool in_arena = false;
  void operator()(TSTree* t) const {
    if (!in_arena) ts_tree_delete(t);
  }
};
using TreePtr = std::unique_ptr<TSTree, TreeDeleter>;

// While a TreeArena lives on a thread, everything the tree-sitter runtime
// allocates on that thread comes from a heap of the arena's own, which its
// end throws away whole: a tree then costs no free per node. parse() on the
// thread meanwhile uses parsers made inside the arena (the thread's lasting
// parsers would keep blocks of it in their stacks and node pools), and the
// trees it gives out die with the arena: every tree, cursor and node made on
// the thread while it lives must be dead by then. Ends on the thread that
// made it; an inner arena hides the outer one until it ends.
class TreeArena {
 public:
  TreeArena();
  ~TreeArena();
  TreeArena(const TreeArena&) = delete;
  TreeArena& operator=(const TreeArena&) = delete;

 private:
  friend std::unique_ptr<TSTree, TreeDeleter> parse(const TSLanguage* lang, std::string_view source);
  // A parser for the grammar made inside the arena; nullptr when the
  // grammar's ABI is not this runtime's.
  TSParser* parser(const TSLanguage* lang);

  mi_heap_s* heap_;
  TreeArena* outer_;
  mi_heap_s* outer_default_ = nullptr;  // the thread's default heap before this arena
  std::vector<std::pair<const TSLanguage*, TSParser*>> parsers_;
};

// Parses UTF-8 bytes; nullptr when there is no grammar for the key or the
// parser gave up. Throws RecursionLimitError for text that leaves tens of
// thousands of constructs unclosed (the runtime cannot recover from those).
// Inside a TreeArena the tree lives as long as the arena. Safe without the
// GIL.
TreePtr parse(std::string_view key, std::string_view source);
TreePtr parse(const TSLanguage* lang, std::string_view source);

// Frees this thread's parsers and hands back to the system the pages of its
// freed syntax trees, which the trees' allocator would otherwise keep for
// the thread's next parse. For a thread done parsing (a worker that lives on
// would keep them to the next walk).
void release_tree_memory();

// The tree page bytes the keepers of a process may hold together at the
// end of a walk: less than the analysis frees before the global passes
// peak.
constexpr size_t kKeptTreeBudget = size_t{12} << 20;

// Keeps the pages of this thread's freed syntax trees for its next parse
// while it lives, instead of handing them back file after file: a tree
// arena's end frees every page of its heap, and without an owner left in
// the thread's segment the segment goes back to the allocator's shared
// cache, where it is decommitted soon or taken up by another thread, so
// the next file faults its pages in again (with the decommit delay long
// enough, see kTreePageDelayMs). A keeper holds the pages of the largest
// tree its thread made since it last purged; all keepers of the process
// share one budget of such pages, so a thread alone keeps what several
// would split. Past the budget, a keeper holding at least its share
// purges after its file (with files taken largest first its next trees
// are smaller, and the later the purge the fewer pages fault in again).
// Its end purges as release_tree_memory does. One per thread at a time,
// on the thread that made it.
class TreePageKeeper {
 public:
  TreePageKeeper();
  ~TreePageKeeper();
  TreePageKeeper(const TreePageKeeper&) = delete;
  TreePageKeeper& operator=(const TreePageKeeper&) = delete;

  // After a file's tree arenas have ended; `room`: the page bytes all
  // keepers may hold now.
  void parsed(size_t room = kKeptTreeBudget);

  // The tree page bytes all keepers of the process hold.
  static size_t kept_total();

 private:
  void purge();

  void* owner_;      // a block of the thread's own heap, held in its segment
  size_t kept_ = 0;  // the largest tree's page bytes since the last purge
};

// The free pages' decommit delay for a walk whose threads keep their tree
// pages: long enough that a thread's next file finds them committed.
constexpr long kTreePageDelayMs = 1000;

// The node's S-expression (ts_node_string), freed with the runtime's allocator.
std::string node_sexp(TSNode n);

// The UTF-8 bytes of a node's span.
inline std::string_view node_bytes(TSNode n, std::string_view source) {
  uint32_t a = ts_node_start_byte(n), b = ts_node_end_byte(n);
  if (a > source.size()) return {};
  if (b > source.size()) b = static_cast<uint32_t>(source.size());
  return source.substr(a, b - a);
}

// A node's text: its bytes decoded as UTF-8 with U+FFFD for invalid sequences.
std::string node_text(TSNode n, std::string_view source);

// A tree cursor that is freed on every exit path.
class Cursor {
 public:
  explicit Cursor(TSNode n) : c_(ts_tree_cursor_new(n)) {}
  ~Cursor() { ts_tree_cursor_delete(&c_); }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  TSTreeCursor* get() { return &c_; }

 private:
  TSTreeCursor c_;
};

}  // namespace sorvo::grammar

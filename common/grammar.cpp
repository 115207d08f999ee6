#include "common/grammar.h"

#include <Python.h>
#include <mimalloc.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/errors.h"
#include "common/pyconv.h"
#include "common/text.h"

namespace sorvo::grammar {

namespace {

// The heap of this thread's innermost TreeArena, nullptr when none lives.
// (No initial-exec model here: one such variable puts the library's whole
// block of thread storage into the static TLS a process has left for the
// libraries it opens, which is small, and past it the library fails to load.)
// An arena is also the thread's default mimalloc heap while it lives, so the
// runtime's allocations go straight to mi_malloc, whose own thread storage is
// the allocator library's: no lookup of ours on each of them.
thread_local mi_heap_t* t_arena_heap = nullptr;
thread_local TreeArena* t_arena = nullptr;
// While a TreePageKeeper lives on the thread: the page bytes of the largest
// tree arena ended since it last looked.
thread_local bool t_keeping = false;
thread_local size_t t_tree_bytes = 0;

// A block keeps to its heap: one made before the arena must not move into
// it, where the arena's end would free it under its owner.
void* tree_realloc(void* p, size_t n) {
  mi_heap_t* h = t_arena_heap;
  return !h || !p || mi_heap_contains_block(h, p) ? mi_realloc(p, n) : mi_heap_realloc(mi_heap_get_backing(), p, n);
}

// Syntax trees are many small nodes made and freed on every worker thread at
// once; a thread-caching allocator builds them much faster than the C
// library's. Set while the library loads, before any tree exists, so every
// tree is made and freed by the same allocator (mi_free takes a block of any
// heap).
struct TreeAllocator {
  TreeAllocator() { ts_set_allocator(mi_malloc, mi_calloc, tree_realloc, mi_free); }
} const tree_allocator;

// Lets code that is not the arena owner's run on its thread (the host, while
// it loads a grammar) with the runtime's usual allocation.
class ArenaPause {
 public:
  ArenaPause() : heap_(t_arena_heap), arena_(t_arena), default_(mi_heap_set_default(mi_heap_get_backing())) {
    t_arena_heap = nullptr, t_arena = nullptr;
  }
  ~ArenaPause() {
    t_arena_heap = heap_, t_arena = arena_;
    mi_heap_set_default(default_);
  }
  ArenaPause(const ArenaPause&) = delete;
  ArenaPause& operator=(const ArenaPause&) = delete;

 private:
  mi_heap_t* heap_;
  TreeArena* arena_;
  mi_heap_t* default_;
};

// A grammar is loaded when a language is first asked for, not at start-up: a
// run over one language's files pays for that grammar alone.
struct Entry {
  const char* key;
  const char* package;
  const char* function;
  std::mutex loading;             // held by the one thread that loads
  std::atomic<bool> tried{false};  // status final; set after lang, status and fields
  std::atomic<const TSLanguage*> lang{nullptr};
  std::string status = "missing: not loaded";
  std::unordered_map<std::string_view, TSFieldId> fields;  // names are the grammar's own strings
};

std::array<Entry, 13> g_entries{{
    {"python", "tree_sitter_python", "language"},
    {"javascript", "tree_sitter_javascript", "language"},
    {"typescript", "tree_sitter_typescript", "language_typescript"},
    {"tsx", "tree_sitter_typescript", "language_tsx"},
    {"java", "tree_sitter_java", "language"},
    {"csharp", "tree_sitter_c_sharp", "language"},
    {"c", "tree_sitter_c", "language"},
    {"cpp", "tree_sitter_cpp", "language"},
    {"go", "tree_sitter_go", "language"},
    {"ruby", "tree_sitter_ruby", "language"},
    {"rust", "tree_sitter_rust", "language"},
    {"html", "tree_sitter_html", "language"},
    {"css", "tree_sitter_css", "language"},
}};

Entry* find(std::string_view key) {
  for (auto& e : g_entries)
    if (key == e.key) return &e;
  return nullptr;
}

std::string describe_python_error() {
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  std::string msg = "import failed";
  if (value) {
    py::Ref s(PyObject_Str(value));
    if (s) msg = py::str_utf8(s.get());
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  PyErr_Clear();
  return msg;
}

// What sys.meta_path's finders first find for a top-level name, as an
// import would, without importing anything.
py::Ref find_top_level(const char* name) {
  PyObject* meta_path = PySys_GetObject("meta_path");  // borrowed
  if (!meta_path || !PyList_Check(meta_path)) return {};
  py::Ref finders(PySequence_List(meta_path));
  if (!finders) return {};
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(finders.get()); ++i) {
    PyObject* finder = PyList_GET_ITEM(finders.get(), i);
    if (!PyObject_HasAttrString(finder, "find_spec")) continue;
    py::Ref found(PyObject_CallMethod(finder, "find_spec", "sO", name, Py_None));
    if (!found) return {};
    if (found.get() != Py_None) return found;
  }
  return {};
}

// The language capsule straight from the package's compiled `_binding`
// module: the package's __init__ would also pull importlib.resources (and
// with it pathlib, tempfile, ...) for its query files, which are not used
// here. Null, with no error set, when the package is already imported or is
// not laid out that way; the caller then goes through the package itself.
// Leaves sys.modules as it was.
py::Ref binding_language(const Entry& e) {
  if (PyDict_GetItemString(PyImport_GetModuleDict(), e.package)) return {};
  auto fail = [] {
    PyErr_Clear();
    return py::Ref();
  };
  py::Ref package = find_top_level(e.package);
  if (!package) return fail();
  py::Ref locations(PyObject_GetAttrString(package.get(), "submodule_search_locations"));
  if (!locations || locations.get() == Py_None) return fail();
  py::Ref machinery(PyImport_ImportModule("importlib.machinery"));
  if (!machinery) return fail();
  py::Ref finder(PyObject_GetAttrString(machinery.get(), "PathFinder"));
  py::Ref ext_loader(PyObject_GetAttrString(machinery.get(), "ExtensionFileLoader"));
  if (!finder || !ext_loader) return fail();
  std::string sub = std::string(e.package) + "._binding";
  py::Ref binding(PyObject_CallMethod(finder.get(), "find_spec", "sO", sub.c_str(), locations.get()));
  if (!binding || binding.get() == Py_None) return fail();
  py::Ref loader(PyObject_GetAttrString(binding.get(), "loader"));
  if (!loader || PyObject_IsInstance(loader.get(), ext_loader.get()) != 1) return fail();
  py::Ref mod(PyObject_CallMethod(loader.get(), "create_module", "O", binding.get()));
  if (!mod) return fail();
  py::Ref done(PyObject_CallMethod(loader.get(), "exec_module", "O", mod.get()));
  // Loading files the submodule in sys.modules; out again, so that a later
  // import of the package makes it (from the interpreter's copy) and binds it
  // to the package as an import does.
  PyObject* modules = PyImport_GetModuleDict();
  if (PyDict_GetItemString(modules, sub.c_str()) == mod.get() && PyDict_DelItemString(modules, sub.c_str()) < 0)
    return fail();
  if (!done) return fail();
  py::Ref cap(PyObject_CallMethod(mod.get(), e.function, nullptr));
  if (!cap || !PyCapsule_IsValid(cap.get(), "tree_sitter.Language")) return fail();
  return cap;
}

// GIL held.
void load_one(Entry& e) {
  py::Ref cap = binding_language(e);
  if (!cap) {
    py::Ref mod(PyImport_ImportModule(e.package));
    if (!mod) {
      e.status = "missing: " + describe_python_error();
      return;
    }
    cap = py::Ref(PyObject_CallMethod(mod.get(), e.function, nullptr));
    if (!cap) {
      e.status = "missing: " + describe_python_error();
      return;
    }
  }
  void* ptr = PyCapsule_GetPointer(cap.get(), "tree_sitter.Language");
  if (!ptr) {
    e.status = "missing: " + describe_python_error();
    return;
  }
  auto* lang = static_cast<const TSLanguage*>(ptr);
  uint32_t abi = ts_language_version(lang);
  if (abi < TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION || abi > TREE_SITTER_LANGUAGE_VERSION) {
    e.status = "refused: grammar ABI " + std::to_string(abi);
    return;
  }
  // The package's shared object stays loaded for the process (modules are never
  // unloaded), so the language pointer stays valid.
  for (TSFieldId f = 1; f <= ts_language_field_count(lang); ++f)
    if (const char* name = ts_language_field_name_for_id(lang, f)) e.fields.emplace(name, f);
  e.status = "ok";
  e.lang.store(lang, std::memory_order_release);
}

// Loads the entry once. Any thread: one without the GIL takes it for the
// load. Lock order is the entry, then the GIL; a thread that holds the GIL
// lets it go while it waits for the entry, so that a loader waiting for the
// GIL can finish. A pending error of the caller's is kept.
void ensure(Entry& e) {
  thread_local const Entry* loading_here = nullptr;  // a load that asks for its own grammar gets none
  if (e.tried.load(std::memory_order_acquire) || !Py_IsInitialized() || loading_here == &e) return;
  ArenaPause pause;
  std::unique_lock<std::mutex> lock(e.loading, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (PyGILState_Check()) {
      Py_BEGIN_ALLOW_THREADS
      lock.lock();
      Py_END_ALLOW_THREADS
    } else {
      lock.lock();
    }
  }
  if (e.tried.load(std::memory_order_acquire)) return;
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  loading_here = &e;
  load_one(e);
  loading_here = nullptr;
  PyErr_Restore(type, value, tb);
  PyGILState_Release(gil);
  e.tried.store(true, std::memory_order_release);
}

// The grammar if it is loaded already; never loads.
const TSLanguage* loaded(std::string_view key) {
  Entry* e = find(key);
  return e ? e->lang.load(std::memory_order_acquire) : nullptr;
}

}  // namespace

const std::vector<std::string>& keys() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> out;
    for (const auto& e : g_entries) out.emplace_back(e.key);
    return out;
  }();
  return k;
}

void load_all() {
  for (auto& e : g_entries) ensure(e);
}

const TSLanguage* get(std::string_view key) {
  Entry* e = find(key);
  if (!e) return nullptr;
  ensure(*e);
  return e->lang.load(std::memory_order_acquire);
}

TSFieldId field_id(const TSLanguage* lang, std::string_view name) {
  for (const auto& e : g_entries)
    if (e.lang.load(std::memory_order_acquire) == lang && lang) {
      auto it = e.fields.find(name);
      return it == e.fields.end() ? TSFieldId(0) : it->second;
    }
  return lang ? ts_language_field_id_for_name(lang, name.data(), static_cast<uint32_t>(name.size())) : TSFieldId(0);
}

std::string status(std::string_view key) {
  Entry* e = find(key);
  if (!e) return "unknown";
  ensure(*e);
  return e->status;
}

namespace {

// The tree-sitter runtime corrupts its heap when error recovery has to carry
// tens of thousands of unclosed constructs (about 2^15 to 2^16 depending on the
// grammar). Such a file nests far past the host's recursion limit, so every walk
// over it would fail anyway: refuse it up front with the same error.
constexpr size_t kMaxUnclosed = 25000;

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements that never nest or whose end tag is optional; they do not deepen a tree.
bool flat_element(std::string_view name) {
  static constexpr std::string_view kFlat[] = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track",
      "wbr", "p", "li", "dt", "dd", "tr", "td", "th", "option", "optgroup", "thead", "tbody", "tfoot",
      "colgroup", "caption", "rb", "rt", "rtc", "rp", "html", "head", "body"};
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (auto f : kFlat)
    if (lower == f) return true;
  return false;
}

// Openers left unclosed at the end of the text: brackets, or start tags for markup.
size_t unclosed_nesting(std::string_view s, bool markup) {
  size_t depth = 0;
  if (!markup) {
    // One table load per byte: this runs over every file before its parse.
    static constexpr auto kStep = [] {
      std::array<int8_t, 256> t{};
      t['('] = t['['] = t['{'] = 1;
      t[')'] = t[']'] = t['}'] = -1;
      return t;
    }();
    auto add = [&](char ch) {
      int step = kStep[static_cast<unsigned char>(ch)];
      if (step > 0) ++depth;
      else if (step < 0 && depth) --depth;
    };
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes per test: only the brackets among them are stepped over.
    const __m128i open_round = _mm_set1_epi8('('), close_round = _mm_set1_epi8(')');
    const __m128i open_square = _mm_set1_epi8('['), close_square = _mm_set1_epi8(']');
    const __m128i open_curly = _mm_set1_epi8('{'), close_curly = _mm_set1_epi8('}');
    for (; i + 16 <= s.size(); i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      const __m128i hits = _mm_or_si128(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, open_round), _mm_cmpeq_epi8(x, close_round)),
                       _mm_or_si128(_mm_cmpeq_epi8(x, open_square), _mm_cmpeq_epi8(x, close_square))),
          _mm_or_si128(_mm_cmpeq_epi8(x, open_curly), _mm_cmpeq_epi8(x, close_curly)));
      for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask; mask &= mask - 1)
        add(s[i + static_cast<size_t>(__builtin_ctz(mask))]);
    }
#endif
    for (; i < s.size(); ++i) add(s[i]);
    return depth;
  }
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '<' || i + 1 >= s.size()) continue;
    bool closing = s[i + 1] == '/';
    size_t j = i + (closing ? 2 : 1);
    if (j >= s.size() || !ascii_alpha(s[j])) continue;
    size_t k = j;
    while (k < s.size() && (ascii_alpha(s[k]) || (s[k] >= '0' && s[k] <= '9') || s[k] == '-')) ++k;
    std::string_view name = s.substr(j, k - j);
    size_t end = s.find('>', k);
    bool self_closing = end != std::string_view::npos && end > 0 && s[end - 1] == '/';
    if (closing) {
      if (depth && !flat_element(name)) --depth;
    } else if (!self_closing && !flat_element(name)) {
      ++depth;
    }
  }
  return depth;
}

}  // namespace

namespace {

// A thread's parsers, one per grammar it has parsed with: making a parser
// and setting its language costs about as much as parsing a small file.
class ThreadParsers {
 public:
  ~ThreadParsers() { clear(); }
  void clear() {
    for (auto& [lang, parser] : parsers_) ts_parser_delete(parser);
    parsers_.clear();
  }
  // nullptr when the grammar's ABI is not this runtime's.
  TSParser* get(const TSLanguage* lang) {
    for (auto& [l, parser] : parsers_)
      if (l == lang) {
        ts_parser_reset(parser);
        return parser;
      }
    TSParser* parser = ts_parser_new();
    if (!ts_parser_set_language(parser, lang)) {
      ts_parser_delete(parser);
      return nullptr;
    }
    parsers_.emplace_back(lang, parser);
    return parser;
  }

 private:
  std::vector<std::pair<const TSLanguage*, TSParser*>> parsers_;
};

thread_local ThreadParsers parsers;

}  // namespace

TreeArena::TreeArena() : heap_(mi_heap_new()), outer_(t_arena) {
  // Without a heap (out of memory) the thread goes on as if no arena lived.
  if (!heap_) return;
  t_arena = this;
  t_arena_heap = heap_;
  outer_default_ = mi_heap_set_default(heap_);
}

namespace {
bool add_area(const mi_heap_t*, const mi_heap_area_t* area, void*, size_t, void* bytes) {
  *static_cast<size_t*>(bytes) += area->committed;
  return true;
}
}  // namespace

TreeArena::~TreeArena() {
  if (!heap_) return;
  if (t_keeping) {
    size_t bytes = 0;
    mi_heap_visit_blocks(heap_, false, add_area, &bytes);
    if (bytes > t_tree_bytes) t_tree_bytes = bytes;
  }
  // The grammars' scanners keep their state with the C library; the rest of
  // each parser lives in the heap.
  for (auto& [lang, parser] : parsers_) ts_parser_set_language(parser, nullptr);
  t_arena = outer_;
  t_arena_heap = outer_ ? outer_->heap_ : nullptr;
  mi_heap_set_default(outer_default_);
  mi_heap_destroy(heap_);
}

TSParser* TreeArena::parser(const TSLanguage* lang) {
  for (auto& [l, parser] : parsers_)
    if (l == lang) {
      ts_parser_reset(parser);
      return parser;
    }
  TSParser* parser = ts_parser_new();
  if (!ts_parser_set_language(parser, lang)) return nullptr;  // nothing outside the heap made yet
  parsers_.emplace_back(lang, parser);
  return parser;
}

TreePtr parse(const TSLanguage* lang, std::string_view source) {
  if (!lang) return nullptr;
  if (unclosed_nesting(source, lang == loaded("html")) > kMaxUnclosed) throw RecursionLimitError();
  TreeArena* arena = t_arena;
  TSParser* parser = arena ? arena->parser(lang) : parsers.get(lang);
  if (!parser) return nullptr;
  return TreePtr(ts_parser_parse_string(parser, nullptr, source.data(), static_cast<uint32_t>(source.size())),
                 TreeDeleter{arena != nullptr});
}

void release_tree_memory() {
  parsers.clear();
  mi_collect(true);
}

namespace {
std::atomic<size_t> g_kept{0};     // the page bytes all keepers hold
std::atomic<size_t> g_keepers{0};  // the keepers alive
}  // namespace

TreePageKeeper::TreePageKeeper() : owner_(mi_malloc(1)) {
  t_keeping = true;
  t_tree_bytes = 0;
  g_keepers.fetch_add(1, std::memory_order_relaxed);
}

TreePageKeeper::~TreePageKeeper() {
  g_kept.fetch_sub(kept_, std::memory_order_relaxed);
  g_keepers.fetch_sub(1, std::memory_order_relaxed);
  t_keeping = false;
  mi_free(owner_);
  release_tree_memory();
}

size_t TreePageKeeper::kept_total() { return g_kept.load(std::memory_order_relaxed); }

void TreePageKeeper::parsed(size_t room) {
  const size_t tree = t_tree_bytes;
  t_tree_bytes = 0;
  size_t total = g_kept.load(std::memory_order_relaxed);
  if (tree > kept_) {
    total = g_kept.fetch_add(tree - kept_, std::memory_order_relaxed) + (tree - kept_);
    kept_ = tree;
  }
  if (total <= room) return;
  // The largest holders purge: one holding less than its share would fault
  // its next tree in again for little.
  const size_t keepers = std::max<size_t>(1, g_keepers.load(std::memory_order_relaxed));
  if (kept_ * keepers >= total) purge();
}

void TreePageKeeper::purge() {
  // With its owner gone the emptied segment goes to the shared cache, whose
  // forced purge decommits it; the new owner starts on a fresh one.
  mi_free(owner_);
  mi_collect(true);
  owner_ = mi_malloc(1);
  g_kept.fetch_sub(kept_, std::memory_order_relaxed);
  kept_ = 0;
}

std::string node_sexp(TSNode n) {
  char* s = ts_node_string(n);
  std::string out(s ? s : "");
  mi_free(s);
  return out;
}

TreePtr parse(std::string_view key, std::string_view source) { return parse(get(key), source); }

std::string node_text(TSNode n, std::string_view source) { return text::decode_utf8_replace(node_bytes(n, source)); }

}  // namespace sorvo::grammar

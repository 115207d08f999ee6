#include "common/arena_reuse.h"

#include <Python.h>

#include <mutex>
#include <vector>

namespace sorvo::arena_reuse {
namespace {

struct Block {
  void* ptr;
  std::size_t size;
};

// The host uses its arena allocator for object arenas and for the frames'
// value-stack chunks, which come in other sizes: a block is only ever handed
// out again for a request of exactly its size.
struct Pool {
  PyObjectArenaAllocator next{};
  std::mutex lock;
  std::vector<Block> kept;
  std::size_t bytes = 0;
  bool on = false;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: the host may free arenas during its own shutdown
  return *p;
}

void* take(void*, std::size_t size) {
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> g(p.lock);
    for (std::size_t i = p.kept.size(); i-- > 0;) {
      if (p.kept[i].size != size) continue;
      void* ptr = p.kept[i].ptr;
      p.kept[i] = p.kept.back();
      p.kept.pop_back();
      p.bytes -= size;
      return ptr;
    }
  }
  return p.next.alloc(p.next.ctx, size);
}

void give_back(void*, void* ptr, std::size_t size) {
  Pool& p = pool();
  if (ptr == nullptr) return;
  {
    std::lock_guard<std::mutex> g(p.lock);
    if (p.bytes + size <= kBudget) {
      p.kept.push_back({ptr, size});
      p.bytes += size;
      return;
    }
  }
  p.next.free(p.next.ctx, ptr, size);
}

}  // namespace

void install() {
  Pool& p = pool();
  if (p.on) return;
  p.kept.reserve(kBudget / (std::size_t(256) << 10));
  PyObject_GetArenaAllocator(&p.next);
  PyObjectArenaAllocator mine{nullptr, take, give_back};
  PyObject_SetArenaAllocator(&mine);
  p.on = true;
}

bool installed() { return pool().on; }

std::size_t kept_bytes() {
  Pool& p = pool();
  std::lock_guard<std::mutex> g(p.lock);
  return p.bytes;
}

}  // namespace sorvo::arena_reuse

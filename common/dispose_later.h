// Frees large native structures on a helper thread, so that a call returns
// without waiting for their destructors. Only for objects that hold no host
// references and that nothing else points into.
#pragma once
#include <memory>

namespace sorvo {

struct Disposable {
  virtual ~Disposable() = default;
};

// Takes ownership; the object is destroyed soon on the helper thread (or at
// once, when no thread can be started).
void dispose_later(std::unique_ptr<Disposable> item);

}  // namespace sorvo

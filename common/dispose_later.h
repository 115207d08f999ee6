// Frees large native structures on helper threads, so that a call returns
// without waiting for their destructors. Only for objects that hold no host
// references and that nothing else points into.
#pragma once
#include <memory>
#include <type_traits>
#include <utility>

namespace sorvo {

struct Disposable {
  virtual ~Disposable() = default;
};

// Takes ownership; the object is destroyed soon on a helper thread (or at
// once, when no thread can be started). Objects handed over one after the
// other may be destroyed side by side.
void dispose_later(std::unique_ptr<Disposable> item);

// The same for an object of any other type.
template <typename T>
  requires(!std::is_base_of_v<Disposable, T>)
void dispose_later(std::unique_ptr<T> item) {
  struct Held : Disposable {
    std::unique_ptr<T> p;
    explicit Held(std::unique_ptr<T> q) : p(std::move(q)) {}
  };
  if (item) dispose_later(std::unique_ptr<Disposable>(std::make_unique<Held>(std::move(item))));
}

// Hands the heap's free pages back to the system on a helper thread, once
// what was handed over before is freed (at once when no thread can be
// started).
void trim_later();

// Withdraws the trims still waiting for what was handed over before them. A
// trim holds each heap's lock while it works: for the threads about to
// allocate in those heaps, one that starts late costs more than it returns.
void drop_pending_trims();

// Joins the idle helper threads and lets go of the ones amid a free, which
// end once it is done; what is still queued is never freed (the process is
// ending: waiting for it would only delay the exit). A later hand-over starts
// them again. For the host's exit.
void finish_disposals();

}  // namespace sorvo

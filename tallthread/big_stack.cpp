/*
 * Runs a Python callable on a new daemon thread with a kStackBytes stack while the calling thread
 * waits. init() fills the globals, wrap() builds the callable object, and calling that object
 * enters run_call. run_call hands target_body a tuple holding the call and an empty dict, and
 * reads the value or the exception back from that dict. The thread stack size is a process-wide
 * setting, so it is changed, used and restored under g_size_lock.
 */
#include "tallthread/big_stack.h"

#include <structmember.h>

#include "common/pyconv.h"

namespace sorvo::big_stack {

namespace {

// Strong references that init() creates and nothing here releases.
PyObject* g_functools = nullptr;
PyObject* g_threading = nullptr;
PyObject* g_local = nullptr;
PyObject* g_size_lock = nullptr;
PyTypeObject* g_run_type = nullptr;
PyObject* g_big_name = nullptr;

// Owns fn and dict. Either may be null while wrap() is still building the object or after
// run_clear.
struct RunObject {
  PyObject_HEAD
  PyObject* fn;
  PyObject* dict;
};

// g_local is a threading.local, so the attribute exists only on a thread where target_body set it.
// A failed lookup therefore reads as false and its error is cleared.
bool on_big_thread() {
  PyObject* v = PyObject_GetAttr(g_local, g_big_name);
  if (!v) {
    PyErr_Clear();
    return false;
  }
  int t = PyObject_IsTrue(v);
  Py_DECREF(v);
  if (t < 0) {
    PyErr_Clear();
    return false;
  }
  return t == 1;
}

// Body of the big-stack thread; self is (fn, args, kwargs, box). Nothing escapes.
PyObject* target_body(PyObject* self, PyObject*) {
  PyObject* fn = PyTuple_GET_ITEM(self, 0);
  PyObject* args = PyTuple_GET_ITEM(self, 1);
  PyObject* kwargs = PyTuple_GET_ITEM(self, 2);
  PyObject* box = PyTuple_GET_ITEM(self, 3);
  // Set before fn runs, so that wrapped calls made inside fn run inline on this stack.
  if (PyObject_SetAttr(g_local, g_big_name, Py_True) < 0) PyErr_Clear();
  PyObject* result = PyObject_Call(fn, args, kwargs == Py_None ? nullptr : kwargs);
  if (result) {
    if (PyDict_SetItemString(box, "value", result) < 0) PyErr_Clear();
    Py_DECREF(result);
  } else {
    PyObject *type, *value, *tb;
    // Only the exception object goes into the box, so it is normalized to an instance first and
    // carries its traceback along.
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value) {
      if (tb) PyException_SetTraceback(value, tb);
      if (PyDict_SetItemString(box, "error", value) < 0) PyErr_Clear();
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
  }
  Py_RETURN_NONE;
}

// Function objects made from this definition keep a pointer to it, so it must have static
// lifetime.
PyMethodDef g_target_def = {"target", target_body, METH_NOARGS, nullptr};

// A function walk gives "sorvo-tallthread:walk"; a callable without __name__ falls back to the
// name of its type.
PyObject* thread_name_for(PyObject* fn) {
  py::Ref name(PyObject_GetAttrString(fn, "__name__"));
  if (!name) {
    PyErr_Clear();
    name = py::Ref(PyUnicode_FromString(Py_TYPE(fn)->tp_name));
    if (!name) return nullptr;
  }
  return PyUnicode_FromFormat("sorvo-tallthread:%S", name.get());
}

// threading.stack_size(size); *refused set when the host rejects the size.
PyObject* set_stack_size(PyObject* size, bool* refused) {
  *refused = false;
  // stack_size returns the previous size, which run_call passes back later. Errors other than the
  // two tested here stay set, with *refused false.
  PyObject* r = PyObject_CallMethod(g_threading, "stack_size", "O", size);
  if (!r && (PyErr_ExceptionMatches(PyExc_ValueError) || PyErr_ExceptionMatches(PyExc_RuntimeError))) {
    PyErr_Clear();
    *refused = true;
  }
  return r;
}

PyObject* run_call(PyObject* self_obj, PyObject* args, PyObject* kwargs) {
  auto* self = reinterpret_cast<RunObject*>(self_obj);
  PyObject* fn = self->fn;
  if (on_big_thread()) return PyObject_Call(fn, args, kwargs);

  py::Ref box(PyDict_New());
  if (!box) return nullptr;
  // A tuple cannot hold a null item, so None stands for absent keywords and target_body turns it
  // back.
  py::Ref kw = kwargs ? py::Ref(PyDict_Copy(kwargs)) : py::Ref::borrow(Py_None);
  if (!kw) return nullptr;
  py::Ref closure(PyTuple_Pack(4, fn, args, kw.get(), box.get()));
  if (!closure) return nullptr;
  py::Ref target(PyCFunction_New(&g_target_def, closure.get()));
  if (!target) return nullptr;

  // From here on failures set flags instead of returning, so that the release below is reached.
  // Without the lock, a second call could read 255 MiB as the old size and later restore that.
  py::Ref acquired(PyObject_CallMethod(g_size_lock, "acquire", nullptr));
  if (!acquired) return nullptr;

  py::Ref thread;
  bool refused = false;
  bool failed = false;
  {
    py::Ref size(PyLong_FromLongLong(kStackBytes));
    py::Ref old = size ? py::Ref(set_stack_size(size.get(), &refused)) : py::Ref();
    if (!old && !refused) {
      failed = true;
    } else if (!refused) {
      // Each step runs only if the one before it succeeded; a null anywhere leaves thread empty,
      // which sets failed below.
      py::Ref name(thread_name_for(fn));
      py::Ref thread_cls(name ? PyObject_GetAttrString(g_threading, "Thread") : nullptr);
      py::Ref ctor_kw(thread_cls ? Py_BuildValue("{s:O,s:O,s:O}", "target", target.get(), "name", name.get(),
                                                 "daemon", Py_True)
                                 : nullptr);
      py::Ref empty(PyTuple_New(0));
      if (ctor_kw && empty) thread = py::Ref(PyObject_Call(thread_cls.get(), empty.get(), ctor_kw.get()));
      if (thread) {
        // The thread has been created by the time start() returns, so the old size can go back
        // right after.
        py::Ref started(PyObject_CallMethod(thread.get(), "start", nullptr));
        if (!started) thread = py::Ref();
      }
      // Restore the process-wide setting whatever happened above.
      PyObject *et, *ev, *etb;
      // A pending error is set aside because Python code must not be called with one set.
      PyErr_Fetch(&et, &ev, &etb);
      bool dummy;
      py::Ref restored(set_stack_size(old.get(), &dummy));
      if (!restored) {
        if (et) PyErr_Clear();  // the first error wins
      }
      if (et) PyErr_Restore(et, ev, etb);
      if (!thread || !restored) failed = true;
    }
  }
  {
    PyObject *et, *ev, *etb;
    PyErr_Fetch(&et, &ev, &etb);
    py::Ref released(PyObject_CallMethod(g_size_lock, "release", nullptr));
    if (!released) {
      if (et) PyErr_Clear();
      else failed = true;
    }
    if (et) PyErr_Restore(et, ev, etb);
  }
  if (failed) return nullptr;
  // Runs on the caller's own stack, after the release: the lock is not reentrant, so a wrapped
  // call inside fn would otherwise block on it.
  if (refused) return PyObject_Call(fn, args, kwargs);

  // Joining in half-second slices returns control regularly, so a pending signal can be handled.
  // An error here ends the wait while the daemon thread carries on; the closure keeps the box
  // alive for it.
  for (;;) {
    py::Ref alive(PyObject_CallMethod(thread.get(), "is_alive", nullptr));
    if (!alive) return nullptr;
    int a = PyObject_IsTrue(alive.get());
    if (a < 0) return nullptr;
    if (!a) break;
    py::Ref joined(PyObject_CallMethod(thread.get(), "join", "d", 0.5));
    if (!joined) return nullptr;
  }

  // PyErr_Restore takes over three references: err is borrowed from the box and its type from err,
  // so both are increased, while tb is already a new one.
  if (PyObject* err = PyDict_GetItemString(box.get(), "error")) {
    PyObject* tb = PyException_GetTraceback(err);
    Py_INCREF(err);
    Py_INCREF(Py_TYPE(err));
    PyErr_Restore(reinterpret_cast<PyObject*>(Py_TYPE(err)), err, tb);
    return nullptr;
  }
  if (PyObject* value = PyDict_GetItemString(box.get(), "value")) {
    Py_INCREF(value);
    return value;
  }
  Py_RETURN_NONE;
}

// Bound like a plain function when stored on a class.
PyObject* run_get(PyObject* self, PyObject* obj, PyObject*) {
  // Access through a class passes no instance and yields the wrapper itself; otherwise the
  // instance is bound and arrives as the first item of args.
  if (!obj || obj == Py_None) {
    Py_INCREF(self);
    return self;
  }
  return PyMethod_New(self, obj);
}

int run_traverse(PyObject* self_obj, visitproc visit, void* arg) {
  auto* self = reinterpret_cast<RunObject*>(self_obj);
  Py_VISIT(self->fn);
  Py_VISIT(self->dict);
  // Instances of a heap type own a reference to the type, so the collector has to see it.
  Py_VISIT(Py_TYPE(self_obj));
  return 0;
}

int run_clear(PyObject* self_obj) {
  auto* self = reinterpret_cast<RunObject*>(self_obj);
  Py_CLEAR(self->fn);
  Py_CLEAR(self->dict);
  return 0;
}

// Untracking comes first so the collector never meets a half-cleared object. The type is released
// last because tp_free is read from it.
void run_dealloc(PyObject* self_obj) {
  PyTypeObject* tp = Py_TYPE(self_obj);
  PyObject_GC_UnTrack(self_obj);
  run_clear(self_obj);
  tp->tp_free(self_obj);
  Py_DECREF(tp);
}

PyObject* run_repr(PyObject* self_obj) {
  auto* self = reinterpret_cast<RunObject*>(self_obj);
  return PyUnicode_FromFormat("<big-stack wrapper of %R>", self->fn);
}

// Tells the type where an instance keeps its attributes; update_wrapper stores its results there.
PyMemberDef g_run_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(RunObject, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef g_run_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_run_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(run_call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(run_get)},
    {Py_tp_traverse, reinterpret_cast<void*>(run_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(run_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(run_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(run_repr)},
    {Py_tp_members, g_run_members},
    {Py_tp_getset, g_run_getset},
    {0, nullptr},
};

PyType_Spec g_run_spec = {
    "tallthread.run", sizeof(RunObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, g_run_slots,
};

}  // namespace

// g_run_type is assigned last, so a non-null value means that all the other state exists.
bool init() {
  if (g_run_type) return true;
  g_functools = PyImport_ImportModule("functools");
  if (!g_functools) return false;
  py::Ref sys(PyImport_ImportModule("sys"));
  if (!sys) return false;
  g_threading = PyImport_ImportModule("threading");
  if (!g_threading) return false;

  py::Ref limit(PyObject_CallMethod(sys.get(), "getrecursionlimit", nullptr));
  if (!limit) return false;
  long cur = PyLong_AsLong(limit.get());
  if (cur == -1 && PyErr_Occurred()) return false;
  // The limit is only ever raised: 1000 becomes 20000, while 50000 stays.
  if (cur < kRecursionLimit) {
    py::Ref r(PyObject_CallMethod(sys.get(), "setrecursionlimit", "i", kRecursionLimit));
    if (!r) return false;
  }

  g_local = PyObject_CallMethod(g_threading, "local", nullptr);
  if (!g_local) return false;
  g_size_lock = PyObject_CallMethod(g_threading, "Lock", nullptr);
  if (!g_size_lock) return false;
  g_big_name = PyUnicode_InternFromString("big");
  if (!g_big_name) return false;
  g_run_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&g_run_spec));
  return g_run_type != nullptr;
}

PyObject* local_storage() { return g_local; }
PyObject* size_lock() { return g_size_lock; }

PyObject* wrap(PyObject* fn) {
  if (!init()) return nullptr;
  if (!PyCallable_Check(fn)) {
    PyErr_Format(PyExc_TypeError, "on_big_stack expects a callable, not %.100s", Py_TYPE(fn)->tp_name);
    return nullptr;
  }
  // tp_alloc zero-fills the object, so an early return below can destroy it with fields still
  // null.
  py::Ref wrapper(g_run_type->tp_alloc(g_run_type, 0));
  if (!wrapper) return nullptr;
  auto* run = reinterpret_cast<RunObject*>(wrapper.get());
  Py_INCREF(fn);
  run->fn = fn;
  run->dict = PyDict_New();
  if (!run->dict) return nullptr;
  // Default names for a callable that has none; update_wrapper overwrites them with those that fn
  // does have.
  py::Ref name(PyUnicode_FromString("run"));
  if (!name || PyDict_SetItemString(run->dict, "__name__", name.get()) < 0 ||
      PyDict_SetItemString(run->dict, "__qualname__", name.get()) < 0)
    return nullptr;
  py::Ref done(PyObject_CallMethod(g_functools, "update_wrapper", "OO", wrapper.get(), fn));
  if (!done) return nullptr;
  return wrapper.release();
}

// Wrapping a name twice still works: the inner wrapper finds the thread flag set and runs inline.
bool wrap_attr(PyObject* module, const char* name) {
  py::Ref fn(PyObject_GetAttrString(module, name));
  if (!fn) return false;
  py::Ref w(wrap(fn.get()));
  return w && PyObject_SetAttrString(module, name, w.get()) == 0;
}

}  // namespace sorvo::big_stack

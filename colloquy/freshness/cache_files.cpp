/*
 * Saves and reloads two encrypted records per project, the packed parse cache and the kickoff
 * answer. A save finds the path, makes sure the directory exists, reads the key, encrypts the
 * record, and replaces the file through a temporary one; a load reads, decrypts and then lets the
 * caller judge the content. The parse cache is judged by unpack_incremental_cache, the kickoff
 * answer by comparing stored members with what the caller expects. File reads and writes run
 * without the GIL on plain strings, while the Python objects are touched only with it held.
 */
#include "colloquy/freshness/cache_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "cipher/cipher.h"
#include "cipher/py_cipher.h"
#include "colloquy/freshness/guard.h"
#include "colloquy/freshness/packed_cache.h"
#include "colloquy/freshness/py_help.h"
#include "common/atomic_write.h"
#include "common/file_read.h"

namespace sorvo::freshness {

namespace {

// keepsake.project_dir(root) / name.
Ref data_file_path(PyObject* root, const char* name) {
  // The temporary Ref to the module lives until the end of the full expression, so the borrowed
  // pointer taken from it stays valid through the method call.
  Ref dir = check(PyObject_CallMethod(check(PyImport_ImportModule("keepsake")).get(), "project_dir", "O", root));
  return check(PyNumber_TrueDivide(dir.get(), str(name).get()));
}

void ensure_data_dir(PyObject* root) {
  Ref r = check(PyObject_CallMethod(check(PyImport_ImportModule("keepsake")).get(), "ensure_sorvo_dir", "O", root));
}

// Whole file to "<path>.tmp", flushed to disk, then renamed over path, so a
// save that dies partway leaves the earlier file whole.
void write_atomically(const std::string& path, const std::string& data) {
  // The temporary file sits beside the target, so both are in one directory and the rename can
  // replace the target in a single step.
  const std::string tmp = path + ".tmp";
  // O_TRUNC clears what an interrupted save may have left under this name, and mode 0600 makes a
  // newly created file readable by its owner only.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw OsError(errno, tmp);
  // The OsError copies errno before the handler runs, so the close() there cannot overwrite the
  // reported cause.
  try {
    if (int err = write_all(fd, data)) throw OsError(err, tmp);
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // pointing at incomplete content.
    if (::fsync(fd) != 0) throw OsError(errno, tmp);
  } catch (...) {
    ::close(fd);
    throw;
  }
  // Kept outside the try block so that a failing close is reported without closing the same
  // descriptor a second time.
  if (::close(fd) != 0) throw OsError(errno, tmp);
  // save_record gets here with the GIL released, so a probe must not touch Python objects.
  if (rename_probe())
    if (int err = rename_probe()(tmp, path)) throw OsError(err, path);
  if (::rename(tmp.c_str(), path.c_str()) != 0) throw OsError(errno, path);
}

// Needs a pending Python error, so call it only while handling a PythonError.
bool pending_is(PyObject* type) { return PyErr_ExceptionMatches(type); }

// Encrypts the record and writes it to the file of root; an unusable key
// setting or a file-system failure drops the save. Errors of the JSON writer
// propagate.
void save_record(PyObject* root, const char* name, PyObject* record) {
  try {
    Ref path = data_file_path(root, name);
    ensure_data_dir(root);
    std::string target = py::fs_bytes(path.get());
    cipher::Key key;
    // Reading the key here, and not inside encrypt, lets a bad key setting arrive as its own C++
    // exception type that the handlers below can drop by name.
    cipher::load_cache_key(key);
    Ref env = check(cipher::pyapi::encrypt_with(key, record));
    // Copied out of the bytes object so that the write below needs no Python object while the GIL
    // is released.
    std::string bytes(PyBytes_AS_STRING(env.get()), static_cast<size_t>(PyBytes_GET_SIZE(env.get())));
    py::without_gil([&] { write_atomically(target, bytes); });
  } catch (const cipher::CacheKeyError&) {
  } catch (const OsError&) {  // the key file's as well as the cache file's
  } catch (const PythonError&) {
    // Subclasses count too: a PermissionError from creating the directory is dropped, while a
    // TypeError from encoding the record goes on to the caller.
    if (!pending_is(PyExc_OSError)) throw;
    PyErr_Clear();
  }
}

// The decoded content of the file of root, or an empty Ref on any failure.
Ref load_record(PyObject* root, const char* name) {
  try {
    Ref path = data_file_path(root, name);
    std::string target = py::fs_bytes(path.get());
    std::string bytes;
    if (!py::without_gil([&] { return read_file_bytes(target, bytes); })) return Ref();
    Ref data = check(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    // A nullptr is turned into PythonError so that a failed decryption takes the same miss path as
    // the failures above.
    Ref value(cipher::pyapi::decrypt(data.get()));
    if (!value) throw PythonError();
    return value;
  } catch (const PythonError&) {
    // A miss: no file, an integrity or decoding failure, a payload that does
    // not decompress.
    if (!pending_is(PyExc_Exception)) throw;
    // Errors outside Exception, such as KeyboardInterrupt, were rethrown above. The rest must be
    // cleared, since an empty Ref returned with an error still pending would upset later Python
    // calls.
    PyErr_Clear();
    return Ref();
  }
}

Ref chat_kickoff() { return module_attr("colloquy", "CHAT_KICKOFF"); }

// The stored member equals the expected text; a missing member never does.
bool member_matches(PyObject* record, const char* key, PyObject* expected) {
  PyObject* v = dict_get(record, key);
  // A stored None does not match even an expected None, so an answer saved when no project
  // signature could be computed is not served again.
  if (!v || v == Py_None) return false;
  int r = PyObject_RichCompareBool(v, expected, Py_EQ);
  if (r < 0) throw PythonError();
  return r == 1;
}

}  // namespace

std::function<int(const std::string&, const std::string&)>& rename_probe() {
  static std::function<int(const std::string&, const std::string&)> probe;
  return probe;
}

PyObject* incremental_cache_path(PyObject* root) {
  return guarded([&] { return data_file_path(root, INCREMENTAL_CACHE_NAME).release(); });
}

PyObject* orientation_cache_path(PyObject* root) {
  return guarded([&] { return data_file_path(root, ORIENTATION_CACHE_NAME).release(); });
}

PyObject* save_incremental_cache(PyObject* session) {
  return guarded([&]() -> PyObject* {
    Ref cache = attr_or_none(session, "_parse_cache");
    Ref index = attr_or_none(session, "index");
    Ref root = attr_or_none(index.get(), "source_root");
    // Returns quietly when the session has no parse cache, no index or no source root, as there is
    // then nothing to save or nowhere to put it.
    if (cache.get() == Py_None || index.get() == Py_None || root.get() == Py_None) Py_RETURN_NONE;
    Ref record = check(pack_incremental_cache(cache.get()));
    Ref root_text = check(PyObject_Str(root.get()));
    save_record(root_text.get(), INCREMENTAL_CACHE_NAME, record.get());
    Py_RETURN_NONE;
  });
}

PyObject* load_incremental_cache(PyObject* root) {
  return guarded([&]() -> PyObject* {
    Ref data = load_record(root, INCREMENTAL_CACHE_NAME);
    if (!data) Py_RETURN_NONE;
    return unpack_incremental_cache(data.get());
  });
}

PyObject* maybe_save_incremental_cache(PyObject* session) {
  return guarded([&]() -> PyObject* {
    if (!truthy(attr_or_none(session, "edit_config").get())) Py_RETURN_NONE;
    Ref now = check(PyObject_CallNoArgs(module_attr("time", "time").get()));
    Ref last = attr_or_none(session, "_last_cache_save");
    // A session that has not saved yet counts as last saved at time 0, so its first call goes
    // through.
    if (last.get() == Py_None) last = check(PyFloat_FromDouble(0.0));
    Ref elapsed = check(PyNumber_Subtract(now.get(), last.get()));
    Ref interval = check(PyLong_FromLong(INCREMENTAL_CACHE_SAVE_INTERVAL_S));
    // With a last save at 1000.0, a call at 1899.0 gives 899 and is skipped, while one at 1900.0
    // gives exactly 900 and saves.
    int early = PyObject_RichCompareBool(elapsed.get(), interval.get(), Py_LT);
    if (early < 0) throw PythonError();
    if (early) Py_RETURN_NONE;
    // Stamped before the save, so a save that fails or is dropped also waits a full interval
    // before the next attempt.
    set_attr(session, "_last_cache_save", now.get());
    return save_incremental_cache(session);
  });
}

PyObject* load_orientation_cache(PyObject* root, PyObject* model, PyObject* sig) {
  return guarded([&]() -> PyObject* {
    Ref record = load_record(root, ORIENTATION_CACHE_NAME);
    // A value that is not a record cannot hold an answer.
    if (!record || !PyDict_Check(record.get())) Py_RETURN_NONE;
    // The kickoff text is compared as well, so editing CHAT_KICKOFF makes older answers miss even
    // when the tree and the model are unchanged.
    if (!member_matches(record.get(), "sig", sig) || !member_matches(record.get(), "model", model) ||
        !member_matches(record.get(), "kickoff", chat_kickoff().get()))
      Py_RETURN_NONE;
    PyObject* answer = dict_get(record.get(), "answer");
    // dict_get gives a borrowed pointer that dies with the record, so the answer needs its own
    // reference before returning.
    return Py_NewRef(answer ? answer : Py_None);
  });
}

PyObject* save_orientation_cache(PyObject* root, PyObject* model, PyObject* sig, PyObject* answer,
                                 PyObject* selection) {
  return guarded([&]() -> PyObject* {
    // The file holds one record, so saving an answer for another model or tree replaces the
    // earlier one.
    Ref record = check(PyDict_New());
    dict_set(record.get(), "sig", sig);
    dict_set(record.get(), "model", model);
    dict_set(record.get(), "answer", answer);
    dict_set(record.get(), "selection", selection);
    dict_set(record.get(), "kickoff", chat_kickoff().get());
    save_record(root, ORIENTATION_CACHE_NAME, record.get());
    Py_RETURN_NONE;
  });
}

}  // namespace sorvo::freshness

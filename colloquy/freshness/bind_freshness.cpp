// colloquy: index freshness and caches: the syntax gate, the index swap, the
// live re-index and its paths,
// the change sweep and project signature, the packed parse cache and the
// two cache files, and the write receipt texts.
#include "cipher/cipher.h"
#include "colloquy/freshness/cache_files.h"
#include "colloquy/freshness/index_swap.h"
#include "colloquy/freshness/live_walk.h"
#include "colloquy/freshness/packed_cache.h"
#include "colloquy/freshness/receipts.h"
#include "colloquy/freshness/reindex.h"
#include "colloquy/freshness/signature.h"
#include "colloquy/freshness/syntax_gate.h"
#include "common/nb_support.h"
#include "tallthread/big_stack.h"

namespace nb = nanobind;
namespace fr = sorvo::freshness;

namespace {

// Takes over the new reference that an fr:: function returns. Those functions report failure as
// nullptr with the Python error already set, and that case leaves here as a C++ exception, so the
// lambdas below need no check of their own.
nb::object out(PyObject* o) { return sorvo::nbs::steal_or_throw(o); }

// Each lambda only unwraps its handles into borrowed PyObject pointers, which the caller's
// arguments keep alive for the length of the call, and hands the result to out(). The arguments
// are marked .none() because nanobind would otherwise refuse None before the call. The fr::
// functions decide themselves what None means, for example a re-index with no session to swap the
// index into.
void bind_freshness(nb::module_& m) {
  // The caches are written and read through the cipher deliverable.
  sorvo::nbs::import_module("cipher");

  // The helper returns an owning Ref, so release() gives up its reference for out() to take over;
  // passing get() instead would drop the same reference twice. This is also where the skip list
  // gets built if nothing asked for it earlier, which needs the GIL that module setup holds.
  m.attr("_LIVE_SCAN_SKIP_DIRS") = out(fr::live_skip_dirs_set().release());

  m.attr("REVERT_THRASH_CAP") = fr::REVERT_THRASH_CAP;
  // The argument order here must match fr::syntax_gate, since eight untyped handles give the
  // compiler nothing to check a swap against. Only before may be left out.
  m.def("_syntax_gate",
        [](nb::handle session, nb::handle index, nb::handle root, nb::handle snapshots, nb::handle syntax,
           nb::handle target, nb::handle tool_input, nb::handle before) {
          return out(fr::syntax_gate(session.ptr(), index.ptr(), root.ptr(), snapshots.ptr(), syntax.ptr(),
                                     target.ptr(), tool_input.ptr(), before.ptr()));
        },
        nb::arg("session").none(), nb::arg("index").none(), nb::arg("root").none(), nb::arg("snapshots").none(),
        nb::arg("syntax").none(), nb::arg("target").none(), nb::arg("tool_input").none(),
        nb::arg("before").none() = nb::none(),
        "Undo a write whose file stopped parsing and return the retry receipt, or None when the write stands.");
  // This may be registered ahead of _incremental_analyze, although it depends on it, because the
  // function looks that name up on the colloquy module when it is called and not when it is bound.
  m.def("_reindex_after_write",
        [](nb::handle session, nb::handle index, nb::handle root) {
          return out(fr::reindex_after_write(session.ptr(), index.ptr(), root.ptr()));
        },
        nb::arg("session").none(), nb::arg("index").none(), nb::arg("root").none(),
        "Re-index the project and swap the new code index into the session.");
  // Runs no analysis: raw is passed straight to CodeIndex as the map, so the result is only as
  // current as the map given.
  m.def("_restore_index",
        [](nb::handle session, nb::handle source_root, nb::handle raw) {
          return out(fr::restore_index(session.ptr(), source_root.ptr(), raw.ptr()));
        },
        nb::arg("session").none(), nb::arg("source_root").none(), nb::arg("raw").none(),
        "Reload the code index from an existing map and swap it into the session.");

  m.def("_line_shifts",
        [](nb::handle at, nb::handle removed, nb::handle added, nb::handle mode) {
          return out(fr::line_shifts_py(at.ptr(), removed.ptr(), added.ptr(), mode.ptr()));
        },
        nb::arg("at").none(), nb::arg("removed").none(), nb::arg("added").none(), nb::arg("mode").none(),
        "How a block edit moved the lines below it, and how undoing it would move them: (shift, undo_shift).");
  // The default limit is turned into a Python int once, at binding time, from the same constant
  // the native code uses.
  m.def("_clip_card", [](nb::handle card, nb::handle limit) { return out(fr::clip_card(card.ptr(), limit.ptr())); },
        nb::arg("card").none(), nb::arg("limit").none() = nb::int_(fr::CLIP_CARD_LIMIT),
        "The card unchanged, or {\"truncated\": ...} when its JSON text exceeds limit characters.");

  m.def("_incremental_analyze",
        [](nb::handle session, nb::handle root) { return out(fr::incremental_analyze(session.ptr(), root.ptr())); },
        nb::arg("session").none(), nb::arg("root").none(),
        "Re-index the project at root from the session's parse cache: the fragment-cached path, with verify "
        "mode and the parse-cache path as fallback.");
  // Must follow the def above, because it works on the attribute already stored in the module. A
  // false result is turned into nb::python_error, which carries the pending Python error out and
  // stops the binding, so the entry is not left on an ordinary stack unnoticed.
  if (!sorvo::big_stack::wrap_attr(m.ptr(), "_incremental_analyze")) throw nb::python_error();
  // Neither this path nor the v1 path below gets the big-stack wrapper here, so calling one
  // directly runs it on the caller's own stack.
  m.def("_incremental_analyze_v2",
        [](nb::handle session, nb::handle root) { return out(fr::incremental_analyze_v2(session.ptr(), root.ptr())); },
        nb::arg("session").none(), nb::arg("root").none(), "The fragment-cached re-index path.");
  m.def("_incremental_analyze_v1",
        [](nb::handle session, nb::handle root) { return out(fr::incremental_analyze_v1(session.ptr(), root.ptr())); },
        nb::arg("session").none(), nb::arg("root").none(), "The parse-cache re-index path.");

  // Written into each packed record and compared on unpacking. Raise it when the record's layout
  // changes, so that older files are read as a miss and not misinterpreted.
  m.attr("INCREMENTAL_CACHE_VERSION") = fr::INCREMENTAL_CACHE_VERSION;
  m.def("_pack_incremental_cache", [](nb::handle c) { return out(fr::pack_incremental_cache(c.ptr())); },
        nb::arg("parse_cache").none(), "The JSON-safe record of a parse cache.");
  // None covers a wrong version, a missing member and a member of the wrong type alike; the caller
  // cannot tell them apart and simply starts without a cache.
  m.def("_unpack_incremental_cache", [](nb::handle d) { return out(fr::unpack_incremental_cache(d.ptr())); },
        nb::arg("data").none(), "A parse cache rebuilt from its record, or None when the record does not fit.");

  m.attr("INCREMENTAL_CACHE_NAME") = fr::INCREMENTAL_CACHE_NAME;
  m.attr("INCREMENTAL_CACHE_SAVE_INTERVAL_S") = fr::INCREMENTAL_CACHE_SAVE_INTERVAL_S;
  m.def("_incremental_cache_path", [](nb::handle root) { return out(fr::incremental_cache_path(root.ptr())); },
        nb::arg("root").none(), "The incremental cache file of the project.");
  // Returns None whether the file was written, the save was dropped or there was nothing to save,
  // so the result is no proof that a file exists.
  m.def("save_incremental_cache", [](nb::handle s) { return out(fr::save_incremental_cache(s.ptr())); },
        nb::arg("session").none(), "Checkpoint the session's parse cache to the project's cache file.");
  m.def("load_incremental_cache", [](nb::handle root) { return out(fr::load_incremental_cache(root.ptr())); },
        nb::arg("root").none(), "The parse cache saved for the project, or None.");
  // Does nothing unless the session has a truthy edit_config, so sessions without one checkpoint
  // only through save_incremental_cache.
  m.def("_maybe_save_incremental_cache", [](nb::handle s) { return out(fr::maybe_save_incremental_cache(s.ptr())); },
        nb::arg("session").none(), "Checkpoint an edit session's parse cache when the save interval has passed.");

  m.def("_project_signature", [](nb::handle root) { return out(fr::project_signature(root.ptr())); },
        nb::arg("root").none(), "SHA-1 over the walked files' paths, times and sizes, or None.");
  m.def("_signatures_moved",
        [](nb::handle session, nb::handle root) { return out(fr::signatures_moved(session.ptr(), root.ptr())); },
        nb::arg("session").none(), nb::arg("root").none(),
        "Whether any walked file changed, appeared or vanished since the session's parse cache saw the tree.");

  m.attr("ORIENTATION_CACHE_NAME") = fr::ORIENTATION_CACHE_NAME;
  m.def("_orientation_cache_path", [](nb::handle root) { return out(fr::orientation_cache_path(root.ptr())); },
        nb::arg("root").none(), "The orientation cache file of the project.");
  // The arguments are compared with the members stored beside the answer, and one difference is
  // enough for a miss.
  m.def("_load_orientation_cache",
        [](nb::handle root, nb::handle model, nb::handle sig) {
          return out(fr::load_orientation_cache(root.ptr(), model.ptr(), sig.ptr()));
        },
        nb::arg("root").none(), nb::arg("model").none(), nb::arg("sig").none(),
        "The stored kickoff answer for this tree, model and kickoff text, or None.");
  m.def("_save_orientation_cache",
        [](nb::handle root, nb::handle model, nb::handle sig, nb::handle answer, nb::handle selection) {
          return out(fr::save_orientation_cache(root.ptr(), model.ptr(), sig.ptr(), answer.ptr(), selection.ptr()));
        },
        nb::arg("root").none(), nb::arg("model").none(), nb::arg("sig").none(), nb::arg("answer").none(),
        nb::arg("selection").none(), "Store the kickoff answer; failures are dropped.");
}

}  // namespace

SORVO_BINDER("colloquy", 300, bind_freshness);

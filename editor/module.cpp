// editor: confined block edits, file creation and deletion, syntax and
// semantic checks, snapshots, rollback, the rollback ledger and diffs. Binders
// run in ascending order after start-up: syntax checks 100, compiler and
// linter checks 200, edits 300, snapshots and ledger 400, diffs 500.
#include "common/nb_support.h"

namespace nb = nanobind;

NB_MODULE(editor, m) {
  sorvo::nbs::register_translators();
  nb::module_::import_("tallthread");
  sorvo::nbs::run_binders("editor", m);
}

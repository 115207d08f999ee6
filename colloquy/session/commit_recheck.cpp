// The check that runs when the model would answer after editing: the real
// compilers and analysers over every edited file against its first-touch
// text, a fix-forward message while they flag new errors (a bounded number
// of times), and, behind SORVO_SCOPE_CARDS, one message of scope profiles.
#include "colloquy/session/history.h"
#include "colloquy/session/loop_help.h"

namespace sorvo::colloquy::session {

namespace {

constexpr size_t kMaxCards = 3;
// Applied to the finished JSON text, so a longer card simply stops there. Three cards with their
// two newlines come to at most 3 * 2600 + 2 = 7802 characters.
constexpr size_t kCardChars = 2600;

constexpr const char* kFixOpening =
    "Hold on -- your edits don't compile yet. The compiler/analyzer flagged these, introduced by your own changes:\n";
constexpr const char* kFixClosing =
    "\n\nCorrect them forward (read_source the region, then edit_lines) and answer once they build. Do not revert "
    "your fix -- fix it.";
constexpr const char* kCardsAfterFailure =
    "\n\nWhile you are at it, the blast radius of what you changed -- check the fix's shape against it too:\n";
constexpr const char* kCardsOpening =
    "Your edits compile. Before you answer -- this is your profile tool's output for each scope you changed this "
    "turn (a tool you can call yourself on any symbol, any time):\n";
constexpr const char* kCardsClosing =
    "\n\nVerify the fix is COMPLETE against it: does any caller or holder listed here need a companion change, and "
    "does any consumer imply an edge case your change does not cover yet? Fixes that fail at this point are usually "
    "a one-site edit of what is really a two-site fix. If something is missing, edit now; if it is complete, give "
    "your answer.";

bool cards_shown(PyObject* self) {
  Ref v = fh::attr_if_any(self, "_commit_cards_shown");
  return !v || fh::truthy(v.get());  // absent: no cards
}

}  // namespace

// Returns None or the cards as text, one JSON record per line. Both outcomes of the recheck ask
// for them, and the flag set on the way lets them through once until something clears it.
Ref commit_scope_cards(PyObject* self) {
  if (cards_shown(self)) return fh::none();
  // Off unless the variable is exactly "1"; "true" or "yes" does not switch it on.
  if (env("SORVO_SCOPE_CARDS") != "1") return fh::none();
  Ref scopes = get(self, "_touched_scopes");
  if (scopes.get() == Py_None || !fh::truthy(scopes.get())) return fh::none();
  // A slice stops at the end of the sequence, so two scopes give two cards and five give the first
  // three.
  Ref first = check(PySequence_GetSlice(scopes.get(), 0, static_cast<Py_ssize_t>(kMaxCards)));
  if (length(first.get()) == 0) return fh::none();
  set(self, "_commit_cards_shown", new_bool(true));
  // The flag is already set at this point, so if a profile call below throws, the cards are not
  // tried again at the next check.
  Ref index = get(self, "index");
  Ref clip = colloquy_attr("_clip_card");
  std::string cards;
  bool any = false;
  fh::for_each_item(first.get(), [&](PyObject* scope) {
    Ref profile = call_method(index.get(), "profile", {scope});
    Ref clipped = call(clip.get(), {profile.get()});
    Ref card = record_of({{"scope", scope}, {"profile", clipped.get()}});
    Ref line = json_text(card.get());
    std::string s = utf8_of(line.get());  // ASCII: bytes are characters
    if (s.size() > kCardChars) s.resize(kCardChars);
    if (any) cards += "\n";
    cards += s;
    any = true;
  });
  if (!any) return fh::none();
  return text(cards);
}

// None lets the answer out; a text is sent to the model as a user message and the turn goes on.
// The Anthropic loop calls this after storing an answer without tool calls.
Ref commit_time_recheck(PyObject* self) {
  Ref edited = get(self, "edited_originals");
  if (edited.get() == Py_None || !fh::truthy(edited.get())) return fh::none();
  long long cap = count_of(colloquy_attr("COMMIT_RECHECK_CAP").get());
  // With a cap of 2, two failing checks each send a message and raise the count to 2. The third
  // call returns here without running the compilers and without setting turn_committed_write, so
  // the answer goes out.
  if (int_field(self, "_commit_rechecks") >= cap) return fh::none();
  Ref errors = call(fh::module_attr("editor", "commit_time_check").get(), {edited.get()});
  if (!fh::truthy(errors.get())) {
    set(self, "turn_committed_write", new_bool(true));
    // When cards come back, the model answers once more and the check runs again. The flag then
    // holds the cards back, so a second pass without errors returns None. Passes without errors do
    // not count towards the cap.
    Ref cards = call_method(self, "_commit_scope_cards");
    if (cards.get() == Py_None) return fh::none();
    Ref opening = call_colloquy("_alias_text", {text(kCardsOpening).get()});
    return text(utf8_of(opening.get()) + text_of(cards.get()) + kCardsClosing);
  }
  set(self, "_commit_rechecks", new_int(int_field(self, "_commit_rechecks") + 1));
  std::string message = kFixOpening;
  bool first = true;
  fh::for_each_item(errors.get(), [&](PyObject* e) {
    if (!first) message += "\n";
    first = false;
    message += "  - " + str_of(e);
  });
  message += kFixClosing;
  // Cards attached to a fix message use up the one showing, so the pass that later finds no errors
  // ends the turn without repeating them.
  Ref cards = call_method(self, "_commit_scope_cards");
  if (cards.get() != Py_None) message += kCardsAfterFailure + text_of(cards.get());
  return text(message);
}

}  // namespace sorvo::colloquy::session

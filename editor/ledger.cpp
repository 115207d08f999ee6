/*
 * Keeps a list of steps in one JSON file. A change loads the whole document, alters the array in
 * memory and rewrites everything through atomic_write. load sorts the file into missing, good or
 * malformed: ledger_load answers the last with an empty array, whereas ledger_append and
 * ledger_mark rename it aside before writing a new one. Callers must test the failure argument,
 * since ledger_append returns a number even when the write failed.
 */
#include "editor/ledger.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/atomic_write.h"
#include "common/errors.h"
#include "common/file_read.h"
#include "common/json.h"
#include "common/text.h"
#include "editor/clock.h"

namespace sorvo::editor {

namespace {

enum class State { Missing, Good, Malformed };

struct Loaded {
  State state = State::Missing;
  Array steps;
};

Loaded load(const std::string& path) {
  Loaded out;
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as present and is classed as
  // malformed, not missing.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return out;
  // Set early so that each return below, up to the switch to Good, reports a file that exists but
  // cannot be used.
  out.state = State::Malformed;
  std::string bytes;
  if (!read_file_bytes(path, bytes) || !text::is_valid_utf8(bytes)) return out;
  Value doc;
  try {
    doc = json::loads(bytes);
  } catch (const json::DecodeError&) {
    return out;
  } catch (const RecursionLimitError&) {
    // Nested too deep to read: as unreadable as broken text.
    return out;
  }
  if (!doc.is_object()) return out;
  Value* steps = doc.as_object().find("steps");
  if (!steps || !steps->is_array()) return out;
  for (const Value& s : steps->as_array())
    if (!s.is_object()) return out;
  out.state = State::Good;
  out.steps = std::move(steps->as_array());
  return out;
}

// Moves a malformed ledger out of the way, under a name that nothing holds.
FsFailure set_aside(const std::string& path) {
  std::time_t t = std::time(nullptr);
  std::tm utc;
  ::gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string base = path + ".corrupt-" + stamp;
  // The stamp has a resolution of one second, so a second move within it meets EEXIST and goes on
  // to the suffixes "-2", "-3" and so on. Another error ends the loop at once.
  for (int i = 1;; ++i) {
    std::string name = i == 1 ? base : base + "-" + std::to_string(i);
    int err = rename_no_replace(path, name);
    if (err == 0) return {};
    if (err != EEXIST || i > 1000) return {err, path};
  }
}

// Loads the steps for a change, moving a malformed ledger aside first.
bool load_for_change(const std::string& path, Array& steps, FsFailure& failure) {
  Loaded l = load(path);
  if (l.state == State::Malformed) {
    failure = set_aside(path);
    if (failure) return false;
  }
  steps = std::move(l.steps);
  return true;
}

FsFailure store(const std::string& path, const Array& steps) {
  int err = atomic_write(path, ledger_bytes(steps));
  return err ? FsFailure{err, path} : FsFailure{};
}

}  // namespace

std::string ledger_bytes(const Array& steps) {
  Object doc;
  doc.push("steps", Value(steps));
  return json::dumps(Value(std::move(doc)), json::indented(1, true));
}

Array ledger_load(const std::string& path) {
  Loaded l = load(path);
  return l.state == State::Good ? std::move(l.steps) : Array();
}

long long ledger_append(const std::string& path, Object entry, FsFailure& failure) {
  Array steps;
  if (!load_for_change(path, steps, failure)) return 0;
  // Steps are marked but not removed here, so the size gives the next number: after three steps
  // the new one is 4.
  long long n = static_cast<long long>(steps.size()) + 1;
  entry.set("n", Value(n));
  entry.set("ts", Value(epoch_seconds()));
  steps.emplace_back(std::move(entry));
  failure = store(path, steps);
  return n;
}

void ledger_mark(const std::string& path, long long count, const std::optional<std::vector<long long>>& numbers,
                 FsFailure& failure) {
  Array steps;
  if (!load_for_change(path, steps, failure)) return;
  // These point into steps, which must not grow or shrink until the marks are set.
  std::vector<Object*> chosen;
  for (Value& s : steps) {
    Object& step = s.as_object();
    if (numbers) {
      const Value* n = step.find("n");
      if (!n || !n->is_int()) continue;
      for (long long want : *numbers)
        if (n->as_int() == want) {
          chosen.push_back(&step);
          break;
        }
    } else {
      const Value* mark = step.find("rolled_back");
      if (!mark || !mark->truthy()) chosen.push_back(&step);
    }
  }
  size_t skip = 0;
  if (!numbers) {
    size_t take = count > 0 ? static_cast<size_t>(count) : 0;
    // chosen is in file order, oldest first, so the newest are at its end: with five unmarked
    // steps and a count of 2, skip is 3 and the last two are marked. A count of zero or less marks
    // none, and one above the size marks them all.
    skip = chosen.size() > take ? chosen.size() - take : 0;
  }
  for (size_t i = skip; i < chosen.size(); ++i) chosen[i]->set("rolled_back", Value(true));
  failure = store(path, steps);
}

}  // namespace sorvo::editor

// classify_and_analyze: the one per-file predicate every walk goes through.
#include <cstring>
#include <new>

#include "cartograph2/driver/driver.h"
#include "cartograph2/files/analyze_file.h"
#include "cartograph2/files/file_tables.h"
#include "cartograph2/files/posix_path.h"
#include "common/errors.h"
#include "common/text.h"

namespace sorvo::cartograph2::driver {

std::string_view status_name(Status s) {
  switch (s) {
    case Status::Ok: return "ok";
    case Status::NoGrammar: return "no_grammar";
    case Status::DataBlob: return "data_blob";
    case Status::ParseError: return "parse_error";
  }
  return "parse_error";
}

std::string native_error_detail(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const RecursionLimitError& x) {
    return std::string("RecursionError: ") + x.what();
  } catch (const sorvo::ValueError& x) {
    return std::string("ValueError: ") + x.what();
  } catch (const sorvo::TypeError& x) {
    return std::string("TypeError: ") + x.what();
  } catch (const sorvo::KeyError& x) {
    return "KeyError: " + text::repr(x.what());
  } catch (const FileReadError& x) {
    return "OSError: [Errno " + std::to_string(x.err) + "] " + std::strerror(x.err) + ": " + text::repr(x.path);
  } catch (const std::bad_alloc&) {
    return "MemoryError: ";
  } catch (const std::exception& x) {
    return std::string("RuntimeError: ") + x.what();
  } catch (...) {
    return "RuntimeError: unknown native error";
  }
}

std::string cut_detail(std::string_view detail) {
  // Host texts may carry undecodable bytes; the row must be valid text.
  std::string valid = text::is_valid_utf8(detail) ? std::string(detail) : text::decode_utf8_replace(detail);
  return std::string(text::cp_prefix(valid, PARSE_ERROR_DETAIL_MAX));
}

namespace {

// A structure node and its children are the members still built by growth;
// the rest of a node is made at its final size, so it is not walked.
void trim_node(Object& node) {
  node.items().shrink_to_fit();
  for (auto& [key, v] : node.items()) {
    const std::string_view k = key.view();
    if (k == "children" && v.is_array()) {
      v.as_array().shrink_to_fit();
      for (Value& c : v.as_array())
        if (c.is_object()) trim_node(c.as_object());
    } else if (k == "param_defaults" && v.is_object()) {
      v.as_object().items().shrink_to_fit();
    }
  }
}

// Records outlive the file's analysis by the whole run: drop the slack of
// what grew (the record itself, its structure tree, its imports) on the
// thread that built them.
void trim_record(Object& rec) {
  rec.items().shrink_to_fit();
  for (auto& [key, v] : rec.items()) {
    const std::string_view k = key.view();
    if (!v.is_array() || (k != "structure" && k != "imports")) continue;
    v.as_array().shrink_to_fit();
    if (k == "structure")
      for (Value& n : v.as_array())
        if (n.is_object()) trim_node(n.as_object());
  }
}

}  // namespace

PendingOutcome classify_deferred(std::string_view path, std::string_view base, bool calls_apart) noexcept {
  PendingOutcome p;
  Outcome& out = p.outcome;
  try {
    if (language_for_filename(posix::last_component(path)).empty()) {
      out.status = Status::NoGrammar;
      return p;
    }
    FileCalls calls;
    std::optional<Object> rec = analyze_file(path, base, calls_apart ? &calls : nullptr);
    if (!rec) {
      out.status = Status::DataBlob;
      return p;
    }
    out.status = Status::Ok;
    trim_record(*rec);
    out.record = std::move(rec);
    if (calls_apart) out.calls = std::move(calls);
  } catch (...) {
    // One malformed file never ends a walk: its failure, the depth guard's
    // included, becomes its row.
    out.status = Status::ParseError;
    out.record.reset();
    out.calls.reset();
    p.failure = std::current_exception();
  }
  return p;
}

Outcome classify_and_analyze(std::string_view path, std::string_view base, const ErrorDescriber& describe) {
  PendingOutcome p = classify_deferred(path, base);
  if (p.failure)
    p.outcome.detail = cut_detail(describe ? describe(p.failure) : native_error_detail(p.failure));
  return std::move(p.outcome);
}

}  // namespace sorvo::cartograph2::driver

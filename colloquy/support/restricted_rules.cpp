/*
 * Judges one command line for the restricted shell and returns either an argument list or an error
 * text. The raw text is first searched for shell characters, then split into tokens; the program
 * must be on the allowed list, and its arguments go through the denied flags and a path check
 * against the resolved root. Flags and paths are checked on the split tokens, so quotes and
 * backslashes are already resolved by then. A separate helper trims the host's PATH.
 */
#include "colloquy/support/restricted_rules.h"

#include <algorithm>

#include "cartograph2/files/posix_path.h"
#include "common/errors.h"
#include "common/regex.h"
#include "common/text.h"
#include "editor/host_path.h"

namespace sorvo::colloquy {

namespace {

constexpr const char* kMetacharMessage =
    "this session's shell is restricted: no ; & | ` < > , newlines, or $(...) -- one plain command, no "
    "chaining/piping/redirection/substitution. Try the command alone, or use sorvo_grep/read_source/list_files "
    "instead.";
constexpr const char* kDeniedFlagTail =
    " in this restricted shell -- read-only inspection only, nothing that runs another program, deletes, follows a "
    "symlink out of this directory, or writes a file.";
constexpr const char* kOutsideTail =
    " resolves outside this session's project root -- the restricted shell can only touch files inside it.";
constexpr const char* kUniqMessage = "uniq can only read a file here, not write one -- pass at most one file.";

std::set<std::u32string> letters(std::initializer_list<const char32_t*> ls) {
  std::set<std::u32string> s;
  for (auto l : ls) s.insert(l);
  return s;
}

const re::Regex& metachar_re() {
  static const re::Regex r(kShellMetacharPattern);
  return r;
}

bool is_abs(std::string_view p) { return !p.empty() && p[0] == '/'; }

std::string quote(std::string_view s) { return text::repr(s); }

// The braces follow the field order of RestrictedVerdict: run, refused, error, argv. A refusal
// means a rule forbids the command; bad input means it is empty or cannot be split.
RestrictedVerdict refusal(std::string error) { return {false, true, std::move(error), {}}; }
RestrictedVerdict bad_input(std::string error) { return {false, false, std::move(error), {}}; }

const DeniedFlags* denied_getopt_of(std::string_view bin) {
  for (const auto& [name, flags] : restricted_denied_getopt())
    if (name == bin) return &flags;
  return nullptr;
}

const std::set<std::string>* denied_tokens_of(std::string_view bin) {
  for (const auto& [name, toks] : restricted_denied_tokens())
    if (name == bin) return &toks;
  return nullptr;
}

bool inside(const std::string& resolved, const std::string& root_real) {
  // The character after the root must be a slash: with root /srv/app, /srv/app/x is inside, but
  // /srv/app2 merely shares the prefix and is not.
  return resolved == root_real ||
         (resolved.size() > root_real.size() && resolved.compare(0, root_real.size(), root_real) == 0 &&
          resolved[root_real.size()] == '/');
}

}  // namespace

const std::vector<std::string>& restricted_allowed_bins() {
  static const std::vector<std::string> bins = {"cat",  "diff", "egrep", "fgrep", "file", "find", "grep",
                                                "head", "ls",   "sort",  "tail",  "uniq", "wc"};
  return bins;
}

// Matched as whole tokens. find spells its options as single-dash words, so the letter-by-letter
// reading used for the getopt programs would not fit it.
const std::vector<std::pair<std::string, std::set<std::string>>>& restricted_denied_tokens() {
  static const std::vector<std::pair<std::string, std::set<std::string>>> table = {
      {"find",
       {"-delete", "-exec", "-execdir", "-ok", "-okdir", "-fls", "-fprint", "-fprint0", "-fprintf", "-follow", "-H",
        "-L", "-files0-from"}}};
  return table;
}

const std::vector<std::pair<std::string, DeniedFlags>>& restricted_denied_getopt() {
  static const std::vector<std::pair<std::string, DeniedFlags>> table = [] {
    DeniedFlags grep{letters({U"f", U"R"}), {"file", "exclude-from", "include-from", "dereference-recursive"}};
    return std::vector<std::pair<std::string, DeniedFlags>>{
        {"sort", {letters({U"o", U"T"}), {"output", "temporary-directory", "compress-program", "files0-from"}}},
        {"wc", {{}, {"files0-from"}}},
        {"diff", {letters({U"X"}), {"from-file", "to-file", "exclude-from"}}},
        {"grep", grep},
        {"egrep", grep},
        {"fgrep", grep},
        {"ls", {letters({U"L"}), {"dereference", "dereference-command-line-symlink-to-dir"}}},
        {"file",
         {letters({U"f", U"m", U"C", U"z", U"Z"}),
          {"files-from", "magic-file", "compile", "uncompress", "uncompress-noreport"}}},
    };
  }();
  return table;
}

std::optional<std::vector<std::string>> shlex_split(std::string_view s, std::string& error) {
  std::u32string in = text::to_u32(s);
  auto ws = [](char32_t c) { return c == U' ' || c == U'\t' || c == U'\r' || c == U'\n'; };
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    // One read_token: state ' ' until the first character of a token.
    std::u32string tok;
    bool quoted = false;
    char32_t state = U' ';
    char32_t escaped_state = U' ';
    bool done = false;  // end of input reached
    while (true) {
      bool eof = i >= in.size();
      // The 0 is a filler at the end of input; the branches test eof, not c, so a NUL in the text
      // is read as an ordinary character.
      char32_t c = eof ? 0 : in[i++];
      if (state == U' ') {
        if (eof) {
          done = true;
          break;
        }
        if (ws(c)) {
          if (!tok.empty() || quoted) break;
          continue;
        }
        if (c == U'\\') {
          escaped_state = U'a';
          state = c;
        } else if (c == U'\'' || c == U'"') {
          state = c;
        } else {
          tok.push_back(c);
          state = U'a';
        }
      } else if (state == U'\'' || state == U'"') {
        // Set once the quote has been entered, so that a pair of empty quotes still yields a
        // token: a '' b gives three, the middle one empty.
        quoted = true;
        if (eof) {
          error = "No closing quotation";
          return std::nullopt;
        }
        if (c == state) {
          state = U'a';
        } else if (c == U'\\' && state == U'"') {
          escaped_state = state;
          state = c;
        } else {
          tok.push_back(c);
        }
      } else if (state == U'\\') {
        if (eof) {
          error = "No escaped character";
          return std::nullopt;
        }
        // Inside double quotes a backslash disappears only before another backslash or the quote
        // itself: "\$" keeps both characters, while "\"" gives just the quote.
        if ((escaped_state == U'\'' || escaped_state == U'"') && c != state && c != escaped_state) tok.push_back(state);
        tok.push_back(c);
        state = escaped_state;
      } else {  // 'a'
        if (eof) {
          done = true;
          break;
        }
        if (ws(c)) {
          state = U' ';
          if (!tok.empty() || quoted) break;
          continue;
        }
        if (c == U'\'' || c == U'"') {
          state = c;
        } else if (c == U'\\') {
          escaped_state = U'a';
          state = c;
        } else {
          tok.push_back(c);
        }
      }
    }
    if (!tok.empty() || quoted) out.push_back(text::from_u32(tok));
    if (done) break;
  }
  return out;
}

std::string path_join(std::string_view a, std::string_view b) { return cartograph2::posix::join(a, b); }

std::string realpath_lenient(std::string_view path) {
  // check_restricted does not catch this, so a NUL in root or in an operand reaches its caller as
  // an exception, not as a verdict.
  if (path.find('\0') != std::string_view::npos) throw sorvo::ValueError("embedded null byte");
  return editor::realpath(path);
}

bool flag_matches_denied(std::string_view tok, const std::set<std::u32string>& short_letters,
                         const std::set<std::string>& long_names) {
  if (tok.substr(0, 2) == "--") {
    std::string_view name = tok.substr(2);
    name = name.substr(0, name.find('='));
    // An empty name is a prefix of every entry, so without this test a bare "--" would match.
    if (name.empty()) return false;
    // Every abbreviation counts, also one the program would reject as
    // ambiguous: the test fails closed.
    return std::any_of(long_names.begin(), long_names.end(),
                       [&](const std::string& l) { return l.compare(0, name.size(), name) == 0; });
  }
  if (tok.size() > 1 && tok[0] == '-') {
    size_t i = 1;
    while (i < tok.size()) {
      // Reads a cluster letter by letter: for sort, -no is caught at its o. Characters of a glued
      // value count too, so grep -efoo is refused for its f.
      char32_t c = text::next_cp(tok, i);
      if (short_letters.count(std::u32string(1, c))) return true;
    }
  }
  return false;
}

RestrictedVerdict check_restricted(std::string_view root, std::string_view command) {
  if (text::strip(command).empty()) return bad_input("empty command");
  // Runs on the raw text before quotes are read, so a quoted character is refused as well: grep
  // "a|b" x does not pass. It has to precede the split, which would take line breaks for plain
  // blanks.
  if (metachar_re().search(command)) return refusal(kMetacharMessage);
  std::string parse_error;
  auto tokens = shlex_split(command, parse_error);
  if (!tokens) return bad_input("could not parse command: " + parse_error);
  if (tokens->empty()) return bad_input("empty command");
  const std::string& bin = tokens->front();
  const auto& bins = restricted_allowed_bins();
  if (std::find(bins.begin(), bins.end(), bin) == bins.end()) {
    std::string allowed;
    for (const auto& b : bins) allowed += (allowed.empty() ? "" : ", ") + b;
    return refusal(quote(bin) + " isn't available in this session's restricted shell. Allowed: " + allowed + ".");
  }
  const auto* denied_exact = denied_tokens_of(bin);
  const auto* denied_getopt = denied_getopt_of(bin);
  std::string denied_flag = "that flag isn't allowed on " + quote(bin) + kDeniedFlagTail;
  // Operands are compared in resolved form, so the root must be resolved too; otherwise a root
  // reached through a link would not match its own files.
  std::string root_real = realpath_lenient(root);
  auto confined = [&](std::string_view operand) {
    // Relative operands are joined to root, not to the process's working directory, so the check
    // holds only if the program is started with root as its directory.
    std::string candidate = is_abs(operand) ? std::string(operand) : path_join(root, operand);
    return inside(realpath_lenient(candidate), root_real);
  };
  size_t positionals = 0;
  bool saw_separator = false;
  for (size_t k = 1; k < tokens->size(); ++k) {
    const std::string& tok = (*tokens)[k];
    if (!saw_separator && tok == "--") {
      saw_separator = true;
      continue;
    }
    // Tested ahead of the flag reading, so these tokens are refused after a "--" as well.
    if (denied_exact && denied_exact->count(tok)) return refusal(denied_flag);
    bool is_flag = !saw_separator && tok.size() > 1 && tok[0] == '-';
    if (is_flag) {
      if (denied_getopt && flag_matches_denied(tok, denied_getopt->short_letters, denied_getopt->long_names))
        return refusal(denied_flag);
      // A long option's glued value names a file as often as an operand does.
      size_t eq = tok.find('=');
      if (tok.compare(0, 2, "--") == 0 && eq != std::string::npos && !confined(std::string_view(tok).substr(eq + 1)))
        return refusal(quote(tok) + kOutsideTail);
      continue;
    }
    // A flag's value given as its own token lands here too: in head -n 5 a.txt the 5 is checked as
    // a path under root. It also counts, so uniq -f 1 a.txt has two positionals and is refused,
    // while uniq -f1 a.txt has one.
    ++positionals;
    if (!confined(tok)) return refusal(quote(tok) + kOutsideTail);
  }
  if (bin == "uniq" && positionals > 1) return refusal(kUniqMessage);
  RestrictedVerdict v;
  v.run = true;
  // For diff the extra option goes right behind the program name, ahead of any "--" that would
  // turn it into an operand.
  v.argv = *tokens;
  // Plain diff of two directories reads through links.
  if (bin == "diff") v.argv.insert(v.argv.begin() + 1, "--no-dereference");
  return v;
}

std::string restricted_search_path(const char* host_path) {
  if (!host_path) return "/usr/bin:/bin";
  std::string kept;
  std::string_view p(host_path);
  size_t pos = 0;
  while (pos <= p.size()) {
    size_t colon = p.find(':', pos);
    std::string_view entry = p.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    // Drops relative and empty entries, which a PATH lookup would take from the working directory:
    // bin:/usr/bin::/opt/x becomes /usr/bin:/opt/x.
    if (is_abs(entry)) kept += (kept.empty() ? "" : ":") + std::string(entry);
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  return kept.empty() ? "/usr/bin:/bin" : kept;
}

}  // namespace sorvo::colloquy

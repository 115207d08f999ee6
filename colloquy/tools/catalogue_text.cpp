// The authored tool lists, as JSON so the records keep their key order when
// they become host objects at load.
#include "colloquy/tools/catalogue.h"

namespace sorvo::colloquy::tools {

// The names here are contract strings. dispatch compares a call's name with its branch table by
// exact text, so renaming a record, say list_files, means changing kLeadBranches too; otherwise
// the call passes that table unmatched. Names outside the table, such as search_symbols or
// trace_path, go on to is_query_tool and then to the later branches, and what no step claims ends
// in unknown_tool. The CHAT_TOOLS names also feed the spelling hints, so an added record widens
// what a mistyped name can be matched with.
std::string_view chat_tools_json() {
  return R"JSON([
{"name": "read_reference",
 "description": "Reads one of Sorvo's reference topics in full. The detail lives here instead of the system prompt so only what a job needs is loaded. Topics: artifact (how the map's tables fit together and which tool reads each), uids (the id scheme of code symbols and of markup facts), languages (how deep the map goes per language and where it stops), markup (the second index, for what renders: anchors, styles, grabs).",
 "input_schema": {"type": "object", "properties": {
   "topic": {"type": "string", "enum": ["artifact", "uids", "languages", "markup"], "description": "which reference topic to read"}},
  "required": ["topic"]}},
{"name": "list_files",
 "description": "One directory level of the map (like `ls`, not `ls -R`): returns {dir, files, subdirs}. Each file comes with its language, line count, docstring, top-level symbols (id, kind, line) and constant names; each subdirectory with a recursive file count. Libraries are list_dependencies; files the map does not index are list_unlisted_files.",
 "input_schema": {"type": "object", "properties": {
   "path": {"type": "string", "description": "project-root-relative directory; omitted or empty = the root"}}}},
{"name": "list_dependencies",
 "description": "The library surface, deduplicated to library roots with usage counts (\"third_party\"), plus the import statements behind it. A separate `unresolved_imports` field lists imports whose own syntax proves in-repo intent but that did not resolve; they are never counted as a dependency. Raw call sites into libraries are list_external_calls.",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "a repo-relative file path or a scope id; omitted = the whole repo"}}}},
{"name": "list_unlisted_files",
 "description": "Repo files the map does not index, each with its reason: \"no_grammar\", \"data_blob\", \"parse_error\" or \"not_downloaded\", plus `excluded_dirs`. read_source opens them and shell grep searches them; sorvo_grep does not.",
 "input_schema": {"type": "object", "properties": {}}},
{"name": "list_unresolved_calls",
 "description": "Call sites the map saw but did not settle, each with `supposed` (the raw call text as a scope::name lead) and `reason`: \"opaque_receiver\", \"untyped_local\", or \"name_collision\" / \"linkage_refused\" with the real `candidates`.",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "file path or scope id; omitted = the whole-repo per-file summary"}}}},
{"name": "sorvo_grep",
 "description": "Finds text in every file the map indexes (analysed code and markup files), never in unindexed files: there it answers no matches whether or not the text is there (use shell grep for those). Each match carries its enclosing symbol `in`. Returns {path, line, in, text} rows, with the true total always reported.",
 "input_schema": {"type": "object", "properties": {
   "pattern": {"type": "string", "description": "a regular expression; a pattern that does not compile still runs with the broken part read as literal text, and the reply says so"},
   "path": {"type": "string", "description": "only files whose path contains this substring"},
   "context": {"type": "integer", "description": "lines of context around each hit (default 0)"},
   "multiline": {"type": "boolean", "description": "search whole files with `.` matching newlines (default false)"}},
  "required": ["pattern"]}},
{"name": "search_symbols",
 "description": "Turns a half-remembered name into ids: a case-insensitive substring match over every symbol, nested methods included, and every binding (symbolKind \"Binding\"). Each hit carries `id`, `symbolKind`, `path`, `line_span` and its caller and reference counts. A list of queries resolves several names in one call.",
 "input_schema": {"type": "object", "properties": {
   "query": {"type": ["string", "array"], "items": {"type": "string"}, "description": "a name or part of one, or a list of them"}},
  "required": ["query"]}},
{"name": "get_definition",
 "description": "The declaration card of one symbol: file, span, parent, children, verbatim signature, return type, decorators, bases, docstring and \"fields\"; a module adds its imports; constants and variables get a binding card with their ordered assignments. Also \"called_by\" (proven callers with a count) and \"referenced_by\" (holders that do not call).",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "a symbol name or id"}},
  "required": ["name_or_id"]}},
{"name": "profile",
 "description": "The full 360 on one symbol in ONE call: what it is, what it calls and defines, who calls and holds it, and what feeds each parameter one hop back.",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "a symbol name or id"}},
  "required": ["name_or_id"]}},
{"name": "get_hierarchy",
 "description": "The type relations of a class: \"bases\" (direct), \"ancestry\" (nearest first) and \"subclasses\" (direct), each subclass tagged with the methods it overrides and whether it has subclasses of its own. In-repo relations only.",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "a class name or id"}},
  "required": ["name_or_id"]}},
{"name": "list_external_calls",
 "description": "External call sites with their raw arguments and line, for a file (the union over its scopes), a class (the union over its methods) or the whole repo (capped). Each entry is tagged with its file or scope; entries of kind \"unresolved\" carry `reason` and `supposed`.",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "file path or scope id; omitted = the whole repo"}}}},
{"name": "get_callers",
 "description": "Every function that calls the target. An override also gets \"possible_callers_via_dispatch\", a method with overrides \"overridden_by\". Holders that do not call are \"referenced_by\" on get_definition.",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "a function or method name or id"}},
  "required": ["name_or_id"]}},
{"name": "call_tree",
 "description": "The transitive call closure of a symbol: \"forward\" is what it reaches, \"reverse\" what reaches it. Nodes carry \"depth\" and a \"leaf\" flag. Proven edges only unless candidates are included. Cycle-safe and capped; a truncated closure says so.",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "a function or method name or id"},
   "direction": {"type": "string", "enum": ["forward", "reverse"], "description": "forward = callees, reverse = callers"},
   "include_candidates": {"type": "boolean", "description": "also follow speculative edges, nodes tagged via:candidate (default false)"}},
  "required": ["name_or_id", "direction"]}},
{"name": "skim_source",
 "description": "A one-level outline of a body: calls with raw arguments, assignments, return/yield/raise, loop exits and condition headers verbatim, in source order, line-numbered and indented; a leading \u2192 marks a call landing in this codebase. A class returns \"members\", a file both. Long outlines page at 40 steps and a truncated page names the next offset.",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "a symbol name or id, or a file path"},
   "offset": {"type": "integer", "description": "outline steps to skip when paging"}},
  "required": ["name_or_id"]}},
{"name": "read_source",
 "description": "The symbol's actual source, sliced to the span the map knows. An absolute line window reads part of a long body. Oversized spans truncate with a note.",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "a symbol name or id, or a file path"},
   "start_line": {"type": "integer", "description": "first absolute file line to read"},
   "end_line": {"type": "integer", "description": "last absolute file line to read"}},
  "required": ["name_or_id"]}},
{"name": "trace_path",
 "description": "The call chain between two functions and the data along it: each hop's call site with its raw arguments and \"binds\" (the arguments zipped to the callee's parameter names). There is no direction argument: the result reports \"direction\" forward, reverse or undirected. Resolved sites only.",
 "input_schema": {"type": "object", "properties": {
   "from_name_or_id": {"type": "string", "description": "where the chain starts"},
   "to_name_or_id": {"type": "string", "description": "where the chain ends"}},
  "required": ["from_name_or_id", "to_name_or_id"]}},
{"name": "backflow",
 "description": "Reverse data flow in two tiers: per proven call site the argument expression bound to each parameter, then each expression walked back to its origin or a wall, depth-capped. With a run on record, also the real values captured. An omitted parameter comes back \"defaulted\" with the declared default and its site count, distinct from \"no_static_feed\".",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "a function or method name or id"}},
  "required": ["name_or_id"]}},
{"name": "forwardflow",
 "description": "The mirror of backflow: per proven caller the variable that catches the return value (or an inline use), then each caught value walked forward to where it lands or a wall.",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "a function or method name or id"}},
  "required": ["name_or_id"]}},
{"name": "set_selection",
 "description": "Sets the page's shared on-screen selection, the same one the user's clicks set; the graph highlights it at once.",
 "input_schema": {"type": "object", "properties": {
   "names": {"type": "array", "items": {"type": "string"}, "description": "symbol names, file paths, or ids from earlier tool results"}},
  "required": ["names"]}},
{"name": "markup_list_files",
 "description": "Markup orientation: which files carry UI (HTML, CSS, JS, embedded or standalone) and how much, plus the total anchor count.",
 "input_schema": {"type": "object", "properties": {}}},
{"name": "markup_find_anchor",
 "description": "Fuzzy-finds an anchor (id, class or tag); each hit shows its declare/style/grab tallies.",
 "input_schema": {"type": "object", "properties": {
   "query": {"type": "string", "description": "handle name or part of one"}},
  "required": ["query"]}},
{"name": "markup_get_definition",
 "description": "The anchor card: where the handle is declared, styled and grabbed, each with a layer-tagged uid (html::, css::, js:: then file:line). An id handle also gets `effective`, the winning rule per property as {prop:{uid,value}}.",
 "input_schema": {"type": "object", "properties": {
   "name_or_id": {"type": "string", "description": "a handle: name, #id, .class, or [attr]"}},
  "required": ["name_or_id"]}},
{"name": "in_flight_message",
 "description": "Shows a short message in the chat at once while you keep working, distinct from the final answer that ends the turn. Also the way to acknowledge a message the user sent mid-work, which reaches you as \"the user said '...' while you were working\".",
 "input_schema": {"type": "object", "properties": {
   "message": {"type": "string", "description": "the short message to show the user right now"}},
  "required": ["message"]}}
])JSON";
}

// These three names are spelled out in two places in dispatch.cpp: the route to memory_tool and
// the not-offered check, which looks for the index's source_root. Without a source root, an
// unoffered recall gets the no-project-root refusal; with one, it is told that recall isn't
// offered. A fourth memory tool added to this array alone would count as a known name yet have no
// route to memory_tool. MEMORY_TOOLS is left out of the spelling hints, so a mistyped rember isn't
// steered to remember.
std::string_view memory_tools_json() {
  // The empty enum in remember's type is a slot. A schema whose enum stayed empty would admit no
  // value for that field, so the fill has to happen before a model is given the list. The field's
  // description spells out the five kinds by hand, so a change to the kinds has to reach that
  // sentence as well. type is absent from required and a call may omit it, while name, description
  // and body must be sent.
  return R"JSON([
{"name": "remember",
 "description": "Saves a durable, non-obvious fact about this codebase so a future session opens knowing it (the memory index is pinned into the prompt): a convention, a gotcha, a decision and why, a hard-won finding, a user preference. Not what the code or the map already says. One fact per memory; saving a same-named one updates it.",
 "input_schema": {"type": "object", "properties": {
   "name": {"type": "string", "description": "short title (becomes the slug)"},
   "description": {"type": "string", "description": "one line -- shown in the index, used to judge relevance later"},
   "body": {"type": "string", "description": "the fact itself; for a decision/gotcha include the WHY"},
   "type": {"type": "string", "enum": [], "description": "convention | gotcha | decision | finding | preference"}},
  "required": ["name", "description", "body"]}},
{"name": "recall",
 "description": "Reads the full text of one memory by name (the index in the prompt lists what exists -- reach here for the detail behind an index line when it's relevant to the task).",
 "input_schema": {"type": "object", "properties": {
   "name": {"type": "string", "description": "the memory's name"}},
  "required": ["name"]}},
{"name": "forget",
 "description": "Deletes a memory that turned out wrong or stale and refreshes the index.",
 "input_schema": {"type": "object", "properties": {
   "name": {"type": "string", "description": "the memory's name"}},
  "required": ["name"]}}
])JSON";
}

// update_plan sits in this array but isn't an edit tool to the dispatcher: kEditTools names the
// other four, and those are refused when the session has no edit_config. update_plan has its own
// branch earlier in the chain and is exempt from the not-offered check, so it is dispatched with
// editing off. A new writing tool needs its name in kEditTools besides a record here; otherwise it
// passes by the edit guard and, unless an earlier branch claims it, is answered as an unknown
// tool.
std::string_view edit_tools_json() {
  // edit_lines requires just path and content because the place can be given in two ways, by
  // start_line or by anchor, and this schema states no either-or rule; a call with neither
  // satisfies it and is left to the edit branch. The key steps has two meanings in this array: an
  // integer in rollback_edit and a list of step objects in update_plan. coerce_ints visits the key
  // for both, and replaces the value only if the conversion yields a true integer. The defaults
  // for end_line, mode and steps are prose, not schema keywords.
  return R"JSON([
{"name": "edit_lines",
 "description": "Writes a block addressed by line or by anchor (errors say how many times an anchor matched). Inserts add without removing. Every receipt's `lines_shifted` says how far the lines below moved. The receipt echoes exactly what was removed, the touched symbol, its callers, the call-graph and value deltas, and the step's number in \"rollback_ledger.json\".",
 "input_schema": {"type": "object", "properties": {
   "path": {"type": "string", "description": "the map's path, a basename, or relative to the project root"},
   "start_line": {"type": "integer", "description": "1-based, absolute"},
   "end_line": {"type": "integer", "description": "inclusive; default start_line; ignored for inserts and with an anchor"},
   "anchor": {"type": "string", "description": "a unique snippet of the file's current text"},
   "content": {"type": "string", "description": "the new lines"},
   "mode": {"type": "string", "enum": ["replace", "insert_before", "insert_after"], "description": "default replace"}},
  "required": ["path", "content"]}},
{"name": "create_file",
 "description": "Creates a new file, refusing to overwrite. Recorded like any write, so rolling it back deletes it; the map re-indexes at once. Delete scratch files created here before finishing.",
 "input_schema": {"type": "object", "properties": {
   "path": {"type": "string", "description": "relative to the project root"},
   "content": {"type": "string", "description": "the whole text of the file"}},
  "required": ["path", "content"]}},
{"name": "delete_file",
 "description": "Deletes a file, or a directory recursively, under the project root; the map re-indexes. NOT undoable by rollback_edit.",
 "input_schema": {"type": "object", "properties": {
   "path": {"type": "string", "description": "relative to the project root"}},
  "required": ["path"]}},
{"name": "rollback_edit",
 "description": "Undoes the last writes by snapshot reload: each touched file is restored to its exact pre-write text (a created file is deleted) and the live map reverts with it.",
 "input_schema": {"type": "object", "properties": {
   "steps": {"type": "integer", "description": "how many recent writes to undo (default 1)"}}}},
{"name": "update_plan",
 "description": "The working checklist for a multi-step change: send the whole list every call (it replaces the stored plan), exactly one step in progress, verification as the last step. A one-line fix needs no plan.",
 "input_schema": {"type": "object", "properties": {
   "steps": {"type": "array", "items": {"type": "object", "properties": {
      "step": {"type": "string", "description": "one concrete imperative action"},
      "status": {"type": "string", "enum": ["pending", "in_progress", "done"]}},
     "required": ["step", "status"]}, "description": "the whole plan, in order"}},
  "required": ["steps"]}}
])JSON";
}

// The four tools are gated differently when a session hasn't offered them. execute_from and
// execute_generated_testcase get the no-execution refusal if exec_config is unset. shell gets the
// command-execution refusal only if on_fly_shell is unset too; with either one set, it gets the
// plain not-offered record. check_last_execution skips the check altogether, in keeping with its
// description, which says that nothing is run. Moving a record to another array doesn't change
// these rules, because they test the tool's name and not the list it came from.
std::string_view exec_tools_json() {
  // A record without a required key leaves its whole input optional: execute_from and
  // check_last_execution may be called with an empty object, so the code behind them has to cope
  // with a missing path or about. The timeouts, 600 seconds for shell and 60 for
  // execute_generated_testcase, stand in the description text and not as schema defaults, so
  // changing a number here doesn't change the run; text and code have to move together. timeout is
  // also outside kIntKeys, so dispatch.cpp passes it on as the model sent it.
  return R"JSON([
{"name": "execute_from",
 "description": "Runs a project .py file under the call tracer and records what actually happened, saved as \"lastExecutionParsedIR.json\" (replacing the previous run) and overlaid on the graph. The receipt gives a clean exit or not, the ambiguous call sites the run resolved, the runtime-only calls and, with a prior run on record, which resolutions changed.",
 "input_schema": {"type": "object", "properties": {
   "path": {"type": "string", "description": "project-relative .py file to run"}}}},
{"name": "check_last_execution",
 "description": "Reads the last recorded run's facts without running anything: each statically ambiguous call's observed target and the runtime-only calls, both with real example values (arguments, return, wall time). A path the run did not take is not disproven.",
 "input_schema": {"type": "object", "properties": {
   "about": {"type": "array", "items": {"type": "string"}, "description": "optional filter: caller scopes and/or callee names/ids"}}}},
{"name": "shell",
 "description": "Runs a shell command in the project root and returns stdout, stderr and the exit code: the way to run tests, builds and linters and to prove a change. Output is tail-capped.",
 "input_schema": {"type": "object", "properties": {
   "command": {"type": "string", "description": "pipes / && / quotes are fine"},
   "timeout": {"type": "integer", "description": "seconds before it's killed (default 600)"}},
  "required": ["command"]}},
{"name": "execute_generated_testcase",
 "description": "Python only: runs a short repro you write under the call tracer and returns whether it raised (with the real traceback) and the real argument and return values observed in the project's code.",
 "input_schema": {"type": "object", "properties": {
   "code": {"type": "string", "description": "a self-contained script; the project root is on the import path"},
   "timeout": {"type": "integer", "description": "seconds before it's killed (default 60)"}},
  "required": ["code"]}}
])JSON";
}

// The single record is still wrapped in an array because tool_names walks ESCALATE_TOOLS as a
// list, like the other four. That makes upgrade_to_pro a known name, so a session that didn't
// offer it answers with a refusal instead of the unknown-tool text: the escalation refusal when
// _escalate_alias is unset, the general not-offered record when it is set. The list takes no part
// in the spelling hints, so a near miss isn't answered with a suggestion to escalate.
std::string_view escalate_tools_json() {
  // The model reads this text when it weighs the switch, so the higher cost, the context that
  // carries over and the return at the end of the task must stay true to what the upgrade_to_pro
  // branch does. reason is required, so a call that follows the schema carries an explanation, but
  // the schema sets no minimum length and an empty string would satisfy it.
  return R"JSON([
{"name": "upgrade_to_pro",
 "description": "Switches to a model with a larger reasoning budget for the rest of the task: slower and more expensive. The context carries over; it reverts when the task ends.",
 "input_schema": {"type": "object", "properties": {
   "reason": {"type": "string", "description": "one line: what you're stuck on and why more reasoning would help"}},
  "required": ["reason"]}}
])JSON";
}

// This clause has to equal, character for character, the one inside recall's description in
// memory_tools_json, because a search for it there finds nothing once the two differ. Changing
// "it's" to "it is" in one place alone is enough to break the match, and the directive would then
// stay in the description with the gate off. Edit both strings together.
std::string_view recall_directive() {
  // The text begins after the double hyphen and its space and stops before the closing
  // parenthesis, so removing exactly these characters leaves both marks behind in the description;
  // the code that makes the cut has to allow for that. The clause holds no double quote or
  // backslash, so it reads the same here and in the JSON source. A double quote added here would
  // need a backslash in the JSON copy. Unlike the five views above, this one is plain text and not
  // to be parsed.
  return "reach here for the detail behind an index line when it's relevant to the task";
}

}  // namespace sorvo::colloquy::tools

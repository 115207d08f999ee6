// Session construction: index, offered tools, system prompt, provider client
// and escalation target, then every live field, in the order the host sees
// them appear.
#include <set>
#include <string>
#include <vector>

#include "colloquy/session/prompt.h"
#include "colloquy/session/session.h"
#include "colloquy/session/session_py.h"
#include "colloquy/support/aliasing.h"
#include "colloquy/tools/model_table.h"
#include "common/text.h"

namespace sorvo::colloquy::session {

namespace {

// Raised by construct before it sets a field on the session, so a caller that passes both configs
// gets an AssertionError and an untouched object.
constexpr const char* kExclusive =
    "exec_config and on_fly_shell are mutually exclusive -- a session is either a local/VS-Code-extension session "
    "with real shell access, or a hosted session with the restricted one, never both";

// Tests a dict for a key. The type test comes first, so a value that cannot be hashed, such as a
// list, counts as absent instead of raising TypeError.
bool is_key_of(PyObject* table, PyObject* key) {
  if (!PyUnicode_Check(key)) return false;  // the tables hold text keys only
  int r = PyDict_Contains(table, key);
  check_rc(r);
  return r == 1;
}

// Builds the choices shown at the end of the unknown-model errors. Each entry goes through
// repr_of, so text keys a and b read as ['a', 'b'], and an empty table gives [].
std::string alias_list() {
  Ref chat = colloquy_attr("CHAT_MODELS");
  std::string out = "[";
  bool first = true;
  fh::for_each_item(chat.get(), [&](PyObject* k) {
    if (!first) out += ", ";
    first = false;
    out += repr_of(k);
  });
  return out + "]";
}

std::string stripped(std::string_view s) { return std::string(text::strip(s)); }

// Steps 3 and 4: the offered list, switched off by name, with progress and aliases.
Ref offered_tools(bool memory, bool edit, bool exec, bool on_fly, bool ui_tools, bool escalation) {
  // The steps run in a fixed order: collect, remove by name, add the progress field, then alias.
  // Removal therefore matches the names as the module's lists spell them, not their aliases.
  Ref tools = new_list();
  // Appends the entries of one module list to tools in their own order. The list itself is left
  // alone, so sessions with different flags can draw on the same one.
  auto add_all = [&](const char* list, bool skip_ui) {
    Ref src = colloquy_attr(list);
    fh::for_each_item(src.get(), [&](PyObject* t) {
      if (skip_ui) {
        Ref name = fh::get_item(t, "name");
        // A name that is not text is treated as empty, matches neither UI tool and is kept.
        std::string n = PyUnicode_Check(name.get()) ? utf8_of(name.get()) : "";
        if (n == "set_selection" || n == "in_flight_message") return;
      }
      append(tools.get(), t);
    });
  };
  // The UI filter applies to this list only; the others are taken whole, and only the disable list
  // below can thin them.
  add_all("CHAT_TOOLS", !ui_tools);
  if (memory) add_all("MEMORY_TOOLS", false);
  if (edit) add_all("EDIT_TOOLS", false);
  // Real execution tools take precedence over the shell-only ones. construct has already refused
  // the case where both flags are true.
  if (exec) add_all("EXEC_TOOLS", false);
  else if (on_fly) add_all("SHELL_ONLY_TOOLS", false);
  if (escalation) add_all("ESCALATE_TOOLS", false);

  std::set<std::string> off;
  std::string disabled = env("SORVO_DISABLE_TOOLS");
  // Splits on commas and trims each piece, skipping blanks. For "a, b,," the pieces are "a", "b",
  // "" and "", so off holds a and b. After a trailing comma, from equals the length, which substr
  // accepts as an empty piece.
  for (size_t from = 0;;) {
    size_t comma = disabled.find(',', from);
    std::string piece = stripped(std::string_view(disabled).substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (!piece.empty()) off.insert(piece);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // With nothing to remove the collected list is kept as it is. Otherwise a new list is filled, so
  // nothing is deleted from a list while it is being walked.
  if (!off.empty()) {
    Ref kept = new_list();
    fh::for_each_item(tools.get(), [&](PyObject* t) {
      // The name is a borrowed reference. Entries that are not dicts, or that have no text name,
      // cannot be matched and stay in the list.
      PyObject* name = PyDict_Check(t) ? PyDict_GetItemString(t, "name") : nullptr;
      if (name && PyUnicode_Check(name) && off.count(utf8_of(name))) return;
      append(kept.get(), t);
    });
    tools = kept;
  }
  tools = call_colloquy("_with_progress_field", {tools.get()});
  if (fh::truthy(colloquy_attr("TOOL_ALIASES_ON").get())) {
    Ref aliased = new_list();
    // Aliasing builds a second list from the converted schemas. It comes last, so the progress
    // field is already in place when each schema is converted.
    fh::for_each_item(tools.get(), [&](PyObject* t) { append(aliased.get(), Ref(alias_schema_py(t)).check()); });
    tools = aliased;
  }
  return tools;
}

std::string module_text(const char* name) {
  Ref v = colloquy_attr(name);
  return utf8_of(v.get());
}

// Fills the engine slot of the prompt template. The engine is the provider's model id when the
// model is in a table, otherwise the plain text of the argument.
std::string engine_line(const std::string& engine) {
  return "This session runs on the " + engine + " model. Asked what model you are, say it plainly: Sorvo, running on " +
         engine + ". (Code you read may name other models; that's the code's business, not yours.)";
}

// Step 7: memory index, pinned root listing, extra text.
std::string project_tail(PyObject* index, bool memory) {
  // The tail holds what belongs to this one project and is added after the static half, so
  // system_static stays free of it.
  std::string tail;
  if (memory) {
    Ref root = get(index, "source_root");
    std::string known;
    // Without a source root there is nothing to load. known then stays empty and the prompt uses
    // the same wording as for an index that has no entries yet.
    if (root.get() != Py_None) {
      Ref load = fh::module_attr("keepsake", "load_index");
      Ref got = call(load.get(), {root.get()});
      known = utf8_of(Ref(PyObject_Str(got.get())).check());
    }
    tail += known.empty()
                ? "\n\nYour memory index for this repo is empty so far -- start it when you learn something durable."
                : "\n\nWHAT YOU ALREADY KNOW about this repo -- your memory index (recall a line for its full text):\n" +
                      known;
  }
  // The listing is taken once, at construction, and becomes fixed prompt text; that is why the
  // prompt tells the model to call list_files again after edits.
  Ref listing = call_method(index, "list_files");
  tail +=
      "\n\nTHE PROJECT ROOT -- list_files at the top level (its files, and each folder with its recursive file "
      "count), pinned so you start oriented. Drill in with list_files(\"folder\"); call it again after edits:\n" +
      utf8_of(json_dumps(listing.get()).get());
  // Operator text goes last, after the memory index and the listing. A value of only whitespace
  // adds nothing, not even the blank line.
  std::string extra = stripped(env("SORVO_PROMPT_EXTRA"));
  if (!extra.empty()) tail += "\n\n" + extra;
  return tail;
}

}  // namespace

// Fills in a new session step by step, writing fields as it goes. Later steps use earlier results:
// the tools and the prompt need the index and the escalation alias, the client setup needs both,
// and the escalation check needs the chosen endpoint. An error partway leaves the fields already
// written in place, so the object is usable only after a successful return.
PyObject* construct(PyObject* self, PyObject* data, PyObject* model, PyObject* source_root, PyObject* system_prompt,
                    PyObject* edit_config, PyObject* memory_enabled, PyObject* exec_config, PyObject* on_fly_shell,
                    PyObject* ui_tools) {
  return guarded([&]() -> PyObject* {
    // The flags come from truthiness, while the fields below store the objects as passed, so an
    // empty config dict is kept but counts as off.
    const bool exec = fh::truthy(exec_config), on_fly = fh::truthy(on_fly_shell);
    if (exec && on_fly) raise(PyExc_AssertionError, kExclusive);
    const bool edit = fh::truthy(edit_config), memory = fh::truthy(memory_enabled), ui = fh::truthy(ui_tools);

    // 1. The index and the session kind.
    Ref index = call_colloquy("CodeIndex", {data, source_root});
    set(self, "index", index);
    set(self, "edit_config", edit_config);
    set(self, "exec_config", exec_config);
    set(self, "on_fly_shell", on_fly_shell);
    set(self, "edit_snapshots", new_list());
    set(self, "turn_committed_write", new_bool(false));
    set(self, "memory_enabled", memory_enabled);
    set(self, "source_lines_read", new_int(0));

    // 2. Escalation settings.
    std::string alias = stripped(env("SORVO_ESCALATE_MODEL"));
    set(self, "_escalate_alias", alias.empty() ? fh::none() : text(alias));
    set(self, "_escalate_dryrun", new_bool(env("SORVO_ESCALATE_DRYRUN") == "1"));
    set(self, "_base_model_id", fh::none());
    set(self, "escalated", new_bool(false));
    set(self, "escalation_reason", text(""));

    // 3-4. Offered tools.
    Ref tools = offered_tools(memory, edit, exec, on_fly, ui, !alias.empty());
    set(self, "tools", tools);

    // 5. Engine line.
    Ref claude = colloquy_attr("CLAUDE_MODELS");
    // Claude models are looked up first, so a name found in both tables is handled as a Claude
    // model.
    const bool is_claude = is_key_of(claude.get(), model);
    // Stays null for a Claude model, for an argument that is not text and for an unknown name.
    // Step 9 tells these cases apart by testing is_claude before entry.
    const tools::ModelEntry* entry =
        !is_claude && PyUnicode_Check(model) ? tools::find_openai_model(utf8_of(model)) : nullptr;
    // An unknown model gets its own text here so that the prompt can still be built; step 9 is
    // where it is rejected.
    std::string engine = is_claude ? utf8_of(fh::get_item(claude.get(), utf8_of(model).c_str()).get())
                         : entry   ? entry->model_id
                                   : str_of(model);

    // 6. Capability sections and the static prompt half.
    std::vector<std::string> sections;
    // Either the edit or the read-only section is always present and comes first, and one of the
    // two memory sections always closes the list.
    sections.push_back(module_text(edit ? "EDIT_PROMPT_ADDENDUM" : "READONLY_PROMPT_ADDENDUM"));
    if (exec) sections.push_back(module_text("EXEC_PROMPT_ADDENDUM"));
    else if (on_fly) sections.push_back(module_text("ON_FLY_SHELL_PROMPT_ADDENDUM"));
    if (fh::truthy(colloquy_attr("PACE_ENABLED").get())) sections.push_back(module_text("PACE_PROMPT_ADDENDUM"));
    if (!alias.empty()) sections.push_back(module_text("ESCALATE_PROMPT_ADDENDUM"));
    // The planner section needs both the module switch and an edit config, so a read-only session
    // does not get it even with the switch on.
    if (edit && fh::truthy(colloquy_attr("PLANNER_PROMPT_ENABLED").get()))
      sections.push_back(stripped(module_text("PLANNER_PROMPT")));
    sections.push_back(module_text(memory ? "MEMORY_PROMPT" : "NO_MEMORY_NOTE"));
    std::string caps;
    // Puts a blank line between sections and none before the first or after the last: A and B
    // become "A\n\nB".
    for (size_t i = 0; i < sections.size(); ++i) caps += (i ? "\n\n" : "") + sections[i];
    // A caller's prompt replaces the default template only if it is non-empty text; None, "" and
    // other types fall back to CHAT_SYSTEM_PROMPT. Either way the slots are filled next.
    std::string tmpl = PyUnicode_Check(system_prompt) && PyUnicode_GET_LENGTH(system_prompt) > 0
                           ? utf8_of(system_prompt)
                           : module_text("CHAT_SYSTEM_PROMPT");
    std::string talking = ui ? module_text("UI_TOOLS_PROMPT_ADDENDUM") : std::string();
    // Aliasing runs after the slots are filled, so it covers the sections as well as the template.
    // The project tail is joined on later and does not pass through it.
    std::string system_static = alias_text(fill_session_slots(std::move(tmpl), engine_line(engine), caps, talking));
    set(self, "system_static", text(system_static));

    // 7. The per-project tail.
    std::string system_prompt_text = system_static + project_tail(index.get(), memory);
    // Kept as an object because an OpenAI-style session also puts it into its first message, in
    // step 9.
    Ref prompt_obj = text(system_prompt_text);
    set(self, "system_prompt", prompt_obj);

    // 8. Empty conversation and live state.
    set(self, "messages", new_list());
    set(self, "latest_reasoning", text(""));
    set(self, "plan", new_list());
    set(self, "_plan_nudged", new_bool(false));
    set(self, "transcript", text(""));
    set(self, "remember_chat", new_bool(false));
    set(self, "display_log", new_list());
    // These start as None rather than empty text, so "not set" can be told from a value.
    for (const char* name : {"chat_history_path", "resume_dir", "_resume_context"}) set(self, name, fh::none());
    set(self, "user_log", new_list());
    set(self, "_run_start", new_int(0));
    set(self, "_log_mark", new_int(0));
    set(self, "keep_folded", new_bool(false));
    set(self, "folded_messages", new_list());
    set(self, "pending_interjections", new_list());
    set(self, "_interject_lock", call(fh::module_attr("threading", "Lock").get(), {}));
    set(self, "live_activity", new_list());
    set(self, "progress", new_int(0));
    set(self, "_activity_seq", new_int(0));
    set(self, "live_narration", new_list());
    set(self, "_narration_seq", new_int(0));
    set(self, "answering", new_bool(false));
    set(self, "pending_selection", new_list());
    set(self, "_turn_runtime", fh::none());
    set(self, "_pending_run_notice", fh::none());
    Ref usage = new_dict();
    for (const char* k : {"input_tokens", "output_tokens", "cache_read_tokens", "cache_write_tokens", "reasoning_tokens"})
      fh::dict_set(usage.get(), k, new_int(0).get());
    set(self, "usage", usage);
    set(self, "turn_output_tokens", new_int(0));
    set(self, "turn_live_estimate", new_int(0));

    // 9. Provider and client.
    std::string base_url;
    // Each branch sets the same group of fields, including those that mean nothing to its
    // provider, so later code can read _deepseek or tools_openai without asking which provider is
    // in use. base_url stays empty for Claude.
    if (is_claude) {
      set(self, "provider", text("anthropic"));
      // Imported inside the branch, so a session needs only the library of its own provider to be
      // installed.
      Ref lib = check(PyImport_ImportModule("anthropic"));
      set(self, "client", call_method(lib.get(), "Anthropic"));
      set(self, "model_id", text(engine));
      set(self, "max_output_tokens", colloquy_attr("CLAUDE_MAX_TOKENS"));
      set(self, "_deepseek", new_bool(false));
      set(self, "_openai_native", new_bool(false));
      set(self, "_deepseek_effort", text(""));
      set(self, "tools_openai", new_list());
    } else if (entry) {
      // The table entry names the environment variable that holds the key. Checking it here makes
      // a missing key fail at construction, with the variable and the alias in the message, rather
      // than at the first request.
      std::string key = env(entry->key_env.c_str());
      if (key.empty())
        raise(PyExc_ValueError, entry->key_env + " is not set -- required for --chat-model " + entry->alias);
      // Remembered outside the branch because step 11 compares it with the endpoint of the
      // escalation target.
      base_url = entry->base_url;
      set(self, "provider", text("openai"));
      Ref lib = check(PyImport_ImportModule("openai"));
      Ref cls = check(PyObject_GetAttrString(lib.get(), "OpenAI"));
      Ref kw = new_dict();
      fh::dict_set(kw.get(), "base_url", text(base_url).get());
      fh::dict_set(kw.get(), "api_key", text(key).get());
      Ref no_args = check(PyTuple_New(0));
      set(self, "client", check(PyObject_Call(cls.get(), no_args.get(), kw.get())));
      set(self, "model_id", text(entry->model_id));
      set(self, "max_output_tokens", fh::none());
      // True only when the id begins with this prefix: rfind with position 0 can match nowhere
      // else. The flag decides whether reasoning is sent back in assistant messages and whether
      // the effort setting is read.
      const bool deepseek = entry->model_id.rfind("deepseek-", 0) == 0;
      set(self, "_deepseek", new_bool(deepseek));
      // The host name that marks OpenAI's own endpoint is a module setting.
      std::string native_host = str_of(colloquy_attr("OPENAI_NATIVE_HOST").get());
      set(self, "_openai_native", new_bool(!native_host.empty() && base_url.find(native_host) != std::string::npos));
      set(self, "_deepseek_effort", text(deepseek ? stripped(env("SORVO_DEEPSEEK_EFFORT")) : std::string()));
      set(self, "tools_openai", call_colloquy("_anthropic_tools_to_openai", {tools.get()}));
      // Here the system prompt travels as the first entry of messages, so the history starts with
      // one message; the Claude branch leaves messages empty.
      Ref system = new_dict();
      fh::dict_set(system.get(), "role", text("system").get());
      fh::dict_set(system.get(), "content", prompt_obj.get());
      append(get(self, "messages").get(), system);
    } else {
      // Reached for a name in neither table and for a model that is not text, which is why the
      // message uses repr_of.
      raise(PyExc_ValueError, "unknown chat model " + repr_of(model) + " (choose from " + alias_list() + ")");
    }

    // 10. The model to come back to.
    set(self, "_base_model_id", get(self, "model_id"));

    // 11. Escalation target. Escalation only swaps the model id on the same
    // client, so the target must sit behind the session's own endpoint.
    std::string target;
    // The target is resolved now, so a bad setting stops the session from being built instead of
    // surfacing in the middle of a question. With no alias the target is stored as empty text.
    if (!alias.empty()) {
      Ref alias_obj = text(alias);
      const tools::ModelEntry* esc = tools::find_openai_model(alias);
      // Shared by both mismatch cases below. It throws, so the assignments to target after it are
      // reached only when the endpoints agree.
      auto different = [&] {
        raise(PyExc_ValueError, "SORVO_ESCALATE_MODEL=" + repr_of(alias_obj.get()) + " is on a different endpoint than " +
                                    repr_of(model) + " -- escalation is same-endpoint only");
      };
      if (is_key_of(claude.get(), alias_obj.get())) {
        if (!is_claude) different();
        target = utf8_of(fh::get_item(claude.get(), alias.c_str()).get());
      } else if (esc) {
        // For a Claude session base_url was never filled in, so is_claude is tested separately.
        // Otherwise the URLs must be equal as text, because the existing client, with its key,
        // goes on being used.
        if (is_claude || esc->base_url != base_url) different();
        target = esc->model_id;
      } else {
        raise(PyExc_ValueError,
              "unknown SORVO_ESCALATE_MODEL " + repr_of(alias_obj.get()) + " (choose from " + alias_list() + ")");
      }
    }
    set(self, "_escalate_target", text(target));
    return none_result();
  });
}

}  // namespace sorvo::colloquy::session

// One child process run to completion under a time limit: no shell, its own
// process group, stdin from /dev/null, stdout and stderr captured apart. Every
// exit path kills what is left of the group and reaps the child.
#pragma once
#include <string>
#include <vector>

namespace sorvo::editor {

struct ChildResult {
  enum class Status { Exited, StartFailed, TimedOut, Failed };
  Status status = Status::Failed;
  int returncode = 0;  // exit status, or minus the signal number
  std::string out, err;
};

// argv[0] is the program's path; env holds NAME=value entries. Safe without the GIL.
ChildResult run_child(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::vector<std::string>& env, double timeout_s);

// The calling process's environment with the compilers' messages pinned to
// English: LC_MESSAGES=C, no LANGUAGE, and a set LC_ALL moved to LC_CTYPE.
std::vector<std::string> english_messages_env();

}  // namespace sorvo::editor

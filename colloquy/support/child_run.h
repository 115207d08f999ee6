// One child process run natively: its own session (so its own process group),
// standard input from /dev/null, both output pipes collected together under a
// time limit, and the whole group killed when the limit passes.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvo::colloquy {

struct ChildSpec {
  std::vector<std::string> argv;        // argv[0] as given
  std::vector<std::string> candidates;  // program paths to try, in order
  std::string cwd;                      // empty: the host's own
  std::optional<std::vector<std::string>> env;  // "NAME=value"; none: the host's environment
  double timeout_s = -1;                // < 0: no limit
  size_t stream_cap = 0;                // bytes kept per stream; 0: no cap
};

struct ChildOutcome {
  enum Kind { Completed, TimedOut, StartFailed, Interrupted } kind = Completed;
  int returncode = 0;  // exit status, or minus the signal that ended the child
  std::string out, err;
  bool out_cut = false, err_cut = false;
  int error_no = 0;         // StartFailed
  bool chdir_failed = false;  // StartFailed: the working directory, not the program
};

// Runs without the GIL. `interrupted` is polled a few times a second and may
// end the run (the group is killed and reaped first).
ChildOutcome run_child(const ChildSpec& spec, const std::function<bool()>& interrupted);

// The seconds a drain may take after the kill.
inline constexpr double kDrainSeconds = 2.0;

}  // namespace sorvo::colloquy

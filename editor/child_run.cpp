/*
 * Starts a program in a process group of its own and gathers its stdout and stderr through two
 * non-blocking pipes until both reach end of file and the child has exited, or the deadline
 * passes. run_child polls in short slices and, between them, asks exited_unreaped whether the
 * child is done. Order matters: the group is killed while the child is still an unreaped zombie,
 * since its pid doubles as the group id and reaping would free that number for reuse.
 */
#include "editor/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace sorvo::editor {

namespace {

using Clock = std::chrono::steady_clock;

// close() resets fd to -1, so a repeated close is harmless and the poll loop can tell a finished
// stream. Copies would close the same number twice.
struct Fd {
  int fd = -1;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads what is available; false at end of file or on an error.
bool read_some(int fd, std::string& into) {
  char buf[1 << 15];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

bool exited_unreaped(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // WNOWAIT leaves the zombie in place for reap. With WNOHANG a running child also returns 0 but
  // leaves si_pid at the zero set above, so comparing it tells the two apart.
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit code 3 gives 3; death by SIGKILL gives -9.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1;
}

}  // namespace

std::vector<std::string> english_messages_env() {
  std::vector<std::string> env;
  std::string lc_all;
  bool has_lc_all = false;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    std::string_view name = kv.substr(0, kv.find('='));
    if (name == "LC_ALL") {
      has_lc_all = true;
      lc_all = std::string(kv.substr(name.size() + (name.size() < kv.size() ? 1 : 0)));
      continue;
    }
    if (name == "LANGUAGE" || name == "LC_MESSAGES") continue;
    env.emplace_back(kv);
  }
  // LC_ALL outranks LC_MESSAGES, so it can't stay: LC_ALL=de_DE.UTF-8 becomes
  // LC_CTYPE=de_DE.UTF-8, replacing an older LC_CTYPE. An empty LC_ALL is just dropped.
  if (has_lc_all && !lc_all.empty()) {
    std::erase_if(env, [](const std::string& kv) { return kv.rfind("LC_CTYPE=", 0) == 0; });
    env.push_back("LC_CTYPE=" + lc_all);
  }
  env.emplace_back("LC_MESSAGES=C");
  return env;
}

ChildResult run_child(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::vector<std::string>& env, double timeout_s) {
  ChildResult r;
  if (argv.empty()) {
    r.status = ChildResult::Status::StartFailed;
    return r;
  }
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    r.status = ChildResult::Status::StartFailed;
    return r;
  }
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    r.status = ChildResult::Status::StartFailed;
    return r;
  }
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // The host ignores SIGPIPE; a compiler should get the default back.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child the leader of a new group whose id is its pid, which the killpg(pid)
  // calls rely on.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // With its own write ends still open, the parent would never see end of file.
  out_w.close();
  err_w.close();
  if (rc != 0) {
    r.status = ChildResult::Status::StartFailed;
    return r;
  }
  fcntl(out_r.fd, F_SETFL, O_NONBLOCK);
  fcntl(err_r.fd, F_SETFL, O_NONBLOCK);

  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(timeout_s > 0 ? timeout_s : 0));
  bool leader_done = false;
  for (;;) {
    if (!leader_done && exited_unreaped(pid)) {
      // The leader is a zombie, so its group id is still ours: clear out helpers it left.
      leader_done = true;
      killpg(pid, SIGKILL);
    }
    if (out_r.fd < 0 && err_r.fd < 0 && leader_done) break;
    auto now = Clock::now();
    if (now >= deadline) {
      if (!leader_done) {
        killpg(pid, SIGKILL);
        reap(pid);
        r.status = ChildResult::Status::TimedOut;
        return r;
      }
      break;  // exited, but something outside the group still holds a pipe
    }
    int wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    // The 20 ms cap is needed because an exit doesn't wake poll while a helper holds the pipes;
    // the floor of 1 stops a remainder under 1 ms, truncated to 0, from spinning.
    wait_ms = std::max(1, std::min(wait_ms, 20));
    pollfd fds[2];
    int n = 0;
    if (out_r.fd >= 0) fds[n++] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[n++] = {err_r.fd, POLLIN, 0};
    if (n == 0) {
      ::poll(nullptr, 0, wait_ms);
      continue;
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0 && errno != EINTR) {
      killpg(pid, SIGKILL);
      reap(pid);
      r.status = ChildResult::Status::Failed;
      return r;
    }
    for (int i = 0; i < n && ready > 0; ++i) {
      // Hang-up and error events count too: reading drains what is left, then reports the end,
      // which closes the stream.
      if (!fds[i].revents) continue;
      bool is_out = fds[i].fd == out_r.fd;
      if (!read_some(fds[i].fd, is_out ? r.out : r.err)) (is_out ? out_r : err_r).close();
    }
  }
  // The child has exited on this path, so the wait doesn't block.
  r.returncode = reap(pid);
  r.status = ChildResult::Status::Exited;
  return r;
}

}  // namespace sorvo::editor

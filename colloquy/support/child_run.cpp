/*
 * Starts a program with fork and exec and collects both its output streams until it ends, is
 * interrupted or runs out of time. Three pipes join parent and child: two carry output, and the
 * third reports a failure before exec. The parent first waits on the report pipe, then loops over
 * poll, reading output, checking the deadline and the interrupt callback, and reaping the child.
 * Everything the child needs is laid out before the fork, since it may not allocate afterwards.
 */
#include "colloquy/support/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

extern char** environ;

namespace sorvo::colloquy {

namespace {

// The monotonic clock does not jump when the system time is set, so deadlines hold.
double now_s() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Closes its descriptor once. A copy would close the same number again, so build it in place.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// The descriptor must be non-blocking, or pump would hang once the pipe is empty. buf and cut
// point into the outcome, which must outlive the stream.
struct Stream {
  Fd fd;
  std::string* buf;
  bool* cut;
  size_t cap;
  bool discard = false;

  // Reads what is there; false at end of file.
  bool pump() {
    char chunk[65536];
    while (true) {
      ssize_t n = read(fd.fd, chunk, sizeof chunk);
      if (n > 0) {
        if (discard) continue;
        size_t take = static_cast<size_t>(n);
        if (cap && buf->size() + take > cap) {
          // With a cap of 16777216 and 16777000 bytes held, a read of 500 keeps 216. Later reads
          // keep 0 but still empty the pipe, so the child does not block on a full one.
          take = cap - buf->size();
          *cut = true;
        }
        buf->append(chunk, take);
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      return false;
    }
  }
};

int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return -WTERMSIG(st);
  return st;
}

// The child side of fork: only async-signal-safe calls from here to exec.
[[noreturn]] void child_exec(int out_w, int err_w, int report_w, const char* cwd, char* const* argv,
                             char* const* envp, const char* const* candidates, size_t n_candidates) {
  // Makes the child leader of a new group whose id is its pid, which is what lets killpg(pid)
  // reach its descendants too.
  setsid();
  sigset_t none;
  sigemptyset(&none);
  // A blocked signal mask survives exec, so the program would otherwise start with the host
  // thread's mask.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The host ignores SIGPIPE; a child of `yes | head` must not.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  int in = open("/dev/null", O_RDONLY);
  // If the host runs with descriptor 0 closed, open returns 0 itself, and closing it would leave
  // the child without input.
  if (in >= 0 && in != 0) {
    dup2(in, 0);
    close(in);
  }
  dup2(out_w, 1);
  dup2(err_w, 2);
#ifdef SYS_close_range
  // Marks the descriptors instead of closing them, so the report pipe still works until exec
  // succeeds.
  syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
  int report[2] = {0, 0};
  if (cwd && *cwd && chdir(cwd) < 0) {
    report[0] = 1;
    report[1] = errno;
  } else {
    int saved = 0;
    for (size_t i = 0; i < n_candidates; ++i) {
      execve(candidates[i], argv, envp);
      // Missing files only move the search on. The first other error is kept, so EACCES in one
      // directory is reported even if later ones give ENOENT.
      if (errno != ENOENT && errno != ENOTDIR && saved == 0) saved = errno;
    }
    report[0] = 2;
    report[1] = saved ? saved : errno;
  }
  ssize_t w = write(report_w, report, sizeof report);
  (void)w;
  // Skips exit handlers and the flushing of stdio buffers copied from the host.
  _exit(255);
}

// The pointers refer into v, so v must stay alive and unchanged until exec. execve needs the
// closing null.
std::vector<char*> c_array(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

bool make_pipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }

}  // namespace

ChildOutcome run_child(const ChildSpec& spec, const std::function<bool()>& interrupted) {
  ChildOutcome res;
  std::vector<char*> argv = c_array(spec.argv);
  std::vector<char*> envp = spec.env ? c_array(*spec.env) : std::vector<char*>{};
  std::vector<const char*> cands;
  for (const auto& c : spec.candidates) cands.push_back(c.c_str());

  int out_p[2], err_p[2], rep_p[2];
  if (!make_pipe(out_p)) return res.kind = ChildOutcome::StartFailed, res.error_no = errno, res;
  if (!make_pipe(err_p)) {
    res.error_no = errno;
    close(out_p[0]), close(out_p[1]);
    return res.kind = ChildOutcome::StartFailed, res;
  }
  if (!make_pipe(rep_p)) {
    res.error_no = errno;
    close(out_p[0]), close(out_p[1]), close(err_p[0]), close(err_p[1]);
    return res.kind = ChildOutcome::StartFailed, res;
  }
  pid_t pid = fork();
  if (pid == 0)
    child_exec(out_p[1], err_p[1], rep_p[1], spec.cwd.c_str(), argv.data(), spec.env ? envp.data() : environ,
               cands.data(), cands.size());
  // Saved at once, because the close calls below may change errno.
  int fork_errno = errno;
  // The parent must drop its write ends, or its reads would never see end of file.
  close(out_p[1]);
  close(err_p[1]);
  close(rep_p[1]);
  Stream out{{out_p[0]}, &res.out, &res.out_cut, spec.stream_cap};
  Stream err{{err_p[0]}, &res.err, &res.err_cut, spec.stream_cap};
  Fd report{rep_p[0]};
  if (pid < 0) {
    res.kind = ChildOutcome::StartFailed;
    res.error_no = fork_errno;
    return res;
  }
  // The report pipe closes at exec; a failure before it sends (stage, errno).
  int rep[2];
  ssize_t got;
  // Blocks until the child execs or fails. Zero bytes mean exec closed the pipe and the program is
  // running.
  do got = read(report.fd, rep, sizeof rep);
  while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof rep)) {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    res.kind = ChildOutcome::StartFailed;
    res.chdir_failed = rep[0] == 1;
    res.error_no = rep[1];
    return res;
  }
  report.reset();
  fcntl(out.fd.fd, F_SETFL, O_NONBLOCK);
  fcntl(err.fd.fd, F_SETFL, O_NONBLOCK);

  Fd pidfd;
#ifdef SYS_pidfd_open
  // Becomes readable when the child exits, so poll wakes for it. Where the call fails, fd stays
  // negative and the loop checks by time instead.
  pidfd.fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  bool reaped = false;
  int status = 0;
  auto try_reap = [&] {
    if (reaped) return;
    int st;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      reaped = true;
      status = st;
      pidfd.reset();
    }
  };

  double start = now_s();
  bool limited = spec.timeout_s >= 0 && std::isfinite(spec.timeout_s);
  double deadline = limited ? start + spec.timeout_s : 0;
  bool out_open = true, err_open = true;
  bool killed = false;
  double drain_end = 0;
  double next_check = start + 0.1;

  // Needs both ends of file and the exit: a background process can hold a pipe open after the
  // child ends, and a child can close its output and run on.
  while (out_open || err_open || !reaped) {
    double now = now_s();
    if (!killed && limited && now >= deadline) {
      killpg(pid, SIGKILL);
      killed = true;
      drain_end = now + kDrainSeconds;
      out.discard = err.discard = true;
    }
    // A process that left the group survives the kill and may keep a pipe open, so the drain has
    // its own end.
    if (killed && now >= drain_end) break;
    if (!killed && now >= next_check) {
      next_check = now + 0.1;
      if (interrupted && interrupted()) {
        killpg(pid, SIGKILL);
        res.kind = ChildOutcome::Interrupted;
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        return res;
      }
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (out_open) fds[n++] = {out.fd.fd, POLLIN, 0};
    if (err_open) fds[n++] = {err.fd.fd, POLLIN, 0};
    bool poll_pid = !reaped && pidfd.fd >= 0;
    if (poll_pid) fds[n++] = {pidfd.fd, POLLIN, 0};
    double until = killed ? drain_end : (limited ? std::min(deadline, next_check) : next_check);
    // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the deadline.
    int wait_ms = static_cast<int>(std::ceil(std::max(0.0, until - now) * 1000));
    // Without a pid descriptor the exit is only seen by polling for it.
    if (!reaped && pidfd.fd < 0 && !out_open && !err_open) wait_ms = std::min(wait_ms, 2);
    int r = poll(fds, n, wait_ms);
    if (r < 0 && errno != EINTR) break;
    if (out_open && !out.pump()) out_open = false, out.fd.reset();
    if (err_open && !err.pump()) err_open = false, err.fd.reset();
    try_reap();
  }
  if (!reaped) {
    // The drain time passed: take the child if it is gone, else leave it.
    if (!killed) killpg(pid, SIGKILL);
    try_reap();
  }
  if (killed) {
    res.kind = ChildOutcome::TimedOut;
    res.out.clear();
    res.err.clear();
    return res;
  }
  res.returncode = decode_status(status);
  return res;
}

}  // namespace sorvo::colloquy

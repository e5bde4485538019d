// Starting programs, never through a shell: the argument vector reaches the
// program exactly as given, whatever quotes or blanks it holds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KRNSystem.h"

extern char** environ;

namespace {

constexpr const char* kBatchStarter = "KRNBatchStarter";
// Shell conventions, so that a caller printing the code is understood.
constexpr int kNotFound = 127;
constexpr int kNotExecutable = 126;

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string SearchPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string entries = (path && *path) ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= entries.size()) {
    size_t end = entries.find(':', start);
    if (end == std::string::npos) end = entries.size();
    std::string dir = entries.substr(start, end - start);
    // An empty entry is the current directory, as execvp takes it.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::string();
}

std::string BesideExecutable(const std::string& name) {
  std::vector<char> buffer(4096);
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::string();
  std::string self(buffer.data(), static_cast<size_t>(length));
  size_t slash = self.rfind('/');
  if (slash == std::string::npos) return std::string();
  std::string candidate = self.substr(0, slash + 1) + name;
  return IsExecutableFile(candidate) ? candidate : std::string();
}

// The file to run, or empty when there is none.
std::string ResolveProgram(const std::string& program) {
  if (program == kBatchStarter) {
    // An explicit choice is taken as it is: falling back to another
    // converter would hide a wrong setting.
    const char* configured = std::getenv("ZEPKIO_BATCH_STARTER");
    if (configured && *configured) return configured;
    std::string beside = BesideExecutable(program);
    if (!beside.empty()) return beside;
    return SearchPath(program);
  }
  if (program.find('/') != std::string::npos) return program;
  return SearchPath(program);
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool haveActions = false;
  bool haveAttributes = false;

  int Prepare(bool ownGroup) {
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0) return rc;
    haveActions = true;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The child gets standard input, output and error only: no listening
    // socket or open file of the host leaks into the converter.
    rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc != 0) return rc;
#endif
    rc = posix_spawnattr_init(&attributes);
    if (rc != 0) return rc;
    haveAttributes = true;
    // Signals the host ignores or blocks (SIGPIPE for its sockets) must not
    // stay ignored or blocked in the child.
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    rc = posix_spawnattr_setsigdefault(&attributes, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A process group of its own, so that stopping it stops whatever it
    // started too; the host takes the user's interruption and passes it on.
    if (ownGroup) {
      if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, flags);
    return rc;
  }

  ~SpawnSetup() {
    if (haveActions) posix_spawn_file_actions_destroy(&actions);
    if (haveAttributes) posix_spawnattr_destroy(&attributes);
  }
};

// Why a wait gave up on a program that had not ended.
enum class Stop { None, TimeLimit, Interrupt, Lost };

// Waits for the child, checking for an interruption request and the time
// limit at least every tenth of a second. Gives the wait status, or Stop.
Stop AwaitChild(pid_t child, int timeoutSeconds, int& status) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 0);
  // A descriptor that becomes readable when the child ends, where the
  // system has one; else short sleeps.
  int childFd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  Stop stop = Stop::None;
  for (;;) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) {
      stop = Stop::Lost;
      break;
    }
    if (KRNInterruptSignal() != 0) {
      stop = Stop::Interrupt;
      break;
    }
    int waitMs = 100;
    if (timeoutSeconds > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        stop = Stop::TimeLimit;
        break;
      }
      if (left < waitMs) waitMs = static_cast<int>(left);
    }
    if (childFd >= 0) {
      struct pollfd ready {childFd, POLLIN, 0};
      ::poll(&ready, 1, waitMs);  // a signal ends it early: then the loop looks again
    } else {
      struct timespec pause {0, 10 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
    }
  }
  if (childFd >= 0) ::close(childFd);
  if (stop == Stop::TimeLimit || stop == Stop::Interrupt) {
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);  // in case it could not get a group of its own
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return stop;
}

int StartProcess(const char* program, const char* const* argv, int wait, int timeoutSeconds, int* pid,
                 int* exitCode) {
  if (pid) *pid = -1;
  if (exitCode) *exitCode = kNotFound;
  if (!program || !*program) {
    std::fprintf(stderr, "error: cannot start a program without a name\n");
    return -1;
  }
  std::string file = ResolveProgram(program);
  if (file.empty()) {
    std::fprintf(stderr, "error: cannot start %s: program not found\n", program);
    return -1;
  }
  if (wait && KRNInterruptSignal() != 0) {
    std::fprintf(stderr, "error: %s not started: interrupted by signal %d\n", file.c_str(), KRNInterruptSignal());
    return -1;
  }

  const char* defaultArgv[] = {program, nullptr};
  const char* const* arguments = argv ? argv : defaultArgv;

  SpawnSetup setup;
  int rc = setup.Prepare(wait != 0);
  pid_t child = -1;
  if (rc == 0)
    rc = posix_spawn(&child, file.c_str(), &setup.actions, &setup.attributes, const_cast<char* const*>(arguments),
                     environ);
  if (rc != 0) {
    if (exitCode) *exitCode = (rc == ENOENT || rc == ENOTDIR) ? kNotFound : kNotExecutable;
    std::fprintf(stderr, "error: cannot start %s: %s\n", file.c_str(), std::strerror(rc));
    return -1;
  }
  if (pid) *pid = child;
  if (!wait) {
    // The caller owns the child from here and reaps it with waitpid.
    if (exitCode) *exitCode = 0;
    return 0;
  }

  int status = 0;
  Stop stop = AwaitChild(child, timeoutSeconds, status);
  if (stop == Stop::Lost) {
    if (exitCode) *exitCode = -1;
    std::fprintf(stderr, "error: lost track of %s: %s\n", file.c_str(), std::strerror(errno));
    return -1;
  }
  int code = -1;
  if (WIFEXITED(status))
    code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    code = 128 + WTERMSIG(status);
  if (exitCode) *exitCode = code;
  // Said here, once for every caller: a failed program is never taken for a
  // finished one, and the user learns how it ended.
  if (stop == Stop::TimeLimit) {
    std::fprintf(stderr, "error: %s did not finish within %d seconds and was stopped\n", file.c_str(),
                 timeoutSeconds);
    return -1;
  }
  if (stop == Stop::Interrupt) {
    std::fprintf(stderr, "error: %s was stopped: interrupted by signal %d (%s)\n", file.c_str(),
                 KRNInterruptSignal(), strsignal(KRNInterruptSignal()));
    return -1;
  }
  if (WIFSIGNALED(status))
    std::fprintf(stderr, "error: %s was killed by signal %d (%s)\n", file.c_str(), WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
  else if (code != 0)
    std::fprintf(stderr, "error: %s exited with status %d\n", file.c_str(), code);
  return code == 0 ? 0 : (code > 0 ? code : -1);
}

}  // namespace

int KRNStartProcess(const char* program, const char* const* argv, int wait, int* pid, int* exitCode) {
  return StartProcess(program, argv, wait, 0, pid, exitCode);
}

int KRNRunProcess(const char* program, const char* const* argv, int timeoutSeconds, int* pid, int* exitCode) {
  return StartProcess(program, argv, 1, timeoutSeconds, pid, exitCode);
}

void KRNFatalError(const char* message, const char* sourceFile, int line) {
  std::fprintf(stderr, "fatal error: %s (%s:%d)\n", message ? message : "", sourceFile ? sourceFile : "?", line);
  std::fflush(stderr);
  std::abort();
}

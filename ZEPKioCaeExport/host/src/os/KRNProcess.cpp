// Starting programs, never through a shell: the argument vector reaches the
// program exactly as given, whatever quotes or blanks it holds.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

  int Prepare() {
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
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    return rc;
  }

  ~SpawnSetup() {
    if (haveActions) posix_spawn_file_actions_destroy(&actions);
    if (haveAttributes) posix_spawnattr_destroy(&attributes);
  }
};

}  // namespace

int KRNStartProcess(const char* program, const char* const* argv, int wait, int* pid, int* exitCode) {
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

  const char* defaultArgv[] = {program, nullptr};
  const char* const* arguments = argv ? argv : defaultArgv;

  SpawnSetup setup;
  int rc = setup.Prepare();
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
  pid_t done;
  do {
    done = ::waitpid(child, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != child) {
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
  if (WIFSIGNALED(status))
    std::fprintf(stderr, "error: %s was killed by signal %d (%s)\n", file.c_str(), WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
  else if (code != 0)
    std::fprintf(stderr, "error: %s exited with status %d\n", file.c_str(), code);
  return code == 0 ? 0 : (code > 0 ? code : -1);
}

void KRNFatalError(const char* message, const char* sourceFile, int line) {
  std::fprintf(stderr, "fatal error: %s (%s:%d)\n", message ? message : "", sourceFile ? sourceFile : "?", line);
  std::fflush(stderr);
  std::abort();
}

// Faults made on purpose: code or programs run in a child process with a
// file size limit (a full disk) or as an unprivileged user (a read-only
// folder: tests run as root, whom modes do not stop), and stand-in
// conversion programs that fail.
#pragma once
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ZEPTestSupport.h"

namespace zeptest {

constexpr uid_t kNobody = 65534;

// Runs `body` in a forked child; its exit status (0 when it returned true,
// 1 when not), or 128 + the signal that killed it.
inline int InChild(const std::function<bool()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In a child: becomes the unprivileged user; false when that failed.
inline bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// In a child: writes fail past `bytes` per file; with the signal ignored a
// write gives EFBIG, otherwise the signal ends the process mid-write. The
// hard limit stays open, so that a program may lift it for itself.
inline bool LimitFileSize(rlim_t bytes, bool ignoreSignal) {
  ::signal(SIGXFSZ, ignoreSignal ? SIG_IGN : SIG_DFL);
  rlimit limit{bytes, RLIM_INFINITY};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// True when the unprivileged user may run that program (a build tree in a
// private folder would not let it).
inline bool NobodyCanRun(const std::string& program) {
  return InChild([&] { return BecomeNobody() && ::access(program.c_str(), X_OK) == 0; }) == 0;
}

// Lets everyone into the folder (and write, with `writable`).
inline void OpenFolder(const std::filesystem::path& folder, bool writable) {
  ::chmod(folder.c_str(), writable ? 0777 : 0755);
}

// The command line that runs `args` with a file size limit (soft only) and
// SIGXFSZ ignored or not, and as the unprivileged user when asked.
inline std::vector<std::string> Confined(const std::vector<std::string>& args, long fileSizeLimit, bool ignoreSignal,
                                         bool asNobody) {
  std::vector<std::string> line = {"/bin/sh", "-c", ignoreSignal ? "trap '' XFSZ; exec \"$@\"" : "exec \"$@\"", "sh"};
  if (fileSizeLimit >= 0) {
    line.push_back("/usr/bin/prlimit");
    line.push_back("--fsize=" + std::to_string(fileSizeLimit) + ":unlimited");
    line.push_back("--");
  }
  if (asNobody) {
    for (const char* part : {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})
      line.push_back(part);
  }
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

// A shell script in `folder` that stands in for a program; gives its path.
inline std::string WriteScript(const TempDir& folder, const std::string& name, const std::string& body) {
  std::string path = folder / name;
  WriteFile(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// The conversion program, run with the file size limit lifted: only the
// writes of the export itself meet the full disk.
inline std::string UnlimitedConverter(const TempDir& folder, const std::string& converter) {
  return WriteScript(folder, "unlimited-converter", "ulimit -f unlimited\nexec '" + converter + "' \"$@\"");
}

}  // namespace zeptest

// Small fixtures shared by the tests: temporary folders, environment
// variables set for a scope, and a one-shot loopback peer.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace zeptest {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zepkio-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    m_Path = made;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_Path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return m_Path; }
  std::string Str() const { return m_Path.string(); }
  std::string operator/(const std::string& name) const { return (m_Path / name).string(); }

 private:
  std::filesystem::path m_Path;
};

class ScopedEnv {
 public:
  // A null value unsets the variable.
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
  ScopedEnv(const char* name, const std::optional<std::string>& value) : m_Name(name) {
    if (const char* old = std::getenv(name)) m_Old = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_Old)
      ::setenv(m_Name.c_str(), m_Old->c_str(), 1);
    else
      ::unsetenv(m_Name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_Name;
  std::optional<std::string> m_Old;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// True once that process has ended (gone, or a zombie left to its new
// parent), within a few seconds.
inline bool Gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    ::usleep(10 * 1000);
  }
  return false;
}


inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Names in a folder, sorted: shows that no temporary file was left behind.
inline std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A TCP socket bound to 127.0.0.1 on an ephemeral port, and listening
// unless told not to (bound only, it keeps the port from anyone else).
struct LoopbackSocket {
  int fd = -1;  // -1 when it could not be made
  int port = 0;
};

inline LoopbackSocket BindLoopback(bool listening = true) {
  LoopbackSocket made;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listening && ::listen(fd, 8) != 0) || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    return made;
  }
  made.fd = fd;
  made.port = ntohs(address.sin_port);
  return made;
}

// A listener on 127.0.0.1 with an ephemeral port that accepts connections
// and reads what each peer sends until it closes, within a time bound.
class LoopbackPeer {
 public:
  LoopbackPeer() {
    LoopbackSocket bound = BindLoopback();
    if (bound.fd < 0) throw std::runtime_error("cannot listen on loopback");
    m_Socket = bound.fd;
    m_Port = bound.port;
  }
  ~LoopbackPeer() { Close(); }
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  int Port() const { return m_Port; }
  void Close() {
    if (m_Socket >= 0) ::close(m_Socket);
    m_Socket = -1;
  }
  // The bytes of the next connection, or nothing when none came in time.
  std::optional<std::string> ReceiveOne(int timeoutMs = 5000) {
    pollfd waiting{m_Socket, POLLIN, 0};
    if (::poll(&waiting, 1, timeoutMs) != 1) return std::nullopt;
    int connection = ::accept4(m_Socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (;;) {
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, timeoutMs) != 1) break;
      ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    ::close(connection);
    return bytes;
  }
  // True when a connection is waiting.
  bool HasPending(int timeoutMs = 0) {
    pollfd waiting{m_Socket, POLLIN, 0};
    return ::poll(&waiting, 1, timeoutMs) == 1;
  }

 private:
  int m_Socket = -1;
  int m_Port = 0;
};

// A loopback port nobody listens on (one just given up), as text for an
// option: for a CAE application that is not there.
inline std::string ClosedPort() {
  LoopbackPeer gone;
  return std::to_string(gone.Port());
}

// A program running beside the test (no shell), its output captured in
// files; killed when the object goes unless it has been waited for.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    m_OutPath = m_Capture / "out";
    m_ErrPath = m_Capture / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, m_ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const std::string& extra : extraEnv)
        if (entry.substr(0, entry.find('=')) == extra.substr(0, extra.find('='))) replaced = true;
      if (!replaced) envText.push_back(entry);
    }
    for (const std::string& extra : extraEnv)
      if (extra.find('=') != std::string::npos) envText.push_back(extra);
    std::vector<char*> envp, args;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText(argv);
    for (std::string& a : argText) args.push_back(a.data());
    args.push_back(nullptr);
    // -1: never started; 0: ended and reaped; above: running.
    if (posix_spawn(&m_Pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BackgroundProcess() {
    if (m_Pid > 0) {
      ::kill(m_Pid, SIGKILL);
      ::waitpid(m_Pid, nullptr, 0);
    }
  }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool Running() const { return m_Pid > 0; }
  // The first line of standard output that starts with the prefix, waiting
  // at most the bound; nothing when the program ended or time ran out.
  std::optional<std::string> WaitForLine(const std::string& prefix, int timeoutMs = 30000) {
    for (int waited = 0; waited <= timeoutMs; waited += 20) {
      std::istringstream lines(ReadFile(m_OutPath));
      for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0) return line;
      if (m_Pid <= 0) return std::nullopt;
      if (::waitpid(m_Pid, &m_Status, WNOHANG) == m_Pid) {
        m_Pid = 0;
        return std::nullopt;
      }
      ::usleep(20000);
    }
    return std::nullopt;
  }
  // Waits for the end, at most the bound, then kills the program. The exit
  // code (128 + signal when a signal ended it), or -1 when it never started.
  int Wait(int timeoutMs) {
    if (m_Pid > 0) {
      bool ended = false;
      for (int waited = 0; waited <= timeoutMs && !ended; waited += 10) {
        ended = ::waitpid(m_Pid, &m_Status, WNOHANG) == m_Pid;
        if (!ended) ::usleep(10000);
      }
      if (!ended) {
        ::kill(m_Pid, SIGKILL);
        ::waitpid(m_Pid, &m_Status, 0);
      }
      m_Pid = 0;
    }
    if (m_Pid < 0) return -1;
    return WIFEXITED(m_Status) ? WEXITSTATUS(m_Status) : 128 + WTERMSIG(m_Status);
  }
  // Sends the signal, then waits as Wait does.
  int Stop(int signalNumber = SIGTERM, int timeoutMs = 30000) {
    if (m_Pid > 0) ::kill(m_Pid, signalNumber);
    return Wait(timeoutMs);
  }
  std::string Out() const { return ReadFile(m_OutPath); }
  std::string Err() const { return ReadFile(m_ErrPath); }

 private:
  TempDir m_Capture;
  std::string m_OutPath, m_ErrPath;
  pid_t m_Pid = -1;
  int m_Status = 0;
};

struct ProcessResult {
  int exitCode = -1;  // 128 + signal when killed; -1 when it could not start
  std::string out;
  std::string err;
};

// Runs a program to its end (killed past the bound), capturing its output.
// Environment entries "NAME=VALUE" set a variable, a bare "NAME" removes it.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                                int timeoutSeconds = 120) {
  BackgroundProcess process(argv, extraEnv);
  ProcessResult result;
  result.exitCode = process.Wait(timeoutSeconds * 1000);
  result.out = process.Out();
  result.err = process.Err();
  return result;
}

// Replaces every occurrence of `what` in `text`.
inline std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  if (what.empty()) return text;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace zeptest

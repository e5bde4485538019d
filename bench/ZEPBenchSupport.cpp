/*
 * Starts the bench's child processes, collects their time and memory figures, and turns those
 * figures into a printed table with pass or miss verdicts. Spawn launches every child, either
 * measured to its end through a separate runner program (RunChild) or kept running while its
 * output is read through a pipe (BackgroundChild). The configuration and the figures are single
 * function-local objects handed out by reference, so what one caller stores is what later callers
 * read. The configuration must therefore hold its folders before a child is run, and the figures
 * must be in place before PrintSummary judges them.
 */
#include "ZEPBenchSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zepbench {
namespace {

using Clock = std::chrono::steady_clock;

// The bench's environment with the extra entries added or replacing theirs.
std::vector<std::string> MergedEnvironment(const Environment& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    std::string name = text.substr(0, text.find('='));
    // The "=" is part of the comparison, so an extra "PATHX=1" does not displace an inherited
    // "PATH=...".
    bool replaced = std::any_of(extra.begin(), extra.end(),
                                [&name](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The result points into the given strings and ends with the null pointer that posix_spawn
// expects. The strings must outlive it and stay unchanged while it is in use.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts argv[0] without a PATH search, so it must be a usable path and argv must not be empty. A
// non-negative outFd becomes the child's standard output and outFile is then ignored; an empty
// file path means /dev/null. The caller must wait for the returned process, or it remains as a
// zombie.
pid_t Spawn(const std::vector<std::string>& argv, const Environment& extra, int outFd, const fs::path& outFile,
            const fs::path& errFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads end-of-file at once instead of taking input from the bench's own terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.empty() ? "/dev/null" : errFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn takes pointers to non-const characters, so the pointer arrays are built over local
  // copies that last until the call returns.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = MergedEnvironment(extra);
  std::vector<char*> argPointers = Pointers(args);
  std::vector<char*> envPointers = Pointers(env);
  pid_t pid = -1;
  int error = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error code instead of setting errno, so the message is made from the
  // returned value.
  if (error != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
  return pid;
}

// Follows the shell's convention: a normal exit gives its own code and a signal gives 128 plus its
// number, so an end by SIGTERM (15) reads as 143.
int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Config& GetConfig() {
  static Config config;
  return config;
}

fs::path ModelPath(int parts) { return GetConfig().scratch / ("model_" + std::to_string(parts) + ".json"); }

// Blocks until the runner has ended, then reads the five figures it left in the report file. A
// failing argv program does not throw here, as its status is one of those figures; an exception
// means that the runner itself failed or its report was incomplete.
ChildResult RunChild(const std::vector<std::string>& argv, const Environment& extra, const fs::path& outFile,
                     const fs::path& errFile) {
  // Through the small runner, whose children's peaks are their own.
  fs::path report = GetConfig().scratch / ("run-" + std::to_string(getpid()) + ".report");
  std::vector<std::string> runner = {(GetConfig().binDir / "zepkio-bench-run").string(), report.string()};
  runner.insert(runner.end(), argv.begin(), argv.end());
  pid_t pid = Spawn(runner, extra, -1, outFile, errFile);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + argv[0] + ": " + std::strerror(errno));
  }
  ChildResult result;
  FILE* figures = ExitStatus(status) == 0 ? std::fopen(report.c_str(), "r") : nullptr;
  if (figures == nullptr) throw std::runtime_error("the runner of " + argv[0] + " failed");
  // The order of the fields is the contract with the runner and must change on both sides
  // together.
  int read = std::fscanf(figures, "%d %ld %lf %lf %lf", &result.status, &result.maxRssKiB, &result.seconds,
                         &result.userSeconds, &result.systemSeconds);
  std::fclose(figures);
  std::remove(report.c_str());
  if (read != 5) throw std::runtime_error("the runner of " + argv[0] + " gave no figures");
  return result;
}

BackgroundChild::BackgroundChild(const std::vector<std::string>& argv, const Environment& extra,
                                 const fs::path& errFile) {
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of spawned programs, except for the copy that Spawn
  // duplicates onto descriptor 1. A stray write end held elsewhere would keep the reader from
  // seeing end-of-file.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  try {
    m_Pid = Spawn(argv, extra, pipeFds[1], {}, errFile);
  } catch (...) {
    // A constructor that throws gets no destructor call, so both ends are closed here.
    close(pipeFds[0]);
    close(pipeFds[1]);
    throw;
  }
  // With the parent's write end gone, read reports end-of-file once the child's side is closed.
  close(pipeFds[1]);
  m_Out = pipeFds[0];
}

BackgroundChild::~BackgroundChild() {
  // The child is ended before the read end closes, so it never writes into a pipe without a
  // reader.
  Stop();
  if (m_Out >= 0) close(m_Out);
}

// Returns the next complete line that starts with the prefix, without its newline, or nothing at
// the time limit or the end of the output. Lines before the match are dropped and text after it
// waits for the next call: with "a\nREADY 5\nx" buffered and the prefix "READY", it returns "READY
// 5" and keeps "x".
std::optional<std::string> BackgroundChild::WaitForLine(const std::string& prefix, std::chrono::seconds limit) {
  Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    size_t start = 0;
    for (size_t end; (end = m_Buffered.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = m_Buffered.substr(start, end - start);
      if (line.compare(0, prefix.size(), prefix) == 0) {
        m_Buffered.erase(0, end + 1);
        return line;
      }
    }
    // Only the unfinished last line stays, so that the next chunk can complete it.
    m_Buffered.erase(0, start);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || m_Out < 0) return std::nullopt;
    struct pollfd wait = {m_Out, POLLIN, 0};
    // A timeout and an interrupted poll both go round again, where the deadline test decides
    // whether to give up.
    if (poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    ssize_t got = read(m_Out, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;  // the child closed its output
    m_Buffered.append(chunk, static_cast<size_t>(got));
  }
}

int BackgroundChild::Stop() {
  // Besides making a second call harmless, this guard matters because kill treats 0 and negative
  // ids as process groups or every reachable process.
  if (m_Pid <= 0) return -1;
  kill(m_Pid, SIGTERM);
  int status = 0;
  while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The id may be reused once the child is reaped, so it must not be signalled again.
  m_Pid = -1;
  return ExitStatus(status);
}

Environment ChildEnvironment(const fs::path& settings) {
  const Config& config = GetConfig();
  return {"ZEPKIO_SETTINGS_DIR=" + settings.string(), "ZEPKIO_HOSTNAME=localhost",
          "ZEPKIO_BATCH_STARTER=" + (config.binDir / "KRNBatchStarter").string(), "LC_ALL=C"};
}

std::vector<std::string> ExportOptionArguments() {
  return {"--set", "Method=0", "--set", "Materials=1", "--set", "FacePublications=1", "--set",
          "EdgePublications=1", "--set", "VertexPublications=1"};
}

long long FileSize(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  // -1 tells a file whose size cannot be read from an empty one, which gives 0.
  return error ? -1 : static_cast<long long>(size);
}

int CountConvertedFiles(const fs::path& folder) {
  int count = 0;
  std::error_code error;
  // When the folder cannot be opened, the error overload yields an end iterator and the count
  // stays 0. Subfolders are not entered.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    std::string extension = entry.path().extension().string();
    if (extension == ".KRNPart" || extension == ".KRNProduct") ++count;
  }
  return count;
}

Figures& GetFigures() {
  static Figures figures;
  return figures;
}

// Takes a copy because it sorts. An even count averages the middle two, so 4, 1, 3, 2 gives 2.5;
// no values give 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Max(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

namespace {

const char* Verdict(bool measured, bool holds) { return !measured ? "not measured" : holds ? "met" : "MISSED"; }

constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

// Returns false only when a measured target is missed. Targets without figures print "not
// measured" and leave the result alone, so a partial run can still succeed.
bool PrintSummary() {
  const Figures& figures = GetFigures();
  const Config& config = GetConfig();
  bool allMet = true;
  std::printf("\n== zepkio bench summary (medians of %d repetitions) ==\n", config.repetitions);
  std::printf("%7s %9s %9s %9s %6s %9s %6s %9s %10s %7s %10s %10s %10s\n", "parts", "instances", "E s", "W s", "E/W",
              "save s", "E/save", "C s", "C/file ms", "files", "out MiB", "RSS MiB", "limit MiB");
  for (const auto& [parts, size] : figures.bySize) {
    double e = Median(size.exportSeconds), w = Median(size.floorSeconds), c = Median(size.convertSeconds);
    double out = static_cast<double>(size.eafBytes + size.paramBytes) / kMiB;
    double rss = static_cast<double>(size.exportRssKiB) / 1024.0;
    // The memory allowance is four times the output plus 64 MiB: 10 MiB of output allows 104 MiB.
    // The target check further down repeats this formula, so both must change together.
    double limit = 4 * out + 64;
    double save = Median(size.saveSeconds);
    std::printf("%7d %9lld %9.3f %9.3f %6.2f %9.3f %6.2f %9.3f %10.3f %7d %10.1f %10.1f %10.1f\n", parts, size.instances,
                e, w, w > 0 ? e / w : 0.0, save, save > 0 ? e / save : 0.0, c,
                size.convertedFiles > 0 ? 1000 * c / size.convertedFiles : 0.0, size.convertedFiles, out, rss, limit);
  }
  std::printf("\n");
  for (const auto& [parts, size] : figures.bySize) {
    double e = Median(size.exportSeconds), w = Median(size.floorSeconds);
    bool measured = !size.exportSeconds.empty() && !size.floorSeconds.empty();
    // Multiplying instead of dividing keeps the test defined when the floor time is 0.
    bool holds = measured && e <= 3 * w;
    allMet = allMet && (holds || !measured);
    double save = Median(size.saveSeconds);
    std::printf("E/W at %d parts: %.2f (target <= 3): %s%s; against the saves alone, without their syncs: %.2f\n",
                parts, w > 0 ? e / w : 0.0, Verdict(measured, holds),
                measured && !size.floorIdentical ? " (W did not write the same bytes)" : "", save > 0 ? e / save : 0.0);
  }
  // Growth needs two sizes, and the first and last entries are taken as the smallest and the
  // largest.
  if (figures.bySize.size() >= 2) {
    const SizeFigures& first = figures.bySize.begin()->second;
    const SizeFigures& last = figures.bySize.rbegin()->second;
    int factor = figures.bySize.rbegin()->first / figures.bySize.begin()->first;
    for (const auto& [label, small, large] :
         {std::tuple{"E", &first.exportSeconds, &last.exportSeconds},
          std::tuple{"C", &first.convertSeconds, &last.convertSeconds}}) {
      bool measured = !small->empty() && !large->empty();
      double ratio = measured ? Median(*large) / Median(*small) : 0;
      // Allows one eighth more than linear growth: from 1000 to 8000 parts the factor is 8 and the
      // time may grow 9 times.
      bool holds = measured && ratio <= 9.0 * factor / 8.0;
      allMet = allMet && (holds || !measured);
      std::printf("%s(%dN)/%s(N): %.2f (target <= %.3g): %s\n", label, factor, label, ratio, 9.0 * factor / 8.0,
                  Verdict(measured, holds));
    }
  }
  for (const auto& [parts, size] : figures.bySize) {
    bool measured = size.exportRssKiB > 0;
    double out = static_cast<double>(size.eafBytes + size.paramBytes) / kMiB;
    double rss = static_cast<double>(size.exportRssKiB) / 1024.0;
    bool holds = measured && rss <= 4 * out + 64;
    allMet = allMet && (holds || !measured);
    std::printf("peak RSS of a whole export at %d parts: %.1f MiB for %.1f MiB of output (target <= %.1f MiB): %s;"
                " the converter alone %.1f MiB; the export process took %.2f s\n",
                parts, rss, out, 4 * out + 64, Verdict(measured, holds),
                static_cast<double>(size.converterRssKiB) / 1024.0, size.exportProcessSeconds);
  }
  {
    bool measured = !figures.workingMs.empty();
    double median = Median(figures.workingMs), worst = Max(figures.workingMs);
    // The slowest request is judged, not the median, so a single one above 5 ms misses the target.
    bool holds = measured && worst <= 5.0;
    allMet = allMet && (holds || !measured);
    std::printf("round trip on the example: WORKING after median %.3f ms, max %.3f ms over %zu requests"
                " (target <= 5 ms): %s; the new EAF path after median %.1f ms, max %.1f ms\n",
                median, worst, figures.workingMs.size(), Verdict(measured, holds), Median(figures.roundTripMs),
                Max(figures.roundTripMs));
  }
  // Without update figures this target is left out altogether. Otherwise naming every part may
  // cost a tenth more than the re-export alone: 11 s against 10 s still passes.
  if (!figures.updateAllSeconds.empty()) {
    double reexport = Median(figures.reexportSeconds), update = Median(figures.updateAllSeconds);
    bool holds = update <= 1.10 * reexport;
    allMet = allMet && holds;
    std::printf("live update naming every part of %d parts: answered after median %.2f s, a request naming none"
                " (save and re-export alone) after %.2f s: %.3f (target <= 1.10): %s\n",
                GetConfig().updateParts, update, reexport, update / reexport, Verdict(true, holds));
  }
  std::printf("%s\n", allMet ? "every measured target met" : "some targets MISSED");
  return allMet;
}

}  // namespace zepbench

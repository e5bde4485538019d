// zepkio-bench-run REPORT PROGRAM [ARG...]: runs the program and writes
// "<exit status> <peak resident KiB> <seconds> <user seconds> <system seconds>"
// into REPORT.
//
// The benchmarks start their children through this small process because
// a child's ru_maxrss starts from the resident peak of the process it was
// forked from: started straight from the bench, which holds large sessions,
// every child would report at least the bench's own peak.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: zepkio-bench-run REPORT PROGRAM [ARG...]\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("zepkio-bench-run: fork");
    return 1;
  }
  if (pid == 0) {
    execv(argv[2], argv + 2);
    std::fprintf(stderr, "zepkio-bench-run: cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("zepkio-bench-run: wait4");
      return 1;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = static_cast<double>(end.tv_sec - start.tv_sec) + 1e-9 * static_cast<double>(end.tv_nsec - start.tv_nsec);
  int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::perror("zepkio-bench-run: report");
    return 1;
  }
  double user = static_cast<double>(usage.ru_utime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_utime.tv_usec);
  double system = static_cast<double>(usage.ru_stime.tv_sec) + 1e-6 * static_cast<double>(usage.ru_stime.tv_usec);
  std::fprintf(report, "%d %ld %.9f %.6f %.6f\n", exitStatus, usage.ru_maxrss, seconds, user, system);
  return std::fclose(report) == 0 ? 0 : 1;
}

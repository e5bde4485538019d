/*
 * Opens a path for reading, keeps the descriptor only for a regular file, and on top of that reads
 * a whole file into a string. A refusal travels as data in RegularFile, with fd left at -1;
 * ReadRegularFile turns it into an exception and closes the descriptor on both of its ways out.
 */
#include "os/ZEPRegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zephost {

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

}  // namespace

RegularFile OpenRegularFile(const std::string& path) {
  RegularFile file;
  // O_NONBLOCK only matters for what is refused below: reads of a regular
  // file never wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    file.error = errno;
    file.problem = std::strerror(file.error);
    return file;
  }
  // The status is taken from the open descriptor, not the path, so the file checked is the very
  // one read later.
  if (::fstat(fd, &file.info) != 0) {
    file.error = errno;
    file.problem = std::strerror(file.error);
  } else if (!S_ISREG(file.info.st_mode)) {
    file.error = S_ISDIR(file.info.st_mode) ? EISDIR : EINVAL;
    file.problem = std::string(KindOf(file.info.st_mode)) + ", not a regular file";
  }
  if (file.error != 0) {
    ::close(fd);
    return file;
  }
  file.fd = fd;
  return file;
}

std::string ReadRegularFile(const std::string& path) {
  RegularFile file = OpenRegularFile(path);
  if (file.fd < 0) throw std::runtime_error("cannot open the file: " + file.problem);
  std::string text;
  // The size is just a reservation: the loop runs until read gives 0, so a file that has grown or
  // shrunk since is still read to its end.
  text.reserve(static_cast<std::size_t>(file.info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int error = errno;
      ::close(file.fd);
      throw std::runtime_error(std::string("cannot read the file: ") + std::strerror(error));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(file.fd);
  return text;
}

}  // namespace zephost

/*
 * Writes files in two steps and reads regular files whole, turning system errors into an IoError
 * that gives the action, the path and the cause. Building a StagedFile creates, fills and closes
 * the staged copy; Commit then finishes the replacement.
 */
#include "ZEPBatchFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/ZEPRegularFile.h"

namespace zephost::batch {

std::string SystemFault(const std::string& action, const std::string& path, int error) {
  return "cannot " + action + " " + path + ": " + std::strerror(error);
}

StagedFile::StagedFile(const std::string& target, std::string_view content, Placing placing) {
  // Each step runs only while error is 0, so the message carries the first failure.
  int error = m_File.Create(target, 0666, AtomicFile::Sync::Unsynced, placing);
  if (error == 0) error = m_File.Write(content);
  // A conversion stages thousands of files before it commits them.
  if (error == 0) error = m_File.Close();
  if (error != 0) {
    m_File.Discard();
    throw IoError(SystemFault("write", target, error));
  }
}

void StagedFile::Commit() {
  if (int error = m_File.Commit()) {
    m_File.Discard();
    throw IoError(SystemFault("write", m_File.Target(), error));
  }
}

std::string ReadWholeFile(const std::string& path, struct stat* status) {
  // A pipe or a device would never end, or mean nothing.
  RegularFile file = OpenRegularFile(path);
  if (file.fd < 0) throw IoError("cannot read " + path + ": " + file.problem);
  const int fd = file.fd;
  int error = 0;
  if (status != nullptr) *status = file.info;
  std::string content;
  // The size is only a first guess: the loop reads until read returns 0, so a file that grew or
  // shrank since is still read to its end.
  content.reserve(static_cast<size_t>(file.info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may change errno.
      error = errno;
      ::close(fd);
      throw IoError(SystemFault("read", path, error));
    }
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace zephost::batch

#include "ZEPBatchFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "os/ZEPAtomicFile.h"
#include "os/ZEPRegularFile.h"

namespace zephost::batch {

namespace {

// A new file beside the target, created exclusively with mode 0666 so that
// the umask gives it the permissions an ordinary file would get.
int CreateTemporary(const std::string& target, std::string& temporary) {
  return CreateFileBeside(target, temporary, 0666);
}

}  // namespace

std::string SystemFault(const std::string& action, const std::string& path, int error) {
  return "cannot " + action + " " + path + ": " + std::strerror(error);
}

StagedFile::StagedFile(const std::string& target, std::string_view content, Placing placing) : m_Target(target) {
  int fd = -1;
  if (placing == Placing::InPlaceWhenNew) {
    fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) throw IoError(SystemFault("write", target, errno));
    if (fd >= 0) {
      m_Temporary = target;
      m_InPlace = true;
    }
  }
  if (fd < 0) {
    std::string temporary;
    fd = CreateTemporary(target, temporary);
    if (fd < 0) throw IoError(SystemFault("write", target, errno));
    m_Temporary = temporary;
  }
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      Discard();
      throw IoError(SystemFault("write", target, error));
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (::close(fd) != 0) {
    int error = errno;
    Discard();
    throw IoError(SystemFault("write", target, error));
  }
}

StagedFile::~StagedFile() { Discard(); }

StagedFile::StagedFile(StagedFile&& other) noexcept
    : m_Target(std::move(other.m_Target)),
      m_Temporary(std::exchange(other.m_Temporary, std::string())),
      m_InPlace(std::exchange(other.m_InPlace, false)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    Discard();
    m_Target = std::move(other.m_Target);
    m_Temporary = std::exchange(other.m_Temporary, std::string());
    m_InPlace = std::exchange(other.m_InPlace, false);
  }
  return *this;
}

void StagedFile::Commit() {
  if (m_Temporary.empty()) return;
  if (m_InPlace) {
    m_Temporary.clear();
    m_InPlace = false;
    return;
  }
  if (::rename(m_Temporary.c_str(), m_Target.c_str()) != 0) {
    int error = errno;
    Discard();
    throw IoError(SystemFault("write", m_Target, error));
  }
  m_Temporary.clear();
}

void StagedFile::Discard() noexcept {
  if (!m_Temporary.empty()) ::unlink(m_Temporary.c_str());
  m_Temporary.clear();
  m_InPlace = false;
}

void WriteFileAtomically(const std::string& target, std::string_view content) {
  StagedFile staged(target, content);
  staged.Commit();
}

std::string ReadWholeFile(const std::string& path, struct stat* status) {
  // A pipe or a device would never end, or mean nothing.
  RegularFile file = OpenRegularFile(path);
  if (file.fd < 0) throw IoError("cannot read " + path + ": " + file.problem);
  const int fd = file.fd;
  int error = 0;
  if (status != nullptr) *status = file.info;
  std::string content;
  content.reserve(static_cast<size_t>(file.info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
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

#include "os/ZEPAtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zephost {
namespace {

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

int CreateFileBeside(const std::string& target, std::string& temporary, mode_t mode) {
  static std::atomic<unsigned> counter{0};
  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // Hidden, and short enough that a long target name still leaves room.
  if (name.size() > 100) name.resize(100);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = folder + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) +
                ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

AtomicFile::~AtomicFile() {
  if (m_Fd >= 0) ::close(m_Fd);
  if (!m_Temporary.empty()) ::unlink(m_Temporary.c_str());
}

int AtomicFile::Create(const std::string& target, mode_t mode) {
  if (target.empty() || target.back() == '/') return EINVAL;
  m_Target = target;
  m_Fd = CreateFileBeside(target, m_Temporary, mode);
  if (m_Fd < 0) {
    m_Temporary.clear();
    return errno;
  }
  return 0;
}

int AtomicFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(m_Fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

int AtomicFile::Commit() {
  // EINVAL: a file that cannot be synced (a special file system); its bytes still count.
  if (::fsync(m_Fd) != 0 && errno != EINVAL) return errno;
  int fd = m_Fd;
  m_Fd = -1;
  if (::close(fd) != 0) return errno;
  if (::rename(m_Temporary.c_str(), m_Target.c_str()) != 0) return errno;
  m_Temporary.clear();
  SyncFolder(FolderOf(m_Target));
  return 0;
}

int WriteFileAtomically(const std::string& target, std::string_view bytes, mode_t mode) {
  AtomicFile file;
  if (int error = file.Create(target, mode)) return error;
  if (int error = file.Write(bytes)) return error;
  return file.Commit();
}

}  // namespace zephost

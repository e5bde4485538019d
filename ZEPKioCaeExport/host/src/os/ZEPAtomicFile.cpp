/*
 * Writes bytes to a newly created file and renames it over the target once they are complete, or
 * creates the target directly when that was asked for and the name is free. The order is Create,
 * any number of Writes, then Commit, which calls Close itself. m_Temporary carries the ownership:
 * Discard unlinks the path it holds, and Commit empties it so that the file stays. A failed Write
 * or Close is kept in m_Error and blocks Commit until the next Create.
 */
#include "os/ZEPAtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace zephost {
namespace {

// Makes a finished rename durable. Failures are dropped, because the new name is already in place
// by then.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// For "out/a.txt" the name is "out/.a.txt.<pid>.<n>.tmp": the pid separates processes, the shared
// counter the calls within one.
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
    // Only a name already taken, such as a leftover of an earlier process with this pid, is worth
    // another number.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

AtomicFile::~AtomicFile() { Discard(); }

// The source gives up its descriptor and temporary path, so its destructor neither closes nor
// unlinks what now belongs here.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : m_Fd(std::exchange(other.m_Fd, -1)),
      m_Target(std::move(other.m_Target)),
      m_Temporary(std::exchange(other.m_Temporary, std::string())),
      m_Sync(other.m_Sync),
      m_InPlace(std::exchange(other.m_InPlace, false)),
      m_Committed(other.m_Committed),
      m_Error(other.m_Error) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Discard();
    m_Fd = std::exchange(other.m_Fd, -1);
    m_Target = std::move(other.m_Target);
    m_Temporary = std::exchange(other.m_Temporary, std::string());
    m_Sync = other.m_Sync;
    m_InPlace = std::exchange(other.m_InPlace, false);
    m_Committed = other.m_Committed;
    m_Error = other.m_Error;
  }
  return *this;
}

void AtomicFile::Discard() noexcept {
  if (m_Fd >= 0) ::close(m_Fd);
  m_Fd = -1;
  if (!m_Temporary.empty()) ::unlink(m_Temporary.c_str());
  m_Temporary.clear();
  m_InPlace = false;
}

int AtomicFile::Create(const std::string& target, mode_t mode, Sync sync, Placing placing) {
  Discard();
  m_Committed = false;
  m_Error = 0;
  m_Target = target;
  m_Sync = sync;
  if (target.empty() || target.back() == '/') return EINVAL;
  if (placing == Placing::InPlaceWhenNew) {
    m_Fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (m_Fd >= 0) {
      // The target counts as the temporary file until Commit, so Discard removes it if the writing
      // is abandoned.
      m_Temporary = target;
      m_InPlace = true;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  m_Fd = CreateFileBeside(target, m_Temporary, mode);
  if (m_Fd < 0) {
    // The last name tried is still in here and may be another's file; Discard must not unlink it.
    m_Temporary.clear();
    return errno;
  }
  return 0;
}

int AtomicFile::Write(std::string_view bytes) {
  if (m_Error != 0) return m_Error;
  if (m_Fd < 0) return EBADF;
  while (!bytes.empty()) {
    ssize_t written = ::write(m_Fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return m_Error = errno;
    if (written == 0) return m_Error = EIO;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

int AtomicFile::Close() {
  if (m_Error != 0) return m_Error;
  // No path means nothing is under way: not created, discarded or already committed.
  if (m_Temporary.empty()) return EBADF;
  if (m_Fd < 0) return 0;
  // EINVAL: a file that cannot be synced (a special file system); its bytes still count.
  if (m_Sync == Sync::Synced && ::fsync(m_Fd) != 0 && errno != EINVAL) return m_Error = errno;
  // Given up before the close, so that Discard does not close the same number again after a
  // failure.
  int fd = std::exchange(m_Fd, -1);
  if (::close(fd) != 0) return m_Error = errno;
  return 0;
}

int AtomicFile::Commit() {
  if (m_Committed) return 0;
  if (int error = Close()) return error;
  // A failed rename is not kept in m_Error and the temporary file remains, so Commit can be tried
  // again.
  if (!m_InPlace && ::rename(m_Temporary.c_str(), m_Target.c_str()) != 0) return errno;
  m_Temporary.clear();
  m_InPlace = false;
  m_Committed = true;
  if (m_Sync == Sync::Synced) SyncFolder(FolderOf(m_Target));
  return 0;
}

int WriteFileAtomically(const std::string& target, std::string_view bytes, mode_t mode, AtomicFile::Sync sync) {
  AtomicFile file;
  if (int error = file.Create(target, mode, sync)) return error;
  if (int error = file.Write(bytes)) return error;
  return file.Commit();
}

}  // namespace zephost

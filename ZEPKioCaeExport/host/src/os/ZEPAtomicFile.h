// Files replaced whole or not at all: written under a temporary name beside
// the target, synced, then renamed over it. A reader never sees half a file,
// a crash never leaves a torn one and a failed write leaves the old file as
// it was. Every writer of the host, the conversion program and the front
// end goes through here.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "KRNTypes.h"

namespace zephost {

// The folder a path names its file in: "." for a bare name, "/" at the root.
inline std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A new, empty file beside the target (its folder, a hidden name of its
// own), created exclusively with `mode` less the umask. Gives the open
// descriptor and its path, or -1 with errno set.
KRN_EXPORT int CreateFileBeside(const std::string& target, std::string& temporary, mode_t mode = 0666);

// One file on its way to its target. Destroyed before Commit, it removes
// what it wrote.
class KRN_EXPORT AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // 0, or the errno of the failure.
  int Create(const std::string& target, mode_t mode = 0666);
  int Fd() const { return m_Fd; }
  // Writes all of it (short writes and EINTR retried).
  int Write(std::string_view bytes);
  // Syncs, closes and renames the file over the target, then syncs the
  // folder so that the new name is on disk too.
  int Commit();

 private:
  int m_Fd = -1;
  std::string m_Target;
  std::string m_Temporary;
};

// The whole road for bytes at hand: 0, or the errno of the failure.
KRN_EXPORT int WriteFileAtomically(const std::string& target, std::string_view bytes, mode_t mode = 0666);

}  // namespace zephost

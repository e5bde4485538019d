// Files replaced whole or not at all: written under a temporary name beside
// the target, synced, then renamed over it. A reader never sees half a file,
// a crash never leaves a torn one and a failed write leaves the old file as
// it was. Every writer of the host, the conversion program and the front
// end goes through here. The conversion program opts out of the sync (and,
// for files nobody reads before it ends, of the temporary name) for speed.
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
  // Whether Commit waits for the disk. Unsynced, a reader still sees the
  // old file or the whole new one, and a process that dies leaves the old
  // file; only a crash of the system may then leave the new name with
  // fewer bytes than were written.
  enum class Sync { Synced, Unsynced };
  // Where the bytes go before Commit.
  enum class Placing {
    Beside,  // always under a temporary name beside the target
    // Under the target's own name when nothing has that name (created
    // exclusively, so no other file is ever taken over), else beside it.
    // For files nobody reads before their writer has finished: a new file
    // then costs no rename. Destroyed before Commit, it goes all the same.
    InPlaceWhenNew,
  };

  AtomicFile() = default;
  ~AtomicFile();
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // 0, or the errno of the failure.
  int Create(const std::string& target, mode_t mode = 0666, Sync sync = Sync::Synced,
             Placing placing = Placing::Beside);
  int Fd() const { return m_Fd; }
  const std::string& Target() const { return m_Target; }
  // Writes all of it (short writes and EINTR retried).
  int Write(std::string_view bytes);
  // Ends the writing: syncs (unless Unsynced) and closes the file, so that
  // many files waiting for their commit hold no descriptors. Commit does it
  // when it has not been done.
  int Close();
  // Syncs (unless Unsynced), closes and renames the file over the target,
  // then syncs the folder so that the new name is on disk too. Once it has
  // succeeded, calling it again does nothing; after a failed Write or Close
  // it fails again.
  int Commit();
  // Removes what was written unless committed (what the destructor does).
  void Discard() noexcept;

 private:
  int m_Fd = -1;
  std::string m_Target;
  std::string m_Temporary;  // what Discard removes; empty once committed
  Sync m_Sync = Sync::Synced;
  bool m_InPlace = false;  // m_Temporary is the target itself: Commit renames nothing
  bool m_Committed = false;
  int m_Error = 0;  // of a failed Write or Close: the bytes are not all there
};

// The whole road for bytes at hand: 0, or the errno of the failure.
KRN_EXPORT int WriteFileAtomically(const std::string& target, std::string_view bytes, mode_t mode = 0666,
                                   AtomicFile::Sync sync = AtomicFile::Sync::Synced);

}  // namespace zephost

// Files of the batch service: every file it writes (the input file, the
// session snapshot, converted documents, reports) is staged beside its
// target and renamed over it, so that a reader sees the old file or the
// whole new one, and a failure leaves no half-written file behind. A file
// no one reads before its batch is committed may be written under its own
// name when it is new (StagedFile::Placing::InPlaceWhenNew).
#pragma once
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "KRNTypes.h"

namespace zephost::batch {

// A file could not be read or written; the message names the file and the cause.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file written under a temporary name in its target's folder. Commit
// renames it over the target; a staged file that is never committed is
// removed when the object goes.
class KRN_EXPORT StagedFile {
 public:
  // Where the content goes before Commit.
  enum class Placing {
    Temporary,  // always under a temporary name
    // Under the target's own name when no file has that name (created
    // exclusively), else under a temporary name. For files nobody reads
    // before the batch is committed: a new file then costs no rename.
    // Uncommitted, it is removed all the same.
    InPlaceWhenNew,
  };

  StagedFile() = default;
  // Writes the content. Throws IoError (nothing is left behind then).
  StagedFile(const std::string& target, std::string_view content, Placing placing = Placing::Temporary);
  ~StagedFile();
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Throws IoError when the rename fails (the staged file is removed).
  void Commit();
  const std::string& Target() const { return m_Target; }

 private:
  void Discard() noexcept;
  std::string m_Target;
  std::string m_Temporary;  // what Discard removes; empty once committed or discarded
  bool m_InPlace = false;   // m_Temporary is the target itself: Commit renames nothing
};

// Stages and commits at once.
KRN_EXPORT void WriteFileAtomically(const std::string& target, std::string_view content);

// The whole content of a regular file, and the status of the file read
// (when asked). Throws IoError.
KRN_EXPORT std::string ReadWholeFile(const std::string& path, struct stat* status = nullptr);

// "cannot <action> <path>: <system message of errno>".
KRN_EXPORT std::string SystemFault(const std::string& action, const std::string& path, int error);

}  // namespace zephost::batch

// Files of the batch service: every file it writes (the input file, the
// session snapshot, converted documents, reports) is staged beside its
// target and renamed over it, so that a reader sees the old file or the
// whole new one, and a failure leaves no half-written file behind.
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
  StagedFile() = default;
  // Writes the content. Throws IoError (nothing is left behind then).
  StagedFile(const std::string& target, std::string_view content);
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
  std::string m_Temporary;  // empty once committed or discarded
};

// Stages and commits at once.
KRN_EXPORT void WriteFileAtomically(const std::string& target, std::string_view content);

// The whole content of a regular file, and the status of the file read
// (when asked). Throws IoError.
KRN_EXPORT std::string ReadWholeFile(const std::string& path, struct stat* status = nullptr);

// "cannot <action> <path>: <system message of errno>".
KRN_EXPORT std::string SystemFault(const std::string& action, const std::string& path, int error);

}  // namespace zephost::batch

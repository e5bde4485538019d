// Files of the batch service: every file it writes (the input file, the
// session snapshot, converted documents, reports) is staged beside its
// target and renamed over it, so that a reader sees the old file or the
// whole new one, and a failure leaves no half-written file behind. A file
// no one reads before its batch is committed may be written under its own
// name when it is new (StagedFile::Placing::InPlaceWhenNew). The host's
// atomic file does the work, without its sync: the batch's files are
// written again by the next export, and a sync per file would cost several
// times the conversion itself (docs/conversion.md).
#pragma once
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "KRNTypes.h"
#include "os/ZEPAtomicFile.h"

namespace zephost::batch {

// A file could not be read or written; the message names the file and the cause.
class IoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file written under a temporary name in its target's folder (an
// unsynced AtomicFile). Commit renames it over the target; a staged file
// that is never committed is removed when the object goes.
class KRN_EXPORT StagedFile {
 public:
  using Placing = AtomicFile::Placing;

  StagedFile() = default;
  // Writes the content. Throws IoError (nothing is left behind then).
  StagedFile(const std::string& target, std::string_view content, Placing placing = Placing::Beside);
  StagedFile(StagedFile&&) noexcept = default;
  StagedFile& operator=(StagedFile&&) noexcept = default;

  // Throws IoError when the rename fails (the staged file is removed).
  void Commit();
  const std::string& Target() const { return m_File.Target(); }

 private:
  AtomicFile m_File;
};

// The whole content of a regular file, and the status of the file read
// (when asked). Throws IoError.
KRN_EXPORT std::string ReadWholeFile(const std::string& path, struct stat* status = nullptr);

// "cannot <action> <path>: <system message of errno>".
KRN_EXPORT std::string SystemFault(const std::string& action, const std::string& path, int error);

}  // namespace zephost::batch

// Opening a file that the host reads whole: a model file, a settings file,
// a mapping report, a converted document, a parameter file, a batch input.
#pragma once
#include <sys/stat.h>

#include <string>

#include "KRNTypes.h"

namespace zephost {

struct RegularFile {
  int fd = -1;          // open for reading, close-on-exec; -1 when refused
  struct stat info {};  // the file's status, when open
  // When refused: the errno of the call that failed, or EISDIR for a
  // folder and EINVAL for any other file that is not a regular one; and
  // the reason for a message ("No such file or directory", "a named pipe
  // (FIFO), not a regular file").
  int error = 0;
  std::string problem;
};

// Opens the file without blocking (a FIFO or a device at the path would
// otherwise hang the host in the open, or in the reads) and keeps it only
// when it is a regular file. The caller closes `fd`.
KRN_EXPORT RegularFile OpenRegularFile(const std::string& path);

// The whole content of a regular file, opened as above. Throws
// std::runtime_error "cannot open the file: <problem>" or "cannot read the
// file: <reason>" (the caller names the file).
KRN_EXPORT std::string ReadRegularFile(const std::string& path);

}  // namespace zephost

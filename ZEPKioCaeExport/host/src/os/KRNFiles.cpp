// File services on the native form of a path: the module builds some paths
// with '\', which the host takes as a directory separator.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "KRNSystem.h"
#include "os/ZEPRegularFile.h"

int _KRNFileAccess(const KRNUnicodeString& path, int mode, int /*flags*/) {
  if (path.IsEmpty()) return -1;
  return ::access(KRNNativePath(path).ConvertToChar(), mode) == 0 ? 0 : -1;
}

int _KRNDeleteFile(const KRNUnicodeString& path) {
  if (path.IsEmpty()) return -1;
  return ::unlink(KRNNativePath(path).ConvertToChar()) == 0 ? 0 : -1;
}

int KRNReadRegularFile(const KRNUnicodeString& path, long long maxBytes, std::string& bytes, long long& size) {
  bytes.clear();
  size = -1;
  if (path.IsEmpty()) return ENOENT;
  const std::string native = KRNNativePath(path).Str();
  zephost::RegularFile file = zephost::OpenRegularFile(native);
  if (file.fd < 0) {
    // What cannot even be opened (a socket) is still told apart from a
    // missing file; nothing is read from it either way.
    struct stat info {};
    if (file.info.st_mode == 0 && ::stat(native.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return file.error;
  }
  size = static_cast<long long>(file.info.st_size);
  int error = 0;
  if (size > maxBytes) {
    error = EFBIG;
  } else {
    // What was measured is all that is read: a file that grows meanwhile
    // cannot pass the limit.
    bytes.resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        break;
      }
      if (n == 0) break;  // shorter than when measured
      got += static_cast<size_t>(n);
    }
    bytes.resize(error == 0 ? got : 0);
  }
  ::close(file.fd);
  return error;
}

HRESULT KRNGetTempDirectory(KRNUnicodeString& directory) {
  const char* fromEnvironment = std::getenv("TMPDIR");
  std::string dir = (fromEnvironment && *fromEnvironment) ? fromEnvironment : "/tmp";
  // Callers append "/name" or "\name": keep the root itself, drop any other trailing separator.
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  directory = KRNUnicodeString(std::move(dir));
  return S_OK;
}

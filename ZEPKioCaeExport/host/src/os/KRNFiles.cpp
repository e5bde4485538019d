// File services on the native form of a path: the module builds some paths
// with '\', which the host takes as a directory separator.
#include <unistd.h>

#include <cstdlib>

#include "KRNSystem.h"

int _KRNFileAccess(const KRNUnicodeString& path, int mode, int /*flags*/) {
  if (path.IsEmpty()) return -1;
  return ::access(KRNNativePath(path).ConvertToChar(), mode) == 0 ? 0 : -1;
}

int _KRNDeleteFile(const KRNUnicodeString& path) {
  if (path.IsEmpty()) return -1;
  return ::unlink(KRNNativePath(path).ConvertToChar()) == 0 ? 0 : -1;
}

HRESULT KRNGetTempDirectory(KRNUnicodeString& directory) {
  const char* fromEnvironment = std::getenv("TMPDIR");
  std::string dir = (fromEnvironment && *fromEnvironment) ? fromEnvironment : "/tmp";
  // Callers append "/name" or "\name": keep the root itself, drop any other trailing separator.
  while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  directory = KRNUnicodeString(std::move(dir));
  return S_OK;
}

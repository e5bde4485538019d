/*
 * Joins a folder and a name into one path, adding a slash only when the folder ends in neither
 * kind of separator, and turns backslashes into slashes for native file calls.
 */
#include "KRNSystem.h"

HRESULT KRNMakePath(const KRNUnicodeString& directory, const KRNUnicodeString& name, KRNUnicodeString& path) {
  if (name.IsEmpty()) return E_INVALIDARG;
  if (directory.IsEmpty()) {
    path = name;
    return S_OK;
  }
  const std::string& dir = directory.Str();
  char last = dir.back();
  if (last == '/' || last == '\\')
    path = directory + name;
  else
    path = directory + "/" + name;
  return S_OK;
}

KRNUnicodeString KRNNativePath(const KRNUnicodeString& path) {
  std::string native = path.Str();
  for (char& c : native)
    if (c == '\\') c = '/';
  return KRNUnicodeString(std::move(native));
}

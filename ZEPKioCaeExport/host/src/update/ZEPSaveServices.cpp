// The host's save service: writes the open session to its database file.
#include <string>

#include "KRNAssemblyUpdate.h"
#include "KRNSystem.h"
#include "ZEPHostSession.h"
#include "ZEPSaveServices.h"

namespace zephost {
namespace {
std::string& DatabaseFile() {
  static std::string path;
  return path;
}
}  // namespace

void SetDatabaseFile(const std::string& path) { DatabaseFile() = path; }
const std::string& GetDatabaseFile() { return DatabaseFile(); }

}  // namespace zephost

HRESULT KRNAdpOpenSaveServices::Save(const KRNListPtrKRNBaseUnknown& objects, KRNErrorReviewer* reviewer) {
  std::shared_ptr<zephost::Session> session = zephost::GetCurrentSession();
  const std::string& path = zephost::GetDatabaseFile();
  if (!session || path.empty() || objects.Size() == 0) return E_FAIL;
  try {
    zephost::SaveModelFile(*session, path);
  } catch (const std::exception& error) {
    // The caller learns only that it failed; the user also reads why.
    KRNWarning("save-failed", KRNUnicodeString("cannot save the session to " + path + ": " + error.what()));
    return E_FAIL;
  }
  return S_OK;
}

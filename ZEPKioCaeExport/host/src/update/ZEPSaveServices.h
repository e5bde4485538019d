// Where the host's save service writes the open session. The front end names
// a working copy; a bundled example file is never written.
#pragma once
#include <string>

#include "KRNTypes.h"

namespace zephost {

// The database file of the open session; empty: saving fails.
KRN_EXPORT void SetDatabaseFile(const std::string& path);
KRN_EXPORT const std::string& GetDatabaseFile();

}  // namespace zephost

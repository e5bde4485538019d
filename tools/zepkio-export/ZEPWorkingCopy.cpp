/*
 * Gives serve its own copy of the model to change and makes it the host's current session. An
 * existing copy is loaded in place of the model unless fresh is set; otherwise the model is
 * loaded, the folder made, an old copy moved aside and the session saved as the new copy. Both
 * ways end by registering the copy as the database file, and each failure returns nothing with the
 * reason in error.
 */
#include "ZEPWorkingCopy.h"

#include "ZEPHostSession.h"
#include "update/ZEPSaveServices.h"

namespace zepkio {

namespace fs = std::filesystem;

std::optional<fs::path> OpenWorkingCopy(const fs::path& rootDir, const std::string& model, bool fresh,
                                        const std::function<void(const std::string&)>& note, std::string& error) {
  fs::path copy = rootDir / (fs::path(model).stem().string() + "_Database.json");
  std::error_code status;
  // symlink_status does not follow links, so a dangling link also counts as an existing copy and
  // is not written through.
  bool exists = fs::exists(fs::symlink_status(copy, status));
  if (exists && !fresh) {
    try {
      zephost::SetCurrentSession(zephost::LoadModelFile(copy.string()));
    } catch (const std::exception& e) {
      // Never replaced on a guess: it may hold the only record of edits.
      error = std::string("cannot load the working copy: ") + e.what() +
              " (--fresh starts again from the model and keeps this copy as " + copy.string() + ".bak)";
      return std::nullopt;
    }
    note("reusing the working copy " + copy.string() + " with the changes of earlier sessions (--fresh starts again from " +
         model + ")");
    zephost::SetDatabaseFile(copy.string());
    return copy;
  }

  try {
    zephost::SetCurrentSession(zephost::LoadModelFile(model));
  } catch (const std::exception& e) {
    error = std::string("cannot load the model: ") + e.what();
    return std::nullopt;
  }
  note("loaded " + model);
  fs::create_directories(rootDir, status);
  if (status || !fs::is_directory(rootDir)) {
    error = "cannot use the folder '" + rootDir.string() + "'" + (status ? ": " + status.message() : std::string());
    return std::nullopt;
  }
  fs::path backup = copy;
  backup += ".bak";
  if (exists) {
    // The rename replaces a .bak left by an earlier fresh start, so one previous copy is kept.
    fs::rename(copy, backup, status);
    if (status) {
      error = "cannot keep the previous working copy as " + backup.string() + ": " + status.message();
      return std::nullopt;
    }
  }
  try {
    zephost::SaveModelFile(*zephost::GetCurrentSession(), copy.string());
  } catch (const std::exception& e) {
    error = std::string("cannot write the working copy: ") + e.what();
    return std::nullopt;
  }
  if (exists) note("started again from the model; the previous working copy is " + backup.string());
  note("working copy " + copy.string());
  zephost::SetDatabaseFile(copy.string());
  return copy;
}

}  // namespace zepkio

// The working copy of `serve`: the model as the live link changes it,
// `<model>_Database.json` in the root directory. Updates are saved there,
// never into the model file given (which may be a bundled example).
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zepkio {

// Opens the host's session from the working copy and makes it the session's
// database file. An existing copy is reused, so that the changes of earlier
// sessions stay; `fresh` starts again from the model, keeping the previous
// copy as `<copy>.bak`. Tells `note` which it did. The root directory is
// made only once the model has loaded. Gives the copy's path, or nothing
// with `error` saying what failed (then nothing was replaced).
std::optional<std::filesystem::path> OpenWorkingCopy(const std::filesystem::path& rootDir, const std::string& model,
                                                     bool fresh, const std::function<void(const std::string&)>& note,
                                                     std::string& error);

}  // namespace zepkio

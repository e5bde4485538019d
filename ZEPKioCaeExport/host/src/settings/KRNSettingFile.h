// The settings file: its JSON form, and the file operations that keep a
// repository's file whole whatever happens during a save.
#pragma once
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace zephost::settings {

// A value is an array of ints or a text; the variant index is its type.
using Value = std::variant<std::vector<int>, std::string>;
using Values = std::map<std::string, Value>;

struct LoadResult {
  enum class State { Missing, Loaded, Corrupt };
  State state = State::Missing;
  Values values;
  std::string problem;  // why a file counts as corrupt
  // Of a loaded file: the keys given more than once (DecodeSettings).
  std::vector<std::string> duplicateKeys;
};

// Reads a settings file. A missing file is no fault; an unreadable file or
// one that is not in the format below is Corrupt, with no values.
LoadResult LoadSettingFile(const std::string& path);
// Decodes file content in one pass; throws std::runtime_error naming the
// fault. A key given twice in one object counts once, with its last value;
// `duplicateKeys`, when given, gets the keys given more than once in one
// object, each once, in the order of their second appearance: "format",
// setting "Port", "type" of setting "Port".
Values DecodeSettings(const std::string& text, std::vector<std::string>* duplicateKeys = nullptr);
std::string EncodeSettings(const Values& values);

// Creates the folder and its missing parents with that mode; 0 or an errno.
int MakeDirectories(const std::string& directory, unsigned mode);
// Writes a temporary file beside `path` and renames it into place, so the
// old file stays whole until the new one is complete; 0 or an errno.
int WriteFileAtomically(const std::string& path, const std::string& bytes);
// Keeps the current bytes of `path` as `path`.corrupt (replacing an older
// copy) while leaving `path` in place; 0 (also when `path` is gone) or an errno.
int KeepCorruptCopy(const std::string& path);

}  // namespace zephost::settings

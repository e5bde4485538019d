// Process-wide settings repositories, one file each in the settings folder
// (file format in KRNSettingFile.cpp). Values change in memory; only
// SaveRepository writes the file.
#include "KRNSettingRepository.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "KRNSettingFile.h"
#include "KRNSystem.h"
#include "os/ZEPAtomicFile.h"

using zephost::settings::Value;
using zephost::settings::Values;

struct KRNSettingRepository::Impl {
  KRNUnicodeString name;
  std::string path;  // empty when there is no settings folder at all
  Values values;
  bool keepCorrupt = false;  // the file on disk is corrupt and not yet kept aside
  // Guards values and keepCorrupt. name and path are set while the constructor runs and stay
  // unchanged after it, so GetName and GetFilePath read them without the lock. It is mutable
  // because the const readers take it too.
  mutable std::mutex mutex;
};

namespace {

// These are the positions of the alternatives in Value. IsPresent compares them with index(), so
// reordering the variant means changing them as well.
constexpr size_t kInt = 0;
constexpr size_t kText = 1;

struct Registry {
  std::mutex mutex;
  // Keyed by the name exactly as the caller gave it, not by the escaped file name.
  std::map<std::string, std::unique_ptr<KRNSettingRepository>> live;
  // Forgotten repositories stay valid: a caller may still hold one (the
  // export options keep theirs for the whole run).
  std::vector<std::unique_ptr<KRNSettingRepository>> retired;
};

// Never destroyed: repositories are used from other objects' destructors
// at process end.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::string NonEmptyEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  return (value && *value) ? std::string(value) : std::string();
}

// The first source that is set wins: ZEPKIO_SETTINGS_DIR as it stands, then XDG_CONFIG_HOME, then
// HOME, then the user database. With only XDG_CONFIG_HOME=/cfg set the result is /cfg/zepkio; with
// only HOME=/home/u it is /home/u/.config/zepkio. An empty result means that no folder was found.
std::string SettingsDirectory() {
  std::string dir = NonEmptyEnvironment("ZEPKIO_SETTINGS_DIR");
  if (dir.empty()) {
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the convention says.
    std::string config = NonEmptyEnvironment("XDG_CONFIG_HOME");
    if (!config.empty() && config[0] == '/') {
      dir = config + "/zepkio";
    } else {
      std::string home = NonEmptyEnvironment("HOME");
      if (home.empty()) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        // getpwuid_r also returns 0 when the user has no entry, and then leaves found null, so
        // both are checked. pw_dir points into buffer and has to be copied while buffer is alive.
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
          home = found->pw_dir;
      }
      if (!home.empty()) dir = home + "/.config/zepkio";
    }
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The repository name as a file name: separators and control characters
// are written as %XX, so no name reaches outside the settings folder.
std::string FileNameOf(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // Escaping '%' itself keeps different names in different files: "a/b" becomes "a%2Fb.json",
    // while a name that is already "a%2Fb" becomes "a%252Fb.json". c is unsigned, so UTF-8 bytes
    // from 0x80 up are not mistaken for control characters and pass unchanged.
    if (c == '/' || c == '\\' || c == '%' || c < 0x20 || c == 0x7F) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + ".json";
}

}  // namespace

KRNSettingRepository::KRNSettingRepository(const char* name) : m_pImpl(new Impl) {
  m_pImpl->name = KRNUnicodeString(name);
  std::string dir = SettingsDirectory();
  if (dir.empty()) {
    std::fprintf(stderr,
                 "warning: no settings folder (set ZEPKIO_SETTINGS_DIR or HOME); settings \"%s\" are not kept\n", name);
    // The repository still works in memory with an empty path; SaveRepository then succeeds only
    // when it is given a file name.
    return;
  }
  m_pImpl->path = dir + "/" + FileNameOf(name);
  auto loaded = zephost::settings::LoadSettingFile(m_pImpl->path);
  if (loaded.state == zephost::settings::LoadResult::State::Corrupt) {
    std::fprintf(stderr,
                 "warning: settings file %s is unreadable or corrupt (%s); its settings are ignored, and it is kept "
                 "as %s.corrupt when the settings are next saved\n",
                 m_pImpl->path.c_str(), loaded.problem.c_str(), m_pImpl->path.c_str());
    // Loading leaves the disk untouched. The flag makes the first save to this path copy the
    // corrupt file before replacing it.
    m_pImpl->keepCorrupt = true;
  } else {
    // Read all the same, as a model file is not: the last value of a key counts.
    for (const std::string& key : loaded.duplicateKeys)
      KRNWarning("settings-duplicate-key", "settings file " + m_pImpl->path + " gives " + key +
                                               " more than once; the last one is used");
    m_pImpl->values = std::move(loaded.values);
  }
}

KRNSettingRepository::~KRNSettingRepository() { delete m_pImpl; }

// The registry owns the result, so callers must not delete it. The registry lock is held while a
// new repository loads its file, so two threads asking for the same name get the same object and
// the file is read once.
KRNSettingRepository* KRNSettingRepository::GetRepository(const char* name, int /*reserved*/, int /*accessType*/,
                                                          KRNSettingController* /*controller*/) {
  if (!name || !*name) return nullptr;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // If the constructor throws, the slot stays behind empty, and the next call for that name tries
  // again.
  auto& slot = registry.live[name];
  if (!slot) slot.reset(new KRNSettingRepository(name));
  return slot.get();
}

// The next GetRepository for a name builds a new object from the file. Changes that were not saved
// remain only in the retired object.
void KRNSettingRepository::ResetAll() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (auto& entry : registry.live) registry.retired.push_back(std::move(entry.second));
  registry.live.clear();
}

const KRNUnicodeString& KRNSettingRepository::GetName() const { return m_pImpl->name; }

KRNUnicodeString KRNSettingRepository::GetFilePath() const { return KRNUnicodeString(m_pImpl->path); }

int KRNSettingRepository::IsPresent(const char* key, const char* typeName) const {
  if (!key || !typeName) return 0;
  size_t wanted;
  if (std::strcmp(typeName, "int") == 0)
    wanted = kInt;
  else if (std::strcmp(typeName, "KRNUnicodeString") == 0)
    wanted = kText;
  else
    return 0;
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  auto found = m_pImpl->values.find(key);
  return found != m_pImpl->values.end() && found->second.index() == wanted ? 1 : 0;
}

// Returns how many ints were copied and leaves the rest of the caller's array alone: with 3 stored
// and count 2 it copies 2; with 1 stored and count 4 it sets only values[0]. A missing key, a text
// and an empty array all give 0.
int KRNSettingRepository::ReadSetting(const char* key, int* values, int count) const {
  if (!key || !values || count <= 0) return 0;
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  auto found = m_pImpl->values.find(key);
  if (found == m_pImpl->values.end()) return 0;
  const auto* ints = std::get_if<std::vector<int>>(&found->second);
  if (!ints) return 0;
  int read = static_cast<int>(ints->size()) < count ? static_cast<int>(ints->size()) : count;
  for (int i = 0; i < read; ++i) values[i] = (*ints)[static_cast<size_t>(i)];
  return read;
}

int KRNSettingRepository::ReadSetting(const char* key, KRNUnicodeString& value) const {
  if (!key) return 0;
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  auto found = m_pImpl->values.find(key);
  if (found == m_pImpl->values.end()) return 0;
  const auto* text = std::get_if<std::string>(&found->second);
  if (!text) return 0;
  value = KRNUnicodeString(*text);
  return 1;
}

// Replaces the whole entry, even one that held a text. A count of 0 stores an empty array, which
// IsPresent then reports as an "int" setting.
int KRNSettingRepository::WriteSetting(const char* key, const int* values, int count, int /*flag*/) {
  if (!key || count < 0 || (count > 0 && !values)) return 0;
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  m_pImpl->values[key] = Value(std::vector<int>(values, values + count));
  return count;
}

int KRNSettingRepository::WriteSetting(const char* key, const KRNUnicodeString& value, int /*flag*/) {
  if (!key) return 0;
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  m_pImpl->values[key] = Value(value.Str());
  return 1;
}

// The lock is held through the file operations, so the written file is one consistent state and
// two saves of this repository cannot interleave.
HRESULT KRNSettingRepository::SaveRepository(const char* fileName) {
  std::lock_guard<std::mutex> lock(m_pImpl->mutex);
  const bool ownFile = !fileName || !*fileName;
  std::string target = ownFile ? m_pImpl->path : std::string(KRNNativePath(fileName).Str());
  if (target.empty()) {
    std::fprintf(stderr, "error: cannot save settings \"%s\": no settings folder (set ZEPKIO_SETTINGS_DIR or HOME)\n",
                 m_pImpl->name.ConvertToChar());
    return E_FAIL;
  }
  std::string bytes = zephost::settings::EncodeSettings(m_pImpl->values);
  int error = zephost::settings::MakeDirectories(zephost::FolderOf(target), 0700);
  // Saving under another file name does not endanger the corrupt file, so no copy is made then and
  // the flag stays set for a later save to the own path.
  const bool keepCorrupt = m_pImpl->keepCorrupt && target == m_pImpl->path;
  // This has to come before the write, which replaces the file. If the copy fails, the write is
  // skipped and the corrupt bytes stay where they are.
  if (error == 0 && keepCorrupt) error = zephost::settings::KeepCorruptCopy(target);
  if (error == 0) error = zephost::settings::WriteFileAtomically(target, bytes);
  if (error != 0) {
    std::fprintf(stderr, "error: cannot save settings \"%s\" to %s: %s\n", m_pImpl->name.ConvertToChar(),
                 target.c_str(), std::strerror(error));
    return (error == EACCES || error == EPERM || error == EROFS) ? E_ACCESSDENIED : E_FAIL;
  }
  // Cleared only after a successful write: from then on the file is good, and another copy would
  // replace the kept corrupt one with it.
  if (keepCorrupt) m_pImpl->keepCorrupt = false;
  return S_OK;
}

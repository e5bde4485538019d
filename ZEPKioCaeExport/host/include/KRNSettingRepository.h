// Host settings repository: typed named values saved to one file per
// repository in the settings directory ($ZEPKIO_SETTINGS_DIR, else
// $XDG_CONFIG_HOME/zepkio, else ~/.config/zepkio).
#pragma once
#include "KRNBase.h"

class KRNSettingController;

class KRN_EXPORT KRNSettingRepository {
 public:
  // The repository of that name, loaded from its file on first use; lives
  // until the process ends. A missing, unreadable or corrupt file gives an
  // empty repository. Null only when the name is empty.
  static KRNSettingRepository* GetRepository(const char* name, int reserved = 0, int accessType = 1,
                                             KRNSettingController* controller = nullptr);

  // Non-zero when the key holds a value of that type ("int" or "KRNUnicodeString").
  int IsPresent(const char* key, const char* typeName) const;
  // Gives the number of values read (0 when the key is absent or of another type).
  int ReadSetting(const char* key, int* values, int count) const;
  int ReadSetting(const char* key, KRNUnicodeString& value) const;
  // Stores in memory; gives the number of values written.
  int WriteSetting(const char* key, const int* values, int count, int flag = 0);
  int WriteSetting(const char* key, const KRNUnicodeString& value, int flag = 0);
  // Writes the repository to its file (replaced atomically); null file name
  // means the repository's own file. S_OK or a failure code.
  HRESULT SaveRepository(const char* fileName = nullptr);

  const KRNUnicodeString& GetName() const;
  // The file the repository is read from and saved to.
  KRNUnicodeString GetFilePath() const;

  // Forgets every loaded repository, so the next GetRepository reads its file
  // again (tests, and the command-line front end between runs).
  static void ResetAll();

  ~KRNSettingRepository();
  struct Impl;

 private:
  explicit KRNSettingRepository(const char* name);
  Impl* m_pImpl;
};

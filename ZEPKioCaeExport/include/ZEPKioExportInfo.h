// Export options: a process-wide singleton backed by the host's settings
// repository "ZEPKioExportOptions", and the map from PLM identifiers to the
// converted geometry files of the last conversion.
#pragma once
#include <cstdint>
#include <unordered_map>

#include "KRNBase.h"
#include "KRNPLMBatch.h"

class KRNSettingRepository;
class KRNIAdpPLMIdentificator;

// The export method; 1 (the default) is the live link, every other value an
// export to disk alone.
enum ZEPKioExportType : int32_t {
  ZEPKioExportToDiskOnly = 0,
  ZEPKioExportLiveLink = 1,
  ZEPKioExportToDiskOther = 2,
};

class KRN_EXPORT ZEPKioExportInfo {
 public:
  static ZEPKioExportInfo& GetInstance();

  ZEPKioExportInfo(const ZEPKioExportInfo& other);
  ZEPKioExportInfo& operator=(const ZEPKioExportInfo& other);
  virtual ~ZEPKioExportInfo();

  ZEPKioExportType GetExportType() const { return m_ExportType; }
  void SetExportType(ZEPKioExportType type);
  int GetPort() const { return m_Port; }
  void SetPort(int port);
  const KRNUnicodeString& GetRootDir() const { return m_RootDir; }
  void SetRootDir(KRNUnicodeString& directory);
  const KRNUnicodeString& GetReportDir() const { return m_ReportDir; }
  void SetReportDir(KRNUnicodeString& reportStem);
  void SetEafFilePath(KRNUnicodeString& path);

  bool IsFacePublicationExported() const { return m_bFacePublications; }
  void SetFacePublicationExport(bool on);
  bool IsEdgePublicationExported() const { return m_bEdgePublications; }
  void SetEdgePublicationExport(bool on);
  bool IsVertexPublicationExported() const { return m_bVertexPublications; }
  void SetVertexPublicationExport(bool on);
  bool IsMaterialExported() const { return m_bMaterials; }
  void SetMaterialExport(bool on);
  bool AppendRevisionId() const { return m_bAppendRevision; }
  void SetRevisionAppendId(bool on);
  bool ShowExportLog() const { return m_bShowExportLog; }
  void SetExportLogDisplayOption(bool on);

  // Seconds the conversion program may run before it is stopped and the
  // conversion fails ("ConversionTimeout", default 3600; 0 or less: no limit).
  int GetConversionTimeout() const { return m_ConversionTimeout; }
  void SetConversionTimeout(int seconds);

  int GetCAEVersionIndex() const { return m_CAEVersionIndex; }
  KRNUnicodeString GetCAEVersion() const { return m_CAEVersion; }
  void SetCAEVersion(int index);
  // The release token of a table index (0 to 9), or null outside the table.
  static const char* GetReleaseToken(int index);

  // Writes the repository to disk; the setters never do.
  void Save();

  // The converted geometry file of the identified object, or empty. A
  // miss reads the report again only when it is not the one the map was
  // last filled from, or that one has changed since: otherwise a reading
  // would add nothing.
  KRNUnicodeString GetMappedFilePath(KRNIAdpPLMIdentificator*& identifier);
  // While an export writes its files the mapping report stays as it is, so
  // after one look at it a miss is a miss: the report is looked at (and
  // read, when it changed) at most once more per run, not once per missing
  // object.
  void BeginMappingRun();
  void EndMappingRun();
  // A new conversion's report replaces what earlier reports said: the map is
  // emptied, and the next lookup reads the current report.
  void ForgetMappedFilePaths();
  // The same, with the report of the current stem as the conversion has just
  // read it (entries and version, KRNPLMBatch::GetCheckedMappingEntries):
  // the map is filled from them, and the report is not read again unless it
  // changes.
  void AdoptMappingEntries(const KRNListValKRNPLMMappingEntry& entries, uint64_t version);

  // Drops the instance so that the next GetInstance reads the repository
  // again. For the host's tests and tools; the module never calls it.
  static void ResetInstance();

 private:
  ZEPKioExportInfo();
  bool GetBoolean(const KRNUnicodeString& key, bool defaultValue);
  void WriteBoolean(const KRNUnicodeString& key, bool value);
  void fillFilePathMap();
  void AddMappingEntries(const KRNListValKRNPLMMappingEntry& entries);

  static ZEPKioExportInfo* m_pExportInfo;

  KRNSettingRepository* m_pRepository;
  ZEPKioExportType m_ExportType;
  bool m_bFacePublications;
  bool m_bEdgePublications;
  bool m_bVertexPublications;
  bool m_bMaterials;
  bool m_bAppendRevision;
  bool m_bShowExportLog;
  int m_Port;
  int m_CAEVersionIndex;
  KRNUnicodeString m_RootDir;
  KRNUnicodeString m_ReportDir;
  KRNUnicodeString m_EafFilePath;
  KRNUnicodeString m_CAEVersion;
  std::unordered_map<uint32_t, KRNUnicodeString> m_FilePathMap;
  int m_ConversionTimeout = 3600;
  bool m_bInMappingRun = false;
  bool m_bReadInRun = false;
  // What the map was last filled from: the report's name and the version of
  // the reading (m_bMapFilled false: nothing since it was emptied).
  bool m_bMapFilled = false;
  KRNUnicodeString m_MapReport;
  uint64_t m_MapVersion = 0;
};

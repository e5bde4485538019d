/*
 * Holds the export options in one shared object and finds the converted file that belongs to a
 * product identifier. Options start from defaults, are overridden by the keys present in a setting
 * repository, and are written back by the setters that have a key; Save then has the repository
 * saved. The path map is filled from a mapping report, either by GetMappedFilePath when a lookup
 * needs it or by AdoptMappingEntries with entries already read. The map remembers the report's
 * name and version, so an unchanged report is not read twice.
 */
#include "ZEPKioExportInfo.h"

#include "KRNPLMBatch.h"
#include "KRNPLMProducts.h"
#include "KRNSettingRepository.h"

namespace {

const char* const kRepositoryName = "ZEPKioExportOptions";
const char* const kIntType = "int";
const char* const kStringType = "KRNUnicodeString";

// Target releases by index; releases 26 and 27 do not exist.
const char* const kReleaseTokens[] = {
    "TALVOV5R32", "TALVOV5R31", "TALVOV5R30", "TALVOV5R29", "TALVOV5R28",
    "TALVOV5R25", "TALVOV5R24", "TALVOV5R23", "TALVOV5R22", "TALVOV5R21",
};
// Ten tokens, so the valid indices are 0 to 9.
const int kReleaseCount = static_cast<int>(sizeof kReleaseTokens / sizeof kReleaseTokens[0]);

}  // namespace

ZEPKioExportInfo* ZEPKioExportInfo::m_pExportInfo = nullptr;

ZEPKioExportInfo& ZEPKioExportInfo::GetInstance() {
  if (m_pExportInfo == nullptr) m_pExportInfo = new ZEPKioExportInfo();
  return *m_pExportInfo;
}

// References obtained from GetInstance end here. The next GetInstance loads the repository again,
// so values without a key there, such as the log display option, go back to their defaults.
void ZEPKioExportInfo::ResetInstance() {
  delete m_pExportInfo;
  m_pExportInfo = nullptr;
}

ZEPKioExportInfo::ZEPKioExportInfo()
    : m_pRepository(nullptr),
      m_ExportType(ZEPKioExportLiveLink),
      m_bFacePublications(false),
      m_bEdgePublications(false),
      m_bVertexPublications(false),
      m_bMaterials(false),
      m_bAppendRevision(false),
      m_bShowExportLog(true),
      m_Port(49182),
      m_CAEVersionIndex(0),
      m_CAEVersion(kReleaseTokens[0]) {
  m_pRepository = KRNSettingRepository::GetRepository(kRepositoryName, 0, 1, nullptr);
  // The defaults above then stand, and the setters change only this object.
  if (m_pRepository == nullptr) return;

  if (m_pRepository->IsPresent("Method", kIntType)) {
    // A key that is present but unreadable leaves -1: an export without import command.
    int method = -1;
    m_pRepository->ReadSetting("Method", &method, 1);
    m_ExportType = static_cast<ZEPKioExportType>(method);
  }
  if (m_pRepository->IsPresent("Port", kIntType)) m_pRepository->ReadSetting("Port", &m_Port, 1);
  if (m_pRepository->IsPresent("rootDir", kStringType)) m_pRepository->ReadSetting("rootDir", m_RootDir);
  m_bFacePublications = GetBoolean("FacePublications", m_bFacePublications);
  m_bEdgePublications = GetBoolean("EdgePublications", m_bEdgePublications);
  m_bVertexPublications = GetBoolean("VertexPublications", m_bVertexPublications);
  m_bMaterials = GetBoolean("Materials", m_bMaterials);
  m_bAppendRevision = GetBoolean("Revision", m_bAppendRevision);
  if (m_pRepository->IsPresent("SelectedCAEVersion", kIntType)) {
    m_pRepository->ReadSetting("SelectedCAEVersion", &m_CAEVersionIndex, 1);
    // Turns the index just read into its token, for example 5 into "TALVOV5R25"; an index outside
    // the table leaves the default "TALVOV5R32".
    SetCAEVersion(m_CAEVersionIndex);
  }
  // Newer than the other keys: a file without it keeps the default.
  if (m_pRepository->IsPresent("ConversionTimeout", kIntType))
    m_pRepository->ReadSetting("ConversionTimeout", &m_ConversionTimeout, 1);
}

// A member-wise copy refers to the same repository, which no destructor here releases.
ZEPKioExportInfo::ZEPKioExportInfo(const ZEPKioExportInfo& other) = default;
ZEPKioExportInfo& ZEPKioExportInfo::operator=(const ZEPKioExportInfo& other) = default;

ZEPKioExportInfo::~ZEPKioExportInfo() {
  // The repository belongs to the host: neither saved nor released here.
  m_FilePathMap.clear();
}

// The default applies only when the repository or the key is absent. A stored 1 is true and
// another number, such as 2, is false, even where the default is true.
bool ZEPKioExportInfo::GetBoolean(const KRNUnicodeString& key, bool defaultValue) {
  if (m_pRepository == nullptr || !m_pRepository->IsPresent(key.ConvertToChar(), kIntType)) return defaultValue;
  int stored = 0;
  m_pRepository->ReadSetting(key.ConvertToChar(), &stored, 1);
  return stored == 1;
}

void ZEPKioExportInfo::WriteBoolean(const KRNUnicodeString& key, bool value) {
  if (m_pRepository == nullptr) return;
  int stored = value ? 1 : 0;
  m_pRepository->WriteSetting(key.ConvertToChar(), &stored, 1, 0);
}

void ZEPKioExportInfo::SetExportType(ZEPKioExportType type) {
  m_ExportType = type;
  if (m_pRepository == nullptr) return;
  int stored = static_cast<int>(type);
  m_pRepository->WriteSetting("Method", &stored, 1, 0);
}

void ZEPKioExportInfo::SetPort(int port) {
  m_Port = port;
  if (m_pRepository != nullptr) m_pRepository->WriteSetting("Port", &m_Port, 1, 0);
}

// Also drops the report stem, so SetReportDir has to be called after this, not before; until then
// the report name is just "_Mapping.xml".
void ZEPKioExportInfo::SetRootDir(KRNUnicodeString& directory) {
  m_RootDir = directory;
  if (m_pRepository != nullptr) m_pRepository->WriteSetting("rootDir", m_RootDir, 0);
  m_ReportDir = KRNUnicodeString();
  // The next lookup reads the mapping report afresh.
  m_FilePathMap.clear();
  m_bReadInRun = false;
  m_bMapFilled = false;
}

// The map itself is kept: its paths go on answering, and only a miss leads to the new report being
// read.
void ZEPKioExportInfo::SetReportDir(KRNUnicodeString& reportStem) {
  m_ReportDir = reportStem;
  // Another report may be read now.
  m_bReadInRun = false;
}
void ZEPKioExportInfo::SetEafFilePath(KRNUnicodeString& path) { m_EafFilePath = path; }

void ZEPKioExportInfo::SetFacePublicationExport(bool on) {
  m_bFacePublications = on;
  WriteBoolean("FacePublications", on);
}
void ZEPKioExportInfo::SetEdgePublicationExport(bool on) {
  m_bEdgePublications = on;
  WriteBoolean("EdgePublications", on);
}
void ZEPKioExportInfo::SetVertexPublicationExport(bool on) {
  m_bVertexPublications = on;
  WriteBoolean("VertexPublications", on);
}
void ZEPKioExportInfo::SetMaterialExport(bool on) {
  m_bMaterials = on;
  WriteBoolean("Materials", on);
}
void ZEPKioExportInfo::SetRevisionAppendId(bool on) {
  m_bAppendRevision = on;
  WriteBoolean("Revision", on);
}
// Has no repository key, so the choice lasts only as long as this object.
void ZEPKioExportInfo::SetExportLogDisplayOption(bool on) { m_bShowExportLog = on; }

void ZEPKioExportInfo::SetConversionTimeout(int seconds) {
  m_ConversionTimeout = seconds;
  if (m_pRepository != nullptr) m_pRepository->WriteSetting("ConversionTimeout", &m_ConversionTimeout, 1, 0);
}

void ZEPKioExportInfo::SetCAEVersion(int index) {
  m_CAEVersionIndex = index;
  // A hand-edited index outside the table must not read past it: the token
  // then stays as it was.
  if (index >= 0 && index < kReleaseCount) m_CAEVersion = kReleaseTokens[index];
  if (m_pRepository != nullptr) m_pRepository->WriteSetting("SelectedCAEVersion", &m_CAEVersionIndex, 1, 0);
}

const char* ZEPKioExportInfo::GetReleaseToken(int index) {
  return index >= 0 && index < kReleaseCount ? kReleaseTokens[index] : nullptr;
}

void ZEPKioExportInfo::Save() {
  if (m_pRepository != nullptr) m_pRepository->SaveRepository(nullptr);
}

void ZEPKioExportInfo::AddMappingEntries(const KRNListValKRNPLMMappingEntry& entries) {
  for (const KRNPLMMappingEntry& entry : entries) {
    // Only an entry with one path is unambiguous; one with none or two is skipped. The list counts
    // from 1, hence paths[1].
    if (entry.paths.Size() != 1 || !entry.identifier) continue;
    KRNUnicodeString path(entry.paths[1].ConvertToChar());
    // emplace keeps the path already stored for a key, so the first entry with that key wins.
    m_FilePathMap.emplace(entry.identifier->GetKey(), path);
  }
}

void ZEPKioExportInfo::fillFilePathMap() {
  KRNUnicodeString report = m_ReportDir + "_Mapping.xml";
  // The whole report at one reading; a missing or unreadable one adds nothing.
  KRNListValKRNPLMMappingEntry entries;
  uint64_t version = 0;
  KRNPLMBatchXMLToolBox::ReadPathMappingFile(report, entries, version);
  AddMappingEntries(entries);
  // Set even when the report gave no entries; from then on the name and version decide whether it
  // is read again.
  m_bMapFilled = true;
  m_MapReport = report;
  m_MapVersion = version;
}

// Replaces the whole map, so no path of an earlier conversion survives. The report stem must
// already be set, because the name stored here is built from it and a later miss compares against
// that name.
void ZEPKioExportInfo::AdoptMappingEntries(const KRNListValKRNPLMMappingEntry& entries, uint64_t version) {
  ForgetMappedFilePaths();
  AddMappingEntries(entries);
  m_bMapFilled = true;
  m_MapReport = m_ReportDir + "_Mapping.xml";
  m_MapVersion = version;
}

// Clearing the flag gives the new run its one look at the report, whatever was read before it.
void ZEPKioExportInfo::BeginMappingRun() {
  m_bInMappingRun = true;
  m_bReadInRun = false;
}

void ZEPKioExportInfo::EndMappingRun() {
  m_bInMappingRun = false;
  m_bReadInRun = false;
}

// Unlike SetRootDir, this keeps the report stem, so the next lookup goes back to the same report.
void ZEPKioExportInfo::ForgetMappedFilePaths() {
  m_FilePathMap.clear();
  m_bReadInRun = false;
  m_bMapFilled = false;
}

// Returns an empty string for a null identifier and for one the report does not map. In a run that
// starts with an empty map, the first call reads the report; if the key is still missing, the
// second refill returns false at once and the result is empty, as it is for later misses in that
// run.
KRNUnicodeString ZEPKioExportInfo::GetMappedFilePath(KRNIAdpPLMIdentificator*& identifier) {
  // Reading the unchanged report again would add nothing: within a run it
  // is looked at at most once, outside a run once per miss, and read only
  // when it is another report than the one the map holds, or has changed.
  auto refill = [this] {
    if (m_bInMappingRun && m_bReadInRun) return false;
    // Set before the version check, so finding the report unchanged also uses up the run's one
    // look. Outside a run it stays false and each miss checks again.
    m_bReadInRun = m_bInMappingRun;
    const KRNUnicodeString report = m_ReportDir + "_Mapping.xml";
    // False tells the caller that the map gained nothing, so it need not search a second time.
    if (m_bMapFilled && report == m_MapReport &&
        KRNPLMBatchXMLToolBox::GetPathMappingFileVersion(report) == m_MapVersion)
      return false;
    fillFilePathMap();
    return true;
  };
  // Done before the null check, so even a call with a null identifier can fill the map.
  if (m_FilePathMap.empty()) refill();
  if (identifier == nullptr) return KRNUnicodeString();
  uint32_t key = identifier->GetKey();
  auto found = m_FilePathMap.find(key);
  if (found == m_FilePathMap.end()) {
    if (!refill()) return KRNUnicodeString();
    found = m_FilePathMap.find(key);
    if (found == m_FilePathMap.end()) return KRNUnicodeString();
  }
  return found->second;
}

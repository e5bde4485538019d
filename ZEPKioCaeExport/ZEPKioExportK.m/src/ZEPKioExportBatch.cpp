// The downward conversion that every export runs first.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "KRNPLMBatch.h"
#include "KRNSystem.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportToCAE.h"

namespace {

const char* const kBatchName = "DownwardCompatibility";
const char* const kGlobalReportName = "DownwardCompatibility_GlobalReport";
const char* const kInputFileName = "DWCInputFile.xml";

// The files of a mapping report's entries: one per entry that names
// exactly one, as the readers of the report take them.
std::vector<KRNUnicodeString> ReportedFiles(const KRNListValKRNPLMMappingEntry& entries) {
  std::vector<KRNUnicodeString> files;
  files.reserve(static_cast<size_t>(entries.Size()));
  for (const KRNPLMMappingEntry& entry : entries)
    if (entry.paths.Size() == 1) files.push_back(entry.paths[1]);
  return files;
}

bool HasExtension(const std::filesystem::path& file, const char* extension) {
  return file.extension().string() == extension;
}

// Deletes what the previous conversion wrote and the new one did not. The
// report is a plain file in a user folder, so a name in it is taken only
// for what the conversion program itself writes: a converted document
// (".KRNPart", ".KRNProduct") or the geometry file beside a converted part
// ("<stem>.stp"), a regular file directly in the folder the conversion
// writes into. Anything else it names is left alone.
void DeleteObsoleteFiles(const std::vector<KRNUnicodeString>& previous, const std::vector<KRNUnicodeString>& current,
                         const KRNUnicodeString& directory) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path folder = fs::canonical(fs::path(directory.IsEmpty() ? std::string(".") : KRNNativePath(directory).Str()), error);
  if (error) return;

  // Files by identity, so that two spellings of one path never delete a
  // file the new conversion has just written.
  auto identity = [](const fs::path& file, bool& regular) {
    struct stat info {};
    regular = ::lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    return std::make_pair(info.st_dev, info.st_ino);
  };
  std::set<std::pair<dev_t, ino_t>> kept;
  auto keep = [&](const fs::path& file) {
    bool regular = false;
    auto id = identity(file, regular);
    if (regular) kept.insert(id);
  };
  for (const KRNUnicodeString& file : current) {
    fs::path path(KRNNativePath(file).Str());
    keep(path);
    if (HasExtension(path, ".KRNPart")) keep(fs::path(path).replace_extension(".stp"));
  }

  auto remove = [&](const fs::path& file) {
    if (!file.has_filename()) return;
    std::error_code ignored;
    fs::path parent = fs::canonical(fs::absolute(file, ignored).parent_path(), ignored);
    if (ignored || parent != folder) return;
    bool regular = false;
    auto id = identity(file, regular);
    if (!regular || kept.count(id) != 0) return;
    if (_KRNDeleteFile(KRNUnicodeString(file.string())) != 0)
      KRNWarning("conversion-file-not-deleted", KRNUnicodeString("cannot delete ") + file.string() +
                                                    " (a file of an earlier conversion): " + std::strerror(errno));
  };
  for (const KRNUnicodeString& file : previous) {
    fs::path path(KRNNativePath(file).Str());
    const bool part = HasExtension(path, ".KRNPart");
    if (!part && !HasExtension(path, ".KRNProduct")) continue;
    remove(path);
    if (part) remove(fs::path(path).replace_extension(".stp"));
  }
}

}  // namespace

HRESULT ZEPKioExportToCAE::ConvertToV5(const KRNIPrdObject_var& product, bool noImportCommand,
                                       bool keepPreviousFiles) {
  KRNProgress("conversion", 0, 0);

  KRNListValKRNIAdpPLMIdentificator_var selection;
  KRNIPLMComponent_var component(product);
  if (component) {
    KRNIAdpPLMIdentificator* identifier = nullptr;
    component->GetAdpID(identifier);
    if (identifier != nullptr) selection.Append(KRNIAdpPLMIdentificator_var::Adopt(identifier));
  }
  if (selection.Size() == 0) return E_FAIL;

  KRNPLMBatch batch(kBatchName);
  batch.SetSelectedObjects(selection);

  const char* const applicative[][2] = {
      {"KRNDWC_ConversionMode", "Convert"},
      {"KRNDWC_TargetedVersion", nullptr},
      {"KRNDWC_AssociativeMode", "YES"},
      {"KRNDWC_ProcessingMode", "GLOBAL_PROCESSING"},
  };
  for (const auto& parameter : applicative) {
    KRNListValKRNUnicodeString values;
    values.Append(parameter[1] != nullptr ? KRNUnicodeString(parameter[1]) : m_pInfo->GetCAEVersion());
    batch.SetApplicativeParameters(parameter[0], values);
  }
  batch.SetReportParameters("PLMBATCH_Report_Directory", m_pInfo->GetRootDir());
  batch.SetReportParameters("PLMBATCH_Report_GlobalReportName", kGlobalReportName);
  batch.SetReportParameters("PLMBatchFile_OVERWRITEDOCUMENT", "YES");

  KRNUnicodeString inputFile;
  KRNMakePath(m_pInfo->GetRootDir(), kInputFileName, inputFile);
  HRESULT hr = batch.FillXmlFile(KRNUnicodeString(), inputFile);
  if (FAILED(hr)) return hr;

  KRNUnicodeString quoted = KRNUnicodeString("\"") + inputFile + "\"";
  const char* argv[] = {"KRNBatchStarter", "-input", quoted.ConvertToChar(), "-allow_visu", nullptr};
  // The report where the conversion writes it (the root directory, or the
  // current directory when that is empty), read before it is replaced.
  // Nothing is deleted before the new conversion has succeeded, so that a
  // failed one leaves the last good export whole.
  KRNUnicodeString reportStem;
  batch.GetReportName(reportStem);
  const KRNUnicodeString report = reportStem + "_Mapping.xml";
  std::vector<KRNUnicodeString> previous;
  if (!keepPreviousFiles) {
    KRNListValKRNPLMMappingEntry entries;
    uint64_t version = 0;
    KRNPLMBatchXMLToolBox::ReadPathMappingFile(report, entries, version);
    previous = ReportedFiles(entries);
  }

  int pid = 0;
  int exitCode = 0;
  if (KRNRunProcess("KRNBatchStarter", argv, m_pInfo->GetConversionTimeout(), &pid, &exitCode) != 0) return E_FAIL;
  // A program that ends well without converting leaves the previous
  // report, which must not pass for this conversion's.
  if (FAILED(batch.CheckMappingReport())) return E_FAIL;

  // The report as the check read it, once, for the mapped paths and the
  // deletion alike: what is deleted is judged by the report that was
  // accepted, and the writers do not read it again.
  KRNListValKRNPLMMappingEntry current;
  uint64_t version = 0;
  if (FAILED(batch.GetCheckedMappingEntries(current, version))) return E_FAIL;
  m_pInfo->SetReportDir(reportStem);
  m_pInfo->AdoptMappingEntries(current, version);
  if (!keepPreviousFiles) DeleteObsoleteFiles(previous, ReportedFiles(current), m_pInfo->GetRootDir());
  return S_OK;
}

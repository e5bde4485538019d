// The downward conversion that every export runs first.
#include <filesystem>
#include <system_error>

#include "KRNPLMBatch.h"
#include "KRNSystem.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportToCAE.h"

namespace {

const char* const kBatchName = "DownwardCompatibility";
const char* const kGlobalReportName = "DownwardCompatibility_GlobalReport";
const char* const kInputFileName = "DWCInputFile.xml";

// True when `file` lies inside `directory` (after resolving both, so that
// ".." or a linked folder cannot lead outside).
bool LiesInside(const KRNUnicodeString& file, const KRNUnicodeString& directory) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path dir = fs::weakly_canonical(fs::path(KRNNativePath(directory).Str()), error);
  if (error || dir.empty()) return false;
  fs::path target(KRNNativePath(file).Str());
  if (!target.has_filename()) return false;
  fs::path parent = fs::weakly_canonical(fs::absolute(target, error).parent_path(), error);
  if (error) return false;
  auto dirIt = dir.begin();
  auto parentIt = parent.begin();
  for (; dirIt != dir.end(); ++dirIt, ++parentIt) {
    if (dirIt->empty()) continue;  // a trailing separator
    if (parentIt == parent.end() || *dirIt != *parentIt) return false;
  }
  // Only plain files are converted files; a folder is never deleted.
  fs::file_status status = fs::symlink_status(target, error);
  return !error && (fs::is_regular_file(status) || fs::is_symlink(status));
}

}  // namespace

void ZEPKioExportToCAE::DeletePreviousConversionFiles() {
  KRNUnicodeString directory = m_pInfo->GetRootDir();
  if (directory.IsEmpty()) KRNGetTempDirectory(directory);
  KRNUnicodeString report = directory + "\\" + kGlobalReportName + "_Mapping.xml";

  // The report is a plain file in a user folder: only files where the
  // conversion writes, inside that folder, are ever deleted.
  KRNListValKRNUnicodeString paths;
  for (int32_t entry = 1; entry > 0; ++entry) {
    KRNIAdpPLMIdentificator* identifier = nullptr;
    HRESULT hr = KRNPLMBatchXMLToolBox::ReadQueryPathMappingFile(report, entry, identifier, paths);
    if (identifier != nullptr) identifier->Release();
    if (FAILED(hr)) break;
    if (paths.Size() == 1 && _KRNFileAccess(paths[1], 0, 0) >= 0 && LiesInside(paths[1], directory))
      _KRNDeleteFile(paths[1]);
    paths.RemoveAll();
  }
}

HRESULT ZEPKioExportToCAE::ConvertToV5(const KRNIPrdObject_var& product, bool noImportCommand,
                                       bool keepPreviousFiles) {
  KRNProgress("conversion", 0, 0);
  if (!keepPreviousFiles) DeletePreviousConversionFiles();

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
  int pid = 0;
  int exitCode = 0;
  if (KRNStartProcess("KRNBatchStarter", argv, 1, &pid, &exitCode) != 0) return E_FAIL;

  KRNUnicodeString reportStem;
  batch.GetReportName(reportStem);
  m_pInfo->SetReportDir(reportStem);
  return S_OK;
}

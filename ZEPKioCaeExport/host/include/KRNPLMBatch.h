// Host PLM batch services: a batch's configuration and input file, and the
// reading of a batch's path-mapping report.
#pragma once
#include <cstdint>
#include <memory>

#include "KRNBase.h"
#include "KRNPLMProducts.h"

using KRNListValKRNIAdpPLMIdentificator_var = KRNListVal<KRNIAdpPLMIdentificator_var>;

// One entry of a mapping report: the converted object's identifier and the
// files produced for it.
struct KRNPLMMappingEntry {
  KRNIAdpPLMIdentificator_var identifier;
  KRNListValKRNUnicodeString paths;
};
using KRNListValKRNPLMMappingEntry = KRNListVal<KRNPLMMappingEntry>;

class KRN_EXPORT KRNPLMBatch {
 public:
  explicit KRNPLMBatch(const KRNUnicodeString& batchName);
  ~KRNPLMBatch();
  KRNPLMBatch(const KRNPLMBatch&) = delete;
  KRNPLMBatch& operator=(const KRNPLMBatch&) = delete;

  HRESULT SetSelectedObjects(const KRNListValKRNIAdpPLMIdentificator_var& objects);
  HRESULT SetApplicativeParameters(const KRNUnicodeString& name, const KRNListValKRNUnicodeString& values);
  HRESULT SetReportParameters(const KRNUnicodeString& name, const KRNUnicodeString& value);
  // Writes the batch input file at path (the first argument is unused and
  // empty), together with a snapshot of the session the batch converts.
  HRESULT FillXmlFile(const KRNUnicodeString& unused, const KRNUnicodeString& path);
  // The report directory joined with the global report name.
  HRESULT GetReportName(KRNUnicodeString& reportStem) const;
  // S_OK when the mapping report under the report name answers the input
  // file this batch wrote last (the conversion copies the input file's run
  // name into it). Otherwise, a report missing or left from an earlier
  // conversion, E_FAIL, and stderr says so.
  HRESULT CheckMappingReport() const;
  // The entries of the report that CheckMappingReport accepted last, as it
  // read them (the file is not looked at again), and the version of that
  // reading (KRNPLMBatchXMLToolBox::GetPathMappingFileVersion). E_FAIL
  // before a report was accepted.
  HRESULT GetCheckedMappingEntries(KRNListValKRNPLMMappingEntry& entries, uint64_t& version) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> m_pImpl;
};

class KRN_EXPORT KRNPLMBatchXMLToolBox {
 public:
  // Entry number `entry` (from 1) of a mapping report: its identifier (one
  // reference, the caller releases it) and its list of produced files.
  // Fails past the last entry and for a missing or unreadable report.
  static HRESULT ReadQueryPathMappingFile(const KRNUnicodeString& reportPath, int32_t entry,
                                          KRNIAdpPLMIdentificator*& identifier, KRNListValKRNUnicodeString& paths);
  // Every entry of a mapping report at one reading (one look at the file
  // while its parsed form is current), appended to `entries`, and the
  // version of what was read. E_FAIL, nothing appended and version 0 for a
  // missing or unreadable report.
  static HRESULT ReadPathMappingFile(const KRNUnicodeString& reportPath, KRNListValKRNPLMMappingEntry& entries,
                                     uint64_t& version);
  // The version of the report as it stands, at one look at the file: the
  // number of the reading that gave its present content, which stays while
  // the file keeps its identity, size and modification time, and changes
  // once it does not. 0 for a missing or unreadable report.
  static uint64_t GetPathMappingFileVersion(const KRNUnicodeString& reportPath);
};

// The export driver: converts the product's content, writes the EAF file and
// the parameter file, and under the live-link method tells the CAE
// application to import the EAF file.
#pragma once
#include <string>
#include <unordered_set>

#include "KRNBase.h"
#include "KRNGeometry.h"
#include "KRNKnowledge.h"
#include "KRNPLMProducts.h"
#include "KRNXMLDOM.h"

class ZEPKioExportContext;
class ZEPKioExportInfo;

class KRN_EXPORT ZEPKioExportToCAE {
 public:
  ZEPKioExportToCAE();
  ZEPKioExportToCAE(const ZEPKioExportToCAE&) = delete;
  ZEPKioExportToCAE& operator=(const ZEPKioExportToCAE&) = delete;
  ~ZEPKioExportToCAE();

  // True on success. An empty reportStem means the stem the conversion of
  // this run stores; an empty file name means no such file.
  bool ExportToCAE(const KRNIPrdObject_var& product, const KRNUnicodeString& reportStem,
                   const KRNUnicodeString& outputDir, const KRNUnicodeString& eafFileName,
                   const KRNUnicodeString& paramFileName, bool noImportCommand, bool keepPreviousFiles);
  // 1 on success, 0 on failure; keeps the previous conversion's files and
  // never sends the import command.
  static int ExportToDisk(const KRNIPrdObject_var& product, const KRNUnicodeString& reportStem,
                          const KRNUnicodeString& outputDir, const KRNUnicodeString& eafFileName,
                          const KRNUnicodeString& paramFileName);

  // Writes the EAF and parameter files from the conversion that has already
  // run (reportStem as for ExportToCAE), without converting again and without
  // sending anything: for tools that time or repeat the writing alone.
  HRESULT ExportFilesOnly(const KRNIPrdObject_var& product, const KRNUnicodeString& reportStem,
                          const KRNUnicodeString& outputDir, const KRNUnicodeString& eafFileName,
                          const KRNUnicodeString& paramFileName);

  ZEPKioExportContext* GetExportContext() { return m_pContext; }

  // The import command for an EAF path: one line of the CAE application's
  // scripting language.
  static KRNUnicodeString BuildImportCommand(const KRNUnicodeString& eafPath);

 private:
  HRESULT ExportToDisk_Internal(const KRNIPrdObject_var& product, const KRNUnicodeString& reportStem,
                                const KRNUnicodeString& outputDir, const KRNUnicodeString& eafFileName,
                                const KRNUnicodeString& paramFileName);
  typedef HRESULT (ZEPKioExportToCAE::*CreateFileStep)(const KRNUnicodeString&, const KRNUnicodeString&,
                                                        KRNUnicodeString&);
  typedef void (ZEPKioExportToCAE::*WriteDocumentStep)(const KRNIPrdObject_var&, KRNIDOMDocument_var&);
  // One output file: a new document, its path, its content, the write.
  HRESULT WriteDocument(KRNIXMLDOMDocumentBuilder_var& builder, const KRNIPrdObject_var& product,
                        const KRNUnicodeString& outputDir, const KRNUnicodeString& fileName, CreateFileStep createFile,
                        WriteDocumentStep writeDocument, const KRNListValKRNUnicodeString& optionNames,
                        const KRNListValKRNUnicodeString& optionValues);
  HRESULT JoinOutputPath(const KRNUnicodeString& directory, const KRNUnicodeString& name, KRNUnicodeString& path,
                         KRNUnicodeString& contextPath);
  HRESULT CreateEafFile(const KRNUnicodeString& directory, const KRNUnicodeString& name, KRNUnicodeString& path);
  HRESULT CreateParamFile(const KRNUnicodeString& directory, const KRNUnicodeString& name, KRNUnicodeString& path);
  HRESULT ConvertToV5(const KRNIPrdObject_var& product, bool noImportCommand, bool keepPreviousFiles);
  void DeletePreviousConversionFiles();
  void WriteEafFile(const KRNIPrdObject_var& product, KRNIDOMDocument_var& document);
  void WriteUnits(KRNIDOMElement_var& root);

  // The parameter file (ZEPKioExportParams.cpp).
  void WriteParamFile(const KRNIPrdObject_var& product, KRNIDOMDocument_var& document);
  void WriteCADParameters(KRNIPrdObject_var& product, KRNIDOMElement_var& parts, KRNIDOMDocument_var& document,
                          KRNListValKRNUnicodeString& writtenNames);
  void WriteAssemblyParameters(KRNIDOMElement_var& parts, KRNIDOMDocument_var& document,
                               KRNListValKRNUnicodeString& writtenNames);
  KRNUnicodeString GetParameterUnit(KRNICkeType_var& type);
  // Persistent-ID lists: decimal tags, each followed by one blank.
  void GetPersistentIDs(KRNICkeParm_var& parameter, KRNUnicodeString& list);
  void GetPersistentIDs(KRNIMfGeometryAccess_var& feature, KRNUnicodeString& list);
  void GetPersIDsFromImpactedRelations(KRNICkeParm_var& parameter, KRNUnicodeString& list);
  KRNIGeometricalElement_var GetScopeFromFeature(KRNIMfGeometryAccess_var& feature);
  KRNIGeometricalElement_var Get3DScope(KRNIBodyRequest_var& body);

  ZEPKioExportContext* m_pContext;
  ZEPKioExportInfo* m_pInfo;
  // The entries of the persistent-ID list last appended to, and that list's
  // text, so that the duplicate test of a large part needs no scan of the
  // text per tag; rebuilt from the text whenever another list is given.
  std::unordered_set<std::string> m_ListedTags;
  std::string m_ListedTagsText;
};

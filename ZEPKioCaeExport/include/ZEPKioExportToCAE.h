// The export driver: converts the product's content, writes the EAF file and
// the parameter file, and under the live-link method tells the CAE
// application to import the EAF file.
#pragma once
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KRNBase.h"
#include "KRNGeometry.h"
#include "KRNKnowledge.h"
#include "KRNPLMProducts.h"
#include "KRNXMLDOM.h"

class ZEPKioExportContext;
class ZEPKioExportInfo;
class ZEPKioProductEntry;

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
  void WriteEafFile(const KRNIPrdObject_var& product, KRNIDOMDocument_var& document);
  void WriteUnits(KRNIDOMElement_var& root);

  // The parameter file (ZEPKioExportParams.cpp).
  void WriteParamFile(const KRNIPrdObject_var& product, KRNIDOMDocument_var& document);
  // writtenNames: the relative names of the parameters written for parts,
  // each once.
  void WriteCADParameters(KRNIPrdObject_var& product, KRNIDOMElement_var& parts, KRNIDOMDocument_var& document,
                          std::unordered_set<std::string>& writtenNames);
  // The block of one part entry.
  void WritePartParameters(KRNIPrdObject_var& product, ZEPKioProductEntry* entry, KRNIDOMElement_var& parts,
                           KRNIDOMDocument_var& document, std::unordered_set<std::string>& writtenNames);
  // What one part's block holds, read from the session; `m_bBlock` false
  // when the part has none. The warnings are kept, not given, so that they
  // come when the block is written, in the file's order. Texts and arrays
  // live in the run's arena (ParamStore).
  struct ParamBlockData {
    struct Parameter {
      const char* m_Name;
      const char* m_Type;
      const char* m_Value;
      const char* m_Unit;
      const char* m_FeatureIDs;
      std::string_view m_RelativeName;  // to the part's publisher
      bool m_bHasRelativeName;
    };
    bool m_bBlock = false;
    const char* m_File = "";
    Parameter* m_Parameters = nullptr;
    size_t m_ParameterCount = 0;
    std::string_view* m_Warnings = nullptr;
    size_t m_WarningCount = 0;
  };
  // The blocks read for one writing of the files, and their texts, in one
  // arena that goes at once.
  struct ParamStore {
    explicit ParamStore(size_t firstChunk) : m_Arena(firstChunk) {}
    std::pmr::monotonic_buffer_resource m_Arena;
    std::pmr::unordered_map<const ZEPKioProductEntry*, ParamBlockData> m_Blocks{&m_Arena};
    // A copy of the text in the arena, with a terminating NUL.
    std::string_view Keep(const std::string& text);
  };
  void ReadPartParameters(KRNIPrdObject_var& product, ZEPKioProductEntry* entry, ParamBlockData& data,
                          ParamStore& store);
  // While the EAF is written ahead of a parameter file: reads the block of
  // a part the EAF has just written, whose objects are still in the cache.
  void NotePartWritten(ZEPKioProductEntry* entry);
  // Walks the structure the EAF recorded (each assembly entry's links)
  // instead of the session's products; same order, same entries.
  void WriteRecordedParameters(ZEPKioProductEntry* root, KRNIDOMElement_var& parts, KRNIDOMDocument_var& document,
                               std::unordered_set<std::string>& writtenNames);
  void WriteAssemblyParameters(KRNIDOMElement_var& parts, KRNIDOMDocument_var& document,
                               const std::unordered_set<std::string>& writtenNames);
  KRNUnicodeString GetParameterUnit(KRNICkeType_var& type);
  // Persistent-ID lists: decimal tags, each followed by one blank.
  void GetPersistentIDs(KRNICkeParm_var& parameter, KRNUnicodeString& list);
  void GetPersistentIDs(KRNIMfGeometryAccess_var& feature, KRNUnicodeString& list);
  void GetPersIDsFromImpactedRelations(KRNICkeParm_var& parameter, KRNUnicodeString& list);
  KRNIGeometricalElement_var GetScopeFromFeature(KRNIMfGeometryAccess_var& feature);
  KRNIGeometricalElement_var Get3DScope(KRNIBodyRequest_var& body);
  // Appends a copy of the entry's block when the entry has one from this
  // run (true; its names were noted at its first meeting), else does
  // nothing (false).
  bool AppendKnownPartBlock(const ZEPKioProductEntry* entry, KRNIDOMElement_var& parts);
  // Forgets one parameter file's part blocks and names.
  void ClearParamRun();
  // Forgets what the EAF gathered for the parameter file.
  void ClearGatheredParams();

  ZEPKioExportContext* m_pContext;
  ZEPKioExportInfo* m_pInfo;
  // The entries of the persistent-ID list last appended to, and that list's
  // text, so that the duplicate test of a large part needs no scan of the
  // text per tag; rebuilt from the text whenever another list is given.
  // Entries are kept as the numbers whose "%d" text they are (any other
  // entry can never equal a tag): searched in order while few, through the
  // set once there are many.
  std::vector<int> m_ListedTags;
  std::unordered_set<int> m_ListedTagSet;
  std::string m_ListedTagsText;
  // False when the tag is listed already; else lists it.
  bool AddListedTag(int tag);

  // Within one WriteParamFile run: the "Part" block each part entry wrote at
  // its first meeting (null when none), so that its later instances get
  // copies instead of the same work again.
  struct ParamPartBlock {
    KRNIDOMElement_var m_Element;
  };
  std::unordered_map<const ZEPKioProductEntry*, ParamPartBlock> m_ParamPartBlocks;
  // While one part's block is written: each feature's cell tags in GetCells
  // order (null cells left out), as its scope and cells give them; the
  // feature is held so that its address cannot be reused meanwhile.
  struct ParamFeatureTags {
    KRNIMfGeometryAccess_var m_Feature;
    std::vector<std::pair<int, std::string>> m_Tags;  // each tag and its text
  };
  std::unordered_map<const KRNIMfGeometryAccess*, ParamFeatureTags> m_FeatureTags;
  bool m_bRememberFeatureTags = false;

  // Within one writing of both files: the blocks read while the EAF was
  // written (by part entry), and whether the EAF's walk of the structure
  // completed, so that its links list every assembly's children.
  bool m_bGatherParams = false;
  bool m_bStructureRecorded = false;
  std::unique_ptr<ParamStore> m_pParamStore;
};

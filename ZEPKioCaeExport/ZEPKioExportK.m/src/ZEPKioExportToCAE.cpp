/*
 * Writes a product as an EAF file, a parameter file or both, and for a live-link export sends the
 * CAE application the command that imports the EAF. ExportToCAE and ExportToDisk convert first and
 * then call ExportToDisk_Internal, which opens a run and writes the EAF document before the
 * parameter document. WriteDocument handles both alike: it creates a DOM, settles the path, lets a
 * member function fill the DOM and saves it. The steps share elements, paths and registered
 * products through the export context, so its handles must be set before a writer runs.
 */
#include "ZEPKioExportToCAE.h"

#include <clocale>

#include "KRNKnowledge.h"
#include "KRNSystem.h"
#include "ZEPKioEafWriter.h"
#include "ZEPKioExportContext.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportUtils.h"

namespace {

const char* const kTimePattern = "%a %b %d %H:%M:%S %Z %Y";

// Serves both kinds of package root. An empty separator gives no attribute at all: in the "C"
// locale the decimal point is "." and the thousands separator is empty, so DecimalPointChar is
// written and GroupingChar is not.
void SetHeaderAttributes(KRNIDOMElement_var& root, const KRNUnicodeString& time, const KRNUnicodeString& decimalPoint,
                         const KRNUnicodeString& grouping) {
  root->SetAttribute("Version", "1.0");
  root->SetAttribute("CreatedBy", "KELDAN");
  root->SetAttribute("Application", "TALVO V6");
  root->SetAttribute("Time", time);
  if (decimalPoint.GetLengthInChar() > 0) root->SetAttribute("DecimalPointChar", decimalPoint);
  if (grouping.GetLengthInChar() > 0) root->SetAttribute("GroupingChar", grouping);
}

void AppendUnit(KRNIDOMDocument_var& document, KRNIDOMElement_var& units, const char* type, const KRNUnicodeString& name,
                const KRNUnicodeString& symbol) {
  KRNIDOMElement_var unit = document->CreateElement("Unit");
  unit->SetAttribute("Type", type);
  unit->SetAttribute("Name", name);
  unit->SetAttribute("Symbol", symbol);
  units->AppendChild(unit);
}

// The content of a single-quoted string literal of the CAE application's
// scripting language that reads back as exactly `text`, on one line.
KRNUnicodeString QuoteScriptLiteral(const KRNUnicodeString& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string quoted;
  quoted.reserve(text.Str().size() + 8);
  for (char c : text.Str()) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, pass the test
    // for control characters and be escaped; as it is, multi-byte characters go through unchanged.
    unsigned char byte = static_cast<unsigned char>(c);
    switch (byte) {
      // Windows paths depend on this: unescaped, the "\n" in C:\new would read back as a line
      // break.
      case '\\': quoted += "\\\\"; break;
      case '\'': quoted += "\\'"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          // The escape has two hex digits even for small values: byte 0x1B gives 1 and 11, hence
          // \x1b, and byte 0x01 gives \x01.
          quoted += "\\x";
          quoted += kHex[byte >> 4];
          quoted += kHex[byte & 0x0F];
        } else {
          quoted += c;
        }
    }
  }
  return KRNUnicodeString(std::move(quoted));
}

// Drops every handle the export context holds into its document: each one
// keeps the whole document alive.
void ReleaseDocumentHandles(ZEPKioExportContext& context) {
  context.m_Document = KRNIDOMDocument_var();
  context.m_RootElement = KRNIDOMElement_var();
  context.m_AssembliesElement = KRNIDOMElement_var();
  context.m_PartsElement = KRNIDOMElement_var();
  context.m_MaterialsElement = KRNIDOMElement_var();
  // The entries stay registered and lose just their element, so the structure recorded while
  // writing the EAF is still there for the parameter file.
  if (context.m_pRegistry)
    for (const std::unique_ptr<ZEPKioProductEntry>& entry : context.m_pRegistry->Entries())
      entry->m_Element = KRNIDOMElement_var();
}

// The context's run, for the length of one writing of the files.
class RunScope {
 public:
  RunScope(ZEPKioExportContext& context, ZEPKioExportInfo& info) : m_Context(context), m_Info(info) {
    m_Context.BeginRun();
    m_Info.BeginMappingRun();
  }
  // Closes the two runs in the reverse order of their opening, on early returns and exceptions
  // too.
  ~RunScope() {
    m_Info.EndMappingRun();
    m_Context.EndRun();
  }
  // A copy would end the same run a second time.
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  ZEPKioExportContext& m_Context;
  ZEPKioExportInfo& m_Info;
};

}  // namespace

// The context belongs to this object and is deleted with it; the info is the shared singleton,
// which is borrowed and must not be deleted here.
ZEPKioExportToCAE::ZEPKioExportToCAE()
    : m_pContext(new ZEPKioExportContext()), m_pInfo(&ZEPKioExportInfo::GetInstance()) {}

ZEPKioExportToCAE::~ZEPKioExportToCAE() {
  m_pInfo = nullptr;
  delete m_pContext;
  m_pContext = nullptr;
}

// The import goes to the model shown in the session's current viewport. For C:\out\a.eaf the
// command ends in importEafFile(filename='C:\\out\\a.eaf'), since the path is escaped before it
// enters the quotes.
KRNUnicodeString ZEPKioExportToCAE::BuildImportCommand(const KRNUnicodeString& eafPath) {
  KRNUnicodeString command("mdb.models[session.sessionState[");
  command += "session.currentViewportName]['modelName']].";
  command += "rootAssembly.importEafFile(filename='";
  command += QuoteScriptLiteral(eafPath);
  command += "')";
  return command;
}

bool ZEPKioExportToCAE::ExportToCAE(const KRNIPrdObject_var& product, const KRNUnicodeString& reportStem,
                                    const KRNUnicodeString& outputDir, const KRNUnicodeString& eafFileName,
                                    const KRNUnicodeString& paramFileName, bool noImportCommand,
                                    bool keepPreviousFiles) {
  if (!product) return false;
  if (FAILED(ConvertToV5(product, noImportCommand, keepPreviousFiles))) return false;
  if (FAILED(ExportToDisk_Internal(product, reportStem, outputDir, eafFileName, paramFileName))) return false;
  // From here on the files are written, so leaving without sending a command still counts as
  // success. A false from the final call therefore means that the files exist but the command was
  // not delivered in full.
  if (keepPreviousFiles || noImportCommand) return true;
  if (m_pInfo->GetExportType() != ZEPKioExportLiveLink) return true;
  return ZEPKioExportUtils::ExportToCAE(BuildImportCommand(m_pContext->m_EafPath));
}

// Works on a driver of its own with a fresh context, sends no command, and turns the HRESULT into
// 1 for success and 0 for a failure or a null product.
int ZEPKioExportToCAE::ExportToDisk(const KRNIPrdObject_var& product, const KRNUnicodeString& reportStem,
                                    const KRNUnicodeString& outputDir, const KRNUnicodeString& eafFileName,
                                    const KRNUnicodeString& paramFileName) {
  ZEPKioExportToCAE driver;
  if (!product) return 0;
  HRESULT hr = driver.ConvertToV5(product, false, true);
  if (SUCCEEDED(hr)) hr = driver.ExportToDisk_Internal(product, reportStem, outputDir, eafFileName, paramFileName);
  return SUCCEEDED(hr) ? 1 : 0;
}

// Goes straight to the writing without calling ConvertToV5, so a caller that needs the conversion
// has to run it beforehand.
HRESULT ZEPKioExportToCAE::ExportFilesOnly(const KRNIPrdObject_var& product, const KRNUnicodeString& reportStem,
                                           const KRNUnicodeString& outputDir, const KRNUnicodeString& eafFileName,
                                           const KRNUnicodeString& paramFileName) {
  if (!product) return E_INVALIDARG;
  return ExportToDisk_Internal(product, reportStem, outputDir, eafFileName, paramFileName);
}

// An empty file name skips that file, but an empty output directory is an error. The EAF comes
// first, and if it fails the parameter file is not attempted.
HRESULT ZEPKioExportToCAE::ExportToDisk_Internal(const KRNIPrdObject_var& product, const KRNUnicodeString& reportStem,
                                                 const KRNUnicodeString& outputDir,
                                                 const KRNUnicodeString& eafFileName,
                                                 const KRNUnicodeString& paramFileName) {
  KRNIPrdObject_var prdProduct(product);
  if (!prdProduct) return E_INVALIDARG;
  if (outputDir.IsEmpty()) return E_INVALIDARG;

  KRNIXMLDOMDocumentBuilder_var builder;
  HRESULT hr = CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, builder);
  if (FAILED(hr)) return hr;
  if (!builder || m_pContext == nullptr) return E_UNEXPECTED;

  // An empty stem falls back to the stored one; a given stem replaces it for later exports too.
  KRNUnicodeString stem = reportStem.IsEmpty() ? m_pInfo->GetReportDir() : reportStem;
  m_pInfo->SetReportDir(stem);
  // Declared before gatheredScope and so destroyed after it: the callback and the gathered
  // parameters are gone before the run ends.
  RunScope run(*m_pContext, *m_pInfo);

  // Names and values pair up by position, here an indentation of "2" with a space as its
  // character, so the two lists must grow together.
  KRNListValKRNUnicodeString optionNames;
  KRNListValKRNUnicodeString optionValues;
  optionNames.Append("KRNIndentation");
  optionNames.Append("KRNIndentationCharacter");
  optionValues.Append("2");
  optionValues.Append(" ");

  // With both files, the parameter file's blocks are read as the EAF meets
  // each part, and its walk follows the structure the EAF recorded: the
  // session's objects are read while they are in the cache, once.
  struct GatheredScope {
    ZEPKioExportToCAE* m_pExport;
    ~GatheredScope() {
      // The callback captures this driver, so it must not stay in the context after an early
      // return or an exception.
      m_pExport->m_pContext->m_PartWritten = nullptr;
      m_pExport->ClearGatheredParams();
    }
  } gatheredScope{this};
  // Starts empty, so that nothing gathered by an earlier export on the same driver reaches this
  // one.
  ClearGatheredParams();
  if (!eafFileName.IsEmpty() && !paramFileName.IsEmpty()) {
    m_bGatherParams = true;
    m_pParamStore = std::make_unique<ParamStore>(size_t(1) << 16);
    m_pContext->m_PartWritten = [this](ZEPKioProductEntry* entry) { NotePartWritten(entry); };
  }

  if (!eafFileName.IsEmpty()) {
    hr = WriteDocument(builder, prdProduct, outputDir, eafFileName, &ZEPKioExportToCAE::CreateEafFile,
                       &ZEPKioExportToCAE::WriteEafFile, optionNames, optionValues);
    // Gathering ends with the EAF, before its result is looked at, so the parameter document's
    // walk cannot set off the callback.
    m_pContext->m_PartWritten = nullptr;
    m_bGatherParams = false;
    if (FAILED(hr)) return hr;
    // The parameter file reads nothing of the EAF document: it goes before
    // the next one is built, so the two are never held at once.
    ReleaseDocumentHandles(*m_pContext);
  }
  if (!paramFileName.IsEmpty()) {
    hr = WriteDocument(builder, prdProduct, outputDir, paramFileName, &ZEPKioExportToCAE::CreateParamFile,
                       &ZEPKioExportToCAE::WriteParamFile, optionNames, optionValues);
    if (FAILED(hr)) return hr;
  }
  // Reached when no requested file failed. With both names empty the result is also S_OK, though
  // nothing was written.
  KRNProgress("done", 0, 0);
  return S_OK;
}

// The two member pointers choose the EAF or the parameter variant. The filling step returns
// nothing, so a failure can be reported by the document's creation, the path or the final write,
// but not by the walk itself.
HRESULT ZEPKioExportToCAE::WriteDocument(KRNIXMLDOMDocumentBuilder_var& builder, const KRNIPrdObject_var& product,
                                         const KRNUnicodeString& outputDir, const KRNUnicodeString& fileName,
                                         CreateFileStep createFile, WriteDocumentStep writeDocument,
                                         const KRNListValKRNUnicodeString& optionNames,
                                         const KRNListValKRNUnicodeString& optionValues) {
  KRNIDOMDocument_var document;
  HRESULT hr = builder->CreateDocument(document);
  if (FAILED(hr)) return hr;
  if (!document) return E_UNEXPECTED;
  m_pContext->m_Document = document;
  KRNUnicodeString path;
  // The path is settled before the walk, so a bad directory or name fails before the product
  // structure is read.
  hr = (this->*createFile)(outputDir, fileName, path);
  if (FAILED(hr)) return hr;
  (this->*writeDocument)(product, document);
  KRNProgress("writing", 0, 0);
  return builder->WriteToFile(document, path, optionNames, optionValues);
}

HRESULT ZEPKioExportToCAE::CreateEafFile(const KRNUnicodeString& directory, const KRNUnicodeString& name,
                                         KRNUnicodeString& path) {
  return JoinOutputPath(directory, name, path, m_pContext->m_EafPath);
}

HRESULT ZEPKioExportToCAE::CreateParamFile(const KRNUnicodeString& directory, const KRNUnicodeString& name,
                                           KRNUnicodeString& path) {
  return JoinOutputPath(directory, name, path, m_pContext->m_ParamPath);
}

// A failed join leaves `path` empty and the context's path as it was.
HRESULT ZEPKioExportToCAE::JoinOutputPath(const KRNUnicodeString& directory, const KRNUnicodeString& name,
                                          KRNUnicodeString& path, KRNUnicodeString& contextPath) {
  path = KRNUnicodeString();
  KRNUnicodeString joined;
  // A long product name must not make the file impossible to write.
  HRESULT hr = KRNMakePath(directory, ZEPKioExportUtils::ShortenFileName(name), joined);
  if (SUCCEEDED(hr)) {
    path = joined;
    // Recorded before anything is written: a path in the context shows that this stage was
    // reached, not that the file exists. The parameter listener relies on this to name the file
    // that failed.
    contextPath = joined;
  }
  return hr;
}

void ZEPKioExportToCAE::WriteEafFile(const KRNIPrdObject_var& product, KRNIDOMDocument_var& document) {
  if (!product) return;
  KRNProgress("structure", 0, 0);

  KRNUnicodeString time = KRNTime::GetCurrentLocalTime().ConvertToString(kTimePattern);
  KRNUnicodeString decimalPoint;
  KRNUnicodeString grouping;
  if (const struct lconv* conventions = std::localeconv()) {
    if (conventions->decimal_point != nullptr) decimalPoint = conventions->decimal_point;
    if (conventions->thousands_sep != nullptr) grouping = conventions->thousands_sep;
  }

  ZEPKioProductEntry* entry = m_pContext->RegisterProduct(product);
  // Kind 1 is a product with sub-products; any other is written as a single part.
  if (entry->m_Kind == 1) {
    m_pContext->m_RootElement = document->CreateElement("AssemblyPackage");
    SetHeaderAttributes(m_pContext->m_RootElement, time, decimalPoint, grouping);
    document->AppendChild(m_pContext->m_RootElement);
    WriteUnits(m_pContext->m_RootElement);
    // The writer is given nothing but the context, so the section elements have to be stored there
    // before WriteProductStructure runs.
    m_pContext->m_AssembliesElement = document->CreateElement("Assemblies");
    m_pContext->m_PartsElement = document->CreateElement("Parts");
    m_pContext->m_RootElement->AppendChild(m_pContext->m_AssembliesElement);
    m_pContext->m_RootElement->AppendChild(m_pContext->m_PartsElement);
    if (m_pInfo->IsMaterialExported()) {
      m_pContext->m_MaterialsElement = document->CreateElement("Materials");
      m_pContext->m_RootElement->AppendChild(m_pContext->m_MaterialsElement);
    }
    ZEPKioAssemblyWriter writer(m_pContext);
    writer.WriteProductStructure(entry);
    // Every assembly entry now links its children, as the parameter file's
    // walk would list them.
    m_bStructureRecorded = m_bGatherParams;
  } else {
    // For a single part the package element is both the document's root and the parts element;
    // m_RootElement and m_AssembliesElement are not set in this branch.
    m_pContext->m_PartsElement = document->CreateElement("PartPackage");
    SetHeaderAttributes(m_pContext->m_PartsElement, time, decimalPoint, grouping);
    document->AppendChild(m_pContext->m_PartsElement);
    WriteUnits(m_pContext->m_PartsElement);
    if (m_pInfo->IsMaterialExported()) {
      m_pContext->m_MaterialsElement = document->CreateElement("Materials");
      m_pContext->m_PartsElement->AppendChild(m_pContext->m_MaterialsElement);
    }
    ZEPKioPartWriter writer(m_pContext);
    writer.WritePart(entry);
  }
}

void ZEPKioExportToCAE::WriteUnits(KRNIDOMElement_var& root) {
  if (!root) return;
  KRNIDOMDocument_var document = root->GetOwnerDocument();
  if (!document) return;
  KRNIDOMElement_var units = document->CreateElement("Units");
  // Attached before the dictionary is looked up, so the package has a Units element even when no
  // unit can be read.
  root->AppendChild(units);

  KRNIParmDictionary_var dictionary = KRNCkeGlobalFunctions::GetParmDictionary();
  if (!dictionary) return;

  KRNICkeMagnitude_var length(dictionary->GetLengthType());
  KRNICkeUnit_var lengthUnit = length ? length->CurrentUnit() : KRNICkeUnit_var();
  if (lengthUnit) {
    KRNUnicodeString name = lengthUnit->Name();
    KRNUnicodeString symbol = lengthUnit->Symbol();
    // The CAE application knows no compound feet-and-inch units.
    if (name == "Feet,Inch,Fraction/64" || name == "Feet,Inch,Fraction/16" || name == "Feet,Inch,Decimal" ||
        symbol.IsEmpty() || symbol == " ") {
      // Name and symbol change together to stay a matching pair: "Feet,Inch,Decimal" is written as
      // "Feet" with "ft".
      name = "Feet";
      symbol = "ft";
    }
    AppendUnit(document, units, "Length", name, symbol);
  }

  // Each row holds the key the dictionary is searched with, then the Type written to the file. The
  // keys must keep the dictionary's spelling, as in "TEMPRTRE".
  static const char* const kMagnitudes[][2] = {
      {"DENSITY", "Density"}, {"PRESSURE", "Pressure"}, {"TEMPRTRE", "Temperature"}};
  for (const auto& magnitudeRow : kMagnitudes) {
    KRNICkeMagnitude_var magnitude = dictionary->FindMagnitude(magnitudeRow[0]);
    // A magnitude or unit that is missing drops its own row and leaves the others to be written.
    if (!magnitude) continue;
    KRNICkeUnit_var unit = magnitude->CurrentUnit();
    if (!unit) continue;
    AppendUnit(document, units, magnitudeRow[1], unit->Name(), unit->Symbol());
  }
}

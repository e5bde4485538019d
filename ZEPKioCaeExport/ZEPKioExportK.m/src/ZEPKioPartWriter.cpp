// One "Part" element: identity, version, publications and geometry file.
#include "KRNSystem.h"
#include "ZEPKioEafWriter.h"
#include "ZEPKioExportContext.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportUtils.h"

// Fills one "Part" element of the export document from a product entry. WritePart creates the
// element, attaches it and stores it in the entry, where the later steps find it, so it has to
// exist before they run. Version, publications, materials, colour and geometry file then follow,
// and a step that finds nothing to write returns without stopping the next. The material names
// collected against duplicates last as long as the writer, and are dropped with it.
ZEPKioPartWriter::~ZEPKioPartWriter() { m_MaterialNames.RemoveAll(); }

void ZEPKioPartWriter::WritePart(ZEPKioProductEntry* entry) {
  entry->m_Element = m_pExportContext->m_Document->CreateElement("Part");
  m_pExportContext->m_PartsElement->AppendChild(entry->m_Element);

  KRNIPrdObject_var product(entry->m_Product);
  KRNISpecObject_var partFeature = ZEPKioExportUtils::GetPart(product);
  if (partFeature) SetIntegerAttribute(entry->m_Element, "Version", partFeature->GetVersion());
  if (!partFeature)
    KRNWarning("product-without-part-representation",
               "part '" + entry->m_Name + "' written without version, colour, publications or parameters: it has no "
               "part representation with a part feature");
  WriteComponentAttributes(entry);
  WriteV5Publications(entry);
  // The order decides which material wins a shared name: WriteMaterial skips a name already
  // attached, so the product's comes before the representation's and the body's. The results are
  // ignored because a part may lack any of them.
  if (ZEPKioExportInfo::GetInstance().IsMaterialExported()) {
    WriteProductMaterial(product);
    WriteRepresentationMaterial(product);
    WriteBodyMaterial(product);
  }
  WritePartColour(partFeature, entry);
  WritePartGeometryFile(entry);
  // The callback is optional and runs last, when the element has its attributes and children.
  if (m_pExportContext->m_PartWritten) m_pExportContext->m_PartWritten(entry);
}

void ZEPKioPartWriter::WritePartGeometryFile(ZEPKioProductEntry* entry) {
  KRNIDOMElement_var geometryFile = m_pExportContext->m_Document->CreateElement("GeometryFile");
  geometryFile->SetAttribute("Type", "KRNPart");
  KRNIPrdObject_var product(entry->m_Product);
  KRNIAdpPLMIdentificator* identifier = ZEPKioExportUtils::GetIdentifier(product);
  geometryFile->SetAttribute("Name", ZEPKioExportInfo::GetInstance().GetMappedFilePath(identifier));
  // The identifier is released after the path lookup that uses it; it may be null.
  if (identifier != nullptr) identifier->Release();
  entry->m_Element->AppendChild(geometryFile);
}

void ZEPKioPartWriter::WritePartColour(KRNISpecObject_var& partFeature, ZEPKioProductEntry* entry) {
  // The part's colour is that of the first face of the first result of its main body.
  KRNIPartRequest_var partRequest(partFeature);
  if (!partRequest) return;
  KRNIBodyRequest_var mainBody(partRequest->GetMainBody(""));
  if (!mainBody) return;
  KRNListValKRNBaseUnknown_var results;
  if (FAILED(mainBody->GetResults("", results)) || results.Size() < 1) {
    KRNWarning("colour-without-body-result", "part '" + entry->m_Name +
                                                 "' written without colour: a part's colour is taken from its main "
                                                 "body's first result, and its main body has none");
    return;
  }
  KRNIGeometricalElement_var result(results[1]);
  if (!result) return;
  KRNTopBody_var topBody = result->GetTopBody();
  if (!topBody) return;
  KRNListValKRNBaseUnknown_var faces;
  // Dimension 2 asks for the faces; the list counts from 1, so faces[1] is the first.
  topBody->GetAllCells(faces, 2);
  if (faces.Size() < 1) return;

  KRNIBRepAccess_var brepAccess = KRNBRepDecode(faces[1], result);
  KRNIVisProperties_var properties(brepAccess);
  if (!brepAccess || !properties) return;
  WriteColourAttributes(properties, entry->m_Element);
}

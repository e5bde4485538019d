// Publications of a converted file: "Publication" elements of a part,
// "AssemblyPublication" elements hung under the part instances of the
// assemblies, and the colour attributes they share with "Part".
#include <cstdio>
#include <memory>

#include "KRNDocuments.h"
#include "KRNPublications.h"
#include "KRNSystem.h"
#include "ZEPKioEafWriter.h"
#include "ZEPKioExportContext.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioPublicationIndex.h"

namespace {

// No colour component and no opacity takes this value: one still holding it
// after the read was not given.
constexpr unsigned int kNotGiven = 500;

}  // namespace

// ---------------------------------------------------------------- the index

void ZEPKioPublicationIndex::AddAssembly(const KRNIDOMElement_var& assembly) {
  if (!assembly || m_ByElement.count(assembly.Get()) != 0) return;
  // Both maps store the position the record is about to take, so they are filled before the
  // push_back: with two assemblies stored, the new one gets 2. If a "CompId" repeats, emplace
  // keeps the first assembly under it, while the later one can still be reached by its element.
  m_ByElement.emplace(assembly.Get(), m_Assemblies.size());
  m_ByCompId.emplace(assembly->GetAttribute("CompId").Str(), m_Assemblies.size());
  m_Assemblies.push_back(Assembly{assembly, false, {}});
}

KRNIDOMElement_var ZEPKioPublicationIndex::FindAssembly(const KRNUnicodeString& compId) const {
  auto found = m_ByCompId.find(compId.Str());
  return found == m_ByCompId.end() ? KRNIDOMElement_var() : m_Assemblies[found->second].element;
}

bool ZEPKioPublicationIndex::FindInstance(KRNIDOMElement* assembly, const KRNUnicodeString& uid,
                                          KRNIDOMElement_var& found) {
  auto known = m_ByElement.find(assembly);
  if (known == m_ByElement.end()) return false;
  Assembly& record = m_Assemblies[known->second];
  // Instances are read once, at the first lookup in this assembly. An "Instance" added below it
  // afterwards would not be found, so lookups must wait until the assembly's instances are
  // written.
  if (!record.scanned) {
    KRNIDOMNodeList_var instances = record.element->GetElementsByTagName("Instance");
    int length = instances ? instances->GetLength() : 0;
    for (int i = 0; i < length; ++i) {
      KRNIDOMElement_var instance(instances->Item(i));
      if (!instance) continue;
      auto added = record.instancesByUid.emplace(instance->GetAttribute("Uid").Str(), instance);
      // A record is made just for the first instance of a "Uid", the same one the lookup returns.
      if (added.second) m_PublicationsByInstance.emplace(instance.Get(), Publications{});
    }
    record.scanned = true;
  }
  auto instance = record.instancesByUid.find(uid.Str());
  // An unknown "Uid" gives null but still returns true: the index has read this assembly, so the
  // caller takes the null as the answer and does not scan.
  found = instance == record.instancesByUid.end() ? KRNIDOMElement_var() : instance->second;
  return true;
}

// An instance is known here once FindInstance has scanned its assembly; before that the result is
// null. The pointer leads into a map node, which stays in place when more instances are added, so
// callers may update the record through it.
ZEPKioPublicationIndex::Publications* ZEPKioPublicationIndex::PublicationsOf(KRNIDOMElement* instance) {
  auto found = m_PublicationsByInstance.find(instance);
  return found == m_PublicationsByInstance.end() ? nullptr : &found->second;
}

// ------------------------------------------------------------------ writers

void ZEPKioEafWriter::IndexAssemblyElement(KRNIDOMElement_var& assembly) {
  // Made with the first assembly. Until then the pointer is null and the lookups scan the document
  // instead.
  if (m_pPublicationIndex == nullptr) m_pPublicationIndex = new ZEPKioPublicationIndex();
  m_pPublicationIndex->AddAssembly(assembly);
}

void ZEPKioEafWriter::WriteColourAttributes(KRNIVisProperties_var& properties, KRNIDOMElement_var& element) {
  unsigned int red = kNotGiven, green = kNotGiven, blue = kNotGiven, opacity = kNotGiven;
  KRNVisPropertiesValues values;
  // Kind 12 is colour and opacity. The host's call has no geometry code:
  // its visual properties are those of the object asked.
  properties->GetPropertiesAtt(values, KRNVisColour, nullptr);
  values.GetColor(red, green, blue);
  values.GetOpacity(opacity);
  // One missing component drops the whole colour, and the opacity with it, so "Alpha" does not
  // appear without "Color".
  if (red == kNotGiven || green == kNotGiven || blue == kNotGiven) return;
  // Components up to 255 and any 32-bit opacity fit.
  char text[16];
  // Two padded hex digits per component: 255, 128 and 5 give "#FF8005".
  std::snprintf(text, sizeof text, "#%02X%02X%02X", red, green, blue);
  element->SetAttribute("Color", text);
  if (opacity == kNotGiven) return;
  // The opacity is written signed, so 4294967295 becomes "-1".
  std::snprintf(text, sizeof text, "%d", static_cast<int>(opacity));
  element->SetAttribute("Alpha", text);
}

// Goes through the ports of the converted product and builds one element per port. For a part they
// are gathered in one "Publications" element under the entry; for an assembly (kind 1) each is
// hung under the part instance it points to. A port that cannot be resolved is skipped and the
// next one is tried.
void ZEPKioEafWriter::WritePublications(ZEPKioProductEntry* entry, const KRNIProduct_var& rootProduct) {
  KRNIPLMPorts_var ports(rootProduct);
  if (!ports) return;
  int portCount = 0;
  // Just the success of this call matters: the loop below ends with the iterator, not at this
  // number.
  if (FAILED(ports->GetPortCount(portCount))) return;

  KRNIDOMDocument_var& document = m_pExportContext->m_Document;
  KRNIDOMElement_var publications = document->CreateElement("Publications");
  int count = 0;
  KRNIPLMPortIterator_var iterator = ports->GetPortIterator();
  if (!iterator) return;
  for (;;) {
    KRNBaseUnknown* next = nullptr;
    HRESULT hr = iterator->Next(next);
    KRNBaseUnknown_var port = KRNBaseUnknown_var::Adopt(next);
    if (FAILED(hr) || !port) break;

    KRNIPLMPort_var plmPort(port);
    KRNUnicodeString name;
    // Without a port view the name stays empty, but so does the target, and the element is dropped
    // below.
    if (plmPort) name = plmPort->GetName();
    KRNIDOMElement_var publication = document->CreateElement(entry->m_Kind == 1 ? "AssemblyPublication" : "Publication");
    if (!publication) continue;
    publication->SetAttribute("Name", name);

    KRNBaseUnknown_var target;
    if (plmPort) {
      KRNIConnector_var connector(plmPort->GetPublishedObject());
      if (connector) target = connector->GetPointedElement();
    }
    if (!target) continue;
    KRNIBRepAccess_var brepAccess(target);
    if (!brepAccess) continue;
    if (!WritePublicationGeometry(brepAccess, publication, entry->m_Kind)) continue;

    if (entry->m_Kind == 1) {
      // The label starts with the converted product's alias: without one
      // this publication cannot be named, the others still can.
      KRNIAlias_var alias(rootProduct);
      if (!alias) {
        KRNWarning("publication-without-alias", KRNUnicodeString("assembly publication \"") + name + "\" of \"" +
                                                    entry->m_Name +
                                                    "\" left out: its converted product has no alias");
        continue;
      }
      KRNUnicodeString label = alias->GetAlias() + KRNUnicodeString("-") + name;
      PlaceAssemblyPublication(publication, target, label, entry->m_Element);
    } else {
      publication->SetAttribute("Type", "Part");
      publications->AppendChild(publication);
      ++count;
    }
  }
  // The container is attached only if it received something. Count is the number of publications
  // kept, so five ports with two skipped give 3. For an assembly it stays 0 and the container is
  // discarded.
  if (count >= 1) {
    SetIntegerAttribute(publications, "Count", count);
    entry->m_Element->AppendChild(publications);
  }
}

// Returns false when the publication is to be left out. The element may already carry a colour by
// then, which does no harm because the caller attaches it only after true. True does not promise a
// child: with no usable cell the publication is kept without one.
bool ZEPKioEafWriter::WritePublicationGeometry(KRNIBRepAccess_var& brepAccess, KRNIDOMElement_var& publication,
                                               int kind) {
  KRNIVisProperties_var featureProperties(brepAccess->GetFeature());
  if (featureProperties) {
    KRNVisPropertiesValues values;
    featureProperties->GetPropertiesAtt(values, KRNVisShowState, nullptr);
    int show = 0;
    values.GetShowAttr(show);
    if (show == 1) return false;  // publications on hidden features are not exported
  }

  const int dimension = brepAccess->GetDimension();
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  if (dimension == 2 && !info.IsFacePublicationExported()) return false;
  if (dimension == 1 && !info.IsEdgePublicationExported()) return false;
  if (dimension == 0 && !info.IsVertexPublicationExported()) return false;

  // The colour is that of the published geometry itself, whereas the show state above is that of
  // its feature.
  KRNIVisProperties_var ownProperties(brepAccess);
  if (ownProperties) WriteColourAttributes(ownProperties, publication);

  KRNListValKRNBaseUnknown_var cells;
  brepAccess->GetCells(cells, dimension);
  for (int i = 1; i <= cells.Size(); ++i) {
    const char* cellName = nullptr;
    KRNCell_var cell;  // the typed view's cell, which gives the tag
    switch (dimension) {
      case 2:
        cellName = "Face";
        if (KRNFace_var face{cells[i]}) cell = static_cast<KRNCell*>(face.Get());
        break;
      case 1:
        cellName = "Edge";
        if (KRNEdge_var edge{cells[i]}) cell = static_cast<KRNCell*>(edge.Get());
        break;
      case 0:
        cellName = "Vtx";
        if (KRNVertex_var vertex{cells[i]}) cell = static_cast<KRNCell*>(vertex.Get());
        break;
      default:
        return false;
    }
    // A cell without the view of its dimension has no tag to give.
    if (!cell) continue;
    KRNUnicodeString childName(cellName);
    // Kind 1 gives "AssemblyFace", "AssemblyEdge" or "AssemblyVtx".
    if (kind == 1) childName = KRNUnicodeString("Assembly") + childName;
    KRNIDOMElement_var child = m_pExportContext->m_Document->CreateElement(childName);
    SetIntegerAttribute(child, "Pid", cell->GetPersistentTag());
    publication->AppendChild(child);
  }
  return true;
}

void ZEPKioEafWriter::PlaceAssemblyPublication(KRNIDOMElement_var& publication, KRNBaseUnknown_var& target,
                                               const KRNUnicodeString& label, const KRNIDOMElement_var& assembly) {
  KRNIBuildPath_var buildPath(target);
  if (!buildPath) return;
  bool complete = true;
  // The flag has to start as true, since the callee can only clear it. A path cut short by a
  // missing alias would match the wrong levels, hence the check before the names are used.
  KRNListValKRNUnicodeString names = GetPublicationPathNames(buildPath, &complete);
  if (!complete) {
    KRNWarning("publication-without-alias", KRNUnicodeString("assembly publication \"") + label +
                                                "\" left out: a product on its path has no alias");
    return;
  }
  const int n = names.Size();
  // Three names are the least that leave one instance to match between the part and the publishing
  // assembly.
  if (n < 3) return;

  // The path starts at the publishing assembly, so the search does too.
  KRNIDOMDocument_var& document = m_pExportContext->m_Document;
  KRNIDOMElement_var current = assembly;
  if (!current) return;

  // The leaf-most name (the part) and the root-most one (the publishing
  // assembly) are not matched.
  for (int i = n - 1; i >= 2; --i) {
    // Names run from leaf to root, so the index goes down the tree. With part, "B.1", "S.1", root
    // (n = 4), i = 3 finds "S.1" in the publishing assembly and i = 2 finds "B.1" in the assembly
    // "S.1" refers to.
    KRNIDOMElement_var instance = FindInstanceElement(current, names[i]);
    if (!instance) return;
    if (instance->GetAttribute("Type") == "Assembly") {
      // On success this replaces the handle: instance is now the "Assembly" element with the same
      // "CompId", whose own instances the next name is looked up in.
      if (!FindAssemblyElement(instance, document)) return;
      current = instance;
    } else {
      AttachAssemblyPublication(instance, publication, label);
      // The first instance that is not an assembly ends the search, even with names left. If every
      // matched level is an assembly, nothing is attached.
      return;
    }
  }
}

KRNIDOMElement_var ZEPKioEafWriter::FindInstanceElement(KRNIDOMElement_var& assembly, const KRNUnicodeString& uid) {
  KRNIDOMElement_var found;
  // A true result is final even when found is null; the scan below serves assemblies the index
  // does not know.
  if (m_pPublicationIndex != nullptr && m_pPublicationIndex->FindInstance(assembly.Get(), uid, found)) return found;
  KRNIDOMNodeList_var instances = assembly->GetElementsByTagName("Instance");
  int length = instances ? instances->GetLength() : 0;
  for (int i = 0; i < length; ++i) {
    KRNIDOMElement_var instance(instances->Item(i));
    if (instance && instance->GetAttribute("Uid") == uid) return instance;
  }
  return KRNIDOMElement_var();
}

KRNListValKRNUnicodeString ZEPKioEafWriter::GetPublicationPathNames(KRNIBuildPath_var& buildPath, bool* complete) {
  KRNListValKRNUnicodeString names;
  KRNFrmEditor* editor = KRNFrmEditor::GetCurrentEditor();
  // An empty list returned here leaves the flag untouched, so the caller drops the publication for
  // having too few names, without a warning.
  if (editor == nullptr) return names;
  // Paths are built in the context of the product the editor works in.
  KRNPathElement active = editor->GetUIActiveObject();
  KRNBaseUnknown* context = active.FindElement(KRNIPrdObject::ClassId());
  KRNPathElement* extracted = nullptr;
  HRESULT hr = buildPath->ExtractPathElement(context, extracted);
  // Takes ownership at once, so the extracted path is also freed on the early return below.
  std::unique_ptr<KRNPathElement> path(extracted);
  if (FAILED(hr) || !path) return names;
  path->InitToLeafElement();
  while (KRNBaseUnknown* element = path->NextFatherElement()) {
    KRNIPrdObject_var product(element);
    // Path elements that are not products, such as features, add no name, so the list holds one
    // entry per product level.
    if (!product) continue;
    KRNIAlias_var alias(element);
    if (!alias) {
      if (complete != nullptr) *complete = false;
      break;
    }
    names.Append(alias->GetAlias());
  }
  return names;
}

// Turns an instance into the assembly it refers to by "CompId". The element is both input and
// output, and is left as it was when false is returned.
bool ZEPKioEafWriter::FindAssemblyElement(KRNIDOMElement_var& element, KRNIDOMDocument_var& document) {
  KRNUnicodeString compId = element->GetAttribute("CompId");
  // The index covers the export document alone. A miss there still falls through to the scan.
  if (m_pPublicationIndex != nullptr && document == m_pExportContext->m_Document) {
    KRNIDOMElement_var indexed = m_pPublicationIndex->FindAssembly(compId);
    if (indexed) {
      element = indexed;
      return true;
    }
  }
  KRNIDOMNodeList_var assemblies = document->GetElementsByTagName("Assembly");
  int length = assemblies ? assemblies->GetLength() : 0;
  for (int i = 0; i < length; ++i) {
    KRNIDOMElement_var assembly(assemblies->Item(i));
    if (!assembly) return false;
    if (assembly->GetAttribute("CompId") == compId) {
      element = assembly;
      return true;
    }
  }
  return false;
}

void ZEPKioEafWriter::AttachAssemblyPublication(KRNIDOMElement_var& instance, KRNIDOMElement_var& publication,
                                                const KRNUnicodeString& label) {
  ZEPKioPublicationIndex::Publications* known =
      m_pPublicationIndex != nullptr ? m_pPublicationIndex->PublicationsOf(instance.Get()) : nullptr;
  KRNIDOMElement_var publications;
  if (known != nullptr && known->element) {
    publications = known->element;
  } else {
    // The first publication of an instance comes this way, as do instances without a record: an
    // existing container is reused, so an instance does not get a second one.
    KRNIDOMNodeList_var found = instance->GetElementsByTagName("Publications");
    if (found && found->GetLength() > 0) {
      publications = KRNIDOMElement_var(found->Item(0));
    } else {
      publications = m_pExportContext->m_Document->CreateElement("Publications");
      if (publications) instance->AppendChild(publications);
    }
  }
  if (!publications) return;

  // Replaces the plain port name set earlier with the label, which is alias, "-" and port name.
  publication->SetAttribute("Name", label);
  publication->SetAttribute("Type", "Assembly");
  publications->AppendChild(publication);
  int count = 0;
  if (known != nullptr && known->element) {
    // Counting goes on from the record without a scan. The first publication scans after its
    // append, giving 1 in a new container, and stores that; the second makes it 2 here.
    count = ++known->count;
  } else {
    KRNIDOMNodeList_var attached = publications->GetElementsByTagName("AssemblyPublication");
    count = attached ? attached->GetLength() : 0;
    if (known != nullptr) *known = ZEPKioPublicationIndex::Publications{publications, count};
  }
  SetIntegerAttribute(publications, "Count", count);
  // The caller's handle now refers to the container, no longer to the instance.
  instance = publications;
}

// The product structure of an assembly export: "Assemblies" with their
// instances, the order of "Parts", and the occurrence tree.
#include "KRNPLMProducts.h"
#include "KRNSystem.h"
#include "ZEPKioEafWriter.h"
#include "ZEPKioExportContext.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportUtils.h"
#include "ZEPKioReleaseList.h"

// The instance counter starts at 1 because number 1 is reserved for the root, which no assembly
// lists as an instance. It is raised before use, so the first child written gets InstId 2. The
// occurrence counter starts at 0 and is raised the same way, so the root occurrence gets OccId 1.
ZEPKioAssemblyWriter::ZEPKioAssemblyWriter(ZEPKioExportContext* context)
    : ZEPKioEafWriter(context), m_InstanceCount(1), m_OccurrenceCount(0) {}

ZEPKioAssemblyWriter::~ZEPKioAssemblyWriter() {
  m_WrittenParts.clear();
  m_WrittenMaterials.clear();
  m_PartElements.RemoveAll();
  m_RepeatedParts.clear();
}

// Resolves the instance to the product it refers to and registers that, so two instances of one
// part give the same entry. The entry's state, such as m_bInstanced and m_Element, is therefore
// shared by all its instances. Adopt takes over the reference that GetPrdReference handed out.
ZEPKioProductEntry* ZEPKioAssemblyWriter::RegisterInstance(KRNBaseUnknown_var& instance) {
  KRNIPrdObject_var prdInstance(instance);
  KRNIPrdObject* reference = nullptr;
  if (prdInstance) prdInstance->GetPrdReference(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&reference));
  KRNIPrdObject_var referenceVar = KRNIPrdObject_var::Adopt(reference);
  return m_pExportContext->RegisterProduct(referenceVar);
}

// The order of the steps matters. WriteAssembly numbers the instances and fills m_LinksByParent,
// from which the occurrence tree takes its InstIds, and it also collects m_RepeatedParts, which
// the loop after the tree works through.
void ZEPKioAssemblyWriter::WriteProductStructure(ZEPKioProductEntry* rootEntry) {
  WriteAssembly(rootEntry, true);
  m_pExportContext->m_RootElement->SetAttribute("HasOccTree", "true");
  WriteOccurrenceTree(rootEntry);

  // Every later instance of a part gets its own complete "Part" element, and
  // its materials again: copies of what the first meeting wrote, which is
  // what writing them anew would give.
  long long repeated = 0;
  const long long repeatedCount = static_cast<long long>(m_RepeatedParts.size());
  // The list holds one entry for each instance after the first, so a part instanced three times
  // stands here twice and ends up with three "Part" elements.
  for (ZEPKioProductEntry* entry : m_RepeatedParts) {
    KRNProgress("parts", ++repeated, repeatedCount);
    auto written = m_WrittenParts.find(entry);
    // Without an element kept from the first meeting there is nothing to clone, so the part is
    // written from scratch.
    if (written == m_WrittenParts.end() || !written->second.m_Element) {
      ZEPKioPartWriter partWriter(m_pExportContext);
      partWriter.m_pWrittenMaterials = &m_WrittenMaterials;
      partWriter.WritePart(entry);
      continue;
    }
    for (KRNIDOMElement_var& material : written->second.m_Materials) {
      KRNIDOMElement_var copy(material->CloneNode(1));
      m_pExportContext->m_MaterialsElement->AppendChild(copy);
    }
    KRNIDOMElement_var copy(written->second.m_Element->CloneNode(1));
    // The entry now points at its latest copy. The first-meeting element stays reachable through
    // m_PartElements, which the last loop needs.
    entry->m_Element = copy;
    m_pExportContext->m_PartsElement->AppendChild(copy);
  }
  m_WrittenParts.clear();
  // Re-appending moves the first-meeting elements behind the repeated ones.
  for (KRNBaseUnknown_var& element : m_PartElements) {
    KRNIDOMElement_var partElement(element);
    // A DOM node has only one place in its tree, so appending it again moves it. With instances A,
    // B, A the list goes from A, B, A-copy to A-copy, A, B.
    m_pExportContext->m_PartsElement->AppendChild(partElement);
  }
}

// Elements come out parent first, publications children first. For a root holding S1 and S2, with
// S3 inside S1, the "Assembly" elements are written as root, S1, S3, S2 and the publications as
// S3, S1, S2, root.
void ZEPKioAssemblyWriter::WriteAssembly(ZEPKioProductEntry* entry, bool isRoot) {
  // Depth-first over the sub-assemblies met for the first time, on a stack
  // of our own: a product chain may be far deeper than the call stack.
  // Each assembly's publications follow its whole subtree.
  struct Pending {
    ZEPKioProductEntry* m_pEntry;
    KRNListValKRNBaseUnknown_var m_NewSubAssemblies;
    int m_Next;  // 1-based position of the next sub-assembly to write
  };
  std::vector<Pending> pending;
  pending.push_back(Pending{entry, {}, 1});
  WriteAssemblyElement(entry, isRoot, pending.back().m_NewSubAssemblies);
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (top.m_Next > top.m_NewSubAssemblies.Size()) {
      // The entry is taken out before the pop, which destroys what top refers to.
      ZEPKioProductEntry* done = top.m_pEntry;
      pending.pop_back();
      WriteV5Publications(done);
      continue;
    }
    KRNIPLMNavInstance_var navInstance(top.m_NewSubAssemblies[top.m_Next++]);
    KRNBaseUnknown_var prdInstance(navInstance);
    ZEPKioProductEntry* subEntry = RegisterInstance(prdInstance);
    // The frame is pushed before the element is written because WriteAssemblyElement fills the
    // list inside that frame. The push may move the stack's storage, so top must not be used after
    // it.
    pending.push_back(Pending{subEntry, {}, 1});
    WriteAssemblyElement(subEntry, false, pending.back().m_NewSubAssemblies);
  }
}

// Writes one assembly without descending: the sub-assemblies met for the first time are handed
// back in newSubAssemblies for WriteAssembly to expand. The element has to be stored in the entry
// first, since WriteInstanceArray appends to entry->m_Element.
void ZEPKioAssemblyWriter::WriteAssemblyElement(ZEPKioProductEntry* entry, bool isRoot,
                                                KRNListValKRNBaseUnknown_var& newSubAssemblies) {
  entry->m_Element = m_pExportContext->m_Document->CreateElement("Assembly");
  m_pExportContext->m_AssembliesElement->AppendChild(entry->m_Element);
  WriteComponentAttributes(entry);
  entry->m_Element->SetAttribute("Type", isRoot ? "Top" : "Sub");
  IndexAssemblyElement(entry->m_Element);

  WriteInstanceArray(entry, newSubAssemblies);

  KRNIDOMElement_var geometryFile = m_pExportContext->m_Document->CreateElement("GeometryFile");
  geometryFile->SetAttribute("Type", "KRNProduct");
  // Stays null when a step on the way from product to reference to component fails; the path
  // lookup is then called with null. Otherwise this method owns the identifier and releases it
  // after the lookup.
  KRNIAdpPLMIdentificator* identifier = nullptr;
  KRNIPrdObject_var product(entry->m_Product);
  if (product) {
    KRNIPrdObject* prd = nullptr;
    product->GetPrdProduct(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&prd));
    KRNIPrdObject_var prdProduct = KRNIPrdObject_var::Adopt(prd);
    KRNIPrdObject* reference = nullptr;
    if (prdProduct) prdProduct->GetPrdReference(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&reference));
    KRNIPrdObject_var referenceVar = KRNIPrdObject_var::Adopt(reference);
    KRNIPLMComponent_var component(referenceVar);
    if (component) component->GetAdpID(identifier);
  }
  geometryFile->SetAttribute("Name", ZEPKioExportInfo::GetInstance().GetMappedFilePath(identifier));
  if (identifier != nullptr) identifier->Release();
  entry->m_Element->AppendChild(geometryFile);
}

void ZEPKioAssemblyWriter::WriteInstanceArray(ZEPKioProductEntry* entry,
                                              KRNListValKRNBaseUnknown_var& newSubAssemblies) {
  KRNListPtr<KRNIPLMNavEntity> children;
  ZEPKioReleaseList<KRNIPLMNavEntity> releaseChildren(children);
  KRNIPrdObject_var product(entry->m_Product);
  KRNIPLMNavReference_var reference(product);
  if (reference) reference->ListChildren(children, 1, 1);
  int count = children.Size();

  KRNIDOMElement_var instanceArray = m_pExportContext->m_Document->CreateElement("InstanceArray");
  SetIntegerAttribute(instanceArray, "Count", count);
  entry->m_Element->AppendChild(instanceArray);

  // The links are kept in listing order, which FindLink relies on for its quick match.
  std::vector<InstanceLink>& links = m_LinksByParent[entry];
  links.clear();
  links.reserve(static_cast<size_t>(count));
  // This index is derived from m_LinksByParent, so it is dropped whenever a list there changes;
  // FindLink builds it again on demand.
  m_LinksByInstance.clear();

  KRNIMovable_var assemblyMovable(product);
  for (int i = 1; i <= count; ++i) {
    KRNBaseUnknown_var instance(children[i]);
    KRNIPLMNavInstance_var navInstance(instance);
    if (!navInstance) continue;

    KRNIDOMElement_var instanceElement = m_pExportContext->m_Document->CreateElement("Instance");
    ZEPKioProductEntry* child = RegisterInstance(instance);
    if (child->m_Kind == 2) {
      instanceElement->SetAttribute("Type", "Part");
      // A part is written at its first meeting only. Its element and materials are kept so that
      // WriteProductStructure can clone them for the later instances.
      if (!child->m_bInstanced) {
        ZEPKioPartWriter partWriter(m_pExportContext);
        partWriter.m_pWrittenMaterials = &m_WrittenMaterials;
        partWriter.WritePart(child);
        // Must follow WritePart, since the entry's element is read here as the result of that
        // call.
        m_PartElements.Append(KRNBaseUnknown_var(child->m_Element));
        m_WrittenParts[child] = WrittenPart{child->m_Element, std::move(partWriter.m_AttachedMaterials)};
      } else {
        m_RepeatedParts.push_back(child);
      }
    } else {
      instanceElement->SetAttribute("Type", "Assembly");
      // A sub-assembly met again still gets its "Instance" element but is not queued, so its
      // "Assembly" element is not written a second time.
      if (!child->m_bInstanced) newSubAssemblies.Append(instance);
    }
    // Set only after both tests above, and inside the loop, so that a child listed twice in this
    // same array already counts as repeated the second time.
    child->m_bInstanced = true;
    // Numbers run through the whole export, not per assembly. Two instances of one part share the
    // CompId but differ in InstId, and the link carries the same InstId on to the occurrence tree.
    ++m_InstanceCount;
    KRNProgress("structure", m_InstanceCount, 0);
    ZEPKioInstanceLink* link = entry->AddLink(child, m_InstanceCount);
    links.push_back(InstanceLink{navInstance, link});

    KRNUnicodeString identifierText;
    KRNIPLMIdentifierSet_var identifierSet(instance);
    if (identifierSet) identifierSet->GetIdentifierText(identifierText);
    instanceElement->SetAttribute("Uid", identifierText);
    instanceElement->SetAttribute("InstanceName", identifierText);
    SetIntegerAttribute(instanceElement, "CompId", child->m_Number);
    SetIntegerAttribute(instanceElement, "InstId", m_InstanceCount);
    instanceArray->AppendChild(instanceElement);

    KRNIMovable_var instanceMovable(instance);
    WriteXForm(instanceMovable, assemblyMovable, instanceElement);
  }
}

void ZEPKioAssemblyWriter::WriteOccurrenceTree(ZEPKioProductEntry* rootEntry) {
  // The root has no instance, so a local link with the reserved number 1 and no parent stands in
  // for one. It only has to live until WriteOccurrences returns.
  ZEPKioInstanceLink rootLink(1, rootEntry, nullptr);
  ++m_OccurrenceCount;

  KRNIDOMElement_var occTree = m_pExportContext->m_Document->CreateElement("OccTree");
  occTree->SetAttribute("Name", "Position1");
  SetIntegerAttribute(occTree, "Root", m_OccurrenceCount);
  occTree->SetAttribute("Context", rootEntry->m_Name);
  m_pExportContext->m_RootElement->AppendChild(occTree);

  KRNIDOMElement_var rootOccurrence = m_pExportContext->m_Document->CreateElement("Occurrence");
  rootOccurrence->SetAttribute("InstId", "1");
  SetIntegerAttribute(rootOccurrence, "OccId", m_OccurrenceCount);
  KRNIAlias_var alias(rootEntry->m_Product);
  if (alias) rootOccurrence->SetAttribute("Alias", alias->GetAlias());
  occTree->AppendChild(rootOccurrence);

  KRNIPLMNavOccurrence* occurrence = nullptr;
  // If no root occurrence can be had, the tree still holds the root's own "Occurrence" element,
  // just without children.
  if (SUCCEEDED(ZEPKioExportUtils::GetRootOccurance(&occurrence)) && occurrence != nullptr) {
    WriteOccurrences(&rootLink, occurrence, rootOccurrence);
    occurrence->Release();
  }
}

// Finds the link for an occurrence's instance, first by position, then through the index. next
// advances only on a positional match: with links I1, I2, I3 and occurrences in the order I1, I3,
// I2, the first matches, I3 goes through the index, and I2 still matches at the position left
// waiting.
ZEPKioInstanceLink* ZEPKioAssemblyWriter::FindLink(ZEPKioProductEntry* parent, const std::vector<InstanceLink>* links,
                                                   size_t& next, KRNIPLMNavOccurrence* occurrence) {
  KRNIPLMNavInstance* related = nullptr;
  HRESULT hr = occurrence->GetRelatedInstance(related);
  // Adopted before the result is checked, so that a returned instance is released on the failure
  // path too.
  KRNIPLMNavInstance_var instance = KRNIPLMNavInstance_var::Adopt(related);
  if (FAILED(hr) || !instance) return nullptr;
  if (links != nullptr && next < links->size() && (*links)[next].m_Instance.Get() == instance.Get())
    return (*links)[next++].m_pLink;
  if (m_LinksByInstance.empty()) {
    // Each instance belongs to one assembly, which lists it once.
    for (const auto& parentLinks : m_LinksByParent)
      for (const InstanceLink& link : parentLinks.second) m_LinksByInstance[link.m_Instance.Get()] = link.m_pLink;
  }
  auto found = m_LinksByInstance.find(instance.Get());
  // The index covers the instances of all assemblies, so a hit counts only if its link belongs to
  // the parent being expanded.
  if (found == m_LinksByInstance.end() || found->second->m_pParent != parent) return nullptr;
  return found->second;
}

// For a root with assembly children A and B, these get OccIds 2 and 3, the children of A follow
// from 4 on, and those of B come only after the whole subtree of A.
void ZEPKioAssemblyWriter::WriteOccurrences(ZEPKioInstanceLink* link, KRNIPLMNavOccurrence* occurrence,
                                            KRNIDOMElement_var& parent) {
  // The children of an occurrence are numbered together, then expanded one
  // after the other, depth-first, on a stack of our own: a product chain may
  // be far deeper than the call stack.
  struct Pending {
    std::vector<OccurrenceToExpand> m_Assemblies;  // assembly children still to expand, in order
    size_t m_Next = 0;
  };
  std::vector<Pending> pending;
  OccurrenceToExpand next{link, KRNIPLMNavOccurrence_var(occurrence), parent};
  for (;;) {
    pending.push_back(Pending{});
    WriteChildOccurrences(next, pending.back().m_Assemblies);
    bool found = false;
    // Drops finished frames until one still has an assembly to expand. An occurrence without
    // assembly children leaves an empty frame, which goes at once.
    while (!pending.empty() && !found) {
      Pending& top = pending.back();
      if (top.m_Next < top.m_Assemblies.size()) {
        next = std::move(top.m_Assemblies[top.m_Next++]);
        found = true;
      } else {
        pending.pop_back();
      }
    }
    if (!found) return;
  }
}

// The links belong to the entry, not to the occurrence, so an assembly instanced twice is expanded
// twice: its children repeat the same InstIds under new OccIds.
void ZEPKioAssemblyWriter::WriteChildOccurrences(const OccurrenceToExpand& expanded,
                                                 std::vector<OccurrenceToExpand>& assemblies) {
  ZEPKioProductEntry* entry = expanded.m_pLink->m_pEntry;
  KRNListPtr<KRNIPLMNavOccurrence> children;
  ZEPKioReleaseList<KRNIPLMNavOccurrence> releaseChildren(children);
  if (expanded.m_Occurrence) expanded.m_Occurrence->ListChildren(children);

  KRNIMovable_var parentMovable(expanded.m_Occurrence);
  auto written = m_LinksByParent.find(entry);
  const std::vector<InstanceLink>* links = written == m_LinksByParent.end() ? nullptr : &written->second;
  size_t next = 0;
  for (KRNIPLMNavOccurrence* child : children) {
    if (child == nullptr) continue;
    // Each child goes with the link of its own instance; one whose instance
    // has no "Instance" element is left out, with what lies below it.
    ZEPKioInstanceLink* childLink = FindLink(entry, links, next, child);
    // Skipped before the counter is raised, so that left-out children leave no gap in the OccIds.
    if (childLink == nullptr) continue;
    ++m_OccurrenceCount;
    KRNIDOMElement_var element = m_pExportContext->m_Document->CreateElement("Occurrence");
    SetIntegerAttribute(element, "InstId", childLink->m_InstId);
    SetIntegerAttribute(element, "OccId", m_OccurrenceCount);

    bool hidden = false;
    KRNIVisProperties_var visProperties(child);
    if (visProperties) {
      KRNVisPropertiesValues values;
      KRNPathElement emptyPath;
      visProperties->GetPropertiesAtt(values, 7, &emptyPath);
      // Starts at 0, so the child counts as visible unless the attribute comes back as exactly 1.
      int show = 0;
      values.GetShowAttr(show);
      hidden = show == 1;
    }
    element->SetAttribute("Visible", hidden ? "false" : "true");
    KRNIAlias_var alias(child);
    if (alias) element->SetAttribute("Alias", alias->GetAlias());
    KRNIMovable_var childMovable(child);
    WriteXForm(childMovable, parentMovable, element);
    expanded.m_Parent->AppendChild(element);
    // Parts end the descent. An assembly is queued with its new element, under which its own
    // children will be appended.
    if (childLink->m_pEntry->m_Kind == 1)
      assemblies.push_back(OccurrenceToExpand{childLink, KRNIPLMNavOccurrence_var(child), element});
  }
}

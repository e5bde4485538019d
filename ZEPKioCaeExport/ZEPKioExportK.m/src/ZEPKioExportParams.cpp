// The parameter file: the CAD parameters the CAE application may change,
// with their values, units and the persistent tags of the geometry they
// shape; part level first, then the parameters published at the editor's
// root assembly.
#include <charconv>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "KRNFeatures.h"
#include "KRNGeometry.h"
#include "KRNKnowledge.h"
#include "KRNSystem.h"
#include "ZEPKioExportContext.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportToCAE.h"
#include "ZEPKioExportUtils.h"
#include "ZEPKioReleaseList.h"

namespace {

const char* const kParameterPrefix = "KLD_";
const char* const kSolidViewName = "MfDefault3DView";
const char* const kSolidKind = "Solid";

// Only these knowledgeware types can be edited on the CAE side.
bool IsExportedType(const KRNUnicodeString& typeName) {
  return typeName == "Integer" || typeName == "Real" || typeName == "LENGTH" || typeName == "ANGLE";
}

// A "Parameter" element with its attributes up to "Unit", in the file's order.
KRNIDOMElement_var NewParameterElement(KRNIDOMDocument_var& document, const char* name, const char* typeName,
                                       const char* value, const char* unit) {
  KRNIDOMElement_var element = document->CreateElement("Parameter");
  element->SetAttribute("Modified", "False");
  element->SetAttribute("Name", name);
  element->SetAttribute("Scope", "Feature");
  element->SetAttribute("Type", typeName);
  element->SetAttribute("Value", value);
  element->SetAttribute("Unit", unit);
  return element;
}

KRNIDOMElement_var NewParameterElement(KRNIDOMDocument_var& document, const KRNUnicodeString& name,
                                       const KRNUnicodeString& typeName, const KRNUnicodeString& value,
                                       const KRNUnicodeString& unit) {
  return NewParameterElement(document, name.ConvertToChar(), typeName.ConvertToChar(), value.ConvertToChar(),
                             unit.ConvertToChar());
}

}  // namespace

void ZEPKioExportToCAE::WriteParamFile(const KRNIPrdObject_var& product, KRNIDOMDocument_var& document) {
  KRNProgress("parameter file", 0, 0);
  ClearParamRun();
  // The blocks hold elements of this document: never kept past the run,
  // also when it throws.
  struct ClearAtEnd {
    ZEPKioExportToCAE* m_pExport;
    ~ClearAtEnd() { m_pExport->ClearParamRun(); }
  } clearAtEnd{this};
  std::unordered_set<std::string> writtenNames;
  KRNIDOMElement_var parts = document->CreateElement("Parts");
  document->AppendChild(parts);
  KRNIPrdObject_var exported(product);
  WriteCADParameters(exported, parts, document, writtenNames);
  WriteAssemblyParameters(parts, document, writtenNames);
}

void ZEPKioExportToCAE::ClearParamRun() {
  m_FeatureTags.clear();
  m_bRememberFeatureTags = false;
  m_ParamPartBlocks.clear();
}

namespace {

// The child entities listed under an assembly entry's product, each held.
std::vector<KRNIPLMNavEntity_var> ListChildEntities(ZEPKioProductEntry* entry) {
  KRNListPtr<KRNIPLMNavEntity> children;
  ZEPKioReleaseList<KRNIPLMNavEntity> releaseChildren(children);
  KRNIPLMNavReference_var reference(entry->m_Product);
  if (reference) reference->ListChildren(children, 1, 1);
  std::vector<KRNIPLMNavEntity_var> held;
  held.reserve(static_cast<size_t>(children.Size()));
  for (KRNIPLMNavEntity* child : children) held.push_back(KRNIPLMNavEntity_var(child));
  return held;
}

}  // namespace

void ZEPKioExportToCAE::WriteCADParameters(KRNIPrdObject_var& product, KRNIDOMElement_var& parts,
                                           KRNIDOMDocument_var& document, std::unordered_set<std::string>& writtenNames) {
  ZEPKioProductEntry* entry = m_pContext->RegisterProduct(product);
  if (entry == nullptr) return;
  if (entry->m_Kind == 2) WritePartParameters(product, entry, parts, document, writtenNames);
  if (entry->m_Kind != 1) return;
  if (m_bStructureRecorded) {
    WriteRecordedParameters(entry, parts, document, writtenNames);
    return;
  }

  // Only the parts below an assembly carry parameters here. They are met
  // depth-first in listing order, on a stack of our own: a product chain
  // may be far deeper than the call stack.
  struct Pending {
    std::vector<KRNIPLMNavEntity_var> m_Children;
    size_t m_Next = 0;
  };
  std::vector<Pending> pending;
  pending.push_back(Pending{ListChildEntities(entry)});
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (top.m_Next >= top.m_Children.size()) {
      pending.pop_back();
      continue;
    }
    KRNIPLMNavEntity_var childEntity = std::move(top.m_Children[top.m_Next++]);
    KRNIPLMNavInstance_var instance(childEntity);
    KRNIPrdObject_var prdInstance(instance);
    KRNIPrdObject* referenced = nullptr;
    if (prdInstance) prdInstance->GetPrdReference(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&referenced));
    KRNIPrdObject_var referenceProduct = KRNIPrdObject_var::Adopt(referenced);
    ZEPKioProductEntry* child = m_pContext->RegisterProduct(referenceProduct);
    // A part with a block was found again by its path here, so registering
    // its entry's product again would give the same entry: the copy goes in
    // without that second lookup.
    if (AppendKnownPartBlock(child, parts)) continue;
    KRNIPrdObject_var childProduct(child->m_Product);
    ZEPKioProductEntry* childEntry = m_pContext->RegisterProduct(childProduct);
    if (childEntry == nullptr) continue;
    if (childEntry->m_Kind == 1)
      pending.push_back(Pending{ListChildEntities(childEntry)});
    else if (childEntry->m_Kind == 2)
      WritePartParameters(childProduct, childEntry, parts, document, writtenNames);
  }
}

void ZEPKioExportToCAE::WriteRecordedParameters(ZEPKioProductEntry* root, KRNIDOMElement_var& parts,
                                                KRNIDOMDocument_var& document,
                                                std::unordered_set<std::string>& writtenNames) {
  // The EAF listed each assembly's children once, in listing order, each
  // with the entry that registering its reference gives: the walk above
  // meets the same entries in the same order. An instance the EAF left out
  // (no instance, no reference) carries no block there either. An entry
  // met again below itself (two products mapped to one file) is not
  // expanded again, so that the walk ends.
  struct Pending {
    const ZEPKioProductEntry* m_pEntry;
    size_t m_Next;
  };
  std::vector<Pending> pending;
  std::unordered_set<const ZEPKioProductEntry*> expanding;
  pending.push_back(Pending{root, 0});
  expanding.insert(root);
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (top.m_Next >= top.m_pEntry->m_Links.size()) {
      expanding.erase(top.m_pEntry);
      pending.pop_back();
      continue;
    }
    ZEPKioProductEntry* child = top.m_pEntry->m_Links[top.m_Next++]->m_pEntry;
    if (child == nullptr || AppendKnownPartBlock(child, parts)) continue;
    if (child->m_Kind == 1) {
      if (expanding.insert(child).second) pending.push_back(Pending{child, 0});
    } else if (child->m_Kind == 2) {
      KRNIPrdObject_var childProduct(child->m_Product);
      WritePartParameters(childProduct, child, parts, document, writtenNames);
    }
  }
}

std::string_view ZEPKioExportToCAE::ParamStore::Keep(const std::string& text) {
  char* kept = static_cast<char*>(m_Arena.allocate(text.size() + 1, 1));
  text.copy(kept, text.size());
  kept[text.size()] = '\0';
  return std::string_view(kept, text.size());
}

void ZEPKioExportToCAE::NotePartWritten(ZEPKioProductEntry* entry) {
  if (!m_bGatherParams || entry == nullptr || !m_pParamStore) return;
  auto [gathered, added] = m_pParamStore->m_Blocks.try_emplace(entry);
  if (!added) return;
  KRNIPrdObject_var product(entry->m_Product);
  try {
    ReadPartParameters(product, entry, gathered->second, *m_pParamStore);
  } catch (...) {
    // Not the EAF's failure: the parameter file reads the part again in
    // its own step, and fails there as it would have.
    m_pParamStore->m_Blocks.erase(gathered);
  }
}

void ZEPKioExportToCAE::ClearGatheredParams() {
  m_bGatherParams = false;
  m_bStructureRecorded = false;
  m_pParamStore.reset();
}

void ZEPKioExportToCAE::WritePartParameters(KRNIPrdObject_var& product, ZEPKioProductEntry* entry,
                                            KRNIDOMElement_var& parts, KRNIDOMDocument_var& document,
                                            std::unordered_set<std::string>& writtenNames) {
  // A part's block depends only on its entry and product: a part met again
  // (instanced elsewhere) gets a copy of the first meeting's block and names.
  const bool cacheable = product.Get() == entry->m_Product.Get();
  if (cacheable && AppendKnownPartBlock(entry, parts)) return;
  // Filled below as the block is written; stays empty when there is none.
  ParamPartBlock unused;
  ParamPartBlock& block = cacheable ? m_ParamPartBlocks[entry] : unused;

  const ParamBlockData* data = nullptr;
  if (cacheable && m_pParamStore) {
    auto gathered = m_pParamStore->m_Blocks.find(entry);
    if (gathered != m_pParamStore->m_Blocks.end()) data = &gathered->second;
  }
  // Not read with the EAF: read now, kept only for this block.
  ParamBlockData read;
  std::optional<ParamStore> readStore;
  if (data == nullptr) {
    ReadPartParameters(product, entry, read, readStore.emplace(size_t(1) << 12));
    data = &read;
  }
  for (size_t i = 0; i < data->m_WarningCount; ++i)
    KRNWarning("parameter-without-KLD-prefix", KRNUnicodeString(std::string(data->m_Warnings[i])));
  if (!data->m_bBlock) return;

  KRNIDOMElement_var part = document->CreateElement("Part");
  part->SetAttribute("Name", entry->m_Name);
  part->SetAttribute("Uid", entry->m_Name);
  part->SetAttribute("File", data->m_File);
  parts->AppendChild(part);
  block.m_Element = part;
  for (size_t i = 0; i < data->m_ParameterCount; ++i) {
    const ParamBlockData::Parameter& parameter = data->m_Parameters[i];
    KRNIDOMElement_var element =
        NewParameterElement(document, parameter.m_Name, parameter.m_Type, parameter.m_Value, parameter.m_Unit);
    element->SetAttribute("FeatureID", parameter.m_FeatureIDs);
    part->AppendChild(element);
    if (parameter.m_bHasRelativeName) writtenNames.emplace(parameter.m_RelativeName);
  }
}

void ZEPKioExportToCAE::ReadPartParameters(KRNIPrdObject_var& product, ZEPKioProductEntry* entry,
                                           ParamBlockData& data, ParamStore& store) {
  KRNISpecObject_var partFeature = ZEPKioExportUtils::GetPart(product);
  KRNIDescendants_var descendants(partFeature);
  if (!descendants) return;
  KRNListValKRNBaseUnknown_var parameters;
  descendants->GetAllChildren(KRNICkeParm::ClassName(), parameters);
  if (parameters.Size() == 0) return;

  KRNIPrdObject_var entryProduct(entry->m_Product);
  KRNIAdpPLMIdentificator* identifier = ZEPKioExportUtils::GetIdentifier(entryProduct);
  data.m_File = store.Keep(m_pInfo->GetMappedFilePath(identifier).Str()).data();
  if (identifier != nullptr) identifier->Release();
  data.m_bBlock = true;
  // At most one entry per parameter in each array.
  const size_t count = static_cast<size_t>(parameters.Size());
  data.m_Parameters = static_cast<ParamBlockData::Parameter*>(
      store.m_Arena.allocate(count * sizeof(ParamBlockData::Parameter), alignof(ParamBlockData::Parameter)));
  data.m_Warnings =
      static_cast<std::string_view*>(store.m_Arena.allocate(count * sizeof(std::string_view), alignof(std::string_view)));

  // The features' tags are the same for every parameter of this block.
  struct ForgetFeatureTags {
    ZEPKioExportToCAE* m_pExport;
    ~ForgetFeatureTags() {
      m_pExport->m_FeatureTags.clear();
      m_pExport->m_bRememberFeatureTags = false;
    }
  } forgetFeatureTags{this};
  m_FeatureTags.clear();
  m_bRememberFeatureTags = true;
  KRNIParmPublisher_var publisher = KRNIParmPublisher_var::Adopt(KRNQueryInterface<KRNIParmPublisher>(product.Get()));

  for (int i = 1; i <= parameters.Size(); ++i) {
    KRNICkeParm_var parameter(parameters[i]);
    if (!parameter) continue;
    KRNUnicodeString parameterName = parameter->Name();
    if (!parameterName.StartsWith(kParameterPrefix)) {
      KRNUnicodeString warning = "parameter '" + parameterName + "' of part '" + entry->m_Name +
                                 "' left out of the parameter file: only part parameters whose names begin with "
                                 "\"KLD_\" go there";
      new (&data.m_Warnings[data.m_WarningCount++]) std::string_view(store.Keep(warning.Str()));
      continue;
    }
    KRNICkeType_var type = parameter->Type();
    if (!type) continue;
    KRNUnicodeString typeName = type->Name();
    if (!IsExportedType(typeName)) continue;

    KRNUnicodeString value = parameter->Show();
    KRNUnicodeString unit = GetParameterUnit(type);
    KRNUnicodeString ids;
    GetPersistentIDs(parameter, ids);
    GetPersIDsFromImpactedRelations(parameter, ids);
    // The list ends with a blank, which the file leaves out.
    if (!ids.IsEmpty()) ids = ids.SubString(0, ids.GetLengthInByte() - 1);
    ParamBlockData::Parameter* written = new (&data.m_Parameters[data.m_ParameterCount++]) ParamBlockData::Parameter{
        store.Keep(parameterName.Str()).data(), store.Keep(typeName.Str()).data(), store.Keep(value.Str()).data(),
        store.Keep(unit.Str()).data(), store.Keep(ids.Str()).data(), std::string_view(), static_cast<bool>(publisher)};
    if (publisher) written->m_RelativeName = store.Keep(parameter->RelativeName(KRNBaseUnknown_var(publisher)).Str());
  }
}

bool ZEPKioExportToCAE::AppendKnownPartBlock(const ZEPKioProductEntry* entry, KRNIDOMElement_var& parts) {
  auto known = m_ParamPartBlocks.find(entry);
  if (known == m_ParamPartBlocks.end()) return false;
  if (known->second.m_Element) {
    KRNIDOMNode_var copy = known->second.m_Element->CloneNode(1);
    KRNIDOMElement_var part(copy);
    parts->AppendChild(part);
  }
  return true;
}

void ZEPKioExportToCAE::WriteAssemblyParameters(KRNIDOMElement_var& parts, KRNIDOMDocument_var& document,
                                                const std::unordered_set<std::string>& writtenNames) {
  KRNEditorContext context{KRNIParmPublisher_var()};
  context.SetRoot(KRNIParmPublisher_var());
  KRNIParmPublisher_var root = context.GetRoot();
  if (!root) return;
  KRNIPrdObject_var rootProduct(root);
  if (!rootProduct) return;
  ZEPKioProductEntry* entry = m_pContext->RegisterProduct(rootProduct);
  if (entry == nullptr || entry->m_Kind != 1) return;

  KRNUnicodeString name = entry->m_Name;
  KRNUnicodeString file;
  {
    KRNIPrdObject* prd = nullptr;
    rootProduct->GetPrdProduct(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&prd));
    KRNIPrdObject_var prdProduct = KRNIPrdObject_var::Adopt(prd);
    KRNIPrdObject* referenced = nullptr;
    if (prdProduct) prdProduct->GetPrdReference(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&referenced));
    KRNIPrdObject_var reference = KRNIPrdObject_var::Adopt(referenced);
    KRNIPLMComponent_var component(reference);
    KRNIAdpPLMIdentificator* identifier = nullptr;
    if (component) component->GetAdpID(identifier);
    if (identifier != nullptr) {
      file = m_pInfo->GetMappedFilePath(identifier);
      identifier->Release();
    }
  }

  // Appended only once it holds a parameter.
  KRNIDOMElement_var part = document->CreateElement("Part");
  if (!part) return;
  part->SetAttribute("Name", name);
  part->SetAttribute("Uid", name);
  part->SetAttribute("File", file);

  KRNListValKRNBaseUnknown_var literals;
  context.GetLiterals(literals);
  KRNListValKRNUnicodeString writtenHere;
  KRNBaseUnknown_var rootObject(root);
  for (int i = 1; i <= literals.Size(); ++i) {
    KRNICkeParm_var parameter(literals[i]);
    if (!parameter) continue;
    KRNUnicodeString parameterName = parameter->Name();
    if (writtenHere.Locate(parameterName) != 0) continue;
    if (parameterName.SearchSubString(kParameterPrefix) < 0) continue;
    // Already written for a part.
    if (writtenNames.count(parameter->RelativeName(rootObject).Str()) != 0) continue;
    KRNICkeType_var type = parameter->Type();
    if (!type) continue;
    KRNUnicodeString typeName = type->Name();
    if (!IsExportedType(typeName)) continue;

    KRNIDOMElement_var element =
        NewParameterElement(document, parameterName, typeName, parameter->Show(), GetParameterUnit(type));
    element->SetAttribute("FeatureID", "");
    part->AppendChild(element);
    writtenHere.Append(parameterName);
  }
  if (writtenHere.Size() > 0) parts->AppendChild(part);
}

KRNUnicodeString ZEPKioExportToCAE::GetParameterUnit(KRNICkeType_var& type) {
  KRNUnicodeString unit;
  KRNICkeMagnitude_var magnitude(type);
  if (magnitude) {
    KRNICkeUnit_var current = magnitude->CurrentUnit();
    if (current) unit = current->Symbol();
  }
  return unit;
}

void ZEPKioExportToCAE::GetPersistentIDs(KRNICkeParm_var& parameter, KRNUnicodeString& list) {
  if (!parameter) return;
  // Up the tree to the first object that produces geometry: the feature
  // that owns the parameter.
  KRNISpecObject_var current(parameter);
  KRNIMfGeometryAccess_var feature(parameter);
  while (!feature && current) {
    KRNISpecObject_var father = current->GetFather();
    current = father;
    feature = KRNIMfGeometryAccess_var(father);
  }
  if (feature) GetPersistentIDs(feature, list);
}

void ZEPKioExportToCAE::GetPersistentIDs(KRNIMfGeometryAccess_var& feature, KRNUnicodeString& list) {
  if (!feature) return;
  ParamFeatureTags computed;
  const ParamFeatureTags* tags = nullptr;
  if (m_bRememberFeatureTags) {
    auto found = m_FeatureTags.find(feature.Get());
    if (found != m_FeatureTags.end()) tags = &found->second;
  }
  if (tags == nullptr) {
    KRNIGeometricalElement_var scope = GetScopeFromFeature(feature);
    KRNListValKRNBaseUnknown_var cells = feature->GetCells(scope);
    int count = cells.Size();
    computed.m_Tags.reserve(count);
    for (int i = 1; i <= count; ++i) {
      KRNCell_var cell(cells[i]);
      if (!cell) continue;
      int value = static_cast<int>(cell->GetPersistentTag());
      KRNUnicodeString tag;
      tag.BuildFromNum(value, "%d");
      computed.m_Tags.emplace_back(value, tag.Str());
    }
    tags = &computed;
    if (m_bRememberFeatureTags) {
      computed.m_Feature = feature;
      tags = &m_FeatureTags.emplace(feature.Get(), std::move(computed)).first->second;
    }
  }

  // The entries already in the list: kept from the previous call when the
  // list is the one appended to then, else read from its text.
  if (list.Str() != m_ListedTagsText) {
    m_ListedTags.clear();
    if (!m_ListedTagSet.empty()) m_ListedTagSet.clear();
    const std::string& text = list.Str();
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) {
        // Only an entry that is exactly a number's "%d" text can equal a tag.
        const char* first = text.data() + start;
        const char* last = text.data() + end;
        int value = 0;
        std::from_chars_result parsed = std::from_chars(first, last, value);
        char again[16];
        std::to_chars_result written = std::to_chars(again, again + sizeof again, value);
        bool number = parsed.ec == std::errc() && parsed.ptr == last;
        if (number && std::string_view(again, written.ptr - again) == std::string_view(first, last - first))
          AddListedTag(value);
      }
      start = end + 1;
    }
    m_ListedTagsText = text;
  }

  for (const auto& [value, tag] : tags->m_Tags) {
    if (!AddListedTag(value)) continue;
    list.Str() += tag;
    list.Str() += ' ';
    m_ListedTagsText += tag;
    m_ListedTagsText += ' ';
  }
}

bool ZEPKioExportToCAE::AddListedTag(int tag) {
  // A few tags are found faster in order than through a hash.
  const size_t kFew = 32;
  if (m_ListedTags.size() < kFew) {
    for (int listed : m_ListedTags)
      if (listed == tag) return false;
    m_ListedTags.push_back(tag);
    if (m_ListedTags.size() == kFew) m_ListedTagSet.insert(m_ListedTags.begin(), m_ListedTags.end());
    return true;
  }
  if (!m_ListedTagSet.insert(tag).second) return false;
  m_ListedTags.push_back(tag);
  return true;
}

void ZEPKioExportToCAE::GetPersIDsFromImpactedRelations(KRNICkeParm_var& parameter, KRNUnicodeString& list) {
  if (!parameter) return;
  std::unique_ptr<KRNListValKRNBaseUnknown_var> relations(parameter->Impacts(1));
  if (!relations) return;
  for (int i = 1; i <= relations->Size(); ++i) {
    KRNICkeRelation_var relation((*relations)[i]);
    if (!relation) continue;
    int active = 1;
    KRNIKweActivable_var activable(relation);
    if (activable) active = activable->IsActivated();
    if (active == 0) continue;
    // The outputs stay the relation's.
    const KRNListValKRNBaseUnknown_var* outputs = relation->Out();
    if (outputs == nullptr) continue;
    for (int k = 1; k <= outputs->Size(); ++k) {
      KRNICkeParm_var output((*outputs)[k]);
      GetPersistentIDs(output, list);
    }
  }
}

KRNIGeometricalElement_var ZEPKioExportToCAE::GetScopeFromFeature(KRNIMfGeometryAccess_var& feature) {
  KRNIMechanicalFeature_var mechanical(feature);
  if (!mechanical) return KRNIGeometricalElement_var();

  // A solid feature is read within the solid of the body that holds it.
  KRNIMf3DBehavior_var behavior(mechanical);
  if (behavior && behavior->IsASolid() == 0) {
    KRNIBuildPath_var buildPath(feature);
    KRNPathElement* rawPath = nullptr;
    if (buildPath) buildPath->ExtractPathElement(nullptr, rawPath);
    std::unique_ptr<KRNPathElement> path(rawPath);
    KRNIGeometricalElement_var solid;
    if (path) {
      path->InitToTopElement();
      for (KRNBaseUnknown* element = path->NextChildElement(); element != nullptr;
           element = path->NextChildElement()) {
        KRNIBodyRequest_var body(element);
        if (!body) continue;
        solid = Get3DScope(body);
        break;
      }
    }
    if (solid) return solid;
  }
  return KRNIGeometricalElement_var(mechanical);
}

KRNIGeometricalElement_var ZEPKioExportToCAE::Get3DScope(KRNIBodyRequest_var& body) {
  if (!body) return KRNIGeometricalElement_var();
  KRNListValKRNBaseUnknown_var results;
  body->GetResults(kSolidViewName, results);
  if (results.Size() == 0 || !results[1]) return KRNIGeometricalElement_var();
  KRNBaseUnknown_var first = results[1];
  KRNIMf3DBehavior_var behavior(first);
  if (!behavior) return KRNIGeometricalElement_var();
  if (FAILED(behavior->IsASolid())) {
    KRNBaseUnknown* implementation = first->GetImpl();
    if (implementation == nullptr || !implementation->IsAKindOf(kSolidKind)) return KRNIGeometricalElement_var();
  }
  return KRNIGeometricalElement_var(first);
}

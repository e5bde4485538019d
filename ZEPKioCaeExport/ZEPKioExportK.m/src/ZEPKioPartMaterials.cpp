// The materials of a part: the applied material of its product, of its
// representation and of the body holding its first pad, each written once
// per part into the "Materials" section.
#include "KRNSystem.h"
#include "ZEPKioEafWriter.h"
#include "ZEPKioExportContext.h"
#include "ZEPKioExportUtils.h"
#include "ZEPKioMaterialWriter.h"

namespace {

const char* const kSimulationExtension = "ZEPMaterialDomain";

}  // namespace

HRESULT ZEPKioPartWriter::FindAppliedMaterial(KRNIPLMComponent_var& component, KRNIMatNewMaterialSupport_var& support,
                                              KRNIMaterialReference*& material) {
  material = nullptr;
  KRNListPtrKRNIPLMComponent path;
  KRNOmbObjectInContext* objectInContext = nullptr;
  KRNOmbObjectInContext::CreateObjectInContext(path, component.Get(), support.Get(), objectInContext);
  KRNBaseUnknown* core = nullptr;
  HRESULT hr = KRNMatAppliedAccess::GetMaterialCore(objectInContext, core, KRNIMaterialReference::ClassName());
  // A failed creation leaves no object in context to release.
  if (objectInContext != nullptr) objectInContext->Release();
  if (SUCCEEDED(hr) && core != nullptr) {
    hr = core->QueryInterface(KRNIMaterialReference::ClassId(), reinterpret_cast<void**>(&material));
    core->Release();
  }
  return hr;
}

HRESULT ZEPKioPartWriter::WriteMaterial(KRNIMaterialReference* material) {
  ZEPIMatMaterialDomain_var domain = ZEPKioExportUtils::GetSimulationMatDomain(material);
  if (!domain) return E_FAIL;
  KRNIAlias_var alias(material);
  if (!alias) return E_FAIL;
  KRNUnicodeString name = alias->GetAlias();
  // Only an attached element takes the name: a material left out must not
  // keep a later one of the same name out too.
  if (m_MaterialNames.Locate(name) != 0) return S_FALSE;

  ZEPKioMaterialKey key{domain.Get(), name.Str()};
  if (m_pWrittenMaterials != nullptr) {
    auto written = m_pWrittenMaterials->find(key);
    if (written != m_pWrittenMaterials->end()) {
      if (written->second.m_Element && m_pExportContext->m_MaterialsElement) {
        KRNIDOMElement_var copy(written->second.m_Element->CloneNode(1));
        m_pExportContext->m_MaterialsElement->AppendChild(copy);
        m_AttachedMaterials.push_back(copy);
        m_MaterialNames.Append(name);
      }
      return S_OK;
    }
  }

  KRNIDOMElement_var element = m_pExportContext->m_Document->CreateElement("Material");
  element->SetAttribute("Name", name);
  ZEPKioMaterialWriter writer(domain, element, m_pExportContext->m_Document);
  // Attached only once complete, and only with at least one behaviour.
  bool attached = writer.WriteBehaviours() && m_pExportContext->m_MaterialsElement;
  if (attached) {
    m_pExportContext->m_MaterialsElement->AppendChild(element);
    m_AttachedMaterials.push_back(element);
    m_MaterialNames.Append(name);
  }
  if (m_pWrittenMaterials != nullptr)
    m_pWrittenMaterials->emplace(std::move(key), ZEPKioWrittenMaterial{domain, attached ? element : KRNIDOMElement_var()});
  return S_OK;
}

namespace {

// The applied material of the support in the component's context, written.
HRESULT WriteAppliedMaterial(ZEPKioPartWriter& writer, KRNIPLMComponent_var& component,
                             KRNIMatNewMaterialSupport_var& support) {
  KRNIMaterialReference* material = nullptr;
  HRESULT hr = writer.FindAppliedMaterial(component, support, material);
  if (FAILED(hr) || material == nullptr) {
    if (material != nullptr) material->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  hr = writer.WriteMaterial(material);
  material->Release();
  return hr;
}

// A material on the main body of a part without a pad is never looked for,
// since the body material is that of the first pad's body: say so.
void WarnBodyMaterialWithoutPad(ZEPKioPartWriter& writer, KRNIPrdObject_var& product, KRNISpecObject_var& partFeature) {
  KRNIPartRequest_var partRequest(partFeature);
  KRNIMatNewMaterialSupport_var support(partRequest ? partRequest->GetMainBody("") : KRNBaseUnknown_var());
  KRNIPrdObject_var representation = ZEPKioExportUtils::GetProductRepresentation(product);
  KRNIPLMComponent_var component(representation);
  if (!support || !component) return;
  KRNIMaterialReference* material = nullptr;
  HRESULT hr = writer.FindAppliedMaterial(component, support, material);
  if (material == nullptr || FAILED(hr)) {
    if (material != nullptr) material->Release();
    return;
  }
  material->Release();
  KRNWarning("body-material-without-pad", "material of the main body of part '" +
                                              ZEPKioExportUtils::GetProductName(product) +
                                              "' left out: a body's material is taken from the body of the part's "
                                              "first pad, and the part has no pad");
}

}  // namespace

HRESULT ZEPKioPartWriter::WriteProductMaterial(KRNIPrdObject_var& product) {
  KRNIMatNewMaterialSupport_var support(product);
  KRNIPLMComponent_var component(product);
  if (!support || !component) return E_FAIL;
  return WriteAppliedMaterial(*this, component, support);
}

HRESULT ZEPKioPartWriter::WriteRepresentationMaterial(KRNIPrdObject_var& product) {
  KRNIPrdObject_var representation = ZEPKioExportUtils::GetProductRepresentation(product);
  if (!representation) return E_FAIL;
  KRNIMatNewMaterialSupport_var support(representation);
  KRNIPLMComponent_var component(representation);
  if (!support || !component) return E_FAIL;
  return WriteAppliedMaterial(*this, component, support);
}

HRESULT ZEPKioPartWriter::WriteBodyMaterial(KRNIPrdObject_var& product) {
  KRNISpecObject_var partFeature = ZEPKioExportUtils::GetPart(product);
  if (!partFeature) return E_FAIL;
  KRNISpecObject_var pad = ZEPKioExportUtils::GetPad(partFeature);
  if (!pad) return WarnBodyMaterialWithoutPad(*this, product, partFeature), E_FAIL;
  KRNIMatNewMaterialSupport_var support;
  {
    KRNISpecObject_var body = pad->GetFather();
    if (!body) return E_FAIL;
    support = KRNIMatNewMaterialSupport_var(body);
  }
  if (!support) return E_FAIL;
  KRNIPrdObject_var representation = ZEPKioExportUtils::GetProductRepresentation(product);
  KRNIPLMComponent_var component(representation);
  if (!representation || !component) return E_FAIL;
  return WriteAppliedMaterial(*this, component, support);
}

// --------------------------------------------------- the simulation domain

ZEPIMatMaterialDomain_var ZEPKioExportUtils::GetSimulationMatDomain(KRNIMaterialReference*& material) {
  ZEPIMatMaterialDomain_var result;
  if (material == nullptr) return result;
  KRNListPtrKRNBaseUnknown domains;
  material->ListDomains(domains, KRNUnicodeString());
  // A domain that is no material domain, or has no simulation extension,
  // does not end the search: the simulation domain may come after it.
  for (int i = 1; i <= domains.Size() && !result; ++i) {
    KRNBaseUnknown* entry = domains[i];
    if (entry == nullptr) continue;
    KRNIMaterialDomain* domain = KRNQueryInterface<KRNIMaterialDomain>(entry);
    if (domain == nullptr) continue;
    KRNBaseUnknown* extension = domain->GetExtension(kSimulationExtension);
    domain->Release();
    if (extension == nullptr) continue;
    result = ZEPIMatMaterialDomain_var(extension);
    extension->Release();
  }
  CleanDomainList(domains);
  return result;
}

void ZEPKioExportUtils::CleanDomainList(KRNListPtrKRNBaseUnknown& domains) {
  for (KRNBaseUnknown* domain : domains)
    if (domain != nullptr) domain->Release();
  domains.RemoveAll();
}

/*
 * Keeps one entry per product met in an export, with the links from a product to those it
 * instantiates. RegisterProduct looks first in a table by object that serves one run, then in the
 * registry, and creates an entry only when both miss. BeginRun has to come first for that table to
 * be used; outside a run the registry alone answers. The registry owns the entries, while the
 * tables and the current-entry pointer only refer to them.
 */
#include "ZEPKioExportContext.h"

#include "ZEPKioExportUtils.h"

ZEPKioInstanceLink::~ZEPKioInstanceLink() = default;

ZEPKioProductEntry::ZEPKioProductEntry(int number, const KRNUnicodeString& name, const KRNIPrdObject_var& product)
    : m_Number(number), m_Name(name), m_Kind(3), m_Product(product), m_bInstanced(false), m_pCurrentLink(nullptr) {}

ZEPKioProductEntry::~ZEPKioProductEntry() = default;

// Each link is allocated on its own, so the returned pointer stays good when m_Links grows.
ZEPKioInstanceLink* ZEPKioProductEntry::AddLink(ZEPKioProductEntry* child, int instId) {
  m_Links.push_back(std::make_unique<ZEPKioInstanceLink>(instId, child, this));
  m_pCurrentLink = m_Links.back().get();
  return m_pCurrentLink;
}

// The path decides when there is one: two objects with the same path share an entry, and the
// object's address counts only when the path is empty.
ZEPKioProductEntry* ZEPKioProductRegistry::Find(const KRNUnicodeString& productPath,
                                                 const KRNIPrdObject* product) const {
  ZEPKioProductEntry* entry = nullptr;
  if (productPath.IsEmpty()) {
    if (product == nullptr) return nullptr;
    auto found = m_ByObject.find(product);
    if (found != m_ByObject.end()) entry = found->second;
  } else {
    auto found = m_ByPath.find(productPath.Str());
    if (found != m_ByPath.end()) entry = found->second;
  }
  // An entry whose product is empty counts as not found.
  return entry != nullptr && entry->m_Product ? entry : nullptr;
}

void ZEPKioProductRegistry::Insert(std::unique_ptr<ZEPKioProductEntry> entry, const KRNUnicodeString& productPath) {
  if (!productPath.IsEmpty())
    m_ByPath.emplace(productPath.Str(), entry.get());
  else if (entry->m_Product)
    m_ByObject.emplace(entry->m_Product.Get(), entry.get());
  // Comes last because the lines above still read the pointer, which the move empties.
  m_Entries.push_back(std::move(entry));
}

ZEPKioExportContext::ZEPKioExportContext()
    : m_pRegistry(std::make_unique<ZEPKioProductRegistry>()), m_EntryCount(0), m_pCurrentEntry(nullptr) {}

ZEPKioExportContext::~ZEPKioExportContext() = default;

ZEPKioProductEntry* ZEPKioExportContext::FindEntry(const KRNIPrdObject_var& product) {
  if (!m_pRegistry) return nullptr;
  KRNIPrdObject_var wanted(product);
  return m_pRegistry->Find(ZEPKioExportUtils::GetProductPath(wanted), wanted.Get());
}

// Gives 1 for a product with children and 2 otherwise, also when the object offers no
// KRNIPLMProducts.
int ZEPKioExportContext::ClassifyProduct(const KRNIPrdObject_var& product) {
  KRNIPLMProducts_var products(product);
  if (products && products->GetChildrenCount() != 0) return 1;
  return 2;
}

void ZEPKioExportContext::BeginRun() {
  m_RunObjects.clear();
  // Entries of an earlier run would keep their "instanced" marks and their
  // numbers, and the structure written from them would be incomplete.
  m_pRegistry = std::make_unique<ZEPKioProductRegistry>();
  m_EntryCount = 0;
  m_pCurrentEntry = nullptr;
  // RegisterProduct compares this with the current registry, so that remembered entries are not
  // used with another one.
  m_pRunRegistry = m_pRegistry.get();
  m_bInRun = true;
}

void ZEPKioExportContext::EndRun() {
  m_bInRun = false;
  m_pRunRegistry = nullptr;
  m_RunObjects.clear();
}

ZEPKioProductEntry* ZEPKioExportContext::RegisterProduct(const KRNIPrdObject_var& product) {
  const bool remember = m_bInRun && product && m_pRegistry && m_pRegistry.get() == m_pRunRegistry;
  if (remember) {
    auto known = m_RunObjects.find(product.Get());
    if (known != m_RunObjects.end() && known->second.m_pEntry->m_Product) {
      m_pCurrentEntry = known->second.m_pEntry;
      return m_pCurrentEntry;
    }
  }
  KRNIPrdObject_var wanted(product);
  KRNUnicodeString path = ZEPKioExportUtils::GetProductPath(wanted);
  ZEPKioProductEntry* entry = m_pRegistry->Find(path, wanted.Get());
  if (entry == nullptr) {
    // Counted up before use, so the first entry of a run gets number 1.
    ++m_EntryCount;
    auto created = std::make_unique<ZEPKioProductEntry>(m_EntryCount, ZEPKioExportUtils::GetProductName(wanted), product);
    created->m_Kind = ClassifyProduct(product);
    entry = created.get();
    m_pRegistry->Insert(std::move(created), path);
  }
  m_pCurrentEntry = entry;
  if (remember) m_RunObjects[product.Get()] = KnownObject{product, entry};
  return entry;
}

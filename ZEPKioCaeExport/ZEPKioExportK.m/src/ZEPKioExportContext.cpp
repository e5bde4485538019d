#include "ZEPKioExportContext.h"

#include "ZEPKioExportUtils.h"

ZEPKioInstanceLink::~ZEPKioInstanceLink() = default;

ZEPKioProductEntry::ZEPKioProductEntry(int number, const KRNUnicodeString& name, const KRNIPrdObject_var& product)
    : m_Number(number), m_Name(name), m_Kind(3), m_Product(product), m_bInstanced(false), m_pCurrentLink(nullptr) {}

ZEPKioProductEntry::~ZEPKioProductEntry() = default;

ZEPKioInstanceLink* ZEPKioProductEntry::AddLink(ZEPKioProductEntry* child, int instId) {
  m_Links.push_back(std::make_unique<ZEPKioInstanceLink>(instId, child, this));
  m_pCurrentLink = m_Links.back().get();
  return m_pCurrentLink;
}

ZEPKioProductEntry* ZEPKioProductRegistry::Find(const KRNUnicodeString& productPath) const {
  // An empty path never finds an entry: each such product stays its own.
  if (productPath.IsEmpty()) return nullptr;
  auto found = m_ByPath.find(productPath.Str());
  if (found == m_ByPath.end() || !found->second->m_Product) return nullptr;
  return found->second;
}

void ZEPKioProductRegistry::Insert(std::unique_ptr<ZEPKioProductEntry> entry, const KRNUnicodeString& productPath) {
  if (!productPath.IsEmpty()) m_ByPath.emplace(productPath.Str(), entry.get());
  m_Entries.push_back(std::move(entry));
}

ZEPKioExportContext::ZEPKioExportContext()
    : m_pRegistry(std::make_unique<ZEPKioProductRegistry>()), m_EntryCount(0), m_pCurrentEntry(nullptr) {}

ZEPKioExportContext::~ZEPKioExportContext() = default;

ZEPKioProductEntry* ZEPKioExportContext::FindEntry(const KRNIPrdObject_var& product) {
  if (!m_pRegistry) return nullptr;
  KRNIPrdObject_var wanted(product);
  return m_pRegistry->Find(ZEPKioExportUtils::GetProductPath(wanted));
}

int ZEPKioExportContext::ClassifyProduct(const KRNIPrdObject_var& product) {
  KRNIPLMProducts_var products(product);
  if (products && products->GetChildrenCount() != 0) return 1;
  return 2;
}

ZEPKioProductEntry* ZEPKioExportContext::RegisterProduct(const KRNIPrdObject_var& product) {
  KRNIPrdObject_var wanted(product);
  KRNUnicodeString path = ZEPKioExportUtils::GetProductPath(wanted);
  if (ZEPKioProductEntry* existing = m_pRegistry->Find(path)) {
    m_pCurrentEntry = existing;
    return existing;
  }
  ++m_EntryCount;
  auto entry = std::make_unique<ZEPKioProductEntry>(m_EntryCount, ZEPKioExportUtils::GetProductName(wanted), product);
  entry->m_Kind = ClassifyProduct(product);
  m_pCurrentEntry = entry.get();
  m_pRegistry->Insert(std::move(entry), path);
  return m_pCurrentEntry;
}

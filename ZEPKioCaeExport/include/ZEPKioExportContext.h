// The state that all writers of one export share: the document being built,
// its section elements, the output paths and the product registry.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KRNBase.h"
#include "KRNPLMProducts.h"
#include "KRNXMLDOM.h"

class ZEPKioProductEntry;

// One written "Instance": its number and the entries it joins.
class KRN_EXPORT ZEPKioInstanceLink {
 public:
  ZEPKioInstanceLink(int instId, ZEPKioProductEntry* entry, ZEPKioProductEntry* parent)
      : m_InstId(instId), m_pEntry(entry), m_pParent(parent) {}
  virtual ~ZEPKioInstanceLink();

  int m_InstId;
  ZEPKioProductEntry* m_pEntry;   // the instantiated product, not owned
  ZEPKioProductEntry* m_pParent;  // the holding assembly, not owned; null for the root link
};

// The registry record of one product met during an export.
class KRN_EXPORT ZEPKioProductEntry {
 public:
  ZEPKioProductEntry(int number, const KRNUnicodeString& name, const KRNIPrdObject_var& product);
  ZEPKioProductEntry(const ZEPKioProductEntry&) = delete;
  ZEPKioProductEntry& operator=(const ZEPKioProductEntry&) = delete;
  virtual ~ZEPKioProductEntry();

  // Records one instance of a sub-product held by this entry's product.
  ZEPKioInstanceLink* AddLink(ZEPKioProductEntry* child, int instId);

  int m_Number;
  KRNUnicodeString m_Name;
  int m_Kind;  // 1 assembly, 2 part (3 until classified)
  KRNIPrdObject_var m_Product;
  KRNIDOMElement_var m_Element;
  std::vector<std::unique_ptr<ZEPKioInstanceLink>> m_Links;
  bool m_bInstanced;
  ZEPKioInstanceLink* m_pCurrentLink;
};

// Product registry: entries keyed by product path (the converted file), in
// registration order. A product without a path (nothing converted for it) is
// keyed by its product object instead, so that all its instances share one
// entry and one number.
class KRN_EXPORT ZEPKioProductRegistry {
 public:
  // The entry of that path; for an empty path, the entry of that product object.
  ZEPKioProductEntry* Find(const KRNUnicodeString& productPath, const KRNIPrdObject* product) const;
  void Insert(std::unique_ptr<ZEPKioProductEntry> entry, const KRNUnicodeString& productPath);
  int Size() const { return static_cast<int>(m_Entries.size()); }
  // Entries in registration order.
  const std::vector<std::unique_ptr<ZEPKioProductEntry>>& Entries() const { return m_Entries; }

 private:
  std::vector<std::unique_ptr<ZEPKioProductEntry>> m_Entries;
  std::unordered_map<std::string, ZEPKioProductEntry*> m_ByPath;
  // Entries of products without a path; each entry holds its product, so no
  // other object can take the address while the entry lives.
  std::unordered_map<const KRNIPrdObject*, ZEPKioProductEntry*> m_ByObject;
};

class KRN_EXPORT ZEPKioExportContext {
 public:
  ZEPKioExportContext();
  ZEPKioExportContext(const ZEPKioExportContext&) = delete;
  ZEPKioExportContext& operator=(const ZEPKioExportContext&) = delete;
  virtual ~ZEPKioExportContext();

  // The entry whose product has the same product path (the same product
  // object when the path is empty), or null.
  ZEPKioProductEntry* FindEntry(const KRNIPrdObject_var& product);
  // The existing entry of the product, or a new one with the next number.
  ZEPKioProductEntry* RegisterProduct(const KRNIPrdObject_var& product);
  // 1 when the product has sub-products, else 2; registers nothing.
  int ClassifyProduct(const KRNIPrdObject_var& product);
  // Each run starts with an empty registry and numbers from 1, so that a
  // second export on one driver writes what a fresh driver writes. While an
  // export writes its files, a product object registered once finds its
  // entry again without its product path being worked out anew: within one
  // run the mapping report, and so the path, stays the same.
  void BeginRun();
  void EndRun();

  std::unique_ptr<ZEPKioProductRegistry> m_pRegistry;
  KRNIDOMDocument_var m_Document;
  KRNIDOMElement_var m_PartsElement;
  KRNIDOMElement_var m_RootElement;
  KRNIDOMElement_var m_AssembliesElement;
  KRNIDOMElement_var m_MaterialsElement;
  int m_EntryCount;
  KRNUnicodeString m_EafPath;
  KRNUnicodeString m_ParamPath;
  ZEPKioProductEntry* m_pCurrentEntry;
  // Called when a "Part" element has been written for an entry, while its
  // objects are at hand; may be empty.
  std::function<void(ZEPKioProductEntry*)> m_PartWritten;

 private:
  struct KnownObject {
    KRNIPrdObject_var m_Product;  // held, so that its address names it alone
    ZEPKioProductEntry* m_pEntry;
  };
  bool m_bInRun = false;
  const ZEPKioProductRegistry* m_pRunRegistry = nullptr;
  std::unordered_map<const void*, KnownObject> m_RunObjects;
};

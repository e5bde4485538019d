// Converted documents loaded by the host: one object per file, kept loaded
// and reused while the file is unchanged.
#pragma once
#include <vector>

#include "KRNDocuments.h"
#include "KRNPLMProducts.h"
#include "KRNPublications.h"
#include "batch/ZEPConvertedDocument.h"

namespace zephost {

// The root product of a loaded converted document, with its publications.
class ConvertedRootProduct : public KRNIProduct, public KRNIAlias, public KRNIPLMPorts {
  KRN_DECLARE_INTERFACE(ConvertedRootProduct)

 public:
  explicit ConvertedRootProduct(const batch::ConvertedDocument& content);
  KRNUnicodeString GetPartNumber() override { return KRNUnicodeString(m_Content.name); }
  KRNUnicodeString GetAlias() override {
    return KRNUnicodeString(m_Content.alias ? *m_Content.alias : m_Content.name);
  }
  HRESULT GetPortCount(int& count) override {
    count = static_cast<int>(m_Ports.size());
    return S_OK;
  }
  KRNIPLMPortIterator_var GetPortIterator() override;
  const batch::ConvertedDocument& Content() const { return m_Content; }

 private:
  const batch::ConvertedDocument& m_Content;
  std::vector<KRNBaseUnknown_var> m_Ports;
};

// Forgets every loaded document (a new session, or tests).
KRN_EXPORT void CloseAllDocuments();
// Number of documents loaded now.
KRN_EXPORT int LoadedDocumentCount();

}  // namespace zephost

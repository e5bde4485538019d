// Converted documents loaded by the host: one object per file, kept loaded
// and reused while the file is unchanged.
#pragma once
#include "KRNDocuments.h"
#include "KRNPLMProducts.h"
#include "batch/ZEPConvertedDocument.h"

namespace zephost {

// The root product of a loaded converted document.
class ConvertedRootProduct : public KRNIProduct, public KRNIAlias {
  KRN_DECLARE_INTERFACE(ConvertedRootProduct)

 public:
  explicit ConvertedRootProduct(const batch::ConvertedDocument& content) : m_Content(content) {}
  KRNUnicodeString GetPartNumber() override { return KRNUnicodeString(m_Content.name); }
  KRNUnicodeString GetAlias() override {
    return KRNUnicodeString(m_Content.alias ? *m_Content.alias : m_Content.name);
  }
  const batch::ConvertedDocument& Content() const { return m_Content; }

 private:
  const batch::ConvertedDocument& m_Content;
};

// Forgets every loaded document (a new session, or tests).
KRN_EXPORT void CloseAllDocuments();
// Number of documents loaded now.
KRN_EXPORT int LoadedDocumentCount();

}  // namespace zephost

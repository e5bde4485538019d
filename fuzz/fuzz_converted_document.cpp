// Converted documents: any text is refused with an InputError or read; what
// is read writes back to a document that reads the same, and the host opens
// the file as a document (or refuses it) and answers its root product.
#include "KRNDocuments.h"
#include "KRNPLMProducts.h"
#include "ZEPFuzzSupport.h"
#include "batch/ZEPBatchInput.h"
#include "batch/ZEPConvertedDocument.h"
#include "doc/ZEPDocuments.h"

namespace {

// Each input is read in two ways that must agree: the text parser, whose result is written out,
// parsed again and compared field by field, and the host's Open on a file of the same bytes. A
// document that opens is locked, its roots are queried, and it is unlocked. Every input ends with
// all documents closed, so none stays open for the next.
void CheckSame(const zephost::batch::ConvertedDocument& a, const zephost::batch::ConvertedDocument& b) {
  ZEPFUZZ_CHECK(a.kind == b.kind);
  ZEPFUZZ_CHECK(a.release == b.release);
  ZEPFUZZ_CHECK(a.identifier == b.identifier);
  ZEPFUZZ_CHECK(a.name == b.name);
  ZEPFUZZ_CHECK(a.alias == b.alias);
  ZEPFUZZ_CHECK(a.instances.size() == b.instances.size() || a.kind == zephost::batch::DocumentKind::Part);
  if (a.kind == zephost::batch::DocumentKind::Part) return;  // a part lists no instances
  for (size_t i = 0; i < a.instances.size(); ++i) {
    ZEPFUZZ_CHECK(a.instances[i].id == b.instances[i].id);
    ZEPFUZZ_CHECK(a.instances[i].alias == b.instances[i].alias);
    ZEPFUZZ_CHECK(a.instances[i].child == b.instances[i].child);
    ZEPFUZZ_CHECK(a.instances[i].file == b.instances[i].file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace batch = zephost::batch;
  const std::string text = zepfuzz::Text(data, size);
  bool read = false;
  try {
    batch::ConvertedDocument document = batch::ParseConvertedDocumentText(text, "fuzz.KRNPart");
    // Set between the two parses, so the handler can tell them apart: a refusal of the input is
    // fine, a refusal of the text written from it aborts.
    read = true;
    CheckSame(document, batch::ParseConvertedDocumentText(batch::WriteConvertedDocumentText(document), "again"));
  } catch (const batch::InputError&) {
    ZEPFUZZ_CHECK(!read);
  }

  static unsigned counter = 0;
  // Alternates between doc0 and doc1, so consecutive inputs have different paths and the folder
  // never holds more than two of these files.
  const std::string path = zepfuzz::WorkPath("doc" + std::to_string(counter++ % 2) + ".KRNPart");
  ::unlink(path.c_str());
  zepfuzz::WriteBytes(path, text);
  KRNDocument* document = nullptr;
  HRESULT hr = KRNDocumentServices::Open(KRNUnicodeString(path), document, 0);
  // Open must succeed exactly when the first parse did.
  ZEPFUZZ_CHECK(SUCCEEDED(hr) == read);
  if (SUCCEEDED(hr)) {
    ZEPFUZZ_CHECK(document != nullptr);
    ZEPFUZZ_CHECK(SUCCEEDED(KRNLockDocument(document)));
    KRNIDocRoots_var roots(document);
    ZEPFUZZ_CHECK(roots);
    KRNListValKRNBaseUnknown_var* list = roots->GiveDocRoots();
    ZEPFUZZ_CHECK(list != nullptr);
    // The list counts from 1. A root may lack either interface, hence the tests before each call.
    for (int i = 1; i <= list->Size(); ++i) {
      KRNIProduct_var product((*list)[i]);
      if (product) (void)product->GetPartNumber();
      KRNIAlias_var alias((*list)[i]);
      if (alias) (void)alias->GetAlias();
    }
    // The caller owns the list and frees it while the document is still locked.
    delete list;
    ZEPFUZZ_CHECK(SUCCEEDED(KRNUnLockDocument(document)));
  }
  zephost::CloseAllDocuments();
  return 0;
}

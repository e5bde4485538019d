#include "ZEPKioEafWriter.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "KRNDocuments.h"
#include "KRNSystem.h"
#include "ZEPKioExportContext.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportUtils.h"
#include "ZEPKioPublicationIndex.h"

ZEPKioEafWriter::~ZEPKioEafWriter() { delete m_pPublicationIndex; }

KRNUnicodeString ZEPKioEafWriter::FormatInteger(int value) {
  KRNUnicodeString text;
  text.BuildFromNum(value, "%d");
  return text;
}

void ZEPKioEafWriter::SetIntegerAttribute(const KRNIDOMElement_var& element, const char* name, int value) {
  char digits[16];
  std::to_chars_result end = std::to_chars(digits, digits + sizeof digits - 1, value);
  *end.ptr = '\0';
  element->SetAttribute(name, digits);
}

void ZEPKioEafWriter::WriteComponentAttributes(ZEPKioProductEntry* entry) {
  entry->m_Element->SetAttribute("Name", entry->m_Name);
  SetIntegerAttribute(entry->m_Element, "CompId", entry->m_Number);
  entry->m_Element->SetAttribute("Uid", entry->m_Name);
  entry->m_Element->SetAttribute("Tool", "TALVO V6");
}

namespace {

// Whether the C library writes its decimal point as '.': then to_chars gives
// printf's "%.15g" text, at a fraction of its cost (a placement per instance).
bool DecimalPointIsDot() {
  const struct lconv* conventions = std::localeconv();
  return conventions != nullptr && conventions->decimal_point != nullptr &&
         std::strcmp(conventions->decimal_point, ".") == 0;
}

}  // namespace

KRNUnicodeString ZEPKioEafWriter::FormatXFormElements(const double coefficients[12]) {
  double c[12];
  bool finite = true;
  for (int i = 0; i < 12; ++i) {
    // Noise from rotations reads as exact zero (and minus zero as plus zero).
    c[i] = std::fabs(coefficients[i]) < 1e-12 ? 0.0 : coefficients[i];
    finite = finite && std::isfinite(c[i]);
  }
  // Twelve numbers of at most 24 characters each fit the buffer many times over.
  char text[1024];
  if (finite && DecimalPointIsDot()) {
    char* at = text;
    bool written = true;
    for (int i = 0; i < 12 && written; ++i) {
      if (i > 0) *at++ = ' ';
      // Whole numbers below 10^15 (most coefficients: 0, 1, -1, whole
      // millimetres) have at most fifteen digits, which "%.15g" writes
      // as an integer: the integer conversion is the same text, cheaper.
      std::to_chars_result number =
          std::fabs(c[i]) < 1e15 && c[i] == std::trunc(c[i])
              ? std::to_chars(at, text + sizeof text, static_cast<long long>(c[i]))
              : std::to_chars(at, text + sizeof text, c[i], std::chars_format::general, 15);
      written = number.ec == std::errc();
      at = number.ptr;
    }
    if (written) return KRNUnicodeString(text, static_cast<size_t>(at - text));
  }
  int length = std::snprintf(text, sizeof text, "%.15g %.15g %.15g", c[0], c[1], c[2]);
  for (int row = 1; row < 4 && length > 0 && static_cast<size_t>(length) < sizeof text; ++row)
    length += std::snprintf(text + length, sizeof text - static_cast<size_t>(length), " %.15g %.15g %.15g", c[3 * row],
                            c[3 * row + 1], c[3 * row + 2]);
  return KRNUnicodeString(text);
}

void ZEPKioEafWriter::WriteXForm(KRNIMovable_var& placed, KRNIMovable_var& context, KRNIDOMElement_var& parent) {
  if (!placed || !context) return;
  KRNMathTransformation position = placed->GetPosition(context, 0, true);
  double coefficients[12];
  position.GetCoefficients(coefficients, 12);
  KRNIDOMElement_var xform = m_pExportContext->m_Document->CreateElement("XForm");
  xform->SetAttribute("Elements", FormatXFormElements(coefficients));
  parent->AppendChild(xform);
}

void ZEPKioEafWriter::WriteV5Publications(ZEPKioProductEntry* entry) {
  KRNIPrdObject_var product(entry->m_Product);
  KRNUnicodeString path = ZEPKioExportUtils::GetProductPath(product);
  if (path.IsEmpty()) return;

  KRNDocument* document = nullptr;
  HRESULT hr = KRNDocumentServices::Open(path, document, 0);
  if (FAILED(hr)) return;
  if (document == nullptr) KRNFatalError("AssertionFailed:v5OpenedDoc", __FILE__, __LINE__);
  if (FAILED(KRNLockDocument(document))) return;

  KRNIProduct_var rootProduct;
  KRNIDocRoots_var roots(document);
  if (roots) {
    KRNListValKRNBaseUnknown_var* rootList = roots->GiveDocRoots();
    if (rootList != nullptr) {
      if (rootList->Size() >= 1) rootProduct = KRNIProduct_var((*rootList)[1]);
      delete rootList;
    }
  }
  if (rootProduct) {
    try {
      WritePublications(entry, rootProduct);
    } catch (...) {
      // The error leaves the export run; the document does not stay locked.
      KRNUnLockDocument(document);
      throw;
    }
  }
  KRNUnLockDocument(document);
}

// A converted (previous-generation) document: what the conversion writes
// per converted product and what the host reads back when it opens the file.
// Format in docs/conversion.md; readers ignore elements and attributes they
// do not know, so that later additions keep format 1.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "KRNTypes.h"

namespace zephost::batch {

enum class DocumentKind { Part, Product };

// "Part" / "Product", and the file extension ".KRNPart" / ".KRNProduct".
KRN_EXPORT const char* KindName(DocumentKind kind);
KRN_EXPORT const char* KindExtension(DocumentKind kind);

struct ConvertedInstance {
  std::string id;                    // the instance's identifier text
  std::optional<std::string> alias;  // its alias, when it has one
  std::string child;                 // identifier text of the converted child
  std::string file;                  // the child's converted file (name in the same folder), empty if none
};

struct ConvertedDocument {
  int format = 1;
  DocumentKind kind = DocumentKind::Part;
  std::string release;     // targeted release token, e.g. "TALVOV5R32"
  std::string identifier;  // identifier text of the converted object
  std::string name;        // display name of the product
  std::optional<std::string> alias;
  std::vector<ConvertedInstance> instances;  // an assembly's, in listing order
};

KRN_EXPORT std::string WriteConvertedDocumentText(const ConvertedDocument& document);
// Throws InputError ("<origin>: <fault>").
KRN_EXPORT ConvertedDocument ParseConvertedDocumentText(const std::string& text, const std::string& origin);

}  // namespace zephost::batch

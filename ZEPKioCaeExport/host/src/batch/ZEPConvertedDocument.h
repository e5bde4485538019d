// A converted (previous-generation) document: what the conversion writes
// per converted product and what the host reads back when it opens the file.
// Format in docs/conversion.md; readers ignore elements and attributes they
// do not know, so that later additions keep format 1.
#pragma once
#include <cstdint>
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

struct ConvertedColour {
  unsigned int red = 0, green = 0, blue = 0;  // 0..255
  friend bool operator==(const ConvertedColour&, const ConvertedColour&) = default;
};

// One product on the path of an assembly's publication, below the root
// product: an instance, then the next instance down, ..., and last the part
// that carries the geometry.
struct ConvertedPathStep {
  std::string alias;
  std::vector<std::string> withhold;  // views its object withholds (KRNIPrdObject, KRNIAlias)
  friend bool operator==(const ConvertedPathStep&, const ConvertedPathStep&) = default;
};

// A publication (port) of the root product: a name and the published
// geometry, its cells of one dimension by their tags.
struct ConvertedPublication {
  std::string name;
  int dimension = 2;           // 2 faces, 1 edges, 0 vertices (another value is kept as it is)
  std::vector<int32_t> cells;  // tags, in the host's order
  std::string feature;         // the owning feature's id; empty: none
  bool featureHidden = false;  // the owning feature's show state
  std::optional<ConvertedColour> colour;
  std::optional<unsigned int> opacity;  // 0..255
  std::vector<ConvertedPathStep> path;  // an assembly's publication only
  // Views the publication's objects withhold (port, published object,
  // geometry, feature, cells), each name from every one that offers it.
  std::vector<std::string> withhold;
  friend bool operator==(const ConvertedPublication&, const ConvertedPublication&) = default;
};

// The views the objects of a converted document can withhold.
KRN_EXPORT bool IsConvertedView(const std::string& interfaceName);

struct ConvertedDocument {
  int format = 1;
  DocumentKind kind = DocumentKind::Part;
  std::string release;     // targeted release token, e.g. "TALVOV5R32"
  std::string identifier;  // identifier text of the converted object
  std::string name;        // display name of the product
  std::optional<std::string> alias;
  std::string geometry;  // a part's: its shape's STEP file, in the same folder; empty: none
  std::vector<ConvertedInstance> instances;  // an assembly's, in listing order
  std::vector<ConvertedPublication> publications;  // the root product's, in publication order
  std::vector<std::string> withhold;               // views the root product withholds
};

KRN_EXPORT std::string WriteConvertedDocumentText(const ConvertedDocument& document);
// The same text into `text` (replacing what it held), so that one buffer serves many documents.
KRN_EXPORT void WriteConvertedDocumentText(const ConvertedDocument& document, std::string& text);
// Throws InputError ("<origin>: <fault>").
KRN_EXPORT ConvertedDocument ParseConvertedDocumentText(const std::string& text, const std::string& origin);

}  // namespace zephost::batch

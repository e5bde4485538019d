//   <ConvertedDocument format="1" kind="Product" release="TALVOV5R32">
//     <Product identifier="prd:Bracket_Assy" name="Bracket_Assy" alias="Bracket_Assy">
//       <Instances>
//         <Instance id="Plate.1" alias="Plate.1" child="rep:Plate" file="Plate.KRNPart"/>
//       </Instances>
//     </Product>
//   </ConvertedDocument>
#include "ZEPConvertedDocument.h"

#include <pugixml.hpp>
#include <sstream>

#include "ZEPBatchInput.h"

namespace zephost::batch {

namespace {
constexpr const char* kRoot = "ConvertedDocument";
}

const char* KindName(DocumentKind kind) { return kind == DocumentKind::Part ? "Part" : "Product"; }
const char* KindExtension(DocumentKind kind) { return kind == DocumentKind::Part ? ".KRNPart" : ".KRNProduct"; }

std::string WriteConvertedDocumentText(const ConvertedDocument& converted) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child(kRoot);
  root.append_attribute("format") = converted.format;
  root.append_attribute("kind") = KindName(converted.kind);
  root.append_attribute("release") = converted.release.c_str();
  pugi::xml_node product = root.append_child("Product");
  product.append_attribute("identifier") = converted.identifier.c_str();
  product.append_attribute("name") = converted.name.c_str();
  if (converted.alias) product.append_attribute("alias") = converted.alias->c_str();
  if (converted.kind == DocumentKind::Product) {
    pugi::xml_node instances = product.append_child("Instances");
    for (const ConvertedInstance& instance : converted.instances) {
      pugi::xml_node element = instances.append_child("Instance");
      element.append_attribute("id") = instance.id.c_str();
      if (instance.alias) element.append_attribute("alias") = instance.alias->c_str();
      element.append_attribute("child") = instance.child.c_str();
      if (!instance.file.empty()) element.append_attribute("file") = instance.file.c_str();
    }
  }
  std::ostringstream text;
  document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

ConvertedDocument ParseConvertedDocumentText(const std::string& text, const std::string& origin) {
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) throw InputError(origin + ": not a well-formed XML file (" + parsed.description() + ")");
  pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != kRoot) throw InputError(origin + ": not a converted document");
  ConvertedDocument converted;
  if (std::string_view(root.attribute("format").value()) != "1")
    throw InputError(origin + ": unsupported converted document format \"" + root.attribute("format").value() + "\"");
  std::string_view kind = root.attribute("kind").value();
  if (kind == "Part")
    converted.kind = DocumentKind::Part;
  else if (kind == "Product")
    converted.kind = DocumentKind::Product;
  else
    throw InputError(origin + ": unknown document kind \"" + std::string(kind) + "\"");
  converted.release = root.attribute("release").value();
  pugi::xml_node product = root.child("Product");
  if (!product) throw InputError(origin + ": no Product element");
  converted.identifier = product.attribute("identifier").value();
  if (converted.identifier.empty()) throw InputError(origin + ": the product has no identifier");
  converted.name = product.attribute("name").value();
  if (pugi::xml_attribute alias = product.attribute("alias")) converted.alias = alias.value();
  for (const pugi::xml_node& element : product.child("Instances").children("Instance")) {
    ConvertedInstance instance;
    instance.id = element.attribute("id").value();
    if (pugi::xml_attribute alias = element.attribute("alias")) instance.alias = alias.value();
    instance.child = element.attribute("child").value();
    instance.file = element.attribute("file").value();
    converted.instances.push_back(std::move(instance));
  }
  return converted;
}

}  // namespace zephost::batch

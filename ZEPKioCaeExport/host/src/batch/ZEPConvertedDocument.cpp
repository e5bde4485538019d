//   <ConvertedDocument format="1" kind="Product" release="TALVOV5R32">
//     <Product identifier="prd:Bracket_Assy" name="Bracket_Assy" alias="Bracket_Assy">
//       <Instances>
//         <Instance id="Plate.1" alias="Plate.1" child="rep:Plate" file="Plate.KRNPart"/>
//       </Instances>
//       <Publications>
//         <Publication name="PinFace" dimension="2" cells="11 12" feature="Pad.1" colour="255 128 0" opacity="200">
//           <Path><Step alias="Hinge.1"/><Step alias="Pin.1"/><Step alias="Pin"/></Path>
//         </Publication>
//       </Publications>
//     </Product>
//   </ConvertedDocument>
#include "ZEPConvertedDocument.h"

#include <charconv>
#include <pugixml.hpp>
#include <sstream>
#include <string_view>

#include "ZEPBatchInput.h"
#include "ZEPPlainXml.h"

namespace zephost::batch {

namespace {
constexpr const char* kRoot = "ConvertedDocument";

// ParseWithhold accepts only these names, compared letter for letter. A document whose withhold
// list has a name outside this table is refused as a whole, so a view that becomes withholdable
// must be added here before such files can be read back.
const char* const kConvertedViews[] = {"KRNIProduct", "KRNIAlias",       "KRNIPLMPorts",     "KRNIPLMPort",
                                       "KRNIConnector", "KRNIBRepAccess", "KRNIBuildPath",    "KRNIVisProperties",
                                       "KRNIPrdObject", "KRNCell",        "KRNFace",          "KRNEdge",
                                       "KRNVertex"};

// One blank goes before each word except while the text is still empty. SplitWords restores the
// list only if no word is empty or contains white space, which holds for the names in
// kConvertedViews.
std::string JoinWords(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The returned views point into the text passed in, which must outlive them; the callers here pass
// attribute values held by the pugixml document. For "11 12" the first round takes positions 0 to
// 2, the second starts at 3, finds no further blank and ends at the size, 5. Repeated, leading and
// trailing blanks give no empty words.
std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(" \t\r\n", at);
    // Only blanks were left. Without this exit, substr would get npos as its start and throw.
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// Succeeds only when the whole word is the number: from_chars stops at the first character that
// does not fit, so "12a" fails because stop is not end. A leading blank or plus sign, an empty
// word and a value outside the range of Number fail too; a minus sign is accepted only for signed
// types.
template <class Number>
bool ParseNumber(std::string_view word, Number& value) {
  const char* end = word.data() + word.size();
  auto [stop, fault] = std::from_chars(word.data(), end, value);
  return fault == std::errc() && stop == end && !word.empty();
}

// A missing attribute reads as an empty string and gives an empty list. The first unknown name
// ends the parse of the whole document, with `place` telling which element holds it.
std::vector<std::string> ParseWithhold(const pugi::xml_node& element, const std::string& place) {
  std::vector<std::string> names;
  for (std::string_view word : SplitWords(element.attribute("withhold").value())) {
    std::string name(word);
    if (!IsConvertedView(name)) throw InputError(place + ": withhold: \"" + name + "\" is no view of a converted object");
    names.push_back(std::move(name));
  }
  return names;
}

unsigned int ParseComponent(std::string_view word, const std::string& place, const char* what) {
  unsigned int value = 0;
  // Reading into an unsigned type already refuses "-1"; the comparison refuses "256" and above.
  if (!ParseNumber(word, value) || value > 255)
    throw InputError(place + ": " + what + ": \"" + std::string(word) + "\" is not a number from 0 to 255");
  return value;
}

// Absent attributes keep the defaults of ConvertedPublication, while a number, flag or view name
// that is present but unreadable throws. The publication's name and feature are taken as they
// stand, even when empty.
ConvertedPublication ParsePublication(const pugi::xml_node& element, const std::string& place) {
  ConvertedPublication publication;
  publication.name = element.attribute("name").value();
  // Presence is tested, not content: without the attribute the dimension stays 2, but an empty one
  // is present and fails in ParseNumber.
  if (pugi::xml_attribute dimension = element.attribute("dimension")) {
    if (!ParseNumber(std::string_view(dimension.value()), publication.dimension))
      throw InputError(place + ": dimension: \"" + dimension.value() + "\" is not an integer");
  }
  for (std::string_view word : SplitWords(element.attribute("cells").value())) {
    int32_t tag = 0;
    if (!ParseNumber(word, tag)) throw InputError(place + ": cells: \"" + std::string(word) + "\" is not a cell tag");
    // Order and duplicates are kept. A tag may be negative but must fit 32 bits, since ParseNumber
    // reports an overflow as a failure.
    publication.cells.push_back(tag);
  }
  publication.feature = element.attribute("feature").value();
  // The comparison is exact, so "True" or "1" is refused. The writers put the attribute out only
  // for a hidden feature; its absence therefore means not hidden.
  if (pugi::xml_attribute hidden = element.attribute("featureHidden")) {
    std::string_view value = hidden.value();
    if (value != "true" && value != "false")
      throw InputError(place + ": featureHidden: \"" + std::string(value) + "\" is neither true nor false");
    publication.featureHidden = value == "true";
  }
  // No attribute leaves the optional empty, which is a different answer from a colour of "0 0 0".
  if (pugi::xml_attribute colour = element.attribute("colour")) {
    std::vector<std::string_view> words = SplitWords(colour.value());
    if (words.size() != 3) throw InputError(place + ": colour: \"" + colour.value() + "\" is not three components");
    publication.colour = ConvertedColour{ParseComponent(words[0], place, "colour"),
                                         ParseComponent(words[1], place, "colour"),
                                         ParseComponent(words[2], place, "colour")};
  }
  // The value is not split into words as the colour is, so a blank before or after the number
  // makes it unreadable.
  if (pugi::xml_attribute opacity = element.attribute("opacity"))
    publication.opacity = ParseComponent(opacity.value(), place, "opacity");
  // Steps are counted from 1 in messages. Without a Path element the loop runs over a null node's
  // children, of which there are none, and the path stays empty.
  size_t step = 0;
  for (const pugi::xml_node& node : element.child("Path").children("Step")) {
    const std::string stepPlace = place + ": Path step " + std::to_string(++step);
    publication.path.push_back(ConvertedPathStep{node.attribute("alias").value(), ParseWithhold(node, stepPlace)});
  }
  publication.withhold = ParseWithhold(element, place);
  return publication;
}

}  // namespace

bool IsConvertedView(const std::string& interfaceName) {
  for (const char* view : kConvertedViews)
    if (interfaceName == view) return true;
  return false;
}

// ParseConvertedDocumentText compares the kind attribute with the same two words, so a change here
// must be made there as well.
const char* KindName(DocumentKind kind) { return kind == DocumentKind::Part ? "Part" : "Product"; }
const char* KindExtension(DocumentKind kind) { return kind == DocumentKind::Part ? ".KRNPart" : ".KRNProduct"; }

namespace {

// The document through pugixml, for texts that need escaping.
std::string WriteThroughDocument(const ConvertedDocument& converted) {
  // The order of the attributes and the conditions on them are repeated by hand in WritePlain. A
  // change here needs the same change there, or the layout would depend on whether some value
  // happened to need escaping.
  pugi::xml_document document;
  pugi::xml_node root = document.append_child(kRoot);
  root.append_attribute("format") = converted.format;
  root.append_attribute("kind") = KindName(converted.kind);
  root.append_attribute("release") = converted.release.c_str();
  pugi::xml_node product = root.append_child("Product");
  product.append_attribute("identifier") = converted.identifier.c_str();
  product.append_attribute("name") = converted.name.c_str();
  // An alias that is present but empty is written as an empty attribute, so the parser can tell it
  // from no alias at all.
  if (converted.alias) product.append_attribute("alias") = converted.alias->c_str();
  if (!converted.geometry.empty()) product.append_attribute("geometry") = converted.geometry.c_str();
  // The joined string is a temporary that lives until the end of this statement, which is enough
  // because pugixml copies the value.
  if (!converted.withhold.empty()) product.append_attribute("withhold") = JoinWords(converted.withhold).c_str();
  // The kind decides, not the count: an assembly without instances still gets an empty Instances
  // element, and a part's instances are not written.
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
  if (!converted.publications.empty()) {
    pugi::xml_node publications = product.append_child("Publications");
    for (const ConvertedPublication& publication : converted.publications) {
      pugi::xml_node element = publications.append_child("Publication");
      element.append_attribute("name") = publication.name.c_str();
      element.append_attribute("dimension") = publication.dimension;
      if (!publication.cells.empty()) {
        std::string cells;
        for (int32_t tag : publication.cells) cells += (cells.empty() ? "" : " ") + std::to_string(tag);
        element.append_attribute("cells") = cells.c_str();
      }
      if (!publication.feature.empty()) element.append_attribute("feature") = publication.feature.c_str();
      if (publication.featureHidden) element.append_attribute("featureHidden") = "true";
      if (publication.colour) {
        const ConvertedColour& c = *publication.colour;
        element.append_attribute("colour") =
            (std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue)).c_str();
      }
      if (publication.opacity) element.append_attribute("opacity") = *publication.opacity;
      if (!publication.withhold.empty()) element.append_attribute("withhold") = JoinWords(publication.withhold).c_str();
      if (!publication.path.empty()) {
        pugi::xml_node path = element.append_child("Path");
        for (const ConvertedPathStep& step : publication.path) {
          pugi::xml_node node = path.append_child("Step");
          node.append_attribute("alias") = step.alias.c_str();
          if (!step.withhold.empty()) node.append_attribute("withhold") = JoinWords(step.withhold).c_str();
        }
      }
    }
  }
  std::ostringstream text;
  // No declaration node was appended, so save() puts out its own declaration line, the same one
  // the PlainXml constructor starts with.
  document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

// The same text as WriteThroughDocument, straight into `out`; false when a
// value needs escaping.
bool WritePlain(const ConvertedDocument& converted, std::string& out) {
  // The size is only an estimate that saves reallocations: 10 instances and 2 publications reserve
  // 512 + 1600 + 400 = 2512 bytes, and longer text still grows the string.
  PlainXml xml(out, 512 + converted.instances.size() * 160 + converted.publications.size() * 200);
  xml << "<ConvertedDocument";
  // Each head brings the blank, the name and the opening quote; the call adds the value and the
  // closing quote. Text passed through << is not checked for escaping, so values from the document
  // must go through Attribute.
  xml.NumberAttribute(" format=\"", converted.format);
  xml.Attribute(" kind=\"", KindName(converted.kind));
  xml.Attribute(" release=\"", converted.release);
  xml << ">\n  <Product";
  xml.Attribute(" identifier=\"", converted.identifier);
  xml.Attribute(" name=\"", converted.name);
  if (converted.alias) xml.Attribute(" alias=\"", *converted.alias);
  if (!converted.geometry.empty()) xml.Attribute(" geometry=\"", converted.geometry);
  if (!converted.withhold.empty()) xml.Attribute(" withhold=\"", JoinWords(converted.withhold));
  const bool hasInstances = converted.kind == DocumentKind::Product;
  // With no child elements to come, the Product element has to close itself, as pugixml does for
  // an empty element. Only a part can end here.
  if (!hasInstances && converted.publications.empty()) {
    xml << " />\n</ConvertedDocument>\n";
    return xml.Plain();
  }
  xml << ">\n";
  // Matches WriteThroughDocument, which appends the Instances element for every assembly.
  if (hasInstances && converted.instances.empty()) xml << "    <Instances />\n";
  if (hasInstances && !converted.instances.empty()) {
    xml << "    <Instances>\n";
    for (const ConvertedInstance& instance : converted.instances) {
      xml << "      <Instance";
      xml.Attribute(" id=\"", instance.id);
      if (instance.alias) xml.Attribute(" alias=\"", *instance.alias);
      xml.Attribute(" child=\"", instance.child);
      if (!instance.file.empty()) xml.Attribute(" file=\"", instance.file);
      xml << " />\n";
    }
    xml << "    </Instances>\n";
  }
  if (!converted.publications.empty()) {
    xml << "    <Publications>\n";
    for (const ConvertedPublication& publication : converted.publications) {
      xml << "      <Publication";
      xml.Attribute(" name=\"", publication.name);
      xml.NumberAttribute(" dimension=\"", publication.dimension);
      if (!publication.cells.empty()) {
        xml << " cells=\"";
        // Numbers and blanks never need escaping, so the list is written piece by piece without
        // affecting Plain(). Tags 11 and 12 give "11 12", with no blank before the first.
        for (size_t i = 0; i < publication.cells.size(); ++i) {
          if (i) xml << " ";
          xml.Number(publication.cells[i]);
        }
        xml << "\"";
      }
      if (!publication.feature.empty()) xml.Attribute(" feature=\"", publication.feature);
      if (publication.featureHidden) xml << " featureHidden=\"true\"";
      if (publication.colour) {
        const ConvertedColour& c = *publication.colour;
        xml << " colour=\"";
        xml.Number(c.red);
        xml << " ";
        xml.Number(c.green);
        xml << " ";
        xml.Number(c.blue);
        xml << "\"";
      }
      if (publication.opacity) xml.NumberAttribute(" opacity=\"", *publication.opacity);
      if (!publication.withhold.empty()) xml.Attribute(" withhold=\"", JoinWords(publication.withhold));
      // Path is the only child a publication can have, so without one the element closes itself
      // and the rest of the round, which writes the closing tags, must be skipped.
      if (publication.path.empty()) {
        xml << " />\n";
        continue;
      }
      xml << ">\n        <Path>\n";
      for (const ConvertedPathStep& step : publication.path) {
        xml << "          <Step";
        xml.Attribute(" alias=\"", step.alias);
        if (!step.withhold.empty()) xml.Attribute(" withhold=\"", JoinWords(step.withhold));
        xml << " />\n";
      }
      xml << "        </Path>\n      </Publication>\n";
    }
    xml << "    </Publications>\n";
  }
  xml << "  </Product>\n</ConvertedDocument>\n";
  // The check comes last, so on false `out` holds complete but unescaped text that the caller must
  // not use.
  return xml.Plain();
}

}  // namespace

// The direct way is tried first. A name such as "A&B" makes it return false, and the text is then
// replaced as a whole by the one from pugixml.
void WriteConvertedDocumentText(const ConvertedDocument& converted, std::string& text) {
  if (!WritePlain(converted, text)) text = WriteThroughDocument(converted);
}

std::string WriteConvertedDocumentText(const ConvertedDocument& converted) {
  std::string text;
  WriteConvertedDocumentText(converted, text);
  return text;
}

// Checks run from the outside in: well-formed XML, root name, format, kind, Product, identifier.
// The first fault throws, so a caller never gets a partly filled document.
ConvertedDocument ParseConvertedDocumentText(const std::string& text, const std::string& origin) {
  pugi::xml_document document;
  // load_buffer works on its own copy and leaves `text` unchanged. The results are copied into
  // strings, so they outlive the pugixml document, which ends with this function.
  pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) throw InputError(origin + ": not a well-formed XML file (" + parsed.description() + ")");
  pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != kRoot) throw InputError(origin + ": not a converted document");
  ConvertedDocument converted;
  // Compared as text, so a missing attribute or "01" is refused too. converted.format needs no
  // assignment, as its default is already 1.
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
  // A missing and an empty identifier are the same fault. Release, name and geometry are not
  // required and simply stay empty.
  if (converted.identifier.empty()) throw InputError(origin + ": the product has no identifier");
  converted.name = product.attribute("name").value();
  if (pugi::xml_attribute alias = product.attribute("alias")) converted.alias = alias.value();
  converted.geometry = product.attribute("geometry").value();
  // A document without an Instances element gives an empty list. Fields missing from an instance
  // stay empty without an error; only the alias keeps absent and empty apart.
  for (const pugi::xml_node& element : product.child("Instances").children("Instance")) {
    ConvertedInstance instance;
    instance.id = element.attribute("id").value();
    if (pugi::xml_attribute alias = element.attribute("alias")) instance.alias = alias.value();
    instance.child = element.attribute("child").value();
    instance.file = element.attribute("file").value();
    converted.instances.push_back(std::move(instance));
  }
  converted.withhold = ParseWithhold(product, origin + ": Product");
  size_t index = 0;
  // The place grows with the depth, so a bad view name is reported under, for example, "<origin>:
  // Publication 2: Path step 3: withhold: ...", with both numbers counted from 1.
  for (const pugi::xml_node& element : product.child("Publications").children("Publication"))
    converted.publications.push_back(ParsePublication(element, origin + ": Publication " + std::to_string(++index)));
  return converted;
}

}  // namespace zephost::batch

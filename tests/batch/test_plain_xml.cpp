// The conversion writes its documents and reports as text of its own: the
// text must be the one pugixml gives the same document (what readers and
// earlier conversions saw), whether or not a value needs escaping.
#include <gtest/gtest.h>

#include <pugixml.hpp>
#include <sstream>
#include <string>

#include "batch/ZEPBatchReports.h"
#include "batch/ZEPConvertedDocument.h"

namespace {

using namespace zephost::batch;

// The text pugixml writes for the document that `text` holds.
std::string Resaved(const std::string& text) {
  // With parse_default, pugixml drops the XML declaration and whitespace-only text, so the
  // declaration and the indentation in the result both come from save. Text already in pugixml's
  // form returns byte for byte.
  pugi::xml_document document;
  // Not an ASSERT, because those return without a value and this function returns a string.
  EXPECT_TRUE(document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) << text;
  std::ostringstream out;
  document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

// Places the value in names, identifiers, instances, publications and path steps, so that one call
// tries its escaping in many places of the document.
ConvertedDocument Product(const std::string& value) {
  ConvertedDocument document;
  document.kind = DocumentKind::Product;
  document.release = "TALVOV5R32";
  document.identifier = "prd:" + value;
  document.name = value;
  document.alias = value;
  // The first instance has an alias and the second has none, so both forms are written and read
  // back.
  document.instances = {ConvertedInstance{value + ".1", value, "rep:" + value, value + ".KRNPart"},
                        ConvertedInstance{"B.1", std::nullopt, "prd:B", ""}};
  ConvertedPublication face;
  face.name = value;
  face.cells = {1, -2};
  face.feature = value;
  face.featureHidden = true;
  face.colour = ConvertedColour{1, 2, 3};
  face.opacity = 7;
  face.withhold = {"KRNFace"};
  face.path = {ConvertedPathStep{value, {"KRNIAlias"}}, ConvertedPathStep{"P", {}}};
  // Sets only a name and a dimension, and leaves the other fields at their defaults, next to a
  // publication that fills in many of them.
  ConvertedPublication bare;
  bare.name = "Bare";
  bare.dimension = 0;
  document.publications = {face, bare};
  document.withhold = {"KRNIPLMPorts"};
  return document;
}

// Plain names, and names with every character pugixml escapes.
const char* const kValues[] = {"Plate", "Ünïcode Plate", "", "A & B", "<tag>", "quote \" here", "it's", "tab\there",
                               "line\nbreak", "x>y"};

TEST(PlainXml, ConvertedDocumentsArePugixmlText) {
  for (const char* value : kValues) {
    SCOPED_TRACE(value);
    ConvertedDocument product = Product(value);
    // The variants are derived by copying and then clearing: a product with everything, a part
    // without instances, a product with neither instances nor publications, and a part that also
    // lacks publications, withheld types and alias.
    ConvertedDocument part = product;
    part.kind = DocumentKind::Part;
    part.instances.clear();
    ConvertedDocument emptyProduct = product;
    emptyProduct.instances.clear();
    emptyProduct.publications.clear();
    ConvertedDocument barePart = part;
    barePart.publications.clear();
    barePart.withhold.clear();
    barePart.alias.reset();
    for (const ConvertedDocument* document : {&product, &part, &emptyProduct, &barePart}) {
      const std::string text = WriteConvertedDocumentText(*document);
      EXPECT_EQ(text, Resaved(text));
      // The overload that fills a given string must replace its content; appending would leave
      // "left over" at the front.
      std::string reused = "left over";
      WriteConvertedDocumentText(*document, reused);
      EXPECT_EQ(reused, text);
      ConvertedDocument read = ParseConvertedDocumentText(text, "doc");
      EXPECT_EQ(read.identifier, document->identifier);
      EXPECT_EQ(read.name, document->name);
      EXPECT_EQ(read.alias, document->alias);
      EXPECT_EQ(read.publications, document->publications);
      EXPECT_EQ(read.withhold, document->withhold);
      // Stops the test on a size mismatch, since the loop below indexes both lists by the same
      // number.
      ASSERT_EQ(read.instances.size(), document->instances.size());
      for (size_t i = 0; i < read.instances.size(); ++i) {
        EXPECT_EQ(read.instances[i].id, document->instances[i].id);
        EXPECT_EQ(read.instances[i].alias, document->instances[i].alias);
        EXPECT_EQ(read.instances[i].child, document->instances[i].child);
        EXPECT_EQ(read.instances[i].file, document->instances[i].file);
      }
    }
  }
}

TEST(PlainXml, ReportsArePugixmlText) {
  for (const char* value : kValues) {
    SCOPED_TRACE(value);
    // Entries with one, no and two files; the value stands in both an identifier and a path.
    const std::vector<MappingEntry> entries = {MappingEntry{std::string("prd:") + value, {std::string("/d/") + value}},
                                               MappingEntry{"rep:P", {}}, MappingEntry{"rep:Q", {"/d/1", "/d/2"}}};
    const std::string mapping = WriteMappingReportText(entries);
    // The identifier is an attribute, and parsing turns a raw tab or line break in an attribute
    // into a space. For "tab\there" the texts therefore match only if the tab was written as a
    // character reference.
    EXPECT_EQ(mapping, Resaved(mapping));
    std::vector<MappingEntry> read = ParseMappingReportText(mapping, "mapping");
    ASSERT_EQ(read.size(), entries.size());
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].identifier, entries[i].identifier);
      EXPECT_EQ(read[i].files, entries[i].files);
    }
    // Without entries the root has no children, which pugixml writes as a single self-closing tag.
    EXPECT_EQ(WriteMappingReportText({}), Resaved(WriteMappingReportText({})));

    GlobalReport report;
    report.batch = value;
    report.release = "TALVOV5R32";
    report.mappingReport = std::string("/d/") + value + "_Mapping.xml";
    // One converted and one skipped object. The test sets no totals itself, so the 1 and 1
    // expected below must come from the writer counting these.
    report.objects = {ReportObject{"prd:A", "Product", value, std::string("/d/") + value, "Converted", ""},
                      ReportObject{"prd:S", "Part", "S", "", "Skipped", value}};
    const std::string global = WriteGlobalReportText(report);
    EXPECT_EQ(global, Resaved(global));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(global.c_str()));
    pugi::xml_node root = document.document_element();
    EXPECT_EQ(std::string(root.attribute("converted").value()), "1");
    EXPECT_EQ(std::string(root.attribute("skipped").value()), "1");
    // child gives the first Object, whose name is the value under test, so this also shows that it
    // survives escaping and parsing.
    EXPECT_EQ(std::string(root.child("Object").attribute("name").value()), value);
    // The same report again without objects, to cover a global report whose list is empty.
    report.objects.clear();
    EXPECT_EQ(WriteGlobalReportText(report), Resaved(WriteGlobalReportText(report)));
  }
}

}  // namespace

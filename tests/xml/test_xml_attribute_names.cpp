// Attribute names given as plain text or as host text are checked alike: the
// same names are taken, the same are refused with the same error.
#include <gtest/gtest.h>

#include <string>

#include "KRNXMLDOM.h"

namespace {

// Gives SetAttribute each name in three forms, plain text for both arguments, host text for both,
// and a plain name with a host value, and compares what each form reports. The setter's KRNError
// is turned into a string, so an accepted name shows as an empty text and refusals can be compared
// word for word. A document made afresh for each name keeps earlier attributes out of the later
// checks.
KRNIDOMElement_var NewElement(KRNIDOMDocument_var& document) {
  KRNIXMLDOMDocumentBuilder_var builder;
  EXPECT_EQ(CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, builder), S_OK);
  EXPECT_EQ(builder->CreateDocument(document), S_OK);
  KRNIDOMElement_var element = document->CreateElement("e");
  document->AppendChild(element);
  return element;
}

// The error text of a setter, or "" when it took the name.
template <class Set>
std::string ErrorOf(Set set) {
  // Only KRNError becomes text; another exception type passes through and fails the test.
  try {
    set();
  } catch (const KRNError& error) {
    return error.what();
  }
  return "";
}

// Names one byte apart fall on both sides of the rule: x followed by EF BF BE is refused, x
// followed by EF BF BD is taken.
TEST(XmlAttributeNames, EveryFormTakesAndRefusesTheSameNames) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"a", true},      {"_x", true},      {":n", true},       {"Name", true},      {"x-1.2", true},
      {"A9", true},     {"caf\xC3\xA9", true}, {"\xC3\xA9t\xC3\xA9", true}, {"", false}, {"1x", false},
      {"-x", false},    {".x", false},     {"a b", false},     {"a<b", false},      {"a=b", false},
      {"a\"b", false},  {"a\tb", false},   {"x/y", false},     {"x>", false},
      {"x\xEF\xBF\xBE", false}, {"x\xED\xA0\x80", false}, {"x\xEF\xBF\xBD", true},
  };
  for (const Case& c : cases) {
    KRNIDOMDocument_var document;
    KRNIDOMElement_var element = NewElement(document);
    const std::string text = ErrorOf([&] { element->SetAttribute(c.name, "1"); });
    const std::string hostText = ErrorOf([&] { element->SetAttribute(KRNUnicodeString(c.name), KRNUnicodeString("2")); });
    const std::string mixed = ErrorOf([&] { element->SetAttribute(c.name, KRNUnicodeString("3")); });
    EXPECT_EQ(text, hostText) << c.name;
    EXPECT_EQ(mixed, hostText) << c.name;
    if (c.valid) {
      EXPECT_EQ(text, "") << c.name;
      // The three calls wrote "1", "2" and "3" under one name, so "3" shows that the last form
      // replaced the value.
      EXPECT_EQ(element->GetAttribute(c.name), "3") << c.name;
    } else {
      EXPECT_EQ(text, std::string("invalid XML attribute name \"") + c.name + "\"");
      EXPECT_EQ(element->HasAttribute(c.name), 0) << c.name;
    }
  }
}

TEST(XmlAttributeNames, NullReadsAsEmptyAndEmbeddedZeroIsRefused) {
  KRNIDOMDocument_var document;
  KRNIDOMElement_var element = NewElement(document);
  const char* none = nullptr;
  EXPECT_EQ(ErrorOf([&] { element->SetAttribute(none, "v"); }), "invalid XML attribute name \"\"");
  EXPECT_EQ(ErrorOf([&] { element->SetAttribute(none, KRNUnicodeString("v")); }), "invalid XML attribute name \"\"");
  element->SetAttribute("k", "v");
  // A null value still sets the attribute: k stays present and its value goes from "v" to empty.
  element->SetAttribute("k", none);
  EXPECT_EQ(element->HasAttribute("k"), 1);
  EXPECT_EQ(element->GetAttribute("k"), "");
  // The explicit length 3 carries the zero byte into the name; without it the literal would end at
  // the zero and read as the valid name "a".
  EXPECT_FALSE(ErrorOf([&] { element->SetAttribute(KRNUnicodeString("a\0b", 3), "v"); }).empty());
  EXPECT_EQ(element->HasAttribute("a"), 0);
}

}  // namespace

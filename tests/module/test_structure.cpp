// The product structure of an export: assemblies, instances and their
// numbers, the order of "Parts", the occurrence tree and placements.
#include <gtest/gtest.h>

#include <cmath>

#include "ZEPKioEafWriter.h"
#include "ZEPExportFixture.h"

namespace {

using zephost::ModelBuilder;
using zeptest::ExportTest;

// Root A with P1, P2 of part P and S1 of assembly S; S holds Q1 of part Q.
ModelBuilder ExampleTree() {
  ModelBuilder b;
  b.DefaultUnits();
  b.Product("A").Instance("P1", "P");
  b.Product("A").Instance("P2", "P").Placement(ModelBuilder::Translation(10, 0, 0));
  b.Product("A").Instance("S1", "S");
  b.Product("P").Part();
  b.Product("S").Instance("Q1", "Q");
  b.Product("Q").Part();
  return b;
}

TEST_F(ExportTest, AssembliesAndInstancesAreNumberedInMeetingOrder) {
  Open(ExampleTree());
  ASSERT_TRUE(Export());
  EXPECT_EQ(Values(Select("/AssemblyPackage/Assemblies/Assembly"), "Name"), "A S");
  EXPECT_EQ(Values(Select("/AssemblyPackage/Assemblies/Assembly"), "Type"), "Top Sub");
  EXPECT_EQ(Values(Select("/AssemblyPackage/Assemblies/Assembly"), "CompId"), "1 3");
  pugi::xml_node a = Select("/AssemblyPackage/Assemblies/Assembly").first().node();
  EXPECT_EQ(AttributeNames(a), "Name CompId Uid Tool Type");
  EXPECT_STREQ(a.attribute("Tool").value(), "TALVO V6");
  EXPECT_STREQ(a.child("InstanceArray").attribute("Count").value(), "3");
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']/InstanceArray/Instance"), "InstId"), "2 3 4");
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']/InstanceArray/Instance"), "CompId"), "2 2 3");
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']/InstanceArray/Instance"), "Type"), "Part Part Assembly");
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']/InstanceArray/Instance"), "Uid"), "P1 P2 S1");
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']/InstanceArray/Instance"), "InstanceName"), "P1 P2 S1");
  EXPECT_EQ(Values(Select("//Assembly[@Name='S']/InstanceArray/Instance"), "InstId"), "5");
  EXPECT_EQ(Values(Select("//Assembly[@Name='S']/InstanceArray/Instance"), "CompId"), "4");
  pugi::xml_node instance = Select("//Instance").first().node();
  EXPECT_EQ(AttributeNames(instance), "Type Uid InstanceName CompId InstId");
  EXPECT_EQ(std::string(a.last_child().name()), "GeometryFile");
  EXPECT_STREQ(a.last_child().attribute("Type").value(), "KRNProduct");
  EXPECT_EQ(std::string(a.last_child().attribute("Name").value()), m_Out + "/A.KRNProduct");
  EXPECT_EQ(AttributeNames(EafRoot()), "Version CreatedBy Application Time DecimalPointChar HasOccTree");
}

TEST_F(ExportTest, RepeatedPartsComeFirstUnderParts) {
  Open(ExampleTree());
  ASSERT_TRUE(Export());
  pugi::xpath_node_set parts = Select("/AssemblyPackage/Parts/Part");
  EXPECT_EQ(Values(parts, "Name"), "P P Q");
  EXPECT_EQ(Values(parts, "CompId"), "2 2 4");
  for (const pugi::xpath_node& part : parts) {
    EXPECT_EQ(AttributeNames(part.node()), "Version Name CompId Uid Tool");
    EXPECT_STREQ(part.node().last_child().attribute("Type").value(), "KRNPart");
    EXPECT_EQ(std::string(part.node().last_child().attribute("Name").value()),
              m_Out + "/" + part.node().attribute("Name").value() + ".KRNPart");
  }
}

TEST_F(ExportTest, SubAssemblyUsedTwiceIsWrittenOnce) {
  ModelBuilder b;
  b.Product("A").Instance("S1", "S");
  b.Product("A").Instance("S2", "S");
  b.Product("S").Instance("Q1", "Q");
  b.Product("Q").Part();
  Open(b);
  ASSERT_TRUE(Export());
  EXPECT_EQ(Values(Select("//Assembly"), "Name"), "A S");
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']//Instance"), "CompId"), "2 2");
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']//Instance"), "InstId"), "2 3");
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']//Instance"), "Type"), "Assembly Assembly");
  // Both S occurrences are numbered before either is expanded; their
  // children repeat the InstId of the one Q instance.
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence"), "OccId"), "2 3");
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence/Occurrence"), "InstId"), "4 4");
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence/Occurrence"), "OccId"), "4 5");
}

TEST_F(ExportTest, ProductWithoutChildrenIsWrittenAsAPart) {
  ModelBuilder b;
  b.Product("A").Instance("E1", "Empty");
  b.Product("Empty");
  Open(b);
  ASSERT_TRUE(Export());
  EXPECT_EQ(Values(Select("//Instance"), "Type"), "Part");
  EXPECT_EQ(Values(Select("//Assembly"), "Name"), "A");
  pugi::xml_node part = Select("/AssemblyPackage/Parts/Part").first().node();
  EXPECT_STREQ(part.attribute("Name").value(), "Empty");
  EXPECT_FALSE(part.attribute("Version"));
  EXPECT_STREQ(part.child("GeometryFile").attribute("Name").value(), "");
}

TEST_F(ExportTest, OccurrenceTreeCarriesVisibilityAliasesAndPlacements) {
  ModelBuilder b = ExampleTree();
  b.Occurrence("S1").Hidden().Alias("Sub (left)");
  b.Occurrence("S1/Q1").Placement(ModelBuilder::Translation(0, 5, 0));
  b.Occurrence("P2").Withhold("KRNIAlias").Withhold("KRNIVisProperties");
  Open(b);
  ASSERT_TRUE(Export());
  pugi::xml_node tree = EafRoot().child("OccTree");
  EXPECT_EQ(AttributeNames(tree), "Name Root Context");
  EXPECT_STREQ(tree.attribute("Name").value(), "Position1");
  EXPECT_STREQ(tree.attribute("Root").value(), "1");
  EXPECT_STREQ(tree.attribute("Context").value(), "A");
  pugi::xml_node root = tree.child("Occurrence");
  EXPECT_EQ(AttributeNames(root), "InstId OccId Alias");
  EXPECT_STREQ(root.attribute("InstId").value(), "1");
  EXPECT_STREQ(root.attribute("OccId").value(), "1");
  EXPECT_FALSE(root.child("XForm"));

  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence"), "InstId"), "2 3 4");
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence"), "OccId"), "2 3 4");
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence"), "Visible"), "true true false");
  pugi::xml_node p2 = Select("//Occurrence[@OccId='3']").first().node();
  EXPECT_EQ(AttributeNames(p2), "InstId OccId Visible");
  EXPECT_STREQ(p2.child("XForm").attribute("Elements").value(), "1 0 0 0 1 0 0 0 1 10 0 0");
  pugi::xml_node s1 = Select("//Occurrence[@OccId='4']").first().node();
  EXPECT_EQ(AttributeNames(s1), "InstId OccId Visible Alias");
  EXPECT_STREQ(s1.attribute("Alias").value(), "Sub (left)");
  EXPECT_EQ(std::string(s1.first_child().name()), "XForm");
  pugi::xml_node q1 = s1.child("Occurrence");
  EXPECT_STREQ(q1.attribute("InstId").value(), "5");
  EXPECT_STREQ(q1.attribute("OccId").value(), "5");
  EXPECT_STREQ(q1.child("XForm").attribute("Elements").value(), "1 0 0 0 1 0 0 0 1 0 5 0");
  EXPECT_EQ(Attr("//Assembly[@Name='S']//Instance/XForm", "Elements"), "1 0 0 0 1 0 0 0 1 0 0 0");
}

TEST_F(ExportTest, OccurrencesPairWithLinksByPositionUpToTheShorterList) {
  // X1 is listed but is no instance: no link, yet it has an occurrence.
  ModelBuilder more;
  more.Product("A").Instance("X1", "P").Withhold("KRNIPLMNavInstance");
  more.Product("A").Instance("P1", "P");
  more.Product("P").Part();
  Open(more);
  ASSERT_TRUE(Export());
  EXPECT_EQ(Attr("//Assembly/InstanceArray", "Count"), "2");
  EXPECT_EQ(Values(Select("//Instance"), "Uid"), "P1");
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence"), "InstId"), "2");
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence"), "Alias"), "X1");

  // The reverse: P1's occurrence is not listed, so Q1's pairs with P1's link.
  ModelBuilder fewer;
  fewer.Product("A").Instance("P1", "P");
  fewer.Product("A").Instance("Q1", "Q");
  fewer.Product("P").Part();
  fewer.Product("Q").Part();
  fewer.Occurrence("P1").Withhold("KRNIPLMNavOccurrence");
  Open(fewer);
  ASSERT_TRUE(Export());
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence"), "InstId"), "2");
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence"), "Alias"), "Q1");
}

TEST_F(ExportTest, InstanceWithoutIdentifierOrPlacementView) {
  ModelBuilder b;
  b.Product("A").Instance("P1", "P").Withhold("KRNIPLMIdentifierSet").Withhold("KRNIMovable");
  b.Product("P").Part();
  Open(b);
  ASSERT_TRUE(Export());
  pugi::xml_node instance = Select("//Instance").first().node();
  EXPECT_STREQ(instance.attribute("Uid").value(), "");
  EXPECT_STREQ(instance.attribute("InstanceName").value(), "");
  EXPECT_FALSE(instance.child("XForm"));
}

TEST_F(ExportTest, SinglePartExportsAsPartPackage) {
  ModelBuilder b;
  b.DefaultUnits();
  b.Product("Solo").NoFeature();
  Open(b);
  ASSERT_TRUE(Export());
  EXPECT_STREQ(EafRoot().name(), "PartPackage");
  EXPECT_EQ(AttributeNames(EafRoot()), "Version CreatedBy Application Time DecimalPointChar");
  std::string children;
  for (pugi::xml_node child : EafRoot().children()) children += std::string(child.name()) + " ";
  EXPECT_EQ(children, "Units Part ");
  pugi::xml_node part = EafRoot().child("Part");
  EXPECT_EQ(AttributeNames(part), "Name CompId Uid Tool");
  EXPECT_STREQ(part.attribute("CompId").value(), "1");
  EXPECT_EQ(std::string(part.child("GeometryFile").attribute("Name").value()), m_Out + "/Solo.KRNPart");
}

TEST(XFormText, NumbersAreCleanedAndPrintedWithFifteenDigits) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1"},         {0.1, "0.1"},          {1.0 / 3.0, "0.333333333333333"}, {1e15, "1e+15"},
      {1e14, "100000000000000"}, {-2.5, "-2.5"}, {-0.0, "0"},       {5e-13, "0"},
      {-3e-12, "-3e-12"}, {1e-12, "1e-12"},      {-1e-12, "-1e-12"}, {123.456, "123.456"},
      {std::cos(M_PI / 6), "0.866025403784439"},
  };
  for (const Case& c : cases) {
    double coefficients[12] = {c.value, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    KRNUnicodeString text = ZEPKioEafWriter::FormatXFormElements(coefficients);
    EXPECT_EQ(text.Str(), std::string(c.text) + " 0 0 0 1 0 0 0 1 0 0 0") << c.value;
  }
  double big[12];
  for (double& v : big) v = -1.23456789012345e-300;
  std::string text = ZEPKioEafWriter::FormatXFormElements(big).Str();
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 11);
  EXPECT_NE(text.front(), ' ');
  EXPECT_NE(text.back(), ' ');
  double notANumber[12] = {NAN, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ZEPKioEafWriter::FormatXFormElements(notANumber).Str().substr(0, 4), "nan ");
}

}  // namespace

// The product structure of an export: assemblies, instances and their
// numbers, the order of "Parts", the occurrence tree and placements.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>

#include "ZEPKioEafWriter.h"
#include "ZEPKioExportUtils.h"
#include "ZEPKioImportParameter.h"
#include "ZEPExportFixture.h"

// The listener's lookup of the part a parameter file names.
struct ZEPKioImportParameterAccess {
  static KRNIPrdObject_var ActivePart(const KRNUnicodeString& file) {
    return ZEPKioImportParameter::GetActivePartForFile(file);
  }
};

namespace {

using zephost::ModelBuilder;
using zeptest::ExportTest;

// Root A with P1, P2 of part P and S1 of assembly S; S holds Q1 of part Q.
ModelBuilder ExampleTree() {
  // Products get their CompId as they are first met: A 1, P 2, S 3, Q 4, with P2 reusing P's 2.
  // Numbering goes level by level, so A's three instances come before S's child: P1 2, P2 3, S1 4,
  // Q1 5. InstId 1 is left for the root occurrence. Several tests below rest on these numbers, so
  // a change to this tree changes their expected texts.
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
  // Values joins one attribute of the selected nodes with spaces, so a single comparison checks
  // the number of nodes, their order and their values.
  EXPECT_EQ(Values(Select("/AssemblyPackage/Assemblies/Assembly"), "Name"), "A S");
  EXPECT_EQ(Values(Select("/AssemblyPackage/Assemblies/Assembly"), "Type"), "Top Sub");
  // The CompIds skip 2 because parts and assemblies share one count and P is met before S.
  EXPECT_EQ(Values(Select("/AssemblyPackage/Assemblies/Assembly"), "CompId"), "1 3");
  pugi::xml_node a = Select("/AssemblyPackage/Assemblies/Assembly").first().node();
  EXPECT_EQ(AttributeNames(a), "Name CompId Uid Tool Type");
  EXPECT_STREQ(a.attribute("Tool").value(), "TALVO V6");
  EXPECT_STREQ(a.child("InstanceArray").attribute("Count").value(), "3");
  // InstId differs for P1 and P2, while CompId on the next line is 2 for both: the first tells
  // instances apart, the second names the product they share.
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']/InstanceArray/Instance"), "InstId"), "2 3 4");
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']/InstanceArray/Instance"), "CompId"), "2 2 3");
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']/InstanceArray/Instance"), "Type"), "Part Part Assembly");
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']/InstanceArray/Instance"), "Uid"), "P1 P2 S1");
  EXPECT_EQ(Values(Select("//Assembly[@Name='A']/InstanceArray/Instance"), "InstanceName"), "P1 P2 S1");
  EXPECT_EQ(Values(Select("//Assembly[@Name='S']/InstanceArray/Instance"), "InstId"), "5");
  EXPECT_EQ(Values(Select("//Assembly[@Name='S']/InstanceArray/Instance"), "CompId"), "4");
  pugi::xml_node instance = Select("//Instance").first().node();
  EXPECT_EQ(AttributeNames(instance), "Type Uid InstanceName CompId InstId");
  // The geometry file has to follow the instance array, hence the check on the last child and not
  // just on its presence.
  EXPECT_EQ(std::string(a.last_child().name()), "GeometryFile");
  EXPECT_STREQ(a.last_child().attribute("Type").value(), "KRNProduct");
  EXPECT_EQ(std::string(a.last_child().attribute("Name").value()), m_Out + "/A.KRNProduct");
  EXPECT_EQ(AttributeNames(EafRoot()), "Version CreatedBy Application Time DecimalPointChar HasOccTree");
}

// "Parts" holds one element per instance of a part, not per product: P1 and P2 give two elements
// with the same CompId 2. In this tree P is also met before Q, so the order alone would not show
// that repeats are moved forward; the R, Q, R model further down does.
TEST_F(ExportTest, RepeatedPartsComeFirstUnderParts) {
  Open(ExampleTree());
  ASSERT_TRUE(Export());
  pugi::xpath_node_set parts = Select("/AssemblyPackage/Parts/Part");
  EXPECT_EQ(Values(parts, "Name"), "P P Q");
  EXPECT_EQ(Values(parts, "CompId"), "2 2 4");
  // An empty selection would pass this loop unnoticed; the comparison of the names above has
  // already fixed the number of parts at three.
  for (const pugi::xpath_node& part : parts) {
    EXPECT_EQ(AttributeNames(part.node()), "Version Name CompId Uid Tool");
    EXPECT_STREQ(part.node().last_child().attribute("Type").value(), "KRNPart");
    EXPECT_EQ(std::string(part.node().last_child().attribute("Name").value()),
              m_Out + "/" + part.node().attribute("Name").value() + ".KRNPart");
  }
}

// S has CompId 2 for both instances and is expanded a single time, so Q1 gets one InstId.
// Instances count S1 2, S2 3, Q1 4. Occurrences count separately after the root's 1: S1 2, S2 3,
// then Q1 below S1 4 and Q1 below S2 5.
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
  // InstId repeats below the two S occurrences while OccId does not, so OccId is the one that
  // identifies a place in the tree.
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence/Occurrence"), "InstId"), "4 4");
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence/Occurrence"), "OccId"), "4 5");
}

TEST_F(ExportTest, ProductWithoutChildrenIsWrittenAsAPart) {
  ModelBuilder b;
  b.Product("A").Instance("E1", "Empty");
  // This product gets neither an instance nor Part(), so it has no children that would make it an
  // assembly and no part data to take a version from.
  b.Product("Empty");
  Open(b);
  ASSERT_TRUE(Export());
  EXPECT_EQ(Values(Select("//Instance"), "Type"), "Part");
  EXPECT_EQ(Values(Select("//Assembly"), "Name"), "A");
  pugi::xml_node part = Select("/AssemblyPackage/Parts/Part").first().node();
  EXPECT_STREQ(part.attribute("Name").value(), "Empty");
  // A pugixml attribute converts to false only when it is absent, so "Version" must be left out
  // here, not written empty.
  EXPECT_FALSE(part.attribute("Version"));
  EXPECT_STREQ(part.child("GeometryFile").attribute("Name").value(), "");
}

TEST_F(ExportTest, OccurrenceTreeCarriesVisibilityAliasesAndPlacements) {
  ModelBuilder b = ExampleTree();
  // Three kinds of occurrence are set up: S1 with values of its own, Q1 with a placement that its
  // instance does not have, and P2 without the views that alias and visibility are read from.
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
  // The root has no instance above it to be placed by, so it carries neither a placement nor a
  // visibility, unlike the occurrences below it.
  EXPECT_FALSE(root.child("XForm"));

  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence"), "InstId"), "2 3 4");
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence"), "OccId"), "2 3 4");
  // P2 withholds its visibility view and still reads "true": an occurrence counts as visible
  // unless it is known to be hidden. Its missing alias is treated differently, as the attribute is
  // left out altogether.
  EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence/Occurrence"), "Visible"), "true true false");
  pugi::xml_node p2 = Select("//Occurrence[@OccId='3']").first().node();
  EXPECT_EQ(AttributeNames(p2), "InstId OccId Visible");
  // The nine rotation values come first and the translation last. P2's occurrence sets no
  // placement, so the 10 0 0 here comes from its instance.
  EXPECT_STREQ(p2.child("XForm").attribute("Elements").value(), "1 0 0 0 1 0 0 0 1 10 0 0");
  pugi::xml_node s1 = Select("//Occurrence[@OccId='4']").first().node();
  EXPECT_EQ(AttributeNames(s1), "InstId OccId Visible Alias");
  EXPECT_STREQ(s1.attribute("Alias").value(), "Sub (left)");
  EXPECT_EQ(std::string(s1.first_child().name()), "XForm");
  pugi::xml_node q1 = s1.child("Occurrence");
  EXPECT_STREQ(q1.attribute("InstId").value(), "5");
  EXPECT_STREQ(q1.attribute("OccId").value(), "5");
  EXPECT_STREQ(q1.child("XForm").attribute("Elements").value(), "1 0 0 0 1 0 0 0 1 0 5 0");
  // Q1's occurrence was moved by 0 5 0, yet its instance in S keeps the identity: a placement set
  // on an occurrence must not leak back into the assembly's own instance.
  EXPECT_EQ(Attr("//Assembly[@Name='S']//Instance/XForm", "Elements"), "1 0 0 0 1 0 0 0 1 0 0 0");
}

TEST_F(ExportTest, EachOccurrenceGoesWithTheLinkOfItsOwnInstance) {
  // Both models make the list of instances and the list of occurrences differ in what can be used.
  // Pairing them by position would go wrong after the gap, so the expected numbers and aliases
  // show whether the pairing follows the instance itself.
  struct Case {
    const char* name;
    ModelBuilder model;
    const char* instIds;  // of every occurrence below the root, in document order
    const char* aliases;
  } cases[] = {
      // X1 is listed, but as no instance: no "Instance", no link; its
      // occurrence is left out alone, and S1's keeps its own sub-tree.
      {"instance without the instance view",
       [] {
         ModelBuilder b;
         // X1 takes no InstId, so S1 gets 2 and Q1 gets 3.
         b.Product("A").Instance("X1", "S").Withhold("KRNIPLMNavInstance");
         b.Product("A").Instance("S1", "S");
         b.Product("S").Instance("Q1", "Q");
         b.Product("Q").Part();
         return b;
       }(),
       "2 3", "S1 Q1"},
      // P1's occurrence is not listed: Q1's keeps Q1's number.
      {"occurrence not listed",
       [] {
         ModelBuilder b;
         b.Product("A").Instance("P1", "P");
         b.Product("A").Instance("Q1", "Q");
         b.Product("P").Part();
         b.Product("Q").Part();
         // P1 still has its instance and number 2; only its occurrence is gone. Q1's is then the
         // first one listed but must show 3, where pairing by position would give 2.
         b.Occurrence("P1").Withhold("KRNIPLMNavOccurrence");
         return b;
       }(),
       "3", "Q1"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.model);
    ASSERT_TRUE(Export());
    // "Count" is the number of children listed, not of "Instance" elements written: it stays 2 in
    // the first case, although X1 has no element.
    EXPECT_EQ(Attr("//Assembly/InstanceArray", "Count"), "2");
    // The double slash takes occurrences at any depth below the root, in document order, so a
    // parent is followed by its sub-tree before its next sibling.
    EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence//Occurrence"), "InstId"), c.instIds);
    EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence//Occurrence"), "Alias"), c.aliases);
  }
}

TEST_F(ExportTest, ProductWithoutConvertedFileKeepsOneNumber) {
  // A product without a converted file must still be recognised when it is met again. If it were
  // not, R2 or S2 would get a new CompId and S would be written a second time.
  struct Case {
    const char* name;
    ModelBuilder model;
    const char* assemblyCompIds;
    const char* rootInstanceCompIds;
    const char* partCompIds;
    const char* occurrenceInstIds;  // below the root, in document order
  } cases[] = {
      // Nothing to convert without a part representation; R's second
      // instance is a repeated part like any other.
      {"part without a part representation",
       [] {
         ModelBuilder b;
         b.Product("A").Instance("R1", "R");
         b.Product("A").Instance("Q1", "Q");
         b.Product("A").Instance("R2", "R");
         // R is met first and gets 2, Q gets 3, and R2 repeats 2. Under "Parts" R2's element moves
         // ahead of Q's, giving 2 2 3, while the instances keep their order 2 3 2.
         b.Product("R").Representations({"KRNDrawing"});
         b.Product("Q").Part();
         return b;
       }(),
       "1", "2 3 2", "2 2 3", "2 3 4"},
      // S's reference has no PLM component, hence no converted file: one
      // "Assembly" for both instances, with the occurrences below each.
      {"assembly without a converted file",
       [] {
         ModelBuilder b;
         b.Product("A").Instance("S1", "S");
         b.Product("A").Instance("S2", "S");
         b.Product("S").Instance("Q1", "Q");
         // Instances count S1 2, S2 3, Q1 4. Read in document order with Q1 below both S
         // occurrences, this gives 2 4 3 4.
         b.Product("S").Withhold("KRNIPLMComponent");
         b.Product("Q").Part();
         return b;
       }(),
       "1 2", "2 2", "3", "2 4 3 4"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.model);
    ASSERT_TRUE(Export());
    EXPECT_EQ(Values(Select("/AssemblyPackage/Assemblies/Assembly"), "CompId"), c.assemblyCompIds);
    EXPECT_EQ(Values(Select("/AssemblyPackage/Assemblies/Assembly[1]/InstanceArray/Instance"), "CompId"),
              c.rootInstanceCompIds);
    EXPECT_EQ(Values(Select("/AssemblyPackage/Parts/Part"), "CompId"), c.partCompIds);
    EXPECT_EQ(Values(Select("/AssemblyPackage/OccTree/Occurrence//Occurrence"), "InstId"), c.occurrenceInstIds);
  }
}

// Runs the work on a thread whose stack is `size` bytes, and waits for it.
void RunOnStackOf(size_t size, const std::function<void()>& work) {
  // A failed ASSERT leaves only this function and the caller carries on, possibly without the work
  // having run. Callers therefore need results that start out as failures.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, size), 0);
  pthread_t thread;
  auto run = [](void* data) -> void* {
    (*static_cast<const std::function<void()>*>(data))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
  // The thread holds a bare pointer to the caller's function object, so it has to finish before
  // this function returns. The join also makes results captured by reference ready to read.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// The loader takes product chains of any depth (up to its limit of
// occurrences). Every walk of the export keeps a stack of its own, so that
// the call stack does not grow with the depth: here on a thread with a
// small stack, which a walk that recursed once per level would overflow
// long before the last level. (The EAF file's indentation grows with the
// square of the depth, which keeps the chain of this test moderate.)
TEST_F(ExportTest, DeepChainIsWrittenOnASmallStack) {
  // With 256 KiB of stack, 2000 levels leave about 131 bytes per level, less than a recursive walk
  // would usually need for its frames. Lowering the depth or raising the stack size weakens the
  // test.
  const int depth = 2000;
  ModelBuilder b;
  // L0 to L1999 are assemblies with one child each and L2000 is the only part. Its parameter gives
  // the parameter file a part to name.
  for (int i = 0; i < depth; ++i) b.Product("L" + std::to_string(i)).Instance("C.1", "L" + std::to_string(i + 1));
  b.Product("L" + std::to_string(depth)).PartParameter("KLD_Length", "LENGTH", 2.0);
  Open(b);
  MapEveryProduct();
  KRNIPrdObject_var root = Root();
  const std::string partFile = m_Dir / ("L" + std::to_string(depth) + ".KRNPart");
  // Starts as a failure so that the check after the thread cannot pass if the work never ran.
  HRESULT written = E_FAIL;
  KRNUnicodeString activePart;
  // Only the export and the search run on the small stack. Building the model, loading the results
  // and checking them stay on the test's own thread.
  RunOnStackOf(256 * 1024, [&] {
    ZEPKioExportToCAE driver;
    // The conversion is left out: its program is not what is tried here.
    written = driver.ExportFilesOnly(root, "", m_Out.c_str(), "deep.eaf", "deep.par_kld");
    // The listener's search for the part a parameter file names.
    KRNIPrdObject_var found = ZEPKioImportParameterAccess::ActivePart(partFile.c_str());
    activePart = ZEPKioExportUtils::GetProductName(found);
  });
  ASSERT_TRUE(SUCCEEDED(written));
  EXPECT_EQ(activePart, "L" + std::to_string(depth));

  ASSERT_TRUE(m_Eaf.load_file((m_Out + "/deep.eaf").c_str()));
  size_t assemblies = 0;
  for (pugi::xml_node assembly : EafRoot().child("Assemblies").children("Assembly")) assemblies += assembly ? 1 : 0;
  EXPECT_EQ(assemblies, static_cast<size_t>(depth));
  // Goes down through the first child at each level until pugixml returns a null node, which ends
  // the loop. It is a loop for the same reason as the walks under test: the depth must not cost
  // call stack.
  int levels = 0;
  pugi::xml_node occurrence = EafRoot().child("OccTree").child("Occurrence");
  while (pugi::xml_node child = occurrence.child("Occurrence")) {
    occurrence = child;
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  // One occurrence per level after the root's 1 makes the deepest one 2001.
  EXPECT_EQ(std::string(occurrence.attribute("OccId").value()), std::to_string(depth + 1));
  // In this run the part is named by its path in m_Dir, where the tests that use Export() expect
  // one in m_Out.
  EXPECT_EQ(Attr("/AssemblyPackage/Parts/Part/GeometryFile", "Name"), partFile);
  pugi::xml_document parameters;
  ASSERT_TRUE(parameters.load_file((m_Out + "/deep.par_kld").c_str()));
  EXPECT_EQ(std::string(parameters.select_node("//Part").node().attribute("File").value()), partFile);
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
  // Without a placement view no "XForm" is written at all. This differs from an instance that has
  // the view but was never moved, such as Q1 in the example tree, which gets the identity.
  EXPECT_FALSE(instance.child("XForm"));
}

TEST_F(ExportTest, SinglePartExportsAsPartPackage) {
  ModelBuilder b;
  b.DefaultUnits();
  // With no instances below it, the root itself is the part: the package has another root element,
  // no "Assemblies" and no "OccTree", and the part takes the first CompId.
  b.Product("Solo").NoFeature();
  Open(b);
  ASSERT_TRUE(Export());
  EXPECT_STREQ(EafRoot().name(), "PartPackage");
  EXPECT_EQ(AttributeNames(EafRoot()), "Version CreatedBy Application Time DecimalPointChar");
  std::string children;
  for (pugi::xml_node child : EafRoot().children()) children += std::string(child.name()) + " ";
  // "Units" must come before "Part". The space at the end comes from the loop, which adds one
  // after each name.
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
    // The value under test takes the first place of an otherwise plain placement, so the rest of
    // the text is known and any stray change to it shows too.
    double coefficients[12] = {c.value, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    KRNUnicodeString text = ZEPKioEafWriter::FormatXFormElements(coefficients);
    EXPECT_EQ(text.Str(), std::string(c.text) + " 0 0 0 1 0 0 0 1 0 0 0") << c.value;
  }
  double big[12];
  for (double& v : big) v = -1.23456789012345e-300;
  std::string text = ZEPKioEafWriter::FormatXFormElements(big).Str();
  // Twelve numbers need eleven separators, with none before the first or after the last.
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 11);
  EXPECT_NE(text.front(), ' ');
  EXPECT_NE(text.back(), ' ');
  double notANumber[12] = {NAN, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // NaN must stay visible in the text and not be cleaned to 0 like a tiny value. The fourth
  // character compared is the separator, which shows that nothing is added to the word.
  EXPECT_EQ(ZEPKioEafWriter::FormatXFormElements(notANumber).Str().substr(0, 4), "nan ");
}

}  // namespace

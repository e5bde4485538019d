// Product keys and display names, mapped file paths and the product registry.
#include <gtest/gtest.h>

#include "ZEPKioExportContext.h"
#include "ZEPKioExportUtils.h"
#include "ZEPModuleFixture.h"
#include "os/ZEPAtomicFile.h"

namespace {

using zephost::ModelBuilder;
using zeptest::ModuleTest;

// A null identifier becomes "(none)", so a test can compare plain text for products with and
// without a part representation. Adopt takes over the pointer GetIdentifier hands out.
KRNUnicodeString IdentifierText(KRNIPrdObject_var product) {
  KRNIAdpPLMIdentificator_var identifier = KRNIAdpPLMIdentificator_var::Adopt(ZEPKioExportUtils::GetIdentifier(product));
  return identifier ? identifier->GetIdentifierText() : KRNUnicodeString("(none)");
}

// Assy holding a.1 of part A and b.1 of part B.
ModelBuilder TwoParts() {
  ModelBuilder b;
  b.Product("Assy").Instance("a.1", "A");
  b.Product("Assy").Instance("b.1", "B");
  b.Product("A").Part();
  b.Product("B").Part();
  return b;
}

// The type name has to match in full: A's drawing is passed over for the KRNPart after it, while
// C's KRNPartX does not count as KRNPart.
TEST_F(ModuleTest, PartRepresentationIsTheFirstOfTypeKRNPart) {
  ModelBuilder b;
  b.Product("Assy").Instance("a.1", "A");
  b.Product("A").Part().Representations({"KRNDrawing", "KRNPart"});
  b.Product("B").Part().Representations({"KRNPart", "KRNPart"});
  b.Product("C").Representations({"KRNDrawing", "KRNPartX"});
  // Index 1 counts from 0, so it is the KRNPart that loses its view. The result is "(none)": the
  // drawing before it does not stand in.
  b.Product("D").Part().Representations({"KRNDrawing", "KRNPart"}).RepresentationWithhold(1, "KRNIPrdRepInstance");
  Open(b);
  EXPECT_EQ(IdentifierText(Product("A")), "rep:A");
  EXPECT_EQ(IdentifierText(Product("B")), "rep:B");
  EXPECT_EQ(IdentifierText(Product("C")), "(none)");
  EXPECT_EQ(IdentifierText(Product("D")), "(none)");
  EXPECT_EQ(IdentifierText(Product("Assy")), "(none)");
  KRNIPrdObject_var a = Product("A");
  EXPECT_TRUE(ZEPKioExportUtils::GetProductRepresentation(a));
}

// The name is the attribute values joined in their given order with no separator, then cleaned.
// The option applies to the exact name "revision": "Revision" with a capital is joined even when
// the option is off.
TEST_F(ModuleTest, DisplayNameJoinsAttributesAndHonoursTheRevisionOption) {
  struct Case {
    std::vector<zephost::ModelAttribute> attributes;
    // Passed to SetRevisionAppendId. When false, {"Bracket", revision "B"} gives "Bracket"; when
    // true it gives "BracketB".
    bool appendRevision;
    // The expected name after cleaning, where each byte outside printable ASCII and each character
    // unfit for a file name becomes one underscore. "Caf", two bytes, a tab, "X" and 0x7F thus
    // give "Caf___X_", but ".." as a whole shrinks to a single "_".
    const char* name;
  } cases[] = {
      {{{"PLM_ExternalID", "Bracket"}, {"revision", "B"}}, false, "Bracket"},
      {{{"PLM_ExternalID", "Bracket"}, {"revision", "B"}}, true, "BracketB"},
      {{{"revision", "B"}, {"PLM_ExternalID", "Bracket"}}, true, "BBracket"},
      {{{"PLM_ExternalID", "Bracket"}, {"Revision", "B"}}, false, "BracketB"},
      {{{"PLM_ExternalID", "Br acket"}, {"V_name", "-1"}}, false, "Br acket-1"},
      {{{"PLM_ExternalID", "Caf\xC3\xA9\tX\x7F"}}, false, "Caf___X_"},  // the accented letter is two bytes
      {{{"PLM_ExternalID", "a/b\\c:d*e?f\"g<h>i|j"}}, false, "a_b_c_d_e_f_g_h_i_j"},
      {{{"PLM_ExternalID", ".."}}, false, "_"},
      {{}, false, ""},
  };
  for (const Case& c : cases) {
    ModelBuilder b;
    b.Product("P").Part().Attributes(c.attributes);
    Open(b);
    Info().SetRevisionAppendId(c.appendRevision);
    KRNIPrdObject_var p = Product("P");
    EXPECT_EQ(ZEPKioExportUtils::GetProductName(p).Str(), c.name);
  }
}

TEST_F(ModuleTest, DisplayNameIsEmptyWithoutTheViewsItNeeds) {
  for (const char* withheld : {"KRNIPLMComponent", "KRNICkeObject", "KRNIPrdObject"}) {
    ModelBuilder b;
    b.Product("P").Part().Withhold(withheld);
    Open(b);
    // Looked up as a plain base object, so that the case withholding KRNIPrdObject still has
    // something to convert on the next line.
    KRNBaseUnknown_var object = KRNBaseUnknown_var::Adopt(zephost::FindObjectByIdentifier(**m_Current, "prd:P"));
    KRNIPrdObject_var p(object);
    EXPECT_TRUE(ZEPKioExportUtils::GetProductName(p).IsEmpty()) << withheld;
  }
  KRNIPrdObject_var none;
  EXPECT_TRUE(ZEPKioExportUtils::GetProductName(none).IsEmpty());
}

// An instance is addressed as parent product, slash, instance name. The expected "Plate" is the
// external ID of P, so neither "p.1" nor the product id "P" gets into the name.
TEST_F(ModuleTest, NameOfAnInstanceIsThatOfItsReference) {
  ModelBuilder b;
  b.Product("Assy").Instance("p.1", "P");
  b.Product("P").Part().Attributes({{"PLM_ExternalID", "Plate"}});
  Open(b);
  KRNBaseUnknown_var instance = KRNBaseUnknown_var::Adopt(zephost::FindObjectByIdentifier(**m_Current, "inst:Assy/p.1"));
  KRNIPrdObject_var p(instance);
  EXPECT_EQ(ZEPKioExportUtils::GetProductName(p), "Plate");
}

TEST_F(ModuleTest, ProductPathOfAnAssemblyAndOfAPartUseDifferentIdentifiers) {
  ModelBuilder b;
  b.Product("Assy").Instance("p.1", "P");
  b.Product("P").Part();
  Open(b);
  // The entry for prd:P is a decoy: a part must be looked up by its representation's identifier,
  // and "/w/wrong" would show that the product's own was used.
  WriteMapping({{"prd:Assy", {"/w/Assy.KRNProduct"}}, {"rep:P", {"/w/P.KRNPart"}}, {"prd:P", {"/w/wrong"}}});
  KRNIPrdObject_var assy = Root(), part = Product("P");
  EXPECT_EQ(ZEPKioExportUtils::GetProductPath(assy), "/w/Assy.KRNProduct");
  EXPECT_EQ(ZEPKioExportUtils::GetProductPath(part), "/w/P.KRNPart");
}

TEST_F(ModuleTest, MappedPathsSkipEntriesWithSeveralFilesAndRefillOnAMiss) {
  Open(TwoParts());
  // Two files for rep:A leave it without a path, as neither can be preferred, and the entry does
  // not stop rep:B from being taken.
  WriteMapping({{"rep:A", {"/w/A1", "/w/A2"}}, {"rep:B", {"/w/B"}}});
  KRNIPrdObject_var a = Product("A"), bProduct = Product("B");
  EXPECT_TRUE(ZEPKioExportUtils::GetProductPath(a).IsEmpty());
  EXPECT_EQ(ZEPKioExportUtils::GetProductPath(bProduct), "/w/B");

  // A key missing from the map reads the report again; known keys keep their path.
  zeptest::WriteFile(m_Dir / "map_Mapping.xml",
                     zephost::batch::WriteMappingReportText({{"rep:A", {"/w/A"}}, {"rep:B", {"/w/B-new"}}}));
  // A was not stored by the first reading, so this lookup is the miss that refills the map. The
  // refill adds A but does not overwrite B, which is why the next line still expects "/w/B" and
  // not "/w/B-new".
  EXPECT_EQ(ZEPKioExportUtils::GetProductPath(a), "/w/A");
  EXPECT_EQ(ZEPKioExportUtils::GetProductPath(bProduct), "/w/B");

  KRNIAdpPLMIdentificator* none = nullptr;
  EXPECT_TRUE(Info().GetMappedFilePath(none).IsEmpty());
}

TEST_F(ModuleTest, WithinAnExportRunTheReportIsReadAgainAtMostOnce) {
  Open(TwoParts());
  WriteMapping({{"rep:A", {"/w/A"}}});
  KRNIPrdObject_var a = Product("A"), bProduct = Product("B");
  // Fills the map from a report that knows A alone, so that B is a miss later on.
  ASSERT_EQ(ZEPKioExportUtils::GetProductPath(a), "/w/A");
  // A key that belongs to no product of the model, used to ask GetMappedFilePath directly.
  KRNIAdpPLMIdentificator_var missing = KRNIAdpPLMIdentificator_var::Adopt(KRNCreatePLMIdentificator("rep:Missing"));
  KRNIAdpPLMIdentificator* raw = missing.Get();

  // A new conversion wrote the report: the run's first miss reads it again.
  WriteMapping({{"rep:A", {"/w/A"}}, {"rep:B", {"/w/B"}}});
  // Starting a run allows one new reading of the report. The lookup of B on the next line uses it
  // up.
  Info().BeginMappingRun();
  EXPECT_EQ(ZEPKioExportUtils::GetProductPath(bProduct), "/w/B");
  // After that reading a miss is a miss for the rest of the run (a run's
  // report never changes; this one is rewritten only to show it is not read).
  EXPECT_TRUE(Info().GetMappedFilePath(raw).IsEmpty());
  zeptest::WriteFile(m_Dir / "map_Mapping.xml", zephost::batch::WriteMappingReportText(
                                                   {{"rep:A", {"/w/A"}}, {"rep:B", {"/w/B"}}, {"rep:Missing", {"/w/M"}}}));
  EXPECT_TRUE(Info().GetMappedFilePath(raw).IsEmpty());
  // Ending the run lifts the limit, so the same key that was just answered empty is now found in
  // the rewritten report.
  Info().EndMappingRun();
  // Outside a run a miss reads the report again once it has changed.
  EXPECT_EQ(Info().GetMappedFilePath(raw), "/w/M");
}

// Outside a run a miss looks at the report and reads it only when it has
// changed since the map was filled: never a stale answer.
TEST_F(ModuleTest, OutsideARunAMissIsAnsweredByTheReportAsItStands) {
  ModelBuilder b;
  b.Product("P").Part();
  Open(b);
  WriteMapping({{"rep:P", {"/w/P"}}});
  KRNIPrdObject_var p = Product("P");
  ASSERT_EQ(ZEPKioExportUtils::GetProductPath(p), "/w/P");
  KRNIAdpPLMIdentificator_var missing = KRNIAdpPLMIdentificator_var::Adopt(KRNCreatePLMIdentificator("rep:Q"));
  KRNIAdpPLMIdentificator* raw = missing.Get();
  // Asked twice with the report unchanged: both misses must give the empty path.
  EXPECT_TRUE(Info().GetMappedFilePath(raw).IsEmpty());
  EXPECT_TRUE(Info().GetMappedFilePath(raw).IsEmpty());

  // Replaced by a report of the same size (a new file), then rewritten in
  // place: each miss after a change is answered from the new content.
  const std::string report = m_Dir / "map_Mapping.xml";
  // "rep:Q" with "/w/Q" is as long as "rep:P" with "/w/P", so the file size alone cannot reveal
  // this change. A result of 0 means the file was written.
  ASSERT_EQ(zephost::WriteFileAtomically(report, zephost::batch::WriteMappingReportText({{"rep:Q", {"/w/Q"}}})), 0);
  EXPECT_EQ(Info().GetMappedFilePath(raw), "/w/Q");
  KRNIAdpPLMIdentificator_var other = KRNIAdpPLMIdentificator_var::Adopt(KRNCreatePLMIdentificator("rep:R"));
  raw = other.Get();
  EXPECT_TRUE(Info().GetMappedFilePath(raw).IsEmpty());
  // "/w/Rr" is one character longer than the "/w/Q" read before, so this rewrite in place does
  // change the file's size.
  zeptest::WriteFile(report, zephost::batch::WriteMappingReportText({{"rep:R", {"/w/Rr"}}}));
  EXPECT_EQ(Info().GetMappedFilePath(raw), "/w/Rr");
  // Known keys keep their path, as with every refill.
  EXPECT_EQ(ZEPKioExportUtils::GetProductPath(p), "/w/P");

  // Another report stem is read at its first miss.
  WriteMapping({{"rep:S", {"/w/S"}}}, "other");
  KRNIAdpPLMIdentificator_var s = KRNIAdpPLMIdentificator_var::Adopt(KRNCreatePLMIdentificator("rep:S"));
  raw = s.Get();
  EXPECT_EQ(Info().GetMappedFilePath(raw), "/w/S");
}

// The directory passed in is the one already in use, so the empty path at the end comes from the
// call to SetRootDir itself and not from a different folder.
TEST_F(ModuleTest, SetRootDirEmptiesTheMap) {
  ModelBuilder b;
  b.Product("P").Part();
  Open(b);
  WriteMapping({{"rep:P", {"/w/P"}}});
  KRNIPrdObject_var p = Product("P");
  ASSERT_EQ(ZEPKioExportUtils::GetProductPath(p), "/w/P");
  KRNUnicodeString root(m_Dir.Str());
  Info().SetRootDir(root);
  EXPECT_TRUE(ZEPKioExportUtils::GetProductPath(p).IsEmpty());
}

TEST_F(ModuleTest, MappingReportOfManyEntriesIsReadWhole) {
  // Past the range of a 16-bit counter.
  std::vector<zephost::batch::MappingEntry> entries;
  // 33000 is above 32767, the largest signed 16-bit value. The entry looked for is added last, so
  // a counter that wraps or a reading that stops early would miss it.
  for (int i = 0; i < 33000; ++i) entries.push_back({"rep:X" + std::to_string(i), {"/w/X" + std::to_string(i)}});
  entries.push_back({"rep:P", {"/w/P-last"}});
  ModelBuilder b;
  b.Product("P").Part();
  Open(b);
  WriteMapping(entries);
  KRNIPrdObject_var p = Product("P");
  EXPECT_EQ(ZEPKioExportUtils::GetProductPath(p), "/w/P-last");
}

// Registering P a second time returns its first entry and uses up no number, so Q gets 3 and not
// 4. The kind is 1 for the assembly and 2 for a part, the same values ClassifyProduct returns.
TEST_F(ModuleTest, RegistryNumbersProductsOnceInMeetingOrder) {
  ModelBuilder b;
  b.Product("A").Instance("p.1", "P");
  b.Product("A").Instance("p.2", "P");
  b.Product("A").Instance("q.1", "Q");
  b.Product("P").Part();
  b.Product("Q").Part();
  Open(b);
  // Gives the products mapped paths before they are registered; the next test covers products that
  // have none.
  MapEveryProduct();
  ZEPKioExportContext context;
  KRNIPrdObject_var a = Root(), p = Product("P"), q = Product("Q");
  ZEPKioProductEntry* root = context.RegisterProduct(a);
  ZEPKioProductEntry* first = context.RegisterProduct(p);
  ZEPKioProductEntry* again = context.RegisterProduct(p);
  ZEPKioProductEntry* second = context.RegisterProduct(q);
  EXPECT_EQ(root->m_Number, 1);
  EXPECT_EQ(root->m_Kind, 1);
  EXPECT_EQ(first->m_Number, 2);
  EXPECT_EQ(first->m_Kind, 2);
  EXPECT_EQ(first, again);
  EXPECT_EQ(second->m_Number, 3);
  EXPECT_EQ(context.FindEntry(q), second);
  // Q was registered last, and its entry is the current one.
  EXPECT_EQ(context.m_pCurrentEntry, second);
  EXPECT_EQ(context.m_EntryCount, 3);
  EXPECT_EQ(root->m_Name, "A");
  EXPECT_EQ(context.ClassifyProduct(a), 1);
  EXPECT_EQ(context.ClassifyProduct(p), 2);
}

TEST_F(ModuleTest, ProductWithoutPathIsRegisteredOncePerObject) {
  ModelBuilder b;
  b.Product("P").Part();
  b.Product("Q").Part();
  Open(b);
  // With an empty report P and Q both have an empty path. Were that path used to tell them apart,
  // Q would get P's entry, so the object itself has to decide.
  WriteMapping({});
  ZEPKioExportContext context;
  KRNIPrdObject_var p = Product("P"), q = Product("Q");
  ZEPKioProductEntry* first = context.RegisterProduct(p);
  ZEPKioProductEntry* again = context.RegisterProduct(p);
  ZEPKioProductEntry* other = context.RegisterProduct(q);
  EXPECT_EQ(first, again);
  EXPECT_EQ(first->m_Number, 1);
  EXPECT_EQ(other->m_Number, 2);
  // P is still found after Q was added, although their paths are equal.
  EXPECT_EQ(context.FindEntry(p), first);
  EXPECT_EQ(context.m_EntryCount, 2);
}

}  // namespace

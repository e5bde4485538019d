// The parameter file of an export: which parameters are offered at part and
// assembly level, their attributes, and the persistent tags of the
// geometry each one shapes (its feature's cells within the feature's scope,
// and those reached through the relations it drives).
#include <functional>
#include <span>

#include "ZEPExportFixture.h"

namespace {

using zephost::ModelBuilder;

// A part P (the root) whose parameter KLD_P lives in feature F; `change`
// gives it its geometry, bodies and relations.
struct TagCase {
  // Shown through SCOPED_TRACE, so that a failure in the shared loop names its case.
  const char* name;
  // Receives a builder that has nothing but the default units, so each case creates part P and
  // KLD_P itself.
  std::function<void(ModelBuilder&)> change;
  // The exact FeatureID text: tags separated by single spaces, in the order written. An empty
  // string means that the attribute is expected to be empty.
  const char* featureIds;
};

// ExportParams runs the export and fills m_Params; the other helpers read that document, so a test
// has to call Open and ExportParams before them. Entries and Parameters give compact text for
// whole entries, while FeatureID looks up one parameter by name.
class ParamFileTest : public zeptest::ExportTest {
 protected:
  // Exports the current session and reads the parameter file.
  void ExportParams() {
    // The helper returns void because gtest's ASSERT macros require it.
    ASSERT_TRUE(Export());
    // Loading replaces the former document, so a test may export several times. Nodes taken from
    // the earlier document must not be used afterwards.
    ASSERT_TRUE(m_Params.load_file((m_Out + "/out.par_kld").c_str()));
    ASSERT_STREQ(m_Params.document_element().name(), "Parts");
  }
  std::vector<pugi::xml_node> Entries() {
    std::vector<pugi::xml_node> entries;
    // The nodes are handles into m_Params in document order, which is why tests can address
    // entries by index.
    for (pugi::xml_node part : m_Params.document_element().children()) entries.push_back(part);
    return entries;
  }
  // "Name" of every entry.
  std::string EntryNames() {
    std::string names;
    for (pugi::xml_node part : Entries()) names += (names.empty() ? "" : " ") + std::string(part.attribute("Name").value());
    return names;
  }
  // The parameters of an entry: name=value/unit each.
  static std::string Parameters(pugi::xml_node part) {
    std::string text;
    for (pugi::xml_node parameter : part.children()) {
      if (!text.empty()) text += ' ';
      // The slash is written even without a unit, so an Integer of 3 reads "KLD_I=3/" and a
      // missing unit shows up in the comparison.
      text += std::string(parameter.attribute("Name").value()) + "=" + parameter.attribute("Value").value() + "/" +
              parameter.attribute("Unit").value();
    }
    return text;
  }
  std::string FeatureID(const char* name) {
    pugi::xpath_variable_set variables;
    // Passing the name as an XPath variable keeps it out of the query text, so it needs no
    // quoting.
    variables.set("name", name);
    pugi::xpath_query query("//Parameter[@Name = $name]", &variables);
    pugi::xpath_node_set found = query.evaluate_node_set(m_Params);
    // The search covers the whole file, so this helper suits models in which the parameter is
    // written once. A part with two instances would give two matches.
    EXPECT_EQ(found.size(), 1u) << name;
    // "(none)" keeps a missing parameter apart from one whose FeatureID is empty, which some cases
    // expect.
    return found.empty() ? "(none)" : found.first().node().attribute("FeatureID").value();
  }
  // Each case exported on its own: the tags of KLD_P's entry.
  void ExpectFeatureIDs(std::span<const TagCase> cases) {
    for (const TagCase& c : cases) {
      SCOPED_TRACE(c.name);
      // A new builder for each case keeps features, relations and withheld interfaces from leaking
      // into the next.
      ModelBuilder b;
      b.DefaultUnits();
      c.change(b);
      Open(b);
      ExportParams();
      EXPECT_EQ(FeatureID("KLD_P"), c.featureIds);
    }
  }

  pugi::xml_document m_Params;
};

// The two levels use different name rules. In a part the name has to start with KLD_, so xKLD_I
// and kld_I are dropped; at the root it is enough to contain it, so xKLD_Root is kept. Both are
// case-sensitive.
TEST_F(ParamFileTest, PartNamesMustBeginWithThePrefixRootNamesHoldIt) {
  ModelBuilder b;
  b.DefaultUnits().Angle("Degree", "deg");
  b.Product("A").Instance("P.1", "P");
  ModelBuilder::FeatureBuilder pad = b.Product("P").Feature("Pad.1", "Pad");
  pad.Parameter("KLD_I", "Integer", 3);
  pad.Parameter("xKLD_I", "Integer", 1);
  pad.Parameter("kld_I", "Integer", 1);
  pad.Parameter("KLD_R", "Real", 2.5);
  // The Boolean, String and DENSITY parameters carry a valid prefix and still do not appear below,
  // so the type is a filter of its own. Integer, Real, LENGTH and ANGLE pass.
  pad.Parameter("KLD_B", "Boolean");
  pad.Parameter("KLD_L", "LENGTH", 20);
  pad.Parameter("KLD_S", "String").Text("text");
  pad.Parameter("KLD_A", "ANGLE", 30);
  pad.Parameter("KLD_D", "DENSITY", 7800);
  b.Product("A").Literal("xKLD_Root", "Integer", 5);
  b.Product("A").Literal("KLD_Top", "LENGTH", 1);
  b.Product("A").Literal("kld_low", "Real", 1);
  // The name contains KLD_ and would pass at the root, so its Boolean type is what keeps it out.
  b.Product("A").Literal("Flag_KLD_", "Boolean");
  // Without the underscore the name does not contain the prefix.
  b.Product("A").Literal("KLD", "Real", 1);
  Open(b);
  ExportParams();

  std::vector<pugi::xml_node> entries = Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(Parameters(entries[0]), "KLD_I=3/ KLD_R=2.5/ KLD_L=20/mm KLD_A=30/deg");
  EXPECT_EQ(Parameters(entries[1]), "xKLD_Root=5/ KLD_Top=1/mm");
  // The attributes, in their order.
  for (pugi::xml_node part : entries) {
    EXPECT_EQ(AttributeNames(part), "Name Uid File");
    for (pugi::xml_node parameter : part.children()) {
      EXPECT_EQ(AttributeNames(parameter), "Modified Name Scope Type Value Unit FeatureID");
      EXPECT_STREQ(parameter.attribute("Modified").value(), "False");
      EXPECT_STREQ(parameter.attribute("Scope").value(), "Feature");
    }
  }
  // Read across both entries in document order: four types from P, then two from the root.
  EXPECT_EQ(Values(m_Params.select_nodes("//Parameter"), "Type"), "Integer Real LENGTH ANGLE Integer LENGTH");
  EXPECT_STREQ(entries[0].attribute("Name").value(), "P");
  EXPECT_STREQ(entries[0].attribute("Uid").value(), "P");
  EXPECT_EQ(std::string(entries[0].attribute("File").value()), m_Out + "/P.KRNPart");
  EXPECT_STREQ(entries[1].attribute("Uid").value(), "A");
  EXPECT_EQ(std::string(entries[1].attribute("File").value()), m_Out + "/A.KRNProduct");
  // The root's literal belongs to no feature, so it has no tags, but the attribute is still
  // written.
  EXPECT_STREQ(entries[1].first_child().attribute("FeatureID").value(), "");
}

TEST_F(ParamFileTest, EveryPartMetInTheWalkHasAnEntryAssembliesNone) {
  ModelBuilder b;
  b.DefaultUnits();
  b.Product("A").Instance("P.1", "P");
  b.Product("A").Instance("S.1", "S");
  b.Product("A").Instance("P.2", "P").Placement(ModelBuilder::Translation(5, 0, 0));
  b.Product("A").Instance("E.1", "E");
  b.Product("A").Instance("N.1", "N");
  b.Product("P").Feature("Pad.1", "Pad").Parameter("KLD_X", "Integer", 1);
  // A sub-assembly publishes a parameter of its own; its part has only
  // parameters without the prefix.
  b.Product("S").Literal("KLD_Sub", "Integer", 1);
  // Q has a parameter, though none with the prefix, and gets an entry without children. E and N
  // get no entry at all.
  b.Product("S").Instance("Q.1", "Q");
  b.Product("Q").PartParameter("Other", "Integer", 1);
  b.Product("E").Part();        // no parameters
  b.Product("N").NoFeature();   // no part feature
  Open(b);
  ExportParams();
  // The order is that of the walk: P.1, then Q inside S.1, then P.2. S adds no entry although it
  // has a literal with a valid name.
  EXPECT_EQ(EntryNames(), "P Q P");
  std::vector<pugi::xml_node> entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(Parameters(entries[0]), "KLD_X=1/");
  EXPECT_FALSE(entries[1].first_child());
  EXPECT_EQ(Parameters(entries[2]), Parameters(entries[0]));
  EXPECT_STREQ(entries[2].attribute("File").value(), entries[0].attribute("File").value());
  // The root publishes nothing: no assembly entry.
  EXPECT_EQ(m_Params.select_nodes("//Parameter[@Name='KLD_Sub']").size(), 0u);
}

// The root is itself the part here, so its literal KLD_Published has no assembly entry to go into
// and is not written.
TEST_F(ParamFileTest, SinglePartRootHasNoAssemblyEntry) {
  ModelBuilder b;
  b.DefaultUnits();
  b.Product("P").Feature("Pad.1", "Pad").Parameter("KLD_X", "LENGTH", 4);
  b.Product("P").Literal("KLD_Published", "Integer", 1);
  Open(b);
  ExportParams();
  EXPECT_EQ(EntryNames(), "P");
  EXPECT_EQ(Parameters(Entries()[0]), "KLD_X=4/mm");
}

TEST_F(ParamFileTest, RootLiteralsAreWrittenOnceAndNotAgainAfterTheirPart) {
  ModelBuilder b;
  b.DefaultUnits();
  b.Product("A").Instance("P.1", "P");
  b.Product("P").Feature("Pad.1", "Pad").Parameter("KLD_X", "Integer", 1);
  b.Product("Far").Feature("Pad.1", "Pad").Parameter("KLD_Far", "Integer", 2);  // not below the root
  // This parameter was already written in P's entry, so the root entry leaves it out.
  b.Product("A").Publish("P\\Pad.1\\KLD_X");
  b.Product("A").Publish("Far\\Pad.1\\KLD_Far");
  // Published twice on purpose: KLD_Far is expected once.
  b.Product("A").Publish("Far\\Pad.1\\KLD_Far");
  b.Product("A").Literal("KLD_X", "Integer", 3);  // another parameter of a name the part level wrote
  Open(b);
  ExportParams();
  EXPECT_EQ(EntryNames(), "P A");
  // The literal KLD_X with value 3 appears although P's entry has a KLD_X as well, so sharing a
  // name with a part's parameter does not exclude it.
  EXPECT_EQ(Parameters(Entries()[1]), "KLD_Far=2/ KLD_X=3/");

  // A part that is no publisher leaves no names behind: its published
  // parameter comes again at the root.
  b.Product("P").Withhold("KRNIParmPublisher");
  Open(b);
  ExportParams();
  // Now the published KLD_X with value 1 is written at the root, and the literal of the same name
  // with value 3 is gone: the root entry holds the name once.
  EXPECT_EQ(Parameters(Entries()[1]), "KLD_X=1/ KLD_Far=2/");

  // A root that is no publisher has no assembly entry.
  b.Product("A").Withhold("KRNIParmPublisher");
  Open(b);
  ExportParams();
  // P keeps its entry, since the root's publisher matters for the assembly entry alone.
  EXPECT_EQ(EntryNames(), "P");
}

TEST_F(ParamFileTest, TagsOfTheFeatureAndOfTheRelationsItDrives) {
  // F owns KLD_P and G owns KLD_Out. The tags are chosen so that 45 is shared, and 12 and 1234
  // overlap 123 as text.
  auto twoFeatures = [](ModelBuilder& b) {
    b.Product("P").Feature("F", "Pad").Geometry({123, 45}).Parameter("KLD_P", "LENGTH", 1);
    b.Product("P").Feature("G", "Pocket").Geometry({12, 45, 1234}).Parameter("KLD_Out", "LENGTH", 1);
  };
  TagCase cases[] = {
      {"own cells only", [&](ModelBuilder& b) { twoFeatures(b); }, "123 45"},
      {"a tag that is part of one already listed, and one listed twice",
       [&](ModelBuilder& b) {
         // F's own tags 123 45 come first, then G's 12 45 1234 without the repeated 45. Comparing
         // text instead of whole tags would lose 12, because it is contained in 123.
         twoFeatures(b);
         b.Product("P").Relation({"KLD_P"}, {"KLD_Out"});
       },
       "123 45 12 1234"},
      {"inactive relation",
       [&](ModelBuilder& b) {
         twoFeatures(b);
         b.Product("P").Relation({"KLD_P"}, {"KLD_Out"}, 1, false);
       },
       "123 45"},
      {"relation without the activity view counts as active",
       [&](ModelBuilder& b) {
         twoFeatures(b);
         // The relation is still created inactive, but without this interface its state cannot be
         // asked, and G's tags are included.
         b.Product("P").Relation({"KLD_P"}, {"KLD_Out"}, 1, false).RelationWithhold("KRNIKweActivable");
       },
       "123 45 12 1234"},
      {"an entry that is no relation",
       [&](ModelBuilder& b) {
         twoFeatures(b);
         b.Product("P").Relation({"KLD_P"}, {"KLD_Out"}).RelationWithhold("KRNICkeRelation");
       },
       "123 45"},
      {"an output that is no parameter",
       [&](ModelBuilder& b) {
         twoFeatures(b);
         // The index relies on twoFeatures having run: features[1] is G, and its first parameter
         // is KLD_Out.
         b.GetModel().products[0].part->features[1].parameters[0].withhold = {"KRNICkeParm"};
         b.Product("P").Relation({"KLD_P"}, {"KLD_Out"});
       },
       "123 45"},
      {"no owner with geometry, tags through a relation",
       [](ModelBuilder& b) {
         // A part-level parameter has no feature to supply tags, so 7 can come from G through the
         // relation alone.
         b.Product("P").PartParameter("KLD_P", "Real", 1);
         b.Product("P").Feature("G", "Pocket").Geometry({7}).Parameter("KLD_Out", "Real", 1);
         b.Product("P").Relation({"KLD_P"}, {"KLD_Out"});
       },
       "7"},
      {"no tags at all", [](ModelBuilder& b) { b.Product("P").Feature("F", "Pad").Parameter("KLD_P", "Real", 1); }, ""},
      {"the climb stops at the first feature with geometry",
       [](ModelBuilder& b) {
         ModelBuilder::FeatureBuilder outer = b.Product("P").Feature("Outer", "Pad").Geometry({1});
         // The climb starts at Sketch, which has no geometry, goes on to Inner and ends there with
         // tag 2. Outer's tag 1 is not added.
         outer.Child("Inner", "Pocket").Geometry({2}).Child("Sketch", "Sketch").Parameter("KLD_P", "Real", 1);
       },
       "2"},
      {"a feature that withholds the geometry access is climbed over",
       [](ModelBuilder& b) {
         ModelBuilder::FeatureBuilder outer = b.Product("P").Feature("Outer", "Pad").Geometry({1});
         // Inner has geometry, but it cannot be reached without the interface, so the climb goes
         // on to Outer and yields 1.
         outer.Child("Inner", "Pocket").Geometry({2}).Withhold("KRNIMfGeometryAccess").Parameter("KLD_P", "Real", 1);
       },
       "1"},
      {"vertices and edges, in the host's order",
       [](ModelBuilder& b) {
         // Tags are neither sorted nor filtered by sign: -2 and 2 count as different, and 0 is a
         // tag like the others.
         b.Product("P").Feature("F", "Pad").Geometry({3}, {-2, 2}, {0}).Parameter("KLD_P", "Real", 1);
       },
       "3 -2 2 0"},
  };
  ExpectFeatureIDs(cases);
}

// The numbers given for feature and result are 0 for solid, 1 for solid-like in part and -1 for no
// solid. In the first cases "1 2" means that the body's solid limited the tags, and "1 2 3" that
// face 3 of F was not cut off.
TEST_F(ParamFileTest, ScopeIsTheBodysSolidOnlyForASolidFeature) {
  // Feature F (faces 1 2 3) in body B, whose solid holds faces 1 and 2.
  auto part = [](ModelBuilder& b, int32_t featureSolid, const char* kind, int32_t resultSolid) {
    // B is the first feature of the part, and the cases that change the model directly rely on
    // finding it at features[0].
    ModelBuilder::FeatureBuilder body = b.Product("P").Feature("B", "Body");
    body.ResultWithCells({1, 2}, {}, {}, kind, resultSolid);
    // F's builder is returned, not B's, so a case can withhold interfaces from F or add the
    // parameter to it.
    return body.Child("F", "Pad").Geometry({1, 2, 3}, {}, {}, featureSolid);
  };
  TagCase cases[] = {
      {"solid feature, solid result", [&](ModelBuilder& b) { part(b, 0, "Solid", 0).Parameter("KLD_P", "Real", 1); },
       "1 2"},
      {"feature solid-like in part: the feature itself",
       [&](ModelBuilder& b) { part(b, 1, "Solid", 0).Parameter("KLD_P", "Real", 1); }, "1 2 3"},
      {"feature no solid", [&](ModelBuilder& b) { part(b, -1, "Solid", 0).Parameter("KLD_P", "Real", 1); }, "1 2 3"},
      {"result solid-like in part is taken",
       [&](ModelBuilder& b) { part(b, 0, "Skin", 1).Parameter("KLD_P", "Real", 1); }, "1 2"},
      {"result failing the test but of kind Solid",
       [&](ModelBuilder& b) { part(b, 0, "Solid", -1).Parameter("KLD_P", "Real", 1); }, "1 2"},
      {"result failing the test, of a kind derived from Solid",
       [&](ModelBuilder& b) { part(b, 0, "Volume", -1).Parameter("KLD_P", "Real", 1); }, "1 2"},
      {"result failing the test, of another kind",
       [&](ModelBuilder& b) { part(b, 0, "Skin", -1).Parameter("KLD_P", "Real", 1); }, "1 2 3"},
      {"no mechanical feature: empty scope, every cell",
       [&](ModelBuilder& b) {
         part(b, 0, "Solid", 0).Withhold("KRNIMechanicalFeature").Parameter("KLD_P", "Real", 1);
       },
       "1 2 3"},
      {"no 3D behaviour", [&](ModelBuilder& b) {
         part(b, 0, "Solid", 0).Withhold("KRNIMf3DBehavior").Parameter("KLD_P", "Real", 1);
       },
       "1 2 3"},
      {"no path", [&](ModelBuilder& b) {
         part(b, 0, "Solid", 0).Withhold("KRNIBuildPath").Parameter("KLD_P", "Real", 1);
       },
       "1 2 3"},
      {"no body on the path",
       [&](ModelBuilder& b) {
         part(b, 0, "Solid", 0).Parameter("KLD_P", "Real", 1);
         // Set in the model itself because the lambda hands back F's builder and B has to be
         // changed.
         b.GetModel().products[0].part->features[0].withhold = {"KRNIBodyRequest"};
       },
       "1 2 3"},
      {"a body without results",
       [&](ModelBuilder& b) {
         part(b, 0, "Solid", 0).Parameter("KLD_P", "Real", 1);
         b.GetModel().products[0].part->features[0].results.clear();
       },
       "1 2 3"},
      {"an empty first result",
       [&](ModelBuilder& b) {
         part(b, 0, "Solid", 0).Parameter("KLD_P", "Real", 1);
         auto& results = b.GetModel().products[0].part->features[0].results;
         // The valid solid moves to second place and is not used, so the search does not go past
         // an empty first result.
         results.insert(results.begin(), std::nullopt);
       },
       "1 2 3"},
      {"first result without 3D behaviour",
       [&](ModelBuilder& b) {
         part(b, 0, "Solid", 0).Parameter("KLD_P", "Real", 1);
         b.GetModel().products[0].part->features[0].results[0]->withhold = {"KRNIMf3DBehavior"};
       },
       "1 2 3"},
      {"first result that is no geometrical element",
       [&](ModelBuilder& b) {
         part(b, 0, "Solid", 0).Parameter("KLD_P", "Real", 1);
         b.GetModel().products[0].part->features[0].results[0]->withhold = {"KRNIGeometricalElement"};
       },
       "1 2 3"},
      {"the solid found, the feature no geometrical element",
       [&](ModelBuilder& b) {
         // F need not be a geometrical element itself once the body's solid serves as scope, so
         // face 3 is still cut off.
         part(b, 0, "Solid", 0).Withhold("KRNIGeometricalElement").Parameter("KLD_P", "Real", 1);
       },
       "1 2"},
      {"the first body from the top",
       [](ModelBuilder& b) {
         // Both bodies enclose F. Outer's solid holds face 1 alone and Inner's holds 1 and 2, so
         // the result "1" shows that the outermost body wins; taking the nearest would give "1 2".
         ModelBuilder::FeatureBuilder outer = b.Product("P").Feature("Outer", "Body").ResultWithCells({1});
         ModelBuilder::FeatureBuilder inner = outer.Child("Inner", "Body").ResultWithCells({1, 2});
         inner.Child("F", "Pad").Geometry({1, 2, 3}).Parameter("KLD_P", "Real", 1);
       },
       "1"},
  };
  ExpectFeatureIDs(cases);
}

TEST_F(ParamFileTest, TheDemoModel) {
  Open(zeptest::DemoBuilder());
  ExportParams();
  // Plate stands twice because each instance in the walk has its own entry. The assembly comes
  // last, after its parts.
  EXPECT_EQ(EntryNames(), "Plate Plate Pin Leaf Bracket_Assy");
  std::vector<pugi::xml_node> entries = Entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(Parameters(entries[0]),
            "KLD_Thickness=10/mm KLD_Width=80/mm KLD_PocketDepth=5/mm KLD_Angle=30/deg KLD_HoleCount=4/ "
            "KLD_Ratio=2.5/");
  EXPECT_EQ(Parameters(entries[3]), "KLD_Grade=2/ KLD_LeafThickness=3/mm KLD_HoleDiameter=6/mm");
  // Bracket_KLD_Gap has the prefix in the middle of its name, which passes at the root but would
  // be dropped in a part.
  EXPECT_EQ(Parameters(entries[4]), "Bracket_KLD_Gap=1.5/mm KLD_BoltCount=4/");
  // Complements Parameters: it shows the tags in brackets instead of value and unit, so an empty
  // FeatureID reads as "[]".
  auto ids = [](pugi::xml_node part) {
    std::string text;
    for (pugi::xml_node parameter : part.children())
      text += std::string(parameter.attribute("Name").value()) + "[" + parameter.attribute("FeatureID").value() + "] ";
    return text;
  };
  // Thickness drives the pocket's depth: the pocket's faces follow its own,
  // face 104 once.
  EXPECT_EQ(ids(entries[0]),
            "KLD_Thickness[101 102 103 104 105 106 201 202 107 108 203] KLD_Width[101 102 103 104 105 106 201 202] "
            "KLD_PocketDepth[104 107 108 203] KLD_Angle[104 107 108 203] KLD_HoleCount[104 107 108 203] "
            "KLD_Ratio[104 107 108 203] ");
  // Both of Pin's parameters list the same five tags, since neither brings in geometry that the
  // other lacks.
  EXPECT_EQ(ids(entries[2]), "KLD_Diameter[301 302 303 311 312] KLD_Length[301 302 303 311 312] ");
  // Leaf's solid lacks the face the hole took; the hole is solid-like only
  // in part, so its own face counts.
  EXPECT_EQ(ids(entries[3]), "KLD_Grade[] KLD_LeafThickness[401 402 403] KLD_HoleDiameter[405] ");
  // Neither assembly parameter has tags, so both brackets stay empty.
  EXPECT_EQ(ids(entries[4]), "Bracket_KLD_Gap[] KLD_BoltCount[] ");
}

}  // namespace

// The material writer on its own: the behaviour walk and dispatch, every
// behaviour writer with its attributes in order and the defaults of its
// code mappings, the sub-option scans and the table encoding.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <functional>

#include "KRNXMLDOM.h"
#include "ZEPKioExportUtils.h"
#include "ZEPKioMaterialWriter.h"
#include "ZEPTestModels.h"
#include "material/ZEPMaterialObjects.h"

namespace {

using zephost::MaterialBuilder;
using zephost::MaterialTable;
using zephost::ModelBuilder;

// An element as text: its attributes name="value" in order, then each
// child in braces.
std::string Render(pugi::xml_node node) {
  // Stays empty until the first attribute or child is added, and the loops below use that to place
  // the separators.
  std::string text;
  // The separator depends on the text so far, so the first attribute gets no leading space and the
  // expected strings can start directly with matPropType or subOptionType.
  for (pugi::xml_attribute a : node.attributes())
    text += (text.empty() ? "" : " ") + std::string(a.name()) + "=\"" + a.value() + "\"";
  // Recurses, so a sub-option inside a property becomes nested braces. A child brings its own
  // leading space, as in a="1" {b="2"}. pugixml drops whitespace-only text nodes by default, so
  // line breaks or indentation in the serialised document would not show up here as empty braces.
  for (pugi::xml_node child : node.children()) text += " {" + Render(child) + "}";
  return text;
}

// What one run of the writer gave, in a form that gtest can compare and print without touching the
// DOM.
struct Written {
  bool result = false;  // what WriteBehaviours returned
  // One rendered string per child of the Material element, in document order, or a single marker
  // string when the material had no simulation domain.
  std::vector<std::string> properties;
};

// Builds material "M" with `setup`, finds its simulation domain and runs the
// writer on a fresh "Material" element.
Written Write(const std::function<void(MaterialBuilder&)>& setup) {
  // Goes the whole way from model to text: build a session, find the domain, let the writer fill a
  // DOM element, serialise the document, parse it again with pugixml and render the children. The
  // comparison is therefore made on the XML as a reader would get it, not on the writer's internal
  // state.
  ModelBuilder b;
  b.Product("P").Part();
  MaterialBuilder material = b.Material("M");
  setup(material);
  // Held in a local until the function returns, because the raw material pointer on the next line
  // is looked up through this session.
  std::shared_ptr<zephost::Session> session = b.Build();
  KRNIMaterialReference* reference = session->Materials().Find("M");
  ZEPIMatMaterialDomain_var domain = ZEPKioExportUtils::GetSimulationMatDomain(reference);
  Written written;
  // The marker keeps a missing domain apart from a domain that has no behaviours. Both leave
  // result false, but only the second leaves the list empty, which is what
  // DomainWithoutBehavioursWritesNothing relies on.
  if (!domain) {
    written.properties.push_back("(no simulation domain)");
    return written;
  }
  KRNIXMLDOMDocumentBuilder_var builder;
  CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, builder);
  KRNIDOMDocument_var document;
  builder->CreateDocument(document);
  // The Materials and Material names have to match the path used for reading back further down.
  // With another name pugixml would return a null node, whose child list is simply empty.
  KRNIDOMElement_var root = document->CreateElement("Materials");
  document->AppendChild(root);
  KRNIDOMElement_var element = document->CreateElement("Material");
  // The element is attached to the document before the writer runs, so whatever the writer appends
  // to it is part of the text serialised afterwards.
  root->AppendChild(element);
  ZEPKioMaterialWriter writer(domain, element, document);
  // Has to come before WriteToBuffer, which serialises the document as it stands at that moment.
  written.result = writer.WriteBehaviours();
  KRNUnicodeString text;
  builder->WriteToBuffer(document, text, {}, {});
  pugi::xml_document xml;
  // An EXPECT and not an ASSERT, since gtest's fatal assertions return without a value and cannot
  // be used in a function that returns one. On failure the offending text is printed and the loop
  // below goes over whatever was parsed.
  EXPECT_TRUE(xml.load_string(text.ConvertToChar())) << text;
  for (pugi::xml_node property : xml.child("Materials").child("Material").children())
    written.properties.push_back(Render(property));
  return written;
}

// A one-column table of one value, and the text a table of values gives.
zephost::ModelTable One(double value, int dependencies = zephost::kNoDependency) {
  // The outer braces hold rows and the inner ones the values of a row, so this is one row of one
  // column: One(5) is expected as numColumn="1" table="5 ". The dependency flags decide whether
  // attributes such as temperatureDependency can appear before it.
  return MaterialTable({{value}}, dependencies);
}

// One parameter of the Writers suite: how to fill the material, and the rendered properties it
// must give. Several behaviours in one setup share a single material, so a case also checks that
// they do not disturb each other.
struct WriterCase {
  // Becomes part of the gtest test name through Name below, so it has to be unique within its
  // suite and may hold only letters, digits and underscores.
  const char* name;
  std::function<void(MaterialBuilder&)> setup;
  // Compared as a whole vector, so a missing, extra or reordered property fails the case, as does
  // a changed attribute order inside one of the strings.
  std::vector<std::string> properties;
};

// Found by gtest through argument-dependent lookup, so it has to stay in the namespace of
// WriterCase. Without it gtest would print the parameter as raw bytes in its messages.
void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

// Carries no state of its own, since each test builds its material anew in Write.
class Writers : public testing::TestWithParam<WriterCase> {};

TEST_P(Writers, WriteThePropertiesInOrder) {
  // The reference stays valid for the whole test, because gtest keeps the parameter alive.
  const WriterCase& c = GetParam();
  Written written = Write(c.setup);
  // True is expected for each case of the suites, including the one whose behaviours write no
  // property at all. The false result is covered by the separate MaterialWalk test.
  EXPECT_TRUE(written.result);
  EXPECT_EQ(written.properties, c.properties);
}

// Passed as the last argument of each suite below, so that tests are listed by case name and not
// by a running index.
std::string Name(const testing::TestParamInfo<WriterCase>& info) { return info.param.name; }

// ------------------------------------------- density, elastic, hyperelastic

INSTANTIATE_TEST_SUITE_P(
    Elastic, Writers,
    testing::Values(
        WriterCase{"DensityTable",
                   [](MaterialBuilder& m) {
                     // Two rows of three columns. The text runs row by row and puts a space after
                     // each number, the last one too, which is why the expected table ends in a
                     // space. numColumn="3" is what lets a reader split the six numbers into rows
                     // again.
                     m.Behaviour("ZEPMatDensity")
                         .Table("table", MaterialTable({{2.5, 0.3, 20}, {1.5, 0.3, 100}}, zephost::kTemperature));
                   },
                   {R"(matPropType="Density" temperatureDependency="ON" numColumn="3" table="2.5 0.3 20 1.5 0.3 100 ")"}},
        WriterCase{"DensityWithoutTableKeepsItsProperty",
                   [](MaterialBuilder& m) { m.Behaviour("ZEPMatDensity"); },
                   {R"(matPropType="Density")"}},
        WriterCase{"ElasticTypeAndModuliMappings",
                   [](MaterialBuilder& m) {
                     // Pairs of elasticity code and moduli code. {4, 1} gives LAMINA with
                     // LONG_TERM. Elasticity 0 and the unknown 9 both fall back to ISOTROPIC,
                     // while moduli codes outside 1 and 2, here 0, 3 and -1, give an attribute
                     // that is present but empty.
                     int codes[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 1}, {9, -1}};
                     for (auto& code : codes)
                       m.Behaviour("ZEPMatElasticity").Code("elasticity", code[0]).Code("moduli", code[1]).Table("table", One(1));
                   },
                   {R"(matPropType="Elastic" type="ISOTROPIC" moduli="" numColumn="1" table="1 ")",
                    R"(matPropType="Elastic" type="ISOTROPIC" moduli="LONG_TERM" numColumn="1" table="1 ")",
                    R"(matPropType="Elastic" type="ORTHOTROPIC" moduli="INSTANTANEOUS" numColumn="1" table="1 ")",
                    R"(matPropType="Elastic" type="ENGINEERING_CONSTANTS" moduli="" numColumn="1" table="1 ")",
                    R"(matPropType="Elastic" type="LAMINA" moduli="LONG_TERM" numColumn="1" table="1 ")",
                    R"(matPropType="Elastic" type="ANISOTROPIC" moduli="LONG_TERM" numColumn="1" table="1 ")",
                    R"(matPropType="Elastic" type="ISOTROPIC" moduli="" numColumn="1" table="1 ")"}},
        WriterCase{"ElasticWithoutTableHasNoFailureSubOptions",
                   [](MaterialBuilder& m) {
                     // No table on purpose. The type and moduli attributes are still written, but
                     // the missing table ends this property before the scan for failure
                     // behaviours.
                     m.Behaviour("ZEPMatElasticity").Code("elasticity", 2).Code("moduli", 1);
                     // Has a table, so its absence from the expected text comes from the elastic
                     // behaviour lacking one.
                     m.Behaviour("ZEPMatFailStress").Table("table", One(5));
                   },
                   {R"(matPropType="Elastic" type="ORTHOTROPIC" moduli="LONG_TERM")"}},
        WriterCase{"FailureBehavioursBecomeSubOptionsInListOrder",
                   [](MaterialBuilder& m) {
                     // Stands before the elastic behaviour and still becomes its sub-option, so
                     // the scan covers the whole list and not just what follows. Neither failure
                     // behaviour gives a property of its own.
                     m.Behaviour("ZEPMatFailStrain").Table("table", One(0.02));
                     m.Behaviour("ZEPMatElasticity").Code("elasticity", 1).Code("moduli", 1).Table("table", One(7));
                     // Its dependency shows up inside the sub-option alone: temperatureDependency
                     // belongs to the element whose table carries the flag, not to the enclosing
                     // Elastic.
                     m.Behaviour("ZEPMatFailStress").Table("table", One(400, zephost::kTemperature));
                   },
                   {R"(matPropType="Elastic" type="ISOTROPIC" moduli="LONG_TERM" numColumn="1" table="7 ")"
                    R"( {subOptionType="FailStrain" numColumn="1" table="0.02 "})"
                    R"( {subOptionType="FailStress" temperatureDependency="ON" numColumn="1" table="400 "})"}},
        WriterCase{"EveryElasticGetsEveryFailureBehaviour",
                   [](MaterialBuilder& m) {
                     // The failure behaviour sits between two elastic ones and is written under
                     // both, so the scan starts afresh for each Elastic and nothing marks a
                     // failure behaviour as used up.
                     m.Behaviour("ZEPMatElasticity").Table("table", One(1));
                     m.Behaviour("ZEPMatFailStress").Table("table", One(5));
                     m.Behaviour("ZEPMatElasticity").Table("table", One(2));
                   },
                   {R"(matPropType="Elastic" type="ISOTROPIC" moduli="" numColumn="1" table="1 " {subOptionType="FailStress" numColumn="1" table="5 "})",
                    R"(matPropType="Elastic" type="ISOTROPIC" moduli="" numColumn="1" table="2 " {subOptionType="FailStress" numColumn="1" table="5 "})"}},
        WriterCase{"FailureWithoutTableIsSkippedNotTheLaterOnes",
                   [](MaterialBuilder& m) {
                     m.Behaviour("ZEPMatElasticity").Table("table", One(1));
                     // Without a table it leaves no sub-option, not even an empty one, and the
                     // scan goes on to the next entry.
                     m.Behaviour("ZEPMatFailStress");
                     // FailStrain precedes the FailStress that has a table, and the expected
                     // sub-options keep that order. The writer thus follows the list and does not
                     // group by kind.
                     m.Behaviour("ZEPMatFailStrain").Table("table", One(0.02));
                     m.Behaviour("ZEPMatFailStrain");
                     m.Behaviour("ZEPMatFailStress").Table("table", One(5));
                   },
                   {R"(matPropType="Elastic" type="ISOTROPIC" moduli="" numColumn="1" table="1 ")"
                    R"( {subOptionType="FailStrain" numColumn="1" table="0.02 "} {subOptionType="FailStress" numColumn="1" table="5 "})"}},
        WriterCase{"FailureNotOfferingItsViewIsPassedOver",
                   [](MaterialBuilder& m) {
                     m.Behaviour("ZEPMatElasticity").Table("table", One(1));
                     // Withholding the view makes the behaviour look like one that does not
                     // support that interface. The scan has to carry on after it, which the
                     // FailStrain that follows shows.
                     m.Behaviour("ZEPMatFailStress").Withhold("ZEPIFailStressAccess");
                     m.Behaviour("ZEPMatFailStrain").Table("table", One(0.02));
                   },
                   {R"(matPropType="Elastic" type="ISOTROPIC" moduli="" numColumn="1" table="1 " {subOptionType="FailStrain" numColumn="1" table="0.02 "})"}},
        WriterCase{"HyperelasticMappings",
                   [](MaterialBuilder& m) {
                     // A single counter drives all the mappings and also the table value, so a row
                     // can be traced by its number. Code 7 gives VAN_DER_WAALS, an empty n because
                     // orders are mapped from 1 to 6 only, LONG_TERM from 7 % 3 = 1, and table="7
                     // ". Codes 0 and 9 lie outside the strain energy range and give an empty
                     // type.
                     for (int code = 0; code <= 9; ++code)
                       m.Behaviour("ZEPMatHyperelasticity")
                           .Code("strainEnergy", code)
                           .Code("order", code)
                           .Code("moduli", code % 3)
                           .Table("table", One(code));
                   },
                   {R"(matPropType="Hyperelastic" materialType="ISOTROPIC" testData="OFF" type="" n="" moduliTimeScale="" numColumn="1" table="0 ")",
                    R"(matPropType="Hyperelastic" materialType="ISOTROPIC" testData="OFF" type="ARRUDA_BOYCE" n="1" moduliTimeScale="LONG_TERM" numColumn="1" table="1 ")",
                    R"(matPropType="Hyperelastic" materialType="ISOTROPIC" testData="OFF" type="NEO_HOOKE" n="2" moduliTimeScale="INSTANTANEOUS" numColumn="1" table="2 ")",
                    R"(matPropType="Hyperelastic" materialType="ISOTROPIC" testData="OFF" type="OGDEN" n="3" moduliTimeScale="" numColumn="1" table="3 ")",
                    R"(matPropType="Hyperelastic" materialType="ISOTROPIC" testData="OFF" type="POLYNOMIAL" n="4" moduliTimeScale="LONG_TERM" numColumn="1" table="4 ")",
                    R"(matPropType="Hyperelastic" materialType="ISOTROPIC" testData="OFF" type="REDUCED_POLYNOMIAL" n="5" moduliTimeScale="INSTANTANEOUS" numColumn="1" table="5 ")",
                    R"(matPropType="Hyperelastic" materialType="ISOTROPIC" testData="OFF" type="MOONEY_RIVLIN" n="6" moduliTimeScale="" numColumn="1" table="6 ")",
                    R"(matPropType="Hyperelastic" materialType="ISOTROPIC" testData="OFF" type="VAN_DER_WAALS" n="" moduliTimeScale="LONG_TERM" numColumn="1" table="7 ")",
                    R"(matPropType="Hyperelastic" materialType="ISOTROPIC" testData="OFF" type="YEOH" n="" moduliTimeScale="INSTANTANEOUS" numColumn="1" table="8 ")",
                    R"(matPropType="Hyperelastic" materialType="ISOTROPIC" testData="OFF" type="" n="" moduliTimeScale="" numColumn="1" table="9 ")"}},
        WriterCase{"HyperelasticWithoutTable",
                   [](MaterialBuilder& m) { m.Behaviour("ZEPMatHyperelasticity").Code("strainEnergy", 2); },
                   {R"(matPropType="Hyperelastic" materialType="ISOTROPIC" testData="OFF" type="NEO_HOOKE" n="" moduliTimeScale="")"}},
        WriterCase{"HyperfoamOrderIsWrittenAsIs",
                   [](MaterialBuilder& m) {
                     // An order of 12 is outside the range that the hyperelastic writer maps, yet
                     // here it comes out as n="12". The number is written as it stands, with no
                     // mapping or range check.
                     m.Behaviour("ZEPMatHyperfoam").Code("moduli", 2).Code("order", 12).Table("table", One(3));
                     // A negative order passes through as well, and the unset moduli code gives an
                     // empty attribute.
                     m.Behaviour("ZEPMatHyperfoam").Code("order", -1).Table("table", One(4));
                     m.Behaviour("ZEPMatHyperfoam").Code("moduli", 1).Code("order", 3);
                     // With this view withheld the property keeps moduli and n but gets no table
                     // attributes, although a table was set. The attributes and the table
                     // therefore depend on different views of the same behaviour.
                     m.Behaviour("ZEPMatHyperfoam").Code("order", 2).Table("table", One(5)).Withhold("ZEPIMatHyperfoamProtected");
                   },
                   {R"(matPropType="Hyperfoam" moduli="INSTANTANEOUS" n="12" numColumn="1" table="3 ")",
                    R"(matPropType="Hyperfoam" moduli="" n="-1" numColumn="1" table="4 ")",
                    R"(matPropType="Hyperfoam" moduli="LONG_TERM" n="3")",
                    R"(matPropType="Hyperfoam" moduli="" n="2")"}},
        WriterCase{"CreepLaws",
                   [](MaterialBuilder& m) {
                     // Law 0 is mapped to an empty attribute, and 1 to 3 to their names. The table
                     // is written in each case, so it does not depend on the law being known.
                     for (int law = 0; law <= 3; ++law) m.Behaviour("ZEPMatCreep").Code("law", law).Table("table", One(law));
                     // The law attribute is written before the table is asked for, so it survives
                     // a missing table.
                     m.Behaviour("ZEPMatCreep").Code("law", 2);
                   },
                   {R"(matPropType="Creep" law="" numColumn="1" table="0 ")",
                    R"(matPropType="Creep" law="STRAIN" numColumn="1" table="1 ")",
                    R"(matPropType="Creep" law="TIME" numColumn="1" table="2 ")",
                    R"(matPropType="Creep" law="HYPERBOLIC_SINE" numColumn="1" table="3 ")",
                    R"(matPropType="Creep" law="TIME")"}},
        WriterCase{"CastIronTablesEndTheWriterWhereMissing",
                   [](MaterialBuilder& m) {
                     // The complete form: the main table goes on the property itself, then
                     // compression and tension follow as two sub-options in that fixed order.
                     m.Behaviour("ZEPMatCastIronPlasticity")
                         .Table("table", One(1))
                         .Table("compressionTable", One(2))
                         .Table("tensionTable", One(3));
                     // Lacks the compression table, which ends the writer, so the tension table is
                     // not written although it is there.
                     m.Behaviour("ZEPMatCastIronPlasticity").Table("table", One(1)).Table("tensionTable", One(3));
                     // Lacks the last table of the chain, so the compression sub-option already
                     // written stays.
                     m.Behaviour("ZEPMatCastIronPlasticity").Table("table", One(1)).Table("compressionTable", One(2));
                     // Lacks the main table, the first link, so the bare property remains and the
                     // compression table is not reached.
                     m.Behaviour("ZEPMatCastIronPlasticity").Table("compressionTable", One(2));
                   },
                   {R"(matPropType="CastIronPlasticity" numColumn="1" table="1 " {subOptionType="CastIronCompressionHardening" numColumn="1" table="2 "} {subOptionType="CastIronTensionHardening" numColumn="1" table="3 "})",
                    R"(matPropType="CastIronPlasticity" numColumn="1" table="1 ")",
                    R"(matPropType="CastIronPlasticity" numColumn="1" table="1 " {subOptionType="CastIronCompressionHardening" numColumn="1" table="2 "})",
                    R"(matPropType="CastIronPlasticity")"}}),
    Name);

// ------------------------------------------------------------- viscoelastic

INSTANTIATE_TEST_SUITE_P(
    Viscoelastic, Writers,
    testing::Values(
        WriterCase{"FrequencyForms",
                   [](MaterialBuilder& m) {
                     // Marked as temperature dependent, yet none of the expected Viscoelastic
                     // texts has temperatureDependency. This pins that the viscoelastic writer
                     // leaves that attribute out.
                     zephost::ModelTable table = MaterialTable({{0.5, 2}}, zephost::kTemperature);
                     // The frequency code is unset, so the attribute is empty and the table is
                     // left out even though the behaviour has one.
                     m.Behaviour("ZEPMatViscoelasticity").Code("domain", 1).Table("table", table);
                     m.Behaviour("ZEPMatViscoelasticity").Code("domain", 1).Code("frequency", 1).Table("table", table);
                     // The PRONY form is expected to consist of domain and frequency alone.
                     m.Behaviour("ZEPMatViscoelasticity").Code("domain", 1).Code("frequency", 2);
                     // Only the TABULAR form, code 3, adds type and preload, and they come before
                     // the table: type 2 is TRACTION and preload 3 is VOLUMETRIC.
                     m.Behaviour("ZEPMatViscoelasticity")
                         .Code("domain", 1)
                         .Code("frequency", 3)
                         .Code("viscoelasticType", 2)
                         .Code("preload", 3)
                         .Table("table", table);
                     // Without a table the TABULAR attributes are still written. Preload 1 is the
                     // literal text NONE, which differs from the empty text that an unset code
                     // gives, as type shows here.
                     m.Behaviour("ZEPMatViscoelasticity").Code("domain", 1).Code("frequency", 3).Code("preload", 1);
                     m.Behaviour("ZEPMatViscoelasticity").Code("domain", 1).Code("frequency", 3).Code("viscoelasticType", 1).Code("preload", 2);
                   },
                   {R"(matPropType="Viscoelastic" domain="FREQUENCY" frequency="")",
                    R"(matPropType="Viscoelastic" domain="FREQUENCY" frequency="FORMULA" numColumn="2" table="0.5 2 ")",
                    R"(matPropType="Viscoelastic" domain="FREQUENCY" frequency="PRONY")",
                    R"(matPropType="Viscoelastic" domain="FREQUENCY" frequency="TABULAR" type="TRACTION" preload="VOLUMETRIC" numColumn="2" table="0.5 2 ")",
                    R"(matPropType="Viscoelastic" domain="FREQUENCY" frequency="TABULAR" type="" preload="NONE")",
                    R"(matPropType="Viscoelastic" domain="FREQUENCY" frequency="TABULAR" type="ISOTROPIC" preload="UNIAXIAL")"}},
        WriterCase{"TimeForms",
                   [](MaterialBuilder& m) {
                     // maxTerms is set but must not appear, because nmax and errtol are left out
                     // for the PRONY form, time code 1.
                     m.Behaviour("ZEPMatViscoelasticity").Code("domain", 2).Code("time", 1).Code("maxTerms", 5).Table("table", One(3, zephost::kTemperature));
                     m.Behaviour("ZEPMatViscoelasticity")
                         .Code("domain", 2)
                         .Code("time", 2)
                         .Code("maxTerms", 5)
                         .Real("errorTolerance", 0.01)
                         .Table("table", One(3));
                     // With no codes set the domain is empty and the property takes the time form,
                     // not the frequency form. The time code 0 is not PRONY, so nmax and errtol
                     // are written with their zero defaults.
                     m.Behaviour("ZEPMatViscoelasticity");
                   },
                   {R"(matPropType="Viscoelastic" domain="TIME" time="PRONY" numColumn="1" table="3 ")",
                    R"(matPropType="Viscoelastic" domain="TIME" time="FREQUENCY_DATA" nmax="5" errtol="0.01" numColumn="1" table="3 ")",
                    R"(matPropType="Viscoelastic" domain="" time="" nmax="0" errtol="0")"}}),
    Name);

// ---------------------------------------------------------------- plastic

INSTANTIATE_TEST_SUITE_P(
    Plastic, Writers,
    testing::Values(
        WriterCase{"Hardenings",
                   [](MaterialBuilder& m) {
                     // Both dependency flags in one table, to fix the order in which rate comes
                     // before temperatureDependency. 250e6 is written as 250000000, since it needs
                     // fewer than fifteen digits and so gets no exponent.
                     zephost::ModelTable both = MaterialTable({{250e6, 0}, {300e6, 0.1}}, zephost::kTemperature | zephost::kRate);
                     m.Behaviour("ZEPMatPlasticity").Code("hardening", 1).Table("table", both);
                     m.Behaviour("ZEPMatPlasticity").Code("hardening", 1).Table("table", One(1));
                     // Isotropic hardening asks for its table before writing anything, so without
                     // one even the hardening attribute is missing. The JOHNSON_COOK case without
                     // a table, two lines down, keeps its attribute.
                     m.Behaviour("ZEPMatPlasticity").Code("hardening", 1);
                     // The rate flag is set on the table, but the JOHNSON_COOK form writes no rate
                     // attribute.
                     m.Behaviour("ZEPMatPlasticity").Code("hardening", 2).Table("table", One(1, zephost::kRate));
                     m.Behaviour("ZEPMatPlasticity").Code("hardening", 2);
                     // Two tables with different values tell which one is used: the expected 4
                     // comes from combinedTable, so the plain table with 1 is ignored for combined
                     // hardening.
                     m.Behaviour("ZEPMatPlasticity").Code("hardening", 3).Code("backstresses", 2).Table("combinedTable", One(4)).Table("table", One(1));
                     // Only the plain table is present, and combined hardening does not fall back
                     // to it. The attributes up to numBackstresses, here the default 0, are all
                     // that is written.
                     m.Behaviour("ZEPMatPlasticity").Code("hardening", 3).Table("table", One(1));
                     // Hardening 4, like the unset code on the next line, is not mapped, so the
                     // property stays bare despite its table.
                     m.Behaviour("ZEPMatPlasticity").Code("hardening", 4).Table("table", One(1));
                     m.Behaviour("ZEPMatPlasticity").Table("table", One(1));
                   },
                   {R"(matPropType="Plastic" hardening="ISOTROPIC" rate="ON" temperatureDependency="ON" numColumn="2" table="250000000 0 300000000 0.1 ")",
                    R"(matPropType="Plastic" hardening="ISOTROPIC" numColumn="1" table="1 ")",
                    R"(matPropType="Plastic")",
                    R"(matPropType="Plastic" hardening="JOHNSON_COOK" numColumn="1" table="1 ")",
                    R"(matPropType="Plastic" hardening="JOHNSON_COOK")",
                    R"(matPropType="Plastic" hardening="COMBINED" dataType="PARAMETERS" numBackstresses="2" numColumn="1" table="4 ")",
                    R"(matPropType="Plastic" hardening="COMBINED" dataType="PARAMETERS" numBackstresses="0")",
                    R"(matPropType="Plastic")",
                    R"(matPropType="Plastic")"}},
        WriterCase{"PotentialThenRateDependences",
                   [](MaterialBuilder& m) {
                     // Listed before the plastic behaviour, yet expected after Potential: the
                     // potential is always handled first, and then the whole list is scanned for
                     // rate dependences in list order.
                     m.Behaviour("ZEPMatRateDependent").Code("rateType", 1).Table("table", One(40, zephost::kTemperature));
                     m.Behaviour("ZEPMatPlasticity").Code("hardening", 1).Code("potential", 2).Table("table", One(1)).Table("potentialTable", One(2));
                     // Rate type 3 builds its own table from multiplier and referenceRate, giving
                     // numColumn="2" table="0.01 1 ". The table set here, with value 9 and a
                     // temperature flag, must leave no trace.
                     m.Behaviour("ZEPMatRateDependent").Code("rateType", 3).Real("multiplier", 0.01).Real("referenceRate", 1).Table("table", One(9, zephost::kTemperature));
                     m.Behaviour("ZEPMatRateDependent").Code("rateType", 2).Table("table", One(5));
                     // An unmapped rate type drops the type attribute but keeps the sub-option and
                     // its table.
                     m.Behaviour("ZEPMatRateDependent").Code("rateType", 7).Table("table", One(6));
                     // Would be a valid POWER_LAW, but the view is withheld, so it is skipped and
                     // the expected text has four rate sub-options for the five behaviours.
                     m.Behaviour("ZEPMatRateDependent").Code("rateType", 1).Table("table", One(8)).Withhold("ZEPIMatRateDependent");
                   },
                   {R"(matPropType="Plastic" hardening="ISOTROPIC" numColumn="1" table="1 ")"
                    R"( {subOptionType="Potential" numColumn="1" table="2 "})"
                    R"( {subOptionType="RateDependent" type="POWER_LAW" temperatureDependency="ON" numColumn="1" table="40 "})"
                    R"( {subOptionType="RateDependent" type="JOHNSON_COOK" numColumn="2" table="0.01 1 "})"
                    R"( {subOptionType="RateDependent" type="YIELD_RATIO" numColumn="1" table="5 "})"
                    R"( {subOptionType="RateDependent" numColumn="1" table="6 "})"}},
        WriterCase{"PotentialWithoutTableEndsThePlastic",
                   [](MaterialBuilder& m) {
                     // Potential 2 asks for a sub-option, but there is no potentialTable. The
                     // empty Potential element is already in place by then and stays, and the
                     // writer ends there, so the rate dependence below is not written.
                     m.Behaviour("ZEPMatPlasticity").Code("hardening", 2).Code("potential", 2).Table("table", One(1));
                     m.Behaviour("ZEPMatRateDependent").Code("rateType", 1).Table("table", One(40));
                   },
                   {R"(matPropType="Plastic" hardening="JOHNSON_COOK" numColumn="1" table="1 " {subOptionType="Potential"})"}},
        WriterCase{"RateDependenceWithoutTableIsSkippedNotTheLaterOnes",
                   [](MaterialBuilder& m) {
                     // Potential code 1 writes no sub-option and does not stop the rate scan,
                     // unlike code 2 without its table in the previous case.
                     m.Behaviour("ZEPMatPlasticity").Code("hardening", 1).Code("potential", 1).Table("table", One(1));
                     // Skipped for lack of a table, while the scan goes on to the POWER_LAW entry
                     // after it.
                     m.Behaviour("ZEPMatRateDependent").Code("rateType", 2);
                     m.Behaviour("ZEPMatRateDependent").Code("rateType", 1).Table("table", One(40));
                     // A second plastic behaviour at the end of the list gets the same rate
                     // dependence, so the scan is repeated for each one and looks backwards too.
                     m.Behaviour("ZEPMatPlasticity").Code("hardening", 1).Table("table", One(2));
                   },
                   {R"(matPropType="Plastic" hardening="ISOTROPIC" numColumn="1" table="1 " {subOptionType="RateDependent" type="POWER_LAW" numColumn="1" table="40 "})",
                    R"(matPropType="Plastic" hardening="ISOTROPIC" numColumn="1" table="2 " {subOptionType="RateDependent" type="POWER_LAW" numColumn="1" table="40 "})"}}),
    Name);

// ------------------------------------------------------------------ damage

INSTANTIATE_TEST_SUITE_P(
    Damage, Writers,
    testing::Values(
        WriterCase{"EveryInitiation",
                   [](MaterialBuilder& m) {
                     // These four kinds have nothing but a table, so they differ in matPropType
                     // alone.
                     for (const char* type : {"ZEPMatJohnsonCookDamage", "ZEPMatDuctileDamage", "ZEPMatFLDDamage", "ZEPMatFLSDDamage"})
                       m.Behaviour(type).Table("table", One(0.5));
                     m.Behaviour("ZEPMatShearDamage").Real("ks", 0.3).Table("table", One(0.5));
                     // The five parameters are expected as attributes before the table. 1e20 is
                     // written as 1e+20, the exponent form used once a number needs more than
                     // fifteen digits before the point.
                     m.Behaviour("ZEPMatMKDamage")
                         .Real("feq", 1)
                         .Real("fnn", 2.5)
                         .Real("fnt", 0.1)
                         .Real("frequency", 1e20)
                         .Real("numberImperfections", 4)
                         .Table("table", One(0.5));
                     m.Behaviour("ZEPMatMSFLDDamage").Real("omega", 0.5).Code("definition", 1).Table("table", One(0.5));
                     m.Behaviour("ZEPMatMSFLDDamage").Real("omega", 0.25).Code("definition", 2).Table("table", One(0.5));
                     // Without a definition code the definition attribute is left out altogether,
                     // unlike the elastic moduli, where an unset code gives an empty attribute.
                     m.Behaviour("ZEPMatMSFLDDamage").Real("omega", 0.125).Table("table", One(0.5));
                     m.Behaviour("ZEPMatHashinDamage").Real("alpha", 1).Table("table", One(0.5, zephost::kTemperature));
                   },
                   {R"(matPropType="JohnsonCookDamageInitiation" numColumn="1" table="0.5 ")",
                    R"(matPropType="DuctileDamageInitiation" numColumn="1" table="0.5 ")",
                    R"(matPropType="FldDamageInitiation" numColumn="1" table="0.5 ")",
                    R"(matPropType="FlsdDamageInitiation" numColumn="1" table="0.5 ")",
                    R"(matPropType="ShearDamageInitiation" ks="0.3" numColumn="1" table="0.5 ")",
                    R"(matPropType="MkDamageInitiation" feq="1" fnn="2.5" fnt="0.1" frequency="1e+20" numberImperfections="4" numColumn="1" table="0.5 ")",
                    R"(matPropType="MsfldDamageInitiation" omega="0.5" definition="MSFLD" numColumn="1" table="0.5 ")",
                    R"(matPropType="MsfldDamageInitiation" omega="0.25" definition="FLD" numColumn="1" table="0.5 ")",
                    R"(matPropType="MsfldDamageInitiation" omega="0.125" numColumn="1" table="0.5 ")",
                    R"(matPropType="HashinDamageInitiation" alpha="1" temperatureDependency="ON" numColumn="1" table="0.5 ")"}},
        WriterCase{"EvolutionRightAfterItsInitiation",
                   [](MaterialBuilder& m) {
                     // Triples of degradation, evolution type and softening. {2, 2, 2} gives
                     // MULTIPLICATIVE, ENERGY, EXPONENTIAL. In {0, 3, 3} softening 3 is still
                     // TABULAR, while degradation 0 and evolution type 3 are not mapped and give
                     // empty attributes.
                     int codes[][3] = {{1, 1, 1}, {2, 2, 2}, {0, 3, 3}, {3, 0, 0}};
                     for (auto& code : codes) {
                       // Each pass appends an initiation and its evolution side by side. With four
                       // pairs in one list, each initiation must take just its own direct
                       // successor and not the evolutions further on.
                       m.Behaviour("ZEPMatDuctileDamage").Table("table", One(0.5));
                       zephost::BehaviourBuilder evolution = m.Behaviour("ZEPMatDuctDamageEvolution")
                                                                 .Code("degradation", code[0])
                                                                 .Code("evolutionType", code[1])
                                                                 .Code("softening", code[2]);
                       // The triple starting with 3 also serves as the case without a table: the
                       // sub-option is still written with its three attributes, all empty.
                       if (code[0] != 3) evolution.Table("table", One(0.1));
                     }
                   },
                   {R"(matPropType="DuctileDamageInitiation" numColumn="1" table="0.5 " {subOptionType="DamageEvolution" degradation="MAXIMUM" type="DISPLACEMENT" softening="LINEAR" numColumn="1" table="0.1 "})",
                    R"(matPropType="DuctileDamageInitiation" numColumn="1" table="0.5 " {subOptionType="DamageEvolution" degradation="MULTIPLICATIVE" type="ENERGY" softening="EXPONENTIAL" numColumn="1" table="0.1 "})",
                    R"(matPropType="DuctileDamageInitiation" numColumn="1" table="0.5 " {subOptionType="DamageEvolution" degradation="" type="" softening="TABULAR" numColumn="1" table="0.1 "})",
                    R"(matPropType="DuctileDamageInitiation" numColumn="1" table="0.5 " {subOptionType="DamageEvolution" degradation="" type="" softening=""})"}},
        WriterCase{"EvolutionElsewhereIsWrittenNowhere",
                   [](MaterialBuilder& m) {
                     // First in the list, so no initiation stands before it. An evolution gives no
                     // property by itself.
                     m.Behaviour("ZEPMatDuctDamageEvolution").Table("table", One(0.1));
                     m.Behaviour("ZEPMatFLDDamage").Table("table", One(0.5));
                     // Separates the FLD initiation from the next evolution. Only the immediate
                     // successor counts, so that evolution is attached to neither the FLD damage
                     // nor the density.
                     m.Behaviour("ZEPMatDensity").Table("table", One(7850));
                     m.Behaviour("ZEPMatDuctDamageEvolution").Code("degradation", 1).Table("table", One(0.2));
                     // Has no table, which ends this writer after ks. The evolution right behind
                     // it is therefore not written, although its position is right.
                     m.Behaviour("ZEPMatShearDamage").Real("ks", 0.3);
                     m.Behaviour("ZEPMatDuctDamageEvolution").Code("degradation", 1).Table("table", One(0.3));
                     m.Behaviour("ZEPMatHashinDamage").Table("table", One(0.5));
                     // In the right place but without the needed view, so the Hashin initiation
                     // stays without a sub-option.
                     m.Behaviour("ZEPMatDuctDamageEvolution").Withhold("ZEPIMatDamageEvolution");
                     // An initiation at the very end of the list: the look at the next behaviour
                     // has to cope with there being none.
                     m.Behaviour("ZEPMatJohnsonCookDamage").Table("table", One(0.5));
                   },
                   {R"(matPropType="FldDamageInitiation" numColumn="1" table="0.5 ")",
                    R"(matPropType="Density" numColumn="1" table="7850 ")",
                    R"(matPropType="ShearDamageInitiation" ks="0.3")",
                    R"(matPropType="HashinDamageInitiation" alpha="0" numColumn="1" table="0.5 ")",
                    R"(matPropType="JohnsonCookDamageInitiation" numColumn="1" table="0.5 ")"}}),
    Name);

// ------------------------- damping, expansion, EOS, viscosity, thermal, gaskets

INSTANTIATE_TEST_SUITE_P(
    Thermal, Writers,
    testing::Values(
        WriterCase{"DampingAndHeatFractionHaveNoTable",
                   [](MaterialBuilder& m) {
                     // structural is not set and is still written, as its default 0. 2e-5 comes
                     // out as 2e-05, with the two-digit exponent of printf-style formatting.
                     m.Behaviour("ZEPMatDamping").Real("alpha", 0.1).Real("beta", 2e-5);
                     m.Behaviour("ZEPMatInelasticHeatFraction").Real("fraction", 0.9);
                     m.Behaviour("ZEPMatInelasticHeatFraction");
                   },
                   {R"(matPropType="Damping" alpha="0.1" beta="2e-05" structural="0")",
                    R"(matPropType="InelasticHeatFraction" fraction="0.9")",
                    R"(matPropType="InelasticHeatFraction" fraction="0")"}},
        WriterCase{"ExpansionAsksForItsTableFirst",
                   [](MaterialBuilder& m) {
                     // The type is always ISOTROPIC in these cases and zero comes before the
                     // dependency. 293.15 is a parameter of the behaviour, not a value from the
                     // table.
                     m.Behaviour("ZEPMatExpansion").Real("zero", 293.15).Table("table", MaterialTable({{1.2e-5, 293}, {1.3e-5, 373}}, zephost::kTemperature));
                     // zero is set, but the missing table ends the writer before any attribute of
                     // its own, so neither type nor zero is expected.
                     m.Behaviour("ZEPMatExpansion").Real("zero", 20);
                   },
                   {R"(matPropType="Expansion" type="ISOTROPIC" zero="293.15" temperatureDependency="ON" numColumn="2" table="1.2e-05 293 1.3e-05 373 ")",
                    R"(matPropType="Expansion")"}},
        WriterCase{"EquationsOfStateTakeTheirColumnsFromTheType",
                   [](MaterialBuilder& m) {
                     // The equations of state hold a flat list of values and no table object, so
                     // the column count cannot be read off it and is derived from the type: 2 for
                     // IDEALGAS, 8 for JWL, 3 for USUP.
                     m.Behaviour("ZEPMatEOS").Code("eosType", 1).Values("values", {287, 0});
                     m.Behaviour("ZEPMatEOS").Code("eosType", 2).Values("values", {1, 2, 3, 4, 5, 6, 7, 0.125});
                     // Two values under a type of three columns: numColumn says 3 and the text
                     // holds just the two numbers, which shows that the count is not taken from
                     // the list length.
                     m.Behaviour("ZEPMatEOS").Code("eosType", 3).Values("values", {1, 2});
                     // With no type code there is neither type nor numColumn, while the values are
                     // written all the same.
                     m.Behaviour("ZEPMatEOS").Values("values", {0.1, 1e20});
                     // An empty value list still gives a table attribute, with empty text.
                     m.Behaviour("ZEPMatEOS").Code("eosType", 1);
                   },
                   {R"(matPropType="Eos" type="IDEALGAS" numColumn="2" table="287 0 ")",
                    R"(matPropType="Eos" type="JWL" numColumn="8" table="1 2 3 4 5 6 7 0.125 ")",
                    R"(matPropType="Eos" type="USUP" numColumn="3" table="1 2 ")",
                    R"(matPropType="Eos" table="0.1 1e+20 ")",
                    R"(matPropType="Eos" type="IDEALGAS" numColumn="2" table="")"}},
        WriterCase{"ViscosityOnlyOfDefinitionOne",
                   [](MaterialBuilder& m) {
                     m.Behaviour("ZEPMatViscosity").Code("definition", 1).Table("table", One(1e-3));
                     // The same table as the line above, but definition 2 writes none of it, and
                     // leaves the bare property.
                     m.Behaviour("ZEPMatViscosity").Code("definition", 2).Table("table", One(1e-3));
                     m.Behaviour("ZEPMatViscosity").Code("definition", 1);
                   },
                   {R"(matPropType="Viscosity" numColumn="1" table="0.001 ")", R"(matPropType="Viscosity")",
                    R"(matPropType="Viscosity")"}},
        WriterCase{"ThermalTables",
                   [](MaterialBuilder& m) {
                     m.Behaviour("ZEPMatIsotropicConductivity").Table("table", One(50, zephost::kTemperature));
                     m.Behaviour("ZEPMatIsotropicConductivity");
                     m.Behaviour("ZEPMatSpecificHeat").Code("law", 1).Table("table", One(460));
                     m.Behaviour("ZEPMatSpecificHeat").Code("law", 2).Table("table", One(460));
                     // Law 3 is not mapped, so the law attribute is dropped and the table kept.
                     m.Behaviour("ZEPMatSpecificHeat").Code("law", 3).Table("table", One(460));
                     m.Behaviour("ZEPMatSpecificHeat").Code("law", 2);
                     // A table with three columns and no rows is not the same as no table: it
                     // gives numColumn="3" and an empty text, while the next behaviour, which has
                     // no table, gives neither attribute.
                     m.Behaviour("ZEPMatLatentHeat").Table("table", zephost::EmptyTable(3));
                     m.Behaviour("ZEPMatLatentHeat");
                   },
                   {R"(matPropType="Conductivity" temperatureDependency="ON" numColumn="1" table="50 ")",
                    R"(matPropType="Conductivity")",
                    R"(matPropType="SpecificHeat" law="CONSTANTVOLUME" numColumn="1" table="460 ")",
                    R"(matPropType="SpecificHeat" law="CONSTANTPRESSURE" numColumn="1" table="460 ")",
                    R"(matPropType="SpecificHeat" numColumn="1" table="460 ")",
                    R"(matPropType="SpecificHeat" law="CONSTANTPRESSURE")",
                    R"(matPropType="LatentHeat" numColumn="3" table="")",
                    R"(matPropType="LatentHeat")"}},
        WriterCase{"GasketThickness",
                   [](MaterialBuilder& m) {
                     // The full form. The unloading attributes follow the main table on the same
                     // element, so they carry a prefix to avoid a clash. The expected names
                     // include unloadingnumColumn with a small n, and that exact spelling is part
                     // of the output being pinned.
                     m.Behaviour("ZEPMatGasketThicknessBehavior")
                         .Code("thicknessType", 1)
                         .Real("yieldOnset", 0.5)
                         .Real("tensileStiffnessFactor", 0.1)
                         .Table("table", One(1))
                         .Flag("unloading")
                         .Table("unloadingTable", MaterialTable({{2, 3}}, zephost::kTemperature));
                     // Two values that must not appear: yieldOnset, because it belongs to type 1
                     // only, and the unloading table, because the unloading flag is not set.
                     m.Behaviour("ZEPMatGasketThicknessBehavior").Code("thicknessType", 2).Real("yieldOnset", 0.5).Table("table", One(1)).Table("unloadingTable", One(2));
                     // The opposite half of the condition: the flag is set but there is no
                     // unloading table. The unset thickness type leaves out the type attribute.
                     m.Behaviour("ZEPMatGasketThicknessBehavior").Table("table", One(1)).Flag("unloading");
                     // Flag and unloading table are both present, but the missing main table ends
                     // the writer before the unloading part. The yield attributes, written
                     // earlier, remain.
                     m.Behaviour("ZEPMatGasketThicknessBehavior").Code("thicknessType", 1).Table("unloadingTable", One(2)).Flag("unloading");
                   },
                   {R"(matPropType="GasketThicknessBehavior" type="ELASTIC_PLASTIC" yieldOnsetMethod="RELATIVE_SLOPE_DROP" yieldOnset="0.5" variableUnits="STRESS" tensileStiffnessFactor="0.1" numColumn="1" table="1 " unloadingTemperatureDependency="ON" unloadingnumColumn="2" unloadingTable="2 3 ")",
                    R"(matPropType="GasketThicknessBehavior" type="DAMAGE" variableUnits="STRESS" tensileStiffnessFactor="0" numColumn="1" table="1 ")",
                    R"(matPropType="GasketThicknessBehavior" variableUnits="STRESS" tensileStiffnessFactor="0" numColumn="1" table="1 ")",
                    R"(matPropType="GasketThicknessBehavior" type="ELASTIC_PLASTIC" yieldOnsetMethod="RELATIVE_SLOPE_DROP" yieldOnset="0" variableUnits="STRESS" tensileStiffnessFactor="0")"}},
        WriterCase{"GasketShearAndMembrane",
                   [](MaterialBuilder& m) {
                     m.Behaviour("ZEPMatGasketTransverseShearElastic").Code("variableUnits", 1).Table("table", One(1));
                     // Code 2 drops the variableUnits attribute instead of writing it empty, and
                     // the table is unaffected.
                     m.Behaviour("ZEPMatGasketTransverseShearElastic").Code("variableUnits", 2).Table("table", One(1));
                     m.Behaviour("ZEPMatGasketTransverseShearElastic").Code("variableUnits", 1);
                     m.Behaviour("ZEPMatGasketMembraneElastic").Table("table", One(1));
                     m.Behaviour("ZEPMatGasketMembraneElastic");
                   },
                   {R"(matPropType="GasketTransverseShearElastic" variableUnits="STRESS" numColumn="1" table="1 ")",
                    R"(matPropType="GasketTransverseShearElastic" numColumn="1" table="1 ")",
                    R"(matPropType="GasketTransverseShearElastic" variableUnits="STRESS")",
                    R"(matPropType="GasketMembraneElastic" numColumn="1" table="1 ")",
                    R"(matPropType="GasketMembraneElastic")"}}),
    Name);

// ------------------------------------------------------------------- walk

INSTANTIATE_TEST_SUITE_P(
    Walk, Writers,
    testing::Values(
        WriterCase{"DensityAfterElasticKeepsListOrder",
                   [](MaterialBuilder& m) {
                     // Properties follow the behaviour list. Density is not moved ahead of
                     // Elastic, though other cases here show sub-options being gathered from all
                     // over the list.
                     m.Behaviour("ZEPMatElasticity").Table("table", One(1));
                     m.Behaviour("ZEPMatDensity").Table("table", One(7850));
                   },
                   {R"(matPropType="Elastic" type="ISOTROPIC" moduli="" numColumn="1" table="1 ")",
                    R"(matPropType="Density" numColumn="1" table="7850 ")"}},
        WriterCase{"NoFeatureAndNoViewAreSkipped",
                   [](MaterialBuilder& m) {
                     // Withheld on the behaviour object as a whole, not on its density view, so
                     // the walk cannot use it as a feature and goes on.
                     m.Behaviour("ZEPMatDensity").Table("table", One(1)).Withhold("KRNISpecObject");
                     // Here and on the next line the specific view is withheld. No property is
                     // left behind, not even a bare matPropType, because the view is needed before
                     // the element is written.
                     m.Behaviour("ZEPMatElasticity").Table("table", One(1)).Withhold("ZEPIMatElastic");
                     m.Behaviour("ZEPMatDensity").Table("table", One(2)).Withhold("ZEPIMatDensity");
                     // Comes last to prove that the three skipped behaviours before it did not end
                     // the walk.
                     m.Behaviour("ZEPMatCreep").Table("table", One(3));
                   },
                   {R"(matPropType="Creep" law="" numColumn="1" table="3 ")"}},
        WriterCase{"OnlySubOptionBehavioursGiveAnEmptyMaterial",
                   [](MaterialBuilder& m) {
                     // These three kinds are written by the elastic, plastic and damage initiation
                     // writers. None of those is in the list, so nothing appears. The result is
                     // still true, because the list itself is not empty.
                     m.Behaviour("ZEPMatFailStress").Table("table", One(1));
                     m.Behaviour("ZEPMatRateDependent").Table("table", One(1));
                     m.Behaviour("ZEPMatDuctDamageEvolution").Table("table", One(1));
                   },
                   {}}),
    Name);

TEST(MaterialWalk, DomainWithoutBehavioursWritesNothing) {
  // Simulation() is called with no behaviour after it, so that the domain exists but its list is
  // empty. This is the one situation in these tests where WriteBehaviours has to return false.
  Written written = Write([](MaterialBuilder& m) { m.Simulation(); });
  EXPECT_FALSE(written.result);
  // Also rules out the missing-domain marker, which Write would have put into this list.
  EXPECT_TRUE(written.properties.empty());
}

// ---------------------------------------------------------------- tables

ZEPKioMaterialWriter& TableWriter() {
  // Built on empty handles, because the table tests pass in all that FormatNumber and WriteTable
  // need. WriteBehaviours must not be called on this instance. Being static, it is shared by the
  // tests below, so they must not depend on state left in it.
  static ZEPKioMaterialWriter writer{ZEPIMatMaterialDomain_var(), KRNIDOMElement_var(), KRNIDOMDocument_var()};
  return writer;
}

TEST(MaterialTables, NumbersWithFifteenSignificantDigits) {
  struct Case {
    double value;
    // Expected texts match the %.15g format of printf. 1.0 / 3.0 gives fifteen threes, and
    // 123456789012345678 is rounded to 1.23456789012346e+17. Fifteen digits also keep 0.1 as 0.1,
    // where seventeen would give 0.10000000000000001.
    const char* text;
  } cases[] = {{0.1, "0.1"}, {1e20, "1e+20"}, {100, "100"}, {1.0 / 3.0, "0.333333333333333"},
               {-2.5e-7, "-2.5e-07"}, {123456789012345678.0, "1.23456789012346e+17"}, {0, "0"}};
  // EXPECT keeps the loop going after a mismatch, and the streamed value tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(TableWriter().FormatNumber(c.value).Str(), c.text) << c.value;
}

// A table whose column list need not hold what it counts: `entries` are
// columns of a 3-column, 2-row table by index, -1 for an entry that is no
// column, -2 for a column that has only one row.
class LopsidedTable : public ZEPIMatMaterialTable {
 public:
  // The two arguments are kept apart deliberately: nothing checks that the count agrees with the
  // number of entries, as that disagreement is what the test feeds to the writer.
  LopsidedTable(int columns, std::vector<int> entries) : m_Columns(columns), m_Entries(std::move(entries)) {}
  HRESULT GetNumberOfColumns(int& columns) override {
    // The count as claimed, which may be larger or smaller than the list that GetColumns gives.
    columns = m_Columns;
    return S_OK;
  }
  HRESULT GetNumberOfRows(int& rows) override {
    // Holds for the full columns. The column made for -2 has a single row, so this number is too
    // large for it.
    rows = 2;
    return S_OK;
  }
  HRESULT GetColumns(KRNListValKRNBaseUnknown_var& columns) override {
    // Rows {1, 2, 3} and {4, 5, 6}, so column 0 holds 1 and 4, column 1 holds 2 and 5, and column
    // 2 holds 3 and 6.
    auto data = std::make_shared<const zephost::ModelTable>(MaterialTable({{1, 2, 3}, {4, 5, 6}}));
    // One row with the single value 9, which is easy to spot in the text because it does not occur
    // in the other table.
    auto shortData = std::make_shared<const zephost::ModelTable>(MaterialTable({{9}}));
    for (int entry : m_Entries) {
      // A table object is a valid entry of the list but does not offer the view of a column, so
      // the writer has to pass over it. Other entries are taken as a column index and must lie
      // between 0 and 2.
      if (entry == -1) columns.Append(KRNBaseUnknown_var::Adopt(new zephost::MaterialTableObject(data)));
      else if (entry == -2) columns.Append(KRNBaseUnknown_var::Adopt(new zephost::TableColumnObject(shortData, 0)));
      else columns.Append(KRNBaseUnknown_var::Adopt(new zephost::TableColumnObject(data, entry)));
    }
    return S_OK;
  }
  HRESULT IsDependent(int, bool& dependent) override {
    // No dependency for any kind, so WriteTable has no reason to add a dependency attribute.
    dependent = false;
    return S_OK;
  }

 private:
  int m_Columns;
  // Entries in list order, which is also the order of the columns in the written rows.
  std::vector<int> m_Entries;
};

// "numColumn" counts the columns written, so that the text splits into its
// rows by it.
TEST(MaterialTables, ColumnCountIsTheColumnsWritten) {
  // numColumn has to equal the numbers per row in the text. {0, -1, 2} with a count of 3 leaves
  // columns 0 and 2, so the rows are "1 3" and "4 6" with numColumn="2". A count of 2 cuts a
  // longer list to two columns. With {0, -2} the second row is dropped, since the short column has
  // no value to go beside the 4.
  struct Case {
    const char* name;
    int columns;
    std::vector<int> entries;
    const char* attributes;
  } cases[] = {
      {"ListAsCounted", 3, {0, 1, 2}, R"(numColumn="3" table="1 2 3 4 5 6 ")"},
      {"ListShorterThanCount", 4, {0, 1, 2}, R"(numColumn="3" table="1 2 3 4 5 6 ")"},
      {"EntryThatIsNoColumn", 3, {0, -1, 2}, R"(numColumn="2" table="1 3 4 6 ")"},
      {"ListLongerThanCount", 2, {0, 1, 2}, R"(numColumn="2" table="1 2 4 5 ")"},
      {"RowNotEveryColumnHas", 2, {0, -2}, R"(numColumn="2" table="1 9 ")"},
      {"EmptyList", 3, {}, R"(numColumn="0" table="")"},
  };
  KRNIXMLDOMDocumentBuilder_var builder;
  CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, builder);
  KRNIDOMDocument_var document;
  builder->CreateDocument(document);
  for (const Case& c : cases) {
    // A fresh element per case, so no attribute of the previous case can linger. It is not
    // appended to the document, because the attributes are read straight from it without
    // serialising.
    KRNIDOMElement_var owner = document->CreateElement("MaterialProperty");
    ZEPIMatMaterialTable_var table = ZEPIMatMaterialTable_var::Adopt(new LopsidedTable(c.columns, c.entries));
    TableWriter().WriteTable(table, owner);
    // Puts the two attributes together in the notation of the expected strings, so that a failure
    // prints both at once.
    std::string attributes = "numColumn=\"" + owner->GetAttribute("numColumn").Str() + "\" table=\"" +
                             owner->GetAttribute("table").Str() + "\"";
    EXPECT_EQ(attributes, c.attributes) << c.name;
  }
}

}  // namespace

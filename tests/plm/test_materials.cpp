// Materials of the session: model file sections and their faults, the
// builder, the material objects (domains, extensions, behaviours, tables)
// and the applied-material services with their contexts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "KRNMaterials.h"
#include "ZEPKioExportUtils.h"
#include "ZEPTestModels.h"
#include "material/ZEPMaterialObjects.h"
#include "plm/ZEPPartObjects.h"

namespace {

using zephost::ModelBuilder;

// Every kind of field, both table forms, every domain form, withheld views
// and all three places a material is applied.
ModelBuilder MaterialBuilderModel() {
  ModelBuilder b;
  b.Product("A").Instance("P.1", "P");
  // Where a call stands in the chain decides what it applies to: Material right after Product goes
  // on the product, PartMaterial on its part, and Material after Feature on that feature. Pad.1
  // then hangs below Body.1 and carries no material.
  b.Product("P").Material("Steel").PartMaterial("Rubber").Feature("Body.1", "Body").Material("Steel").Child("Pad.1", "Pad");
  // Keeping the material's builder in a variable lets the later statements go on adding domains
  // and behaviours to the same material. The quotes in the alias must be escaped when the model is
  // written.
  zephost::MaterialBuilder steel = b.Material("Steel").Alias("Steel \"S235\"");
  steel.Domain("Rendering");
  // Withhold acts on the domain just added. The domain stays in the material's list but no longer
  // answers as KRNIMaterialDomain, which the object test below sees as "(none)".
  steel.Domain("Drafting").Withhold("KRNIMaterialDomain");
  // No simulation domain has been named so far: the first behaviour brings it into being, behind
  // Rendering and Drafting, and the later behaviours join it. Steel thus ends with three domains,
  // the third of which holds four behaviours.
  steel.Behaviour("ZEPMatElasticity")
      .Code("elasticity", 1)
      .Code("moduli", -7)
      .Table("table", zephost::MaterialTable({{2.1e11, 0.3, 293.15}, {1.9e11, 0.31, 573.15}}, zephost::kTemperature));
  // Two kinds of table without rows: one still states four columns and its dependencies, the other
  // has neither columns nor rows. Both must survive saving, so the column count cannot be taken
  // from the rows alone.
  steel.Behaviour("ZEPMatPlasticity")
      .Code("hardening", 3)
      .Code("backstresses", 2)
      .Table("combinedTable", zephost::EmptyTable(4, zephost::kRate | zephost::kTemperature))
      .Table("table", zephost::MaterialTable({}));
  // Values that a careless number format would lose: a very small one, a negative zero whose sign
  // must stay, and a third, which needs sixteen digits to read back as the same double.
  steel.Behaviour("ZEPMatEOS").Code("eosType", 2).Values("values", {1e-300, -0.0, 1.0 / 3.0});
  // With KRNISpecObject withheld this behaviour cannot be asked for its type, so a reader has to
  // recognise it by its own interface.
  steel.Behaviour("ZEPMatGasketThicknessBehavior").Flag("unloading").Real("yieldOnset", 0.1).Withhold("KRNISpecObject");
  b.Material("Rubber").Withhold("KRNIAlias").Simulation("Analysis").Withhold("ZEPIMatMaterialDomain");
  b.Material("Empty");
  // A domain without extension differs from one with an empty behaviour list; the loader even
  // refuses a behaviours field beside "extension": false.
  b.Material("NoExtension").Domain("Rendering").NoExtension();
  return b;
}

TEST(MaterialModel, RoundTripKeepsEveryMaterialField) {
  const std::string text = zeptest::SaveAndLoad(MaterialBuilderModel()).text;
  // The exact text is compared, since equal values alone would hide a lost sign: -0.0 == 0.0 is
  // true in C++.
  EXPECT_NE(text.find(R"({"type": "ZEPMatEOS", "eosType": 2, "values": [1e-300, -0.0, 0.3333333333333333]})"),
            std::string::npos)
      << text;
  // Without rows the width has to be written as "columns": 4. The table with rows below leaves it
  // out, because each row of three numbers already tells it.
  EXPECT_NE(text.find(R"("combinedTable": {"columns": 4, "temperature": true, "rate": true})"), std::string::npos);
  EXPECT_NE(text.find(R"("table": {"rows": [[2.1e+11, 0.3, 293.15], [1.9e+11, 0.31, 573.15]], "temperature": true})"),
            std::string::npos);
}

TEST(MaterialModel, CompactTablesReadAsTheirRows) {
  // The same field in three spellings: a bare array of rows, an object with an explicit width, and
  // an empty array. The loader must bring all of them to one ModelTable form.
  std::string text = R"({"format": 1, "root": "P", "products": [{"id": "P", "material": "M"}],
    "materials": [{"id": "M", "domains": [{"type": "Simulation", "behaviours": [
      {"type": "ZEPMatDensity", "table": [[7850, 20], [7800, 100]]},
      {"type": "ZEPMatDensity", "table": {"columns": 2, "rows": [[1, 2]]}},
      {"type": "ZEPMatDensity", "table": []}]}]}]})";
  // The model is held by value because the pointer to the session ends with this statement, while
  // the references taken below point into this local.
  zephost::Model model = zephost::LoadModelText(text, "m.json")->GetModel();
  const std::vector<zephost::ModelBehaviour>& behaviours = *model.materials[0].domains[0].behaviours;
  // std::get throws if the field holds another alternative, so this line also checks that the
  // loader stored a table and not, say, a list of values.
  const auto& first = std::get<zephost::ModelTable>(behaviours[0].fields[0].value);
  EXPECT_EQ(first.columns, 2);
  EXPECT_EQ(first.rows, 2);
  // Values lie row by row in one flat vector: row r, column c is at r * columns + c, counted from
  // 0. The 7800 of the second row is therefore at 1 * 2 + 0 = 2.
  EXPECT_EQ(first.values, (std::vector<double>{7850, 20, 7800, 100}));
  EXPECT_EQ(std::get<zephost::ModelTable>(behaviours[1].fields[0].value).rows, 1);
  // An empty array still yields a field that holds a table, with no width at all; it is not
  // treated as if the field were absent.
  const auto& empty = std::get<zephost::ModelTable>(behaviours[2].fields[0].value);
  EXPECT_EQ(empty.columns, 0);
  EXPECT_EQ(empty.rows, 0);
}

// One faulty model. The first two texts are spliced into a valid frame, and the last two say where
// the loader must find the fault and what it must say about it.
struct MaterialFault {
  const char* name;
  std::string materials;  // the top-level "materials" value
  // Starts with a comma when not empty, as it is put directly behind the product's id.
  std::string product;    // extra fields of product P
  // The full path to the faulty value, without the file name and the closing colon, which the test
  // adds.
  std::string place;
  // Any part of the message is enough here, so a case can leave out wording it does not care
  // about.
  std::string fault;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in reports; without
// it the parameter would be shown as raw bytes.
void PrintTo(const MaterialFault& c, std::ostream* out) { *out << c.name; }

class MaterialLoaderErrors : public testing::TestWithParam<MaterialFault> {};

TEST_P(MaterialLoaderErrors, MessageNamesFilePlaceAndFault) {
  const MaterialFault& c = GetParam();
  // The frame has one body with a pad below it, so only the spliced texts can be at fault. With
  // the product text , "material": "Gold" the entry begins {"id": "P", "material": "Gold", "part":
  // and so on.
  std::string text = R"({"format": 1, "root": "P", "products": [{"id": "P")" + c.product +
                     R"(, "part": {"features": [{"id": "Body.1", "type": "Body", "children": [{"id": "Pad.1", "type": "Pad"}]}]}}],
                     "materials": )" + c.materials + "}";
  std::string message = zeptest::Refusal([&] { zephost::LoadModelText(text, "m.json"); });
  // rfind with position 0 matches only at the start of the message. The colon after the place
  // makes the path complete: "materials[0]" would not pass for "materials[0].name".
  EXPECT_EQ(message.rfind("m.json: " + c.place + ": ", 0), 0u) << message;
  EXPECT_NE(message.find(c.fault), std::string::npos) << message;
}

// Wraps the text of one behaviour object into a complete material list, so the places expected of
// these cases begin with materials[0].domains[0].behaviours[0].
std::string Behaviour(const std::string& fields) {
  return R"([{"id": "M", "domains": [{"type": "S", "behaviours": [)" + fields + "]}]}]";
}
// A valid list with a single bare material, for the cases whose fault lies in the product's own
// material field.
const std::string kOne = R"([{"id": "M"}])";

// Names become part of the test names, so they must be unique and made of letters, digits or
// underscores. Limits are hit from just outside: 2147483648 is one above the largest int, and
// 1e999 exceeds the largest double of about 1.8e308. Without "columns" the first row sets the
// width, so [[1, 2], [3]] fails at row 1; with "columns": 3 already row 0 fails. The place follows
// the spelling used: table[1] for a bare array, table.rows[0] for the object form.
INSTANTIATE_TEST_SUITE_P(
    Faults, MaterialLoaderErrors,
    testing::Values(
        MaterialFault{"NotAnArray", "{}", "", "materials", "expected an array of materials, found an object"},
        MaterialFault{"UnknownMaterialField", R"([{"id": "M", "name": "Steel"}])", "", "materials[0].name",
                      "unknown field (known fields here: id, alias, domains, withhold)"},
        MaterialFault{"MissingId", R"([{"alias": "Steel"}])", "", "materials[0].id", "missing required field"},
        MaterialFault{"EmptyId", R"([{"id": ""}])", "", "materials[0].id", "empty material id"},
        MaterialFault{"DuplicateId", R"([{"id": "M"}, {"id": "M"}])", "", "materials[1].id",
                      "duplicate material id \"M\""},
        MaterialFault{"DomainWithoutType", R"([{"id": "M", "domains": [{}]}])", "", "materials[0].domains[0].type",
                      "missing required field"},
        MaterialFault{"EmptyDomainType", R"([{"id": "M", "domains": [{"type": ""}]}])", "",
                      "materials[0].domains[0].type", "empty domain type"},
        MaterialFault{"BehavioursWithoutExtension",
                      R"([{"id": "M", "domains": [{"type": "S", "extension": false, "behaviours": []}]}])", "",
                      "materials[0].domains[0].behaviours", "no simulation domain"},
        MaterialFault{"UnknownType", Behaviour(R"({"type": "ZEPMatMagic"})"), "",
                      "materials[0].domains[0].behaviours[0].type", "unknown behaviour type \"ZEPMatMagic\""},
        MaterialFault{"BehaviourWithoutType", Behaviour(R"({"table": []})"), "",
                      "materials[0].domains[0].behaviours[0].type", "missing required field"},
        MaterialFault{"FieldOfAnotherType", Behaviour(R"({"type": "ZEPMatDensity", "moduli": 1})"), "",
                      "materials[0].domains[0].behaviours[0].moduli",
                      "unknown field (known fields here: type, withhold, table)"},
        MaterialFault{"FieldTwice", Behaviour(R"({"type": "ZEPMatCreep", "law": 1, "law": 2})"), "",
                      "materials[0].domains[0].behaviours[0].law", "field given twice"},
        MaterialFault{"RealCode", Behaviour(R"({"type": "ZEPMatCreep", "law": 1.5})"), "",
                      "materials[0].domains[0].behaviours[0].law", "expected an integer, found a real number"},
        MaterialFault{"CodeOutOfRange", Behaviour(R"({"type": "ZEPMatCreep", "law": 2147483648})"), "",
                      "materials[0].domains[0].behaviours[0].law", "integer out of range"},
        MaterialFault{"RealNotFinite", Behaviour(R"({"type": "ZEPMatDamping", "alpha": 1e999})"), "",
                      "materials[0].domains[0].behaviours[0].alpha", "not a finite number"},
        MaterialFault{"FlagAsNumber", Behaviour(R"({"type": "ZEPMatGasketThicknessBehavior", "unloading": 1})"), "",
                      "materials[0].domains[0].behaviours[0].unloading", "expected a boolean, found a number"},
        MaterialFault{"TableAsNumber", Behaviour(R"({"type": "ZEPMatDensity", "table": 7850})"), "",
                      "materials[0].domains[0].behaviours[0].table", "expected a table"},
        MaterialFault{"RaggedRows", Behaviour(R"({"type": "ZEPMatDensity", "table": [[1, 2], [3]]})"), "",
                      "materials[0].domains[0].behaviours[0].table[1]", "holds 1 values; the table has 2 columns"},
        MaterialFault{"RowsAgainstColumns",
                      Behaviour(R"({"type": "ZEPMatDensity", "table": {"columns": 3, "rows": [[1, 2]]}})"), "",
                      "materials[0].domains[0].behaviours[0].table.rows[0]", "the table has 3 columns"},
        MaterialFault{"NegativeColumns", Behaviour(R"({"type": "ZEPMatDensity", "table": {"columns": -1}})"), "",
                      "materials[0].domains[0].behaviours[0].table.columns", "must be an integer >= 0"},
        MaterialFault{"StringInRow", Behaviour(R"({"type": "ZEPMatDensity", "table": [[1, "2"]]})"), "",
                      "materials[0].domains[0].behaviours[0].table[0][1]", "expected a number, found a string"},
        MaterialFault{"UnknownTableField", Behaviour(R"({"type": "ZEPMatDensity", "table": {"field": true}})"), "",
                      "materials[0].domains[0].behaviours[0].table.field", "known fields here: columns, rows"},
        MaterialFault{"ViewNotOffered", Behaviour(R"({"type": "ZEPMatDensity", "withhold": ["ZEPIMatElastic"]})"), "",
                      "materials[0].domains[0].behaviours[0].withhold[0]",
                      "a behaviour of type \"ZEPMatDensity\" does not offer ZEPIMatElastic"},
        MaterialFault{"DomainViewNotOffered", R"([{"id": "M", "domains": [{"type": "R", "withhold": ["ZEPIMatMaterialDomain"]}]}])",
                      "", "materials[0].domains[0].withhold[0]", "a material domain does not offer ZEPIMatMaterialDomain"},
        MaterialFault{"UnknownProductMaterial", kOne, R"(, "material": "Gold")", "products[0].material",
                      "unknown material \"Gold\""},
        MaterialFault{"EmptyProductMaterial", kOne, R"(, "material": "")", "products[0].material", "empty material id"},
        MaterialFault{"MaterialOfNoString", kOne, R"(, "material": 1)", "products[0].material",
                      "expected a string, found a number"}),
    [](const testing::TestParamInfo<MaterialFault>& info) { return std::string(info.param.name); });

TEST(MaterialModel, AppliedMaterialsMustExistAndSitOnBodies) {
  // Faults made through the builder instead of a file. The builder sees a table only as flat
  // values, so the rows {1, 2} and {3} are reported for the whole table: 3 values, where 2 rows of
  // 2 need 4. The loader names the ragged row itself.
  struct Case {
    std::function<void(ModelBuilder&)> apply;
    std::string message;
  } cases[] = {
      {[](ModelBuilder& b) { b.Product("P").PartMaterial("Gold"); },
       "builder: products[0].part.material: unknown material \"Gold\""},
      {[](ModelBuilder& b) { b.Product("P").Feature("Body.1", "Body").Child("Pad.1", "Pad").Material("M"); },
       "builder: products[0].part.features[0].children[0].material: a feature of type \"Pad\" is no material support"},
      {[](ModelBuilder& b) { b.Product("P").Feature("Body.1", "Body").Material("Gold"); },
       "builder: products[0].part.features[0].material: unknown material \"Gold\""},
      {[](ModelBuilder& b) { b.Material("M").Behaviour("ZEPMatDensity").Table("table", zephost::MaterialTable({{1, 2}, {3}})); },
       "builder: materials[0].domains[0].behaviours[0].table: holds 3 values, not 2 rows of 2"},
      {[](ModelBuilder& b) { b.Material("M").Behaviour("ZEPMatDensity").Real("table", 1); },
       "builder: materials[0].domains[0].behaviours[0].table: expected a table"},
      {[](ModelBuilder& b) { b.Material("M").Behaviour("ZEPMatEOS").Values("values", {1, std::nan("")}); },
       "builder: materials[0].domains[0].behaviours[0].values[1]: not a finite number"},
  };
  for (const Case& c : cases) {
    ModelBuilder b;
    // Each case starts from a valid product P with a part and a known material M. Naming P or M
    // again inside a case extends that entry, which is why the messages still say products[0] and
    // materials[0].
    b.Product("P").Part();
    b.Material("M");
    c.apply(b);
    // Nothing is refused before Build, which checks the whole model. Called without an argument it
    // puts "builder" where the loader puts the file name.
    std::string message = zeptest::Refusal([&] { b.Build(); });
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  }
}

// ------------------------------------------------------------- objects

using zeptest::View;

// Types of the listed domains in list order. An empty filter lists all of them, another one only
// the domains of that type.
std::vector<std::string> DomainTypes(zephost::MaterialObject* material, const char* filter) {
  KRNListPtrKRNBaseUnknown domains;
  material->ListDomains(domains, filter);
  std::vector<std::string> types;
  for (KRNBaseUnknown* domain : domains) {
    // A domain whose view is withheld gives a null pointer here and must not be asked for its
    // type. It still gets an entry, so the positions match the list.
    types.push_back(KRNIMaterialDomain_var(domain) ? KRNIMaterialDomain_var(domain)->GetDomainType().Str() : "(none)");
    // ListDomains hands over a reference with each pointer, and this plain pointer list does not
    // release them by itself.
    domain->Release();
  }
  return types;
}

TEST(MaterialObjects, DomainsExtensionsAndBehaviours) {
  std::shared_ptr<zephost::Session> session = MaterialBuilderModel().Build();
  zephost::MaterialObject* steel = session->Materials().Find("Steel");
  ASSERT_NE(steel, nullptr);
  EXPECT_EQ(KRNIAlias_var(static_cast<KRNIMaterialReference*>(steel))->GetAlias().Str(), "Steel \"S235\"");
  // The order is that of building, with the simulation domain last because the first behaviour
  // created it. The middle entry is Drafting.
  EXPECT_EQ(DomainTypes(steel, ""), (std::vector<std::string>{"Rendering", "(none)", "Simulation"}));
  EXPECT_EQ(DomainTypes(steel, "Simulation"), (std::vector<std::string>{"Simulation"}));

  // These lists count from 1: domains[1] is Rendering and domains[3] is Simulation.
  KRNListPtrKRNBaseUnknown domains;
  steel->ListDomains(domains, "");
  // Every domain with an extension answers for it; only the simulation
  // domain is a ZEPIMatMaterialDomain.
  KRNBaseUnknown_var rendering = KRNBaseUnknown_var::Adopt(KRNIMaterialDomain_var(domains[1])->GetExtension("ZEPMaterialDomain"));
  EXPECT_TRUE(rendering);
  EXPECT_FALSE(ZEPIMatMaterialDomain_var(rendering));
  EXPECT_EQ(KRNIMaterialDomain_var(domains[3])->GetExtension("Other"), nullptr);
  // GetExtension returns a reference that the caller owns. Adopt takes it over without adding
  // another, and the outer pointer then asks the object for the simulation view.
  ZEPIMatMaterialDomain_var simulation(
      KRNBaseUnknown_var::Adopt(KRNIMaterialDomain_var(domains[3])->GetExtension("ZEPMaterialDomain")));
  ASSERT_TRUE(simulation);
  // Gives back the references of the list. The simulation pointer holds one of its own and stays
  // usable below.
  for (KRNBaseUnknown* domain : domains) domain->Release();

  KRNListValKRNBaseUnknown_var behaviours;
  simulation->GetBehaviours(behaviours, true);
  // In building order: 1 elasticity, 2 plasticity, 3 EOS, 4 gasket.
  ASSERT_EQ(behaviours.Size(), 4);
  EXPECT_EQ(KRNISpecObject_var(behaviours[1])->GetType().Str(), "ZEPMatElasticity");
  EXPECT_FALSE(KRNISpecObject_var(behaviours[4]));  // withheld
  // Withholding hides a single view; the behaviour still answers to its own interface.
  EXPECT_TRUE(ZEPIMatGasketThicknessBehavior_var(behaviours[4]));

  ZEPIMatElastic_var elastic(behaviours[1]);
  // 99 is neither the stored code nor the default 0, so a call that leaves its argument alone
  // cannot pass.
  int code = 99;
  elastic->GetModuliTimeScale(code);
  // A negative code comes through as it stands; this getter reads the field "moduli".
  EXPECT_EQ(code, -7);
  ZEPIMatMaterialTable_var table;
  elastic->GetDataTable(table);
  ASSERT_TRUE(table);
  int rows = 0, columns = 0;
  table->GetNumberOfRows(rows);
  table->GetNumberOfColumns(columns);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(columns, 3);
  // Both flags start as the opposite of what is expected, so each call has to write its result.
  bool temperature = false, rate = true;
  table->IsDependent(ZEPMatDependsOnTemperature, temperature);
  table->IsDependent(ZEPMatDependsOnRate, rate);
  EXPECT_TRUE(temperature);
  EXPECT_FALSE(rate);
  KRNListValKRNBaseUnknown_var columnList;
  table->GetColumns(columnList);
  ASSERT_EQ(columnList.Size(), 3);
  double value = 0;
  // Rows count from 1 too: row 2 of column 3 is 573.15. Rows 3 and 0 lie just outside the two rows
  // and are refused.
  EXPECT_EQ(KRNISimTableColumn_var(columnList[3])->GetValue(2, value), S_OK);
  EXPECT_EQ(value, 573.15);
  EXPECT_EQ(KRNISimTableColumn_var(columnList[3])->GetValue(3, value), E_INVALIDARG);
  EXPECT_EQ(KRNISimTableColumn_var(columnList[1])->GetValue(0, value), E_INVALIDARG);

  // Fields not given read as their defaults; a table not given is none.
  ZEPIMatPlastic_var plastic(behaviours[2]);
  code = 99;
  plastic->GetPotential(code);
  EXPECT_EQ(code, 0);
  // The variable still holds the elasticity table, so the call has to clear it and not merely
  // leave it unwritten.
  plastic->GetPotentialTable(table);
  EXPECT_FALSE(table);
  ZEPIMatEOS_var eos(behaviours[3]);
  KRNRawColldouble values;
  // A value put in beforehand shows whether GetValues replaces the content or appends to it:
  // appending would give four entries.
  values.Append(42);
  eos->GetValues(values);
  EXPECT_EQ(values.Size(), 3);
  EXPECT_EQ(values[1], 1e-300);
}

TEST(MaterialObjects, SubOptionsAreListedOnlyWhenAskedFor) {
  ModelBuilder b;
  b.Product("P").Part();
  zephost::MaterialBuilder m = b.Material("M");
  // Each main option is followed by its sub-options: two after elasticity, one after plasticity
  // and one after ductile damage.
  for (const char* type : {"ZEPMatElasticity", "ZEPMatFailStress", "ZEPMatFailStrain", "ZEPMatPlasticity",
                           "ZEPMatRateDependent", "ZEPMatDuctileDamage", "ZEPMatDuctDamageEvolution"})
    m.Behaviour(type);
  std::shared_ptr<zephost::Session> session = b.Build();
  KRNIMaterialReference* material = session->Materials().Find("M");
  ZEPIMatMaterialDomain_var domain = ZEPKioExportUtils::GetSimulationMatDomain(material);
  ASSERT_TRUE(domain);
  auto types = [&](bool withSubOptions) {
    KRNListValKRNBaseUnknown_var behaviours;
    domain->GetBehaviours(behaviours, withSubOptions);
    std::string listed;
    for (const KRNBaseUnknown_var& behaviour : behaviours) listed += KRNISpecObject_var(behaviour)->GetType().Str() + " ";
    return listed;
  };
  // Without sub-options four of the seven drop out. With them the list is flat and in building
  // order, so a sub-option can be told from its neighbours only by its type.
  EXPECT_EQ(types(false), "ZEPMatElasticity ZEPMatPlasticity ZEPMatDuctileDamage ");
  EXPECT_EQ(types(true),
            "ZEPMatElasticity ZEPMatFailStress ZEPMatFailStrain ZEPMatPlasticity ZEPMatRateDependent "
            "ZEPMatDuctileDamage ZEPMatDuctDamageEvolution ");
}

// ------------------------------------------------------- applied materials

// The material applied to `object` in the context of `component`, or "".
std::string Applied(KRNBaseUnknown* object, KRNBaseUnknown* component, const char* interfaceName = "KRNIMaterialReference") {
  KRNListPtrKRNIPLMComponent path;
  KRNOmbObjectInContext* inContext = nullptr;
  // An object that is no component leaves this pointer null, and the creation below then fails
  // with E_INVALIDARG.
  KRNIPLMComponent_var context(component);
  // This text differs from the empty one for "no material", so a broken setup cannot pass as an
  // expected miss.
  if (FAILED(KRNOmbObjectInContext::CreateObjectInContext(path, context.Get(), object, inContext))) return "(no context)";
  KRNBaseUnknown* core = nullptr;
  HRESULT hr = KRNMatAppliedAccess::GetMaterialCore(inContext, core, interfaceName);
  // Released before the result is looked at, so the early return does not leak the context object.
  inContext->Release();
  if (FAILED(hr)) return "";
  KRNBaseUnknown_var held = KRNBaseUnknown_var::Adopt(core);
  // The core comes as whatever interface was asked for, so the material reference is queried from
  // it again. The downcast holds only because the session's materials are MaterialObject
  // instances.
  return static_cast<zephost::MaterialObject*>(KRNIMaterialReference_var(held).Get())->Id();
}

TEST(AppliedMaterials, EachSupportInItsOwnContext) {
  ModelBuilder b;
  b.Product("A").Material("Gold").Instance("P.1", "P");
  b.Product("P").Material("Steel").PartMaterial("Rubber");
  // Naming P again adds to the product already there, so its material and part material stay as
  // set.
  b.Product("P").Feature("Body.1", "Body").Material("Copper").Child("Pad.1", "Pad");
  b.Product("P").Feature("Body.2", "Body");
  for (const char* id : {"Gold", "Steel", "Rubber", "Copper"}) b.Material(id);
  std::shared_ptr<zephost::Session> session = b.Build();
  zephost::ProductReference* part = session->FindProduct("P");
  zephost::RepresentationInstance* representation = part->PartRepresentation();
  zephost::PartContainer* container = representation->Reference()->GetPartData()->Container();
  KRNBaseUnknown* product = static_cast<KRNIPrdObject*>(part);
  KRNBaseUnknown* rep = static_cast<KRNIPrdObject*>(representation);
  // The tree is stored depth first and counts from 0, with Body.1 at 1, its child Pad.1 at 2 and
  // Body.2 at 3. A feature added before these would shift the indices.
  KRNBaseUnknown* body = static_cast<KRNISpecObject*>(container->Tree()[1].Get());
  KRNBaseUnknown* otherBody = static_cast<KRNISpecObject*>(container->Tree()[3].Get());
  KRNBaseUnknown* assembly = static_cast<KRNIPrdObject*>(session->FindProduct("A"));

  // Product and representation are each their own context, while a body is looked up in the
  // representation that holds it. Four different materials show that no lookup falls through to a
  // neighbour.
  EXPECT_EQ(Applied(product, product), "Steel");
  EXPECT_EQ(Applied(rep, rep), "Rubber");
  EXPECT_EQ(Applied(body, rep), "Copper");
  EXPECT_EQ(Applied(assembly, assembly), "Gold");
  // Another context, an object without a material, no support at all.
  EXPECT_EQ(Applied(product, assembly), "");
  // The body's context is its representation instance; the product above it does not count.
  EXPECT_EQ(Applied(body, product), "");
  EXPECT_EQ(Applied(otherBody, rep), "");
  EXPECT_EQ(Applied(static_cast<KRNIPLMNavOccurrence*>(session->GetRootOccurrence()), rep), "");
  // The last argument picks the interface under which the material is returned, not which material
  // it is; an unknown name makes the lookup fail.
  EXPECT_EQ(Applied(product, product, "KRNIAlias"), "Steel");
  EXPECT_EQ(Applied(product, product, "NoSuchInterface"), "");
  // Only bodies among the features are supports, and the representation
  // instance is a component identified as its reference.
  EXPECT_TRUE(View<KRNIMatNewMaterialSupport>(body));
  EXPECT_FALSE(View<KRNIMatNewMaterialSupport>(static_cast<KRNISpecObject*>(container->Tree()[2].Get())));
  KRNIAdpPLMIdentificator* identifier = nullptr;
  // The identifier comes with a reference, which is released once its text has been compared.
  ASSERT_EQ(View<KRNIPLMComponent>(rep)->GetAdpID(identifier), S_OK);
  EXPECT_EQ(identifier->GetIdentifierText().Str(), "rep:P");
  identifier->Release();

  // A pointer that is not null and never followed: only a call that clears its output even on
  // failure can turn it into null.
  KRNOmbObjectInContext* none = reinterpret_cast<KRNOmbObjectInContext*>(1);
  KRNListPtrKRNIPLMComponent path;
  EXPECT_EQ(KRNOmbObjectInContext::CreateObjectInContext(path, nullptr, product, none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  KRNBaseUnknown* core = reinterpret_cast<KRNBaseUnknown*>(1);
  EXPECT_EQ(KRNMatAppliedAccess::GetMaterialCore(nullptr, core, "KRNIMaterialReference"), E_INVALIDARG);
  EXPECT_EQ(core, nullptr);
}

TEST(AppliedMaterials, MaterialsOutliveTheirSession) {
  // Declared outside the block so that it outlives both the builder and the session, and is then
  // the caller's only hold on the material.
  KRNIMaterialReference_var material;
  {
    ModelBuilder b;
    b.Product("P").Part();
    b.Material("M").Domain("Rendering");
    b.Material("M").Behaviour("ZEPMatDensity").Table("table", zephost::MaterialTable({{7850}}));
    b.Material("M").Behaviour("ZEPMatCreep");
    std::shared_ptr<zephost::Session> session = b.Build();
    material = KRNIMaterialReference_var(static_cast<KRNIMaterialReference*>(session->Materials().Find("M")));
  }
  KRNIMaterialReference* raw = material.Get();
  // From here on the domain, the behaviours and the table must be reachable without the session;
  // an object that leaned on it would fail in these calls.
  ZEPIMatMaterialDomain_var domain = ZEPKioExportUtils::GetSimulationMatDomain(raw);
  ASSERT_TRUE(domain);
  KRNListValKRNBaseUnknown_var behaviours;
  domain->GetBehaviours(behaviours, true);
  ASSERT_EQ(behaviours.Size(), 2);
  ZEPIMatMaterialTable_var table;
  ZEPIMatDensity_var(behaviours[1])->GetDataTable(table);
  ASSERT_TRUE(table);
  KRNListValKRNBaseUnknown_var columns;
  table->GetColumns(columns);
  // Starts at 0, so a failed read of the single cell shows up as a wrong value.
  double value = 0;
  KRNISimTableColumn_var(columns[1])->GetValue(1, value);
  EXPECT_EQ(value, 7850);
}

}  // namespace

// One "Material" element: the behaviour walk and dispatch, the behaviour
// writers, their sub-options and the table encoding.
#include "ZEPKioMaterialWriter.h"

#include <cstddef>
#include <vector>

namespace {

// The text of a host code numbered from 1, or `otherwise` outside the list.
template <std::size_t N>
const char* Mapped(int code, const char* const (&texts)[N], const char* otherwise) {
  // Host codes start at 1, so code - 1 is the index, and both bounds are tested before the array
  // is read. With the two texts of kModuli, code 1 gives LONG_TERM, 2 gives INSTANTANEOUS, and 0
  // or 3 gives `otherwise`. Callers start their code variables at 0, so a getter that leaves one
  // unset also ends in `otherwise`.
  return code >= 1 && code <= static_cast<int>(N) ? texts[code - 1] : otherwise;
}

// Shared by the elastic, hyperelastic and hyperfoam writers. The position of a text is its host
// code, so reordering the list changes what is written.
const char* const kModuli[] = {"LONG_TERM", "INSTANTANEOUS"};

// The dispatch by behaviour type name, in the order of the comparisons. The
// density writer is tried before these for every behaviour.
struct DispatchRow {
  // Compared as a whole with the text that GetType gives; a name that differs in any character
  // matches no row, and the behaviour is then passed over without an error.
  const char* typeName;
  // The writer takes no arguments, so it finds its input in m_Behaviour, which the walk must set
  // before the call.
  bool (ZEPKioMaterialWriter::*writer)();
};
// Fail stress, fail strain, rate dependence and ductile damage evolution have no row: they are
// written as sub-options of other behaviours, by methods that search the behaviour list
// themselves. A row for one of them would write it a second time, as a property of its own.
const DispatchRow kDispatch[] = {
    {"ZEPMatElasticity", &ZEPKioMaterialWriter::WriteElastic},
    {"ZEPMatHyperelasticity", &ZEPKioMaterialWriter::WriteHyperelastic},
    {"ZEPMatHyperfoam", &ZEPKioMaterialWriter::WriteHyperfoam},
    {"ZEPMatViscoelasticity", &ZEPKioMaterialWriter::WriteViscoelastic},
    {"ZEPMatPlasticity", &ZEPKioMaterialWriter::WritePlastic},
    {"ZEPMatCreep", &ZEPKioMaterialWriter::WriteCreep},
    {"ZEPMatCastIronPlasticity", &ZEPKioMaterialWriter::WriteCastIronPlasticity},
    {"ZEPMatDamping", &ZEPKioMaterialWriter::WriteDamping},
    {"ZEPMatExpansion", &ZEPKioMaterialWriter::WriteExpansion},
    {"ZEPMatEOS", &ZEPKioMaterialWriter::WriteEos},
    {"ZEPMatViscosity", &ZEPKioMaterialWriter::WriteViscosity},
    {"ZEPMatIsotropicConductivity", &ZEPKioMaterialWriter::WriteConductivity},
    {"ZEPMatSpecificHeat", &ZEPKioMaterialWriter::WriteSpecificHeat},
    {"ZEPMatInelasticHeatFraction", &ZEPKioMaterialWriter::WriteInelasticHeatFraction},
    {"ZEPMatLatentHeat", &ZEPKioMaterialWriter::WriteLatentHeat},
    {"ZEPMatGasketThicknessBehavior", &ZEPKioMaterialWriter::WriteGasketThicknessBehavior},
    {"ZEPMatGasketTransverseShearElastic", &ZEPKioMaterialWriter::WriteGasketTransverseShearElastic},
    {"ZEPMatGasketMembraneElastic", &ZEPKioMaterialWriter::WriteGasketMembraneElastic},
    {"ZEPMatJohnsonCookDamage", &ZEPKioMaterialWriter::WriteJohnsonCookDamage},
    {"ZEPMatDuctileDamage", &ZEPKioMaterialWriter::WriteDuctileDamage},
    {"ZEPMatFLDDamage", &ZEPKioMaterialWriter::WriteFldDamage},
    {"ZEPMatFLSDDamage", &ZEPKioMaterialWriter::WriteFlsdDamage},
    {"ZEPMatShearDamage", &ZEPKioMaterialWriter::WriteShearDamage},
    {"ZEPMatMKDamage", &ZEPKioMaterialWriter::WriteMkDamage},
    {"ZEPMatMSFLDDamage", &ZEPKioMaterialWriter::WriteMsfldDamage},
    {"ZEPMatHashinDamage", &ZEPKioMaterialWriter::WriteHashinDamage},
};

}  // namespace

// m_Behaviour starts null and the index at 0, a value no list position has. Both become meaningful
// only inside the walk, so a behaviour writer called before it, without m_Behaviour being set,
// finds nothing to convert and returns false.
ZEPKioMaterialWriter::ZEPKioMaterialWriter(const ZEPIMatMaterialDomain_var& domain, const KRNIDOMElement_var& element,
                                           const KRNIDOMDocument_var& document)
    : m_Domain(domain), m_Element(element), m_Document(document), m_Behaviour(), m_BehaviourIndex(0) {}

ZEPKioMaterialWriter::~ZEPKioMaterialWriter() = default;

// ------------------------------------------------------------------ walk

bool ZEPKioMaterialWriter::WriteBehaviours() {
  KRNListValKRNBaseUnknown_var behaviours;
  // The sub-option methods ask for the list again with the same arguments. WriteDamageEvolution
  // applies m_BehaviourIndex to its own copy, so the two calls have to agree in content and order.
  m_Domain->GetBehaviours(behaviours, true);
  // This is the only false result. A list whose entries are all skipped or unknown still gives
  // true.
  if (behaviours.Size() < 1) return false;
  // The list is counted from 1, so the last valid index is Size() itself.
  for (int i = 1; i <= behaviours.Size(); ++i) {
    m_Behaviour = KRNISpecObject_var(behaviours[i]);
    // An entry that is no KRNISpecObject is skipped, but it still takes up a position, so later
    // indexes remain positions in the full list.
    if (!m_Behaviour) continue;
    // Must be set before the writer runs: the damage writers reach WriteDamageEvolution, which
    // looks at the entry after this one.
    m_BehaviourIndex = i;
    KRNUnicodeString typeName = m_Behaviour->GetType();
    // False means either another type or a density without its interface or table. In the second
    // case the loop below finds no row for ZEPMatDensity, so nothing more is written for it.
    if (WriteDensity(typeName)) continue;
    for (const DispatchRow& row : kDispatch) {
      if (typeName == row.typeName) {
        (this->*row.writer)();
        break;
      }
    }
  }
  return true;
}

KRNIDOMElement_var ZEPKioMaterialWriter::CreateProperty(const char* matPropType) {
  KRNIDOMElement_var property = m_Document->CreateElement("MaterialProperty");
  // The property joins the tree before its data are known. A writer that returns false after this
  // call therefore leaves a "MaterialProperty" with only the attributes set so far.
  m_Element->AppendChild(property);
  property->SetAttribute("matPropType", matPropType);
  return property;
}

KRNIDOMElement_var ZEPKioMaterialWriter::CreateSubOption(const KRNIDOMElement_var& property, const char* subOptionType) {
  KRNIDOMElement_var subOption = m_Document->CreateElement("SubOption");
  // As with a property, the sub-option is in the tree at once, so callers that want none for a
  // missing table must test the table before calling.
  property->AppendChild(subOption);
  subOption->SetAttribute("subOptionType", subOptionType);
  return subOption;
}

KRNUnicodeString ZEPKioMaterialWriter::FormatInteger(int value) {
  KRNUnicodeString text;
  text.BuildFromNum(value, "%d");
  return text;
}

// ---------------------------------------------------------------- tables

KRNUnicodeString ZEPKioMaterialWriter::FormatNumber(double value) {
  KRNUnicodeString text;
  // In printf terms this is up to 15 significant digits without trailing zeros: 210000.0 becomes
  // 210000, 0.1 stays 0.1 where 17 digits would show its binary rounding, and 0.00001 becomes
  // 1e-05.
  text.BuildFromNum(value, "%.15g");
  return text;
}

KRNUnicodeString ZEPKioMaterialWriter::TableText(const ZEPIMatMaterialTable_var& table) {
  // For callers that need only the text; the column count is computed and then discarded.
  int columns = 0;
  return TableText(table, columns);
}

// Writes the values row by row with a space after each and no mark between rows. Rows (210000,
// 0.3) and (200000, 0.31) give "210000 0.3 200000 0.31 " with `columns` 2, and only that count
// lets a reader find where a row ends.
KRNUnicodeString ZEPKioMaterialWriter::TableText(const ZEPIMatMaterialTable_var& table, int& columns) {
  KRNUnicodeString text;
  int rows = 0;
  // Both counts start at 0, so a getter that leaves its argument unset leads to an empty text
  // rather than to reads at random positions.
  int counted = 0;
  table->GetNumberOfRows(rows);
  table->GetNumberOfColumns(counted);
  KRNListValKRNBaseUnknown_var columnList;
  table->GetColumns(columnList);
  // Only the counted columns that the list holds as columns are written, and
  // only rows of which every such value reads: the reader splits the text
  // into rows by the column count, so the two must agree.
  std::vector<KRNISimTableColumn_var> values;
  // The smaller of the two counts ends the loop. With 3 counted columns and a list of 4 whose
  // second entry is no column, entries 1 and 3 are kept and the fourth is never looked at.
  for (int column = 1; column <= counted && column <= columnList.Size(); ++column) {
    KRNISimTableColumn_var entry(columnList[column]);
    if (entry) values.push_back(entry);
  }
  // The count is taken from the columns kept, before any row is read. Rows dropped later do not
  // change it, so it can be above 0 while the text is empty.
  columns = static_cast<int>(values.size());
  for (int row = 1; row <= rows && columns > 0; ++row) {
    // Remembers where this row begins, so that a row that fails half way can be cut off again.
    std::size_t rowStart = text.Str().size();
    for (KRNISimTableColumn_var& entry : values) {
      double value = 0;
      if (FAILED(entry->GetValue(row, value))) {
        // Removes the values of this row already appended. If row 2 of a two-column table fails at
        // its second value, "1 2 3 " goes back to "1 2 ". The break leaves only the column loop,
        // so the next row is still tried. Keeping the lone 3 would shift every later value by one
        // column.
        text.Str().resize(rowStart);
        break;
      }
      text.Append(FormatNumber(value));
      text.Append(" ");
    }
  }
  return text;
}

void ZEPKioMaterialWriter::WriteTable(const ZEPIMatMaterialTable_var& table, const KRNIDOMElement_var& owner) {
  bool temperature = false;
  // The flag starts false, and the attribute is left out rather than written as "OFF" when the
  // table does not depend on temperature.
  table->IsDependent(ZEPMatDependsOnTemperature, temperature);
  if (temperature) owner->SetAttribute("temperatureDependency", "ON");
  int columns = 0;
  // Has to run before "numColumn" is set, because this call supplies the count. Taking the host's
  // own column count instead could disagree with the text when columns were skipped.
  KRNUnicodeString text = TableText(table, columns);
  owner->SetAttribute("numColumn", FormatInteger(columns));
  owner->SetAttribute("table", text);
}

void ZEPKioMaterialWriter::WriteViscoelasticTable(const KRNIDOMElement_var& owner,
                                                  const ZEPIMatViscoelasticity_var& behaviour) {
  // Fetches the table itself, unlike WriteTable, and accepts a null one: neither attribute is then
  // set, and the caller is not told.
  ZEPIMatMaterialTable_var table;
  behaviour->GetDataTable(table);
  if (!table) return;
  int columns = 0;
  KRNUnicodeString text = TableText(table, columns);
  owner->SetAttribute("numColumn", FormatInteger(columns));
  owner->SetAttribute("table", text);
}

void ZEPKioMaterialWriter::WriteUnloadingTable(const ZEPIMatMaterialTable_var& table, const KRNIDOMElement_var& owner) {
  // Follows the steps of WriteTable under other attribute names. The owner is the property that
  // already carries the main table, so the same names would overwrite it.
  bool temperature = false;
  table->IsDependent(ZEPMatDependsOnTemperature, temperature);
  if (temperature) owner->SetAttribute("unloadingTemperatureDependency", "ON");
  int columns = 0;
  KRNUnicodeString text = TableText(table, columns);
  owner->SetAttribute("unloadingnumColumn", FormatInteger(columns));
  owner->SetAttribute("unloadingTable", text);
}

void ZEPKioMaterialWriter::WriteFixedTable(const KRNIDOMElement_var& owner, const char* numColumn,
                                           const KRNRawColldouble& values) {
  // The count is text supplied by the caller and is not derived from `values`; whoever calls must
  // keep the two in step.
  if (numColumn != nullptr) owner->SetAttribute("numColumn", numColumn);
  KRNUnicodeString text;
  // Uses the same encoding as TableText, so 0.01 and 1 become "0.01 1 ". An empty collection still
  // gives a "table" attribute, with empty text.
  for (double value : values) {
    text.Append(FormatNumber(value));
    text.Append(" ");
  }
  owner->SetAttribute("table", text);
}

// ------------------------------------------------- density, elastic, plastic

bool ZEPKioMaterialWriter::WriteDensity(const KRNUnicodeString& typeName) {
  // Called for every behaviour, so the cheap name test comes first and nothing is created for
  // other types.
  if (typeName != "ZEPMatDensity") return false;
  ZEPIMatDensity_var density(m_Behaviour);
  if (!density) return false;
  KRNIDOMElement_var property = CreateProperty("Density");
  ZEPIMatMaterialTable_var table;
  density->GetDataTable(table);
  // The "Density" property exists by now and stays, without attributes other than its type.
  if (!table) return false;
  WriteTable(table, property);
  return true;
}

bool ZEPKioMaterialWriter::WriteElastic() {
  ZEPIMatElastic_var elastic(m_Behaviour);
  if (!elastic) return false;
  KRNIDOMElement_var property = CreateProperty("Elastic");
  static const char* const kTypes[] = {"ISOTROPIC", "ORTHOTROPIC", "ENGINEERING_CONSTANTS", "LAMINA", "ANISOTROPIC"};
  int type = 0;
  elastic->GetElasticityType(type);
  // An unknown elasticity code falls back to ISOTROPIC, whereas the moduli below, like most code
  // lists here, fall back to an empty text. The attribute is present in both cases.
  property->SetAttribute("type", Mapped(type, kTypes, "ISOTROPIC"));
  int moduli = 0;
  elastic->GetModuliTimeScale(moduli);
  property->SetAttribute("moduli", Mapped(moduli, kModuli, ""));
  ZEPIMatMaterialTable_var table;
  elastic->GetDataTable(table);
  if (!table) return false;
  WriteTable(table, property);
  // Reached only when the elastic table was there; without it the failure sub-options are left out
  // as well.
  WriteFailureSubOptions(property);
  return true;
}

// Searches the whole domain, not just the neighbours of the current behaviour. Each elastic
// property that has a table therefore receives the sub-options of all usable failure behaviours,
// wherever they stand in the list.
void ZEPKioMaterialWriter::WriteFailureSubOptions(const KRNIDOMElement_var& property) {
  KRNListValKRNBaseUnknown_var behaviours;
  m_Domain->GetBehaviours(behaviours, true);
  for (int i = 1; i <= behaviours.Size(); ++i) {
    // Held in a local variable so that m_Behaviour and m_BehaviourIndex still describe the elastic
    // behaviour when the outer walk continues.
    KRNISpecObject_var feature(behaviours[i]);
    if (!feature) continue;
    KRNUnicodeString typeName = feature->GetType();
    ZEPIMatMaterialTable_var table;
    const char* subOptionType = nullptr;
    if (typeName == "ZEPMatFailStress") {
      ZEPIFailStressAccess_var failStress(feature);
      if (!failStress) continue;
      subOptionType = "FailStress";
      failStress->GetDataTable(table);
    } else if (typeName == "ZEPMatFailStrain") {
      ZEPIFailStrainAccess_var failStrain(feature);
      if (!failStrain) continue;
      subOptionType = "FailStrain";
      failStrain->GetDataTable(table);
    } else {
      continue;
    }
    // A failure behaviour without data gives no sub-option, and hides none
    // of those after it.
    if (!table) continue;
    // Creating the sub-option inside the call, after the null test, is what keeps an empty one out
    // of the document.
    WriteTable(table, CreateSubOption(property, subOptionType));
  }
}

bool ZEPKioMaterialWriter::WriteHyperelastic() {
  ZEPIHyperelasticityAccess_var hyperelastic(m_Behaviour);
  if (!hyperelastic) return false;
  KRNIDOMElement_var property = CreateProperty("Hyperelastic");
  property->SetAttribute("materialType", "ISOTROPIC");
  property->SetAttribute("testData", "OFF");
  static const char* const kModels[] = {"ARRUDA_BOYCE",       "NEO_HOOKE",     "OGDEN",         "POLYNOMIAL",
                                        "REDUCED_POLYNOMIAL", "MOONEY_RIVLIN", "VAN_DER_WAALS", "YEOH"};
  int model = 0;
  hyperelastic->GetStrainEnergyModel(model);
  property->SetAttribute("type", Mapped(model, kModels, ""));
  // Only orders 1 to 6 have a text; 0 or 7 gives an empty "n". Hyperfoam, by contrast, writes
  // whatever integer it receives.
  static const char* const kOrders[] = {"1", "2", "3", "4", "5", "6"};
  int order = 0;
  hyperelastic->GetOrder(order);
  property->SetAttribute("n", Mapped(order, kOrders, ""));
  int moduli = 0;
  hyperelastic->GetModuliTimeScale(moduli);
  property->SetAttribute("moduliTimeScale", Mapped(moduli, kModuli, ""));
  ZEPIMatMaterialTable_var table;
  hyperelastic->GetDataTable(table);
  if (!table) return false;
  WriteTable(table, property);
  return true;
}

bool ZEPKioMaterialWriter::WriteHyperfoam() {
  ZEPIMatHyperfoam_var hyperfoam(m_Behaviour);
  if (!hyperfoam) return false;
  KRNIDOMElement_var property = CreateProperty("Hyperfoam");
  int moduli = 0;
  hyperfoam->GetModuliTimeScale(moduli);
  property->SetAttribute("moduli", Mapped(moduli, kModuli, ""));
  int order = 0;
  hyperfoam->GetOrder(order);
  property->SetAttribute("n", FormatInteger(order));
  // The table comes through a second interface of the same behaviour. If that is not available,
  // the property remains with "moduli" and "n" but no table.
  ZEPIMatHyperfoamProtected_var data(hyperfoam);
  if (!data) return false;
  ZEPIMatMaterialTable_var table;
  data->GetDataTable(table);
  if (!table) return false;
  WriteTable(table, property);
  return true;
}

bool ZEPKioMaterialWriter::WriteViscoelastic() {
  ZEPIMatViscoelasticity_var viscoelastic(m_Behaviour);
  if (!viscoelastic) return false;
  KRNIDOMElement_var property = CreateProperty("Viscoelastic");
  static const char* const kDomains[] = {"FREQUENCY", "TIME"};
  int domain = 0;
  viscoelastic->GetDomain(domain);
  property->SetAttribute("domain", Mapped(domain, kDomains, ""));
  // Code 1 is FREQUENCY. Anything else, an unknown domain included, takes the time branch, in
  // which case "domain" is empty but "time" is still written.
  if (domain == 1) {
    static const char* const kForms[] = {"FORMULA", "PRONY", "TABULAR"};
    int form = 0;
    viscoelastic->GetFrequencyDataForm(form);
    property->SetAttribute("frequency", Mapped(form, kForms, ""));
    // Only TABULAR carries "type" and "preload"; FORMULA and PRONY go straight on to the table.
    if (form == 3) {
      static const char* const kTypes[] = {"ISOTROPIC", "TRACTION"};
      static const char* const kPreloads[] = {"NONE", "UNIAXIAL", "VOLUMETRIC"};
      int type = 0;
      viscoelastic->GetViscoelasticType(type);
      property->SetAttribute("type", Mapped(type, kTypes, ""));
      int preload = 0;
      viscoelastic->GetPreload(preload);
      property->SetAttribute("preload", Mapped(preload, kPreloads, ""));
    } else if (form != 1 && form != 2) {
      // An unknown frequency form ends here with no table, yet counts as written.
      return true;
    }
  } else {
    static const char* const kForms[] = {"PRONY", "FREQUENCY_DATA"};
    int form = 0;
    viscoelastic->GetTimeDataForm(form);
    property->SetAttribute("time", Mapped(form, kForms, ""));
    // PRONY gives its terms in the table and needs no fit settings. Any other form, unknown ones
    // included, gets the term limit and the error tolerance.
    if (form != 1) {
      int terms = 0;
      viscoelastic->GetMaximumNumberOfTerms(terms);
      property->SetAttribute("nmax", FormatInteger(terms));
      double tolerance = 0;
      viscoelastic->GetErrorTolerance(tolerance);
      property->SetAttribute("errtol", FormatNumber(tolerance));
    }
  }
  WriteViscoelasticTable(property, viscoelastic);
  // The table helper reports nothing, so a missing table still gives true here, unlike in the
  // other writers that have a table.
  return true;
}

bool ZEPKioMaterialWriter::WritePlastic() {
  ZEPIMatPlastic_var plastic(m_Behaviour);
  if (!plastic) return false;
  KRNIDOMElement_var property = CreateProperty("Plastic");
  int potential = 0;
  int hardening = 0;
  plastic->GetPotential(potential);
  plastic->GetHardening(hardening);
  ZEPIMatMaterialTable_var table;
  // Each case picks the table that belongs to its hardening and sets its attributes; the common
  // WriteTable after the switch then relies on `table` being non-null, which every case ensures by
  // returning early.
  switch (hardening) {
    case 1: {
      // Fetched before any attribute is set, so a missing table leaves a bare "Plastic" property.
      // The other two cases set "hardening" first and keep it even when their table is missing.
      plastic->GetHardeningTable(table);
      if (!table) return false;
      property->SetAttribute("hardening", "ISOTROPIC");
      bool rate = false;
      // Rate dependence within the hardening table is marked here by an attribute; the separate
      // "RateDependent" sub-options come from WriteRateDependence.
      table->IsDependent(ZEPMatDependsOnRate, rate);
      if (rate) property->SetAttribute("rate", "ON");
      break;
    }
    case 2:
      property->SetAttribute("hardening", "JOHNSON_COOK");
      plastic->GetHardeningTable(table);
      if (!table) return false;
      break;
    case 3: {
      property->SetAttribute("hardening", "COMBINED");
      property->SetAttribute("dataType", "PARAMETERS");
      int backstresses = 0;
      plastic->GetNumberOfBackstresses(backstresses);
      property->SetAttribute("numBackstresses", FormatInteger(backstresses));
      plastic->GetCombinedHardeningTable(table);
      if (!table) return false;
      break;
    }
    default:
      // Hardening code 0 or above 3 writes no table, no potential and no rate dependence.
      return false;
  }
  WriteTable(table, property);
  // Code 2 is the one potential that has a table of its own; other codes add nothing.
  if (potential == 2) {
    KRNIDOMElement_var subOption = CreateSubOption(property, "Potential");
    ZEPIMatMaterialTable_var potentialTable;
    plastic->GetPotentialTable(potentialTable);
    // The empty "Potential" sub-option stays in the document, and the rate dependence below is not
    // reached.
    if (!potentialTable) return false;
    WriteTable(potentialTable, subOption);
  }
  WriteRateDependence(property);
  return true;
}

void ZEPKioMaterialWriter::WriteRateDependence(const KRNIDOMElement_var& property) {
  KRNListValKRNBaseUnknown_var behaviours;
  m_Domain->GetBehaviours(behaviours, true);
  for (int i = 1; i <= behaviours.Size(); ++i) {
    KRNISpecObject_var feature(behaviours[i]);
    // The null test must come first, since the right side calls through the handle. As with the
    // failure data, the whole list is searched, so each plastic property that gets this far
    // receives all matching entries.
    if (!feature || feature->GetType() != "ZEPMatRateDependent") continue;
    ZEPIMatRateDependent_var rateDependent(feature);
    if (!rateDependent) continue;
    int type = 0;
    rateDependent->GetRateDependenceType(type);
    // This form is held as two plain numbers instead of a table, so it is written without asking
    // for one. A multiplier of 0.02 and a reference rate of 1 give numColumn 2 and "0.02 1 ".
    if (type == 3) {
      KRNIDOMElement_var subOption = CreateSubOption(property, "RateDependent");
      subOption->SetAttribute("type", "JOHNSON_COOK");
      double multiplier = 0;
      double referenceRate = 0;
      rateDependent->GetJohnsonCookValues(multiplier, referenceRate);
      KRNRawColldouble values;
      values.Append(multiplier);
      values.Append(referenceRate);
      WriteFixedTable(subOption, "2", values);
      continue;
    }
    // A tabular rate dependence without its table gives no sub-option, and
    // hides none of those after it.
    ZEPIMatMaterialTable_var table;
    rateDependent->GetDataTable(table);
    if (!table) continue;
    KRNIDOMElement_var subOption = CreateSubOption(property, "RateDependent");
    // Any type code other than 1, 2 or 3 still has its table written, but without a "type"
    // attribute.
    if (type == 2) subOption->SetAttribute("type", "YIELD_RATIO");
    else if (type == 1) subOption->SetAttribute("type", "POWER_LAW");
    WriteTable(table, subOption);
  }
}

bool ZEPKioMaterialWriter::WriteCreep() {
  ZEPICreepAccess_var creep(m_Behaviour);
  if (!creep) return false;
  KRNIDOMElement_var property = CreateProperty("Creep");
  static const char* const kLaws[] = {"STRAIN", "TIME", "HYPERBOLIC_SINE"};
  int law = 0;
  creep->GetCreepLaw(law);
  // Set before the table is asked for, so a creep behaviour without data still shows its law.
  property->SetAttribute("law", Mapped(law, kLaws, ""));
  ZEPIMatMaterialTable_var table;
  creep->GetDataTable(table);
  if (!table) return false;
  WriteTable(table, property);
  return true;
}

bool ZEPKioMaterialWriter::WriteCastIronPlasticity() {
  ZEPICastIronPlasticityAccess_var castIron(m_Behaviour);
  if (!castIron) return false;
  KRNIDOMElement_var property = CreateProperty("CastIronPlasticity");
  ZEPIMatMaterialTable_var table;
  castIron->GetDataTable(table);
  // The three tables are written in a fixed order and the first one missing ends the method.
  // Without the main table neither sub-option appears; without the compression table the tension
  // table is not written either.
  if (!table) return false;
  WriteTable(table, property);
  ZEPIMatMaterialTable_var compression;
  castIron->GetCompressionHardeningTable(compression);
  if (!compression) return false;
  // The table is known to be present before the sub-option is created, so no empty one is left
  // behind.
  WriteTable(compression, CreateSubOption(property, "CastIronCompressionHardening"));
  ZEPIMatMaterialTable_var tension;
  castIron->GetTensionHardeningTable(tension);
  if (!tension) return false;
  WriteTable(tension, CreateSubOption(property, "CastIronTensionHardening"));
  return true;
}

// ------------------------------------------------------------------ damage

bool ZEPKioMaterialWriter::FinishDamageInitiation(const KRNIDOMElement_var& property,
                                                  const ZEPIMatMaterialTable_var& table) {
  // A null table leaves the property with the attributes its writer set, and no evolution is
  // looked for.
  if (!table) return false;
  WriteTable(table, property);
  // Whether an evolution was found does not affect the result, because damage initiation is
  // complete without one.
  WriteDamageEvolution(property);
  return true;
}

bool ZEPKioMaterialWriter::WriteJohnsonCookDamage() {
  ZEPIMatJohnsonCookDamage_var damage(m_Behaviour);
  if (!damage) return false;
  KRNIDOMElement_var property = CreateProperty("JohnsonCookDamageInitiation");
  ZEPIMatMaterialTable_var table;
  damage->GetDataTable(table);
  // The writer only fetches the table; the null test is left to the shared ending, as in the other
  // damage writers.
  return FinishDamageInitiation(property, table);
}

bool ZEPKioMaterialWriter::WriteDuctileDamage() {
  ZEPIMatDuctileDamage_var damage(m_Behaviour);
  if (!damage) return false;
  KRNIDOMElement_var property = CreateProperty("DuctileDamageInitiation");
  ZEPIMatMaterialTable_var table;
  damage->GetDataTable(table);
  return FinishDamageInitiation(property, table);
}

bool ZEPKioMaterialWriter::WriteFldDamage() {
  ZEPIMatFLDDamage_var damage(m_Behaviour);
  if (!damage) return false;
  KRNIDOMElement_var property = CreateProperty("FldDamageInitiation");
  ZEPIMatMaterialTable_var table;
  damage->GetDataTable(table);
  return FinishDamageInitiation(property, table);
}

bool ZEPKioMaterialWriter::WriteFlsdDamage() {
  ZEPIMatFLSDDamage_var damage(m_Behaviour);
  if (!damage) return false;
  KRNIDOMElement_var property = CreateProperty("FlsdDamageInitiation");
  ZEPIMatMaterialTable_var table;
  damage->GetDataTable(table);
  return FinishDamageInitiation(property, table);
}

bool ZEPKioMaterialWriter::WriteShearDamage() {
  ZEPIMatShearDamage_var damage(m_Behaviour);
  if (!damage) return false;
  KRNIDOMElement_var property = CreateProperty("ShearDamageInitiation");
  double ks = 0;
  damage->GetKs(ks);
  // Written ahead of the table, so it is kept even when the shared ending finds no table.
  property->SetAttribute("ks", FormatNumber(ks));
  ZEPIMatMaterialTable_var table;
  damage->GetDataTable(table);
  return FinishDamageInitiation(property, table);
}

bool ZEPKioMaterialWriter::WriteMkDamage() {
  ZEPIMatMKDamage_var damage(m_Behaviour);
  if (!damage) return false;
  KRNIDOMElement_var property = CreateProperty("MkDamageInitiation");
  double value = 0;
  damage->GetFeq(value);
  property->SetAttribute("feq", FormatNumber(value));
  // One variable serves all five getters. Resetting it means that a getter which leaves it unset
  // writes 0 and not the value of the attribute before.
  value = 0;
  damage->GetFnn(value);
  property->SetAttribute("fnn", FormatNumber(value));
  value = 0;
  damage->GetFnt(value);
  property->SetAttribute("fnt", FormatNumber(value));
  value = 0;
  damage->GetFrequency(value);
  property->SetAttribute("frequency", FormatNumber(value));
  value = 0;
  damage->GetNumberImperfections(value);
  property->SetAttribute("numberImperfections", FormatNumber(value));
  ZEPIMatMaterialTable_var table;
  damage->GetDataTable(table);
  return FinishDamageInitiation(property, table);
}

bool ZEPKioMaterialWriter::WriteMsfldDamage() {
  ZEPIMatMSFLDDamage_var damage(m_Behaviour);
  if (!damage) return false;
  KRNIDOMElement_var property = CreateProperty("MsfldDamageInitiation");
  double omega = 0;
  damage->GetOmega(omega);
  property->SetAttribute("omega", FormatNumber(omega));
  int definition = 0;
  damage->GetDefinition(definition);
  // An unknown definition leaves the attribute out, instead of writing it empty as the Mapped
  // calls do.
  if (definition == 1) property->SetAttribute("definition", "MSFLD");
  else if (definition == 2) property->SetAttribute("definition", "FLD");
  ZEPIMatMaterialTable_var table;
  damage->GetDataTable(table);
  return FinishDamageInitiation(property, table);
}

bool ZEPKioMaterialWriter::WriteHashinDamage() {
  ZEPIMatHashinDamage_var damage(m_Behaviour);
  if (!damage) return false;
  KRNIDOMElement_var property = CreateProperty("HashinDamageInitiation");
  double alpha = 0;
  damage->GetAlpha(alpha);
  property->SetAttribute("alpha", FormatNumber(alpha));
  ZEPIMatMaterialTable_var table;
  damage->GetDataTable(table);
  return FinishDamageInitiation(property, table);
}

void ZEPKioMaterialWriter::WriteDamageEvolution(const KRNIDOMElement_var& property) {
  KRNListValKRNBaseUnknown_var behaviours;
  m_Domain->GetBehaviours(behaviours, true);
  // Keeps the next position inside the list. With 5 behaviours, index 4 passes and reads entry 5,
  // while index 5 fails as 5 < 6.
  if (behaviours.Size() < m_BehaviourIndex + 1) return;
  KRNISpecObject_var next(behaviours[m_BehaviourIndex + 1]);
  // An evolution belongs to the initiation directly before it. One further down is not searched
  // for, so any entry standing between the two breaks the link.
  if (!next || next->GetType() != "ZEPMatDuctDamageEvolution") return;
  ZEPIMatDamageEvolution_var evolution(next);
  if (!evolution) return;
  KRNIDOMElement_var subOption = CreateSubOption(property, "DamageEvolution");
  static const char* const kDegradations[] = {"MAXIMUM", "MULTIPLICATIVE"};
  static const char* const kTypes[] = {"DISPLACEMENT", "ENERGY"};
  static const char* const kSoftenings[] = {"LINEAR", "EXPONENTIAL", "TABULAR"};
  int degradation = 0;
  evolution->GetDegradation(degradation);
  subOption->SetAttribute("degradation", Mapped(degradation, kDegradations, ""));
  int type = 0;
  evolution->GetEvolutionType(type);
  subOption->SetAttribute("type", Mapped(type, kTypes, ""));
  int softening = 0;
  evolution->GetSoftening(softening);
  subOption->SetAttribute("softening", Mapped(softening, kSoftenings, ""));
  ZEPIMatMaterialTable_var table;
  evolution->GetDataTable(table);
  // The three attributes are already set, so without a table the sub-option remains with those
  // alone.
  if (table) WriteTable(table, subOption);
}

// ---------------------- damping, expansion, EOS, viscosity, thermal, gaskets

bool ZEPKioMaterialWriter::WriteDamping() {
  ZEPIMatDamping_var damping(m_Behaviour);
  if (!damping) return false;
  KRNIDOMElement_var property = CreateProperty("Damping");
  double alpha = 0;
  double beta = 0;
  double structural = 0;
  damping->GetAlpha(alpha);
  damping->GetBeta(beta);
  damping->GetStructural(structural);
  property->SetAttribute("alpha", FormatNumber(alpha));
  property->SetAttribute("beta", FormatNumber(beta));
  property->SetAttribute("structural", FormatNumber(structural));
  // Damping consists of three numbers and no table, so once the interface is there nothing can
  // make it incomplete.
  return true;
}

bool ZEPKioMaterialWriter::WriteExpansion() {
  ZEPIMatExpansion_var expansion(m_Behaviour);
  if (!expansion) return false;
  KRNIDOMElement_var property = CreateProperty("Expansion");
  ZEPIMatMaterialTable_var table;
  expansion->GetDataTable(table);
  if (!table) return false;
  // Set after the table test, so an expansion without data leaves a property with neither "type"
  // nor "zero".
  property->SetAttribute("type", "ISOTROPIC");
  double zero = 0;
  expansion->GetZero(zero);
  property->SetAttribute("zero", FormatNumber(zero));
  WriteTable(table, property);
  return true;
}

bool ZEPKioMaterialWriter::WriteEos() {
  ZEPIMatEOS_var eos(m_Behaviour);
  if (!eos) return false;
  KRNIDOMElement_var property = CreateProperty("Eos");
  int type = 0;
  eos->GetEOSType(type);
  // Stays null for an unknown type, which makes WriteFixedTable leave out "numColumn"; the values
  // are still written.
  const char* numColumn = nullptr;
  if (type == 1) {
    property->SetAttribute("type", "IDEALGAS");
    numColumn = "2";
  } else if (type == 2) {
    property->SetAttribute("type", "JWL");
    numColumn = "8";
  } else if (type == 3) {
    property->SetAttribute("type", "USUP");
    numColumn = "3";
  }
  KRNRawColldouble values;
  eos->GetValues(values);
  // The column count follows from the type alone: 2, 8 or 3. The number of values received is not
  // compared with it.
  WriteFixedTable(property, numColumn, values);
  return true;
}

bool ZEPKioMaterialWriter::WriteViscosity() {
  ZEPIViscosityAccess_var viscosity(m_Behaviour);
  if (!viscosity) return false;
  KRNIDOMElement_var property = CreateProperty("Viscosity");
  int definition = 0;
  viscosity->GetDefinition(definition);
  // Only definition 1 is written; for others the "Viscosity" property stays without a table.
  if (definition != 1) return false;
  ZEPIMatMaterialTable_var table;
  viscosity->GetDataTable(table);
  if (!table) return false;
  WriteTable(table, property);
  return true;
}

bool ZEPKioMaterialWriter::WriteConductivity() {
  ZEPIMatIsotropicConductivity_var conductivity(m_Behaviour);
  if (!conductivity) return false;
  KRNIDOMElement_var property = CreateProperty("Conductivity");
  ZEPIMatMaterialTable_var table;
  conductivity->GetDataTable(table);
  if (!table) return false;
  WriteTable(table, property);
  return true;
}

bool ZEPKioMaterialWriter::WriteSpecificHeat() {
  ZEPIMatSpecificHeat_var specificHeat(m_Behaviour);
  if (!specificHeat) return false;
  KRNIDOMElement_var property = CreateProperty("SpecificHeat");
  int law = 0;
  specificHeat->GetLaw(law);
  // An unknown law omits the attribute, and the table is written all the same.
  if (law == 1) property->SetAttribute("law", "CONSTANTVOLUME");
  else if (law == 2) property->SetAttribute("law", "CONSTANTPRESSURE");
  ZEPIMatMaterialTable_var table;
  specificHeat->GetDataTable(table);
  if (!table) return false;
  WriteTable(table, property);
  return true;
}

bool ZEPKioMaterialWriter::WriteInelasticHeatFraction() {
  ZEPIMatInelasticHeatFraction_var heatFraction(m_Behaviour);
  if (!heatFraction) return false;
  KRNIDOMElement_var property = CreateProperty("InelasticHeatFraction");
  double fraction = 0;
  heatFraction->GetFraction(fraction);
  // A single number is all this behaviour holds, and it is written as an attribute instead of a
  // table.
  property->SetAttribute("fraction", FormatNumber(fraction));
  return true;
}

bool ZEPKioMaterialWriter::WriteLatentHeat() {
  ZEPIMatLatentHeat_var latentHeat(m_Behaviour);
  if (!latentHeat) return false;
  KRNIDOMElement_var property = CreateProperty("LatentHeat");
  ZEPIMatMaterialTable_var table;
  latentHeat->GetDataTable(table);
  if (!table) return false;
  WriteTable(table, property);
  return true;
}

bool ZEPKioMaterialWriter::WriteGasketThicknessBehavior() {
  ZEPIMatGasketThicknessBehavior_var gasket(m_Behaviour);
  if (!gasket) return false;
  KRNIDOMElement_var property = CreateProperty("GasketThicknessBehavior");
  int type = 0;
  gasket->GetThicknessBehaviorType(type);
  // The yield onset is asked for and written only for the first type. An unknown type has no
  // "type" attribute, but the units, the stiffness factor and the table below follow for it too.
  if (type == 1) {
    property->SetAttribute("type", "ELASTIC_PLASTIC");
    property->SetAttribute("yieldOnsetMethod", "RELATIVE_SLOPE_DROP");
    double onset = 0;
    gasket->GetYieldOnset(onset);
    property->SetAttribute("yieldOnset", FormatNumber(onset));
  } else if (type == 2) {
    property->SetAttribute("type", "DAMAGE");
  }
  property->SetAttribute("variableUnits", "STRESS");
  double factor = 0;
  gasket->GetTensileStiffnessFactor(factor);
  property->SetAttribute("tensileStiffnessFactor", FormatNumber(factor));
  ZEPIMatMaterialTable_var table;
  gasket->GetDataTable(table);
  if (!table) return false;
  WriteTable(table, property);
  bool unloading = false;
  gasket->HasUnloadingData(unloading);
  // Having no unloading data is a normal case and counts as complete. Data that are announced but
  // have no table give false below, with the main table already written.
  if (!unloading) return true;
  ZEPIMatMaterialTable_var unloadingTable;
  gasket->GetUnloadingTable(unloadingTable);
  if (!unloadingTable) return false;
  WriteUnloadingTable(unloadingTable, property);
  return true;
}

bool ZEPKioMaterialWriter::WriteGasketTransverseShearElastic() {
  ZEPIMatGasketTransverseShearElastic_var gasket(m_Behaviour);
  if (!gasket) return false;
  KRNIDOMElement_var property = CreateProperty("GasketTransverseShearElastic");
  int units = 0;
  gasket->GetVariableUnits(units);
  // Other unit codes leave the attribute out, where the thickness behaviour always writes STRESS.
  if (units == 1) property->SetAttribute("variableUnits", "STRESS");
  ZEPIMatMaterialTable_var table;
  gasket->GetDataTable(table);
  if (!table) return false;
  WriteTable(table, property);
  return true;
}

bool ZEPKioMaterialWriter::WriteGasketMembraneElastic() {
  ZEPIMatGasketMembraneElastic_var gasket(m_Behaviour);
  if (!gasket) return false;
  KRNIDOMElement_var property = CreateProperty("GasketMembraneElastic");
  ZEPIMatMaterialTable_var table;
  gasket->GetDataTable(table);
  // Leaves a "GasketMembraneElastic" property without data in the document, and the walk goes on
  // with the next behaviour.
  if (!table) return false;
  WriteTable(table, property);
  return true;
}

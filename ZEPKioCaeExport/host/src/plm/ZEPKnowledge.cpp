/*
 * Holds the parameters of parts and products: reads and checks their values, computes some from
 * others, and rebuilds the parts. The parameter objects point into the session's model
 * description, so a new value is written straight there. Building has an order:
 * AddParameterMembers makes a part's parameters, BuildRelations looks them up by name, and
 * BuildLiterals needs products and parts in place to publish them. Later a Valuate call stores a
 * value and marks the part changed; Update then runs the active relations and checks the bounds. A
 * bad description ends in a ModelError naming the place, a failed rebuild in a KRNError or a
 * nonzero result.
 */
#include "plm/ZEPKnowledge.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_set>

#include "KRNAssemblyUpdate.h"
#include "plm/ZEPSession.h"

namespace zephost {

namespace {

// ParameterFault lists these names in its message in this order. A name added here counts as a
// magnitude in MakeType, and needs its own branch in CurrentUnitOf before its values can carry a
// unit.
const char* const kNumericTypes[] = {"Integer", "Real", "LENGTH", "ANGLE", "DENSITY", "PRESSURE", "TEMPRTRE"};

// Units a magnitude's text may carry besides its current one, by their
// size in a common unit (millimetres, degrees).
struct UnitFactor {
  // Compared by exact spelling, so "MM" is not "mm".
  const char* symbol;
  // Only the ratio of two sizes in the same table matters; a new length unit must be given in
  // millimetres, a new angle unit in degrees.
  double size;
};
const UnitFactor kLengthUnits[] = {{"mm", 1}, {"cm", 10}, {"m", 1000}, {"in", 25.4}, {"ft", 304.8}};
const UnitFactor kAngleUnits[] = {{"deg", 1}, {"rad", 180 / std::numbers::pi}};

// Null means that no conversion is known: the symbol is not in the table, or the type is neither
// LENGTH nor ANGLE. Values of the other magnitudes can therefore be given in their current unit
// alone.
const UnitFactor* FindFactor(const std::string& type, std::string_view symbol) {
  // A generic lambda, because the two tables differ in length and so in type.
  auto search = [&](const auto& table) -> const UnitFactor* {
    for (const UnitFactor& unit : table)
      if (symbol == unit.symbol) return &unit;
    return nullptr;
  };
  if (type == "LENGTH") return search(kLengthUnits);
  if (type == "ANGLE") return search(kAngleUnits);
  return nullptr;
}

// Gives the shortest text that reads back to the same number, so 25.0 becomes "25" and 0.1 stays
// "0.1".
std::string FormatNumber(double value) {
  if (value == 0) value = 0;  // no "-0"
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars writes no closing null, so the string is made from the range it filled.
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

// A type that is no magnitude.
class PlainType : public KRNICkeType {
 public:
  explicit PlainType(std::string name) : m_Name(std::move(name)) {}
  KRNUnicodeString Name() override { return KRNUnicodeString(m_Name); }

 private:
  std::string m_Name;
};

// The type object of a parameter: a magnitude of the session's dictionary
// when it has one, else a magnitude or type of its own.
KRNICkeType_var MakeType(Session* session, const std::string& type) {
  // Integer and Real are numeric but have no unit, so they get a plain type just as Boolean and
  // String do.
  bool magnitude = IsNumericParameterType(type) && type != "Integer" && type != "Real";
  if (!magnitude) return KRNICkeType_var::Adopt(new PlainType(type));
  if (KRNIParmDictionary* dictionary = session->GetDictionary()) {
    if (type == "LENGTH") return dictionary->GetLengthType();
    // An empty answer falls through to a magnitude made here, the same as when the session has no
    // dictionary.
    if (KRNICkeMagnitude_var known = dictionary->FindMagnitude(type)) return KRNICkeType_var(known);
  }
  // With no current unit set for the type, the magnitude is made with an empty unit.
  const ModelUnit* unit = CurrentUnitOf(session->GetModel().units, type);
  std::optional<ModelUnit> current;
  if (unit != nullptr) current = *unit;
  return KRNICkeType_var::Adopt(new CkeMagnitude(type, current));
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Builds the place shown in error messages: "products[0]", "literals" and 2 give
// "products[0].literals[2]".
std::string Indexed(const std::string& place, const char* field, std::size_t index) {
  return place + "." + field + "[" + std::to_string(index) + "]";
}

// The callers append the field to the place of the parameter, so it must be the name of a field as
// the description spells it.
struct Fault {
  const char* field = nullptr;  // null: none
  std::string message;
};

// Checks a parameter's fields against its type.
Fault ParameterFault(const ModelParameter& parameter) {
  // The first fault found is the one reported. The type is checked before the bounds, because
  // whether bounds are allowed depends on it.
  if (parameter.name.empty()) return {"name", "empty parameter name"};
  if (!IsParameterType(parameter.type)) {
    std::string known = "Boolean, String";
    for (const char* type : kNumericTypes) known += std::string(", ") + type;
    return {"type", "unknown parameter type " + Quoted(parameter.type) + " (known types: " + known + ")"};
  }
  bool numeric = IsNumericParameterType(parameter.type);
  if (!numeric && parameter.min) return {"min", "only a numeric parameter has bounds"};
  if (!numeric && parameter.max) return {"max", "only a numeric parameter has bounds"};
  if (parameter.min && parameter.max && *parameter.min > *parameter.max) return {"max", "less than min"};
  // A NaN bound gets past the comparison of min and max, since comparisons with NaN are false, and
  // is caught here.
  if (!std::isfinite(parameter.number) || (parameter.min && !std::isfinite(*parameter.min)) ||
      (parameter.max && !std::isfinite(*parameter.max)))
    return {"value", "not a finite number"};
  // A number with a fraction differs from its floor: 2.5 against 2 is refused, -3 against -3
  // passes. The limits are both exact as doubles.
  if (parameter.type == "Integer" &&
      (parameter.number != std::floor(parameter.number) || parameter.number < std::numeric_limits<int32_t>::min() ||
       parameter.number > std::numeric_limits<int32_t>::max()))
    return {"value", "the value of an Integer parameter must be a whole number of 32 bits"};
  // The value is not held against its own bounds here. A description may start outside them, and
  // the breach shows at the next update that checks the parameter.
  return {};
}

// Does not return, so callers need no path after it and may use what they have just checked.
[[noreturn]] void Fail(const std::string& origin, const std::string& place, const std::string& fault) {
  throw ModelError(origin + ": " + place + ": " + fault);
}

// Null as soon as one link is missing: a product without a part representation, a reference
// without part data, or a container whose feature is of another kind. Callers treat that as "no
// part here".
PartFeatureObject* PartFeatureOf(ProductReference* product) {
  RepresentationInstance* representation = product->PartRepresentation();
  if (representation == nullptr || representation->Reference() == nullptr) return nullptr;
  PartData* data = representation->Reference()->GetPartData();
  if (data == nullptr || data->Container() == nullptr) return nullptr;
  return dynamic_cast<PartFeatureObject*>(data->Container()->PartFeature());
}

// The model describes the session's state, values included: parameter
// objects write the values into the session's own description.
ModelParameter* Writable(const ModelParameter& parameter) { return const_cast<ModelParameter*>(&parameter); }

// The bound a value breaks: -1 the minimum, 1 the maximum, 0 none (a bound
// not given holds every value).
int BrokenBound(const ModelParameter& parameter, double value) {
  // The negated comparison is deliberate: NaN fails ">=", so it counts as breaking a bound, where
  // "value < min" would let it through. Bounds are inclusive: 10 with a maximum of 10 gives 0.
  if (parameter.min && !(value >= *parameter.min)) return -1;
  if (parameter.max && !(value <= *parameter.max)) return 1;
  return 0;
}

}  // namespace

// ------------------------------------------------------------------ values

bool IsParameterType(const std::string& type) {
  return type == "Boolean" || type == "String" || IsNumericParameterType(type);
}

bool IsNumericParameterType(const std::string& type) {
  for (const char* numeric : kNumericTypes)
    if (type == numeric) return true;
  return false;
}

// The pointer leads into the units passed in and must not outlive them. Null stands both for a
// type without units and for a unit that is not set.
const ModelUnit* CurrentUnitOf(const ModelUnits& units, const std::string& type) {
  const std::optional<ModelUnit>* unit = nullptr;
  if (type == "LENGTH") unit = &units.length;
  else if (type == "ANGLE") unit = &units.angle;
  else if (type == "DENSITY") unit = &units.density;
  else if (type == "PRESSURE") unit = &units.pressure;
  else if (type == "TEMPRTRE") unit = &units.temperature;
  // The first star reaches the optional, the second its content; the test before it keeps an empty
  // optional from being read.
  return unit != nullptr && *unit ? &**unit : nullptr;
}

std::string ShowParameter(const ModelParameter& parameter, const ModelUnits&) {
  if (parameter.type == "Boolean") return parameter.boolean ? "true" : "false";
  if (parameter.type == "String") return parameter.text;
  // The number alone, in the current unit: the parameter file carries the
  // unit apart, and the way back gives "Value" followed by "Unit" ("25mm").
  return FormatNumber(parameter.number);
}

// Boolean and String parameters have no bounds and so always pass.
bool WithinBounds(const ModelParameter& parameter) {
  return !IsNumericParameterType(parameter.type) || BrokenBound(parameter, parameter.number) == 0;
}

// Reads the text and checks it in full before it stores anything, so a refusal leaves the
// parameter as it was. Unreadable text or a wrong unit gives E_INVALIDARG, a broken bound E_FAIL.
// With millimetres as the current unit, "2in" splits into 2 and "in" and is stored as 2 * 25.4 / 1
// = 50.8.
HRESULT ValuateParameter(ModelParameter& parameter, const ModelUnits& units, std::string_view text,
                         std::string* reason) {
  auto refuse = [reason](HRESULT hr, std::string why) {
    if (reason != nullptr) *reason = std::move(why);
    return hr;
  };
  // Cleared first, so that after a success no reason from an earlier call is left.
  if (reason != nullptr) reason->clear();
  if (parameter.type == "String") {
    parameter.text = std::string(text);
    return S_OK;
  }
  if (parameter.type == "Boolean") {
    // Exact words only: "True", "1" or a leading space is refused.
    if (text != "true" && text != "false") return refuse(E_INVALIDARG, "neither true nor false");
    parameter.boolean = text == "true";
    return S_OK;
  }
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  double value = 0;
  std::string_view symbol;
  if (parameter.type == "Integer") {
    int32_t whole = 0;
    auto [stop, error] = std::from_chars(begin, end, whole);
    // Stopping before the end means something follows the digits, so "2.5" and "12mm" are refused.
    // A number beyond 32 bits comes back as an error.
    if (error != std::errc() || stop != end) return refuse(E_INVALIDARG, "not a whole number");
    value = whole;
  } else {
    auto [stop, error] = std::from_chars(begin, end, value);
    // from_chars also reads "inf" and "nan" without an error, hence the extra test.
    if (error != std::errc() || !std::isfinite(value)) return refuse(E_INVALIDARG, "not a number");
    // Whatever follows the number is the unit, blanks included: "25 mm" leaves " mm", which
    // matches no table entry.
    symbol = std::string_view(stop, static_cast<std::size_t>(end - stop));
  }
  const ModelUnit* current = CurrentUnitOf(units, parameter.type);
  if (!symbol.empty()) {
    // Another unit of the magnitude is converted into the current one.
    std::string misfit = "the unit \"" + std::string(symbol) + "\" does not fit a " + parameter.type + " parameter";
    // A type without a current unit, such as Real, takes no symbol at all.
    if (current == nullptr) return refuse(E_INVALIDARG, misfit);
    // The current unit's own symbol needs no table, which is how a DENSITY or PRESSURE value can
    // still carry its unit.
    if (symbol != current->symbol) {
      const UnitFactor* from = FindFactor(parameter.type, symbol);
      const UnitFactor* to = FindFactor(parameter.type, current->symbol);
      if (from == nullptr || to == nullptr) return refuse(E_INVALIDARG, misfit);
      // Goes through the common unit: 1 in with centimetres as the current unit gives 1 * 25.4 /
      // 10 = 2.54.
      value = value * from->size / to->size;
      // A finite number can still overflow in the multiplication.
      if (!std::isfinite(value)) return refuse(E_INVALIDARG, "out of range");
    }
  }
  // The bounds of WithinBounds, checked on the new value alone.
  if (int broken = BrokenBound(parameter, value); broken != 0) {
    std::string unit = current != nullptr ? current->symbol : std::string();
    // BrokenBound reports a side only if that bound is given, so the one read here is set. A
    // maximum of 100 in millimetres reads "above the maximum 100mm".
    return refuse(E_FAIL, broken < 0 ? "below the minimum " + FormatNumber(*parameter.min) + unit
                                     : "above the maximum " + FormatNumber(*parameter.max) + unit);
  }
  parameter.number = value;
  return S_OK;
}

// --------------------------------------------------------- part parameters

PartParameter::PartParameter(Session* session, PartContainer* container, ModelParameter* data, FeatureObject* father,
                             std::size_t position)
    : FeatureObject(session, container, FeatureKind::Parameter, nullptr, father, position),
      m_pPartContainer(container),
      m_pParameter(data) {}

KRNUnicodeString PartParameter::GetDisplayName() { return Name(); }

KRNUnicodeString PartParameter::GetType() {
  return IsAttached() ? KRNUnicodeString("Parameter") : KRNUnicodeString();
}

// Null for a detached parameter too, so callers need just the one test.
PartFeatureObject* PartParameter::Part() const {
  return IsAttached() ? dynamic_cast<PartFeatureObject*>(m_pPartContainer->PartFeature()) : nullptr;
}

KRNUnicodeString PartParameter::Name() {
  return IsAttached() ? KRNUnicodeString(m_pParameter->name) : KRNUnicodeString();
}

KRNICkeType_var PartParameter::Type() {
  if (!IsAttached()) return KRNICkeType_var();
  // Made at the first request and kept, so later calls return the same type object.
  if (!m_Type) m_Type = MakeType(GetSession(), m_pParameter->type);
  return m_Type;
}

KRNUnicodeString PartParameter::Show() {
  if (!IsAttached()) return KRNUnicodeString();
  return KRNUnicodeString(ShowParameter(*m_pParameter, GetSession()->GetModel().units));
}

// For part "P1", feature "Body" and parameter "L" the length is 2 + 1 + 1, plus 4 + 1 for the
// feature, so 9. "L" goes to position 8, the feature moves that back by 5 to 3, and "P1" fills the
// start: P1\Body\L.
std::string PartParameter::RelativeNameText() const {
  // "part\feature\...\parameter", made for every parameter exported:
  // measured first, then filled from the end while walking up the features,
  // so that neither a list of the levels nor a string per level is made.
  const std::string& part = m_pPartContainer->Owner()->Id();
  const std::string& leaf = m_pParameter->name;
  std::size_t length = part.size() + 1 + leaf.size();
  // Both walks must stop at the same feature, the first without data; otherwise the measured
  // length and the filled text would not match.
  for (const FeatureObject* up = Father(); up != nullptr && up->Data() != nullptr; up = up->Father())
    length += up->Data()->id.size() + 1;
  // Filled with backslashes beforehand, so the separators are already in place and only the names
  // are copied over.
  std::string name(length, '\\');
  std::size_t at = length - leaf.size();
  leaf.copy(name.data() + at, leaf.size());
  for (const FeatureObject* up = Father(); up != nullptr && up->Data() != nullptr; up = up->Father()) {
    const std::string& id = up->Data()->id;
    // Steps back over the name and the separator that follows it.
    at -= id.size() + 1;
    id.copy(name.data() + at, id.size());
  }
  part.copy(name.data(), part.size());
  return name;
}

KRNUnicodeString PartParameter::RelativeName(const KRNBaseUnknown_var& root) {
  return IsAttached() ? KRNUnicodeString(RelativeNameText()) : KRNUnicodeString();
}

HRESULT PartParameter::Valuate(const KRNUnicodeString& text) {
  KRNUnicodeString reason;
  return ValuateWithReason(text, reason);
}

HRESULT PartParameter::ValuateWithReason(const KRNUnicodeString& text, KRNUnicodeString& reason) {
  reason = KRNUnicodeString();
  if (!IsAttached()) {
    reason = "the parameter is no longer part of the model";
    return E_UNEXPECTED;
  }
  // Only the value changes: kept alone, not the whole description.
  const double number = m_pParameter->number;
  const bool boolean = m_pParameter->boolean;
  // ValuateParameter writes into the parameter itself, so the old text has to be copied before the
  // call to tell whether anything changed.
  const std::string textBefore = m_pParameter->text;
  std::string why;
  HRESULT hr = ValuateParameter(*m_pParameter, GetSession()->GetModel().units, text.Str(), &why);
  if (SUCCEEDED(hr) &&
      (number != m_pParameter->number || boolean != m_pParameter->boolean || textBefore != m_pParameter->text)) {
    // Setting the value it already has does not mark the part, which spares a rebuild.
    if (PartFeatureObject* part = Part()) part->MarkChanged();
  }
  if (FAILED(hr)) reason = KRNUnicodeString(why);
  return hr;
}

// Null, not an empty list, when no relation reads the parameter. The list is created at the first
// match and handed over to the caller; no pointer to it is kept here.
KRNListValKRNBaseUnknown_var* PartParameter::Impacts(int mode) {
  PartFeatureObject* part = Part();
  if (part == nullptr) return nullptr;
  KRNListValKRNBaseUnknown_var* relations = nullptr;
  for (const Owned<PartRelation>& relation : part->Relations()) {
    if (!relation->Reads(this)) continue;
    if (relations == nullptr) relations = new KRNListValKRNBaseUnknown_var();
    relations->Append(KRNBaseUnknown_var(static_cast<KRNICkeRelation*>(relation.Get())));
  }
  return relations;
}

// ---------------------------------------------------------------- literals

ProductLiteral::ProductLiteral(Session* session, ProductReference* owner, ModelParameter* data)
    : SessionPart(session), m_pOwner(owner), m_pParameter(data) {}

KRNUnicodeString ProductLiteral::Name() {
  return IsAttached() ? KRNUnicodeString(m_pParameter->name) : KRNUnicodeString();
}

KRNICkeType_var ProductLiteral::Type() {
  if (!IsAttached()) return KRNICkeType_var();
  if (!m_Type) m_Type = MakeType(GetSession(), m_pParameter->type);
  return m_Type;
}

KRNUnicodeString ProductLiteral::Show() {
  if (!IsAttached()) return KRNUnicodeString();
  return KRNUnicodeString(ShowParameter(*m_pParameter, GetSession()->GetModel().units));
}

KRNUnicodeString ProductLiteral::RelativeName(const KRNBaseUnknown_var& root) {
  if (!IsAttached()) return KRNUnicodeString();
  // A literal sits directly under its product, so there are just two levels, unlike the path of a
  // part parameter.
  return KRNUnicodeString(m_pOwner->Id() + "\\" + m_pParameter->name);
}

HRESULT ProductLiteral::Valuate(const KRNUnicodeString& text) {
  KRNUnicodeString reason;
  return ValuateWithReason(text, reason);
}

// Has no part to mark as changed: relations take PartParameter objects, so none reads a literal.
// Its bounds are checked here and again in UpdateProduct.
HRESULT ProductLiteral::ValuateWithReason(const KRNUnicodeString& text, KRNUnicodeString& reason) {
  reason = KRNUnicodeString();
  if (!IsAttached()) {
    reason = "the parameter is no longer part of the model";
    return E_UNEXPECTED;
  }
  std::string why;
  HRESULT hr = ValuateParameter(*m_pParameter, GetSession()->GetModel().units, text.Str(), &why);
  if (FAILED(hr)) reason = KRNUnicodeString(why);
  return hr;
}

// --------------------------------------------------------------- relations

PartRelation::PartRelation(const ModelRelation& data, std::vector<PartParameter*> inputs,
                           std::vector<PartParameter*> outputs)
    : m_InputObjects(std::move(inputs)), m_Scale(data.scale), m_Active(data.active) {
  // Runs over the member, because the argument was moved from in the initializer list.
  for (PartParameter* input : m_InputObjects) m_Inputs.Append(KRNBaseUnknown_var(static_cast<KRNICkeParm*>(input)));
  for (PartParameter* output : outputs) m_Outputs.Append(KRNBaseUnknown_var(static_cast<KRNICkeParm*>(output)));
}

// Compares the objects themselves, not their names.
bool PartRelation::Reads(const PartParameter* parameter) const {
  for (const PartParameter* input : m_InputObjects)
    if (input == parameter) return true;
  return false;
}

// Sets all outputs to the scaled sum of the inputs: 10 and 20 with a scale of 0.5 give 15. The sum
// is finished before any output is written, so a parameter on both sides goes in with its old
// value. On false no output has been touched.
bool PartRelation::Compute() {
  double sum = 0;
  for (const PartParameter* input : m_InputObjects) sum += input->Parameter().number;
  double value = m_Scale * sum;
  // A value no parameter of its type can hold changes nothing.
  if (!std::isfinite(value)) return false;
  // Halves go to the even neighbour in the default rounding mode: 2.5 gives 2, 3.5 gives 4.
  double whole = std::nearbyint(value);
  // Tested after rounding, so 2147483647.4 still fits.
  bool wholeFits = whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max();
  // A pass of its own before writing: one Integer output that cannot hold the value must stop the
  // relation before the other outputs are changed.
  for (const KRNBaseUnknown_var& output : m_Outputs) {
    PartParameter* parameter = dynamic_cast<PartParameter*>(output.Get());
    if (parameter != nullptr && parameter->Parameter().type == "Integer" && !wholeFits) return false;
  }
  for (const KRNBaseUnknown_var& output : m_Outputs) {
    PartParameter* parameter = dynamic_cast<PartParameter*>(output.Get());
    if (parameter == nullptr || !parameter->IsAttached()) continue;
    ModelParameter& data = parameter->Parameter();
    // Bounds are not looked at here; Update checks them once all relations have run.
    data.number = data.type == "Integer" ? whole : value;
  }
  return true;
}

// ------------------------------------------------------------ part feature

bool PartFeatureObject::IsUpToDate(const KRNBaseUnknown_var& context) { return !IsAttached() || m_UpToDate; }

// Returns 0 on success and 1 on failure, and throws KRNError when the rebuild breaks off with a
// message.
int PartFeatureObject::Update(const KRNBaseUnknown_var& context) {
  if (!IsAttached()) return 1;
  const std::string& owner = m_pPartContainer->Owner()->Id();
  const std::string& fault = m_pPartContainer->Part().update;
  // The description itself can ask for a failure: "raises" throws and "fails" returns 1, both
  // before any relation has run.
  if (fault == "raises") throw KRNError(KRNUnicodeString("the part " + owner + " cannot be rebuilt"));
  if (fault == "fails") return 1;
  // Runs in listed order and just once, so a relation sees the results of those listed before it,
  // not of those after.
  for (const Owned<PartRelation>& relation : m_Relations) {
    if (relation->IsActivated() && !relation->Compute())
      throw KRNError(KRNUnicodeString("the part " + owner + " cannot be rebuilt: a relation gives no valid value"));
  }
  // Must come after the relations, since they write values without regard to bounds.
  for (const PartParameter* parameter : m_Parameters) {
    if (!WithinBounds(parameter->Parameter()))
      throw KRNError(KRNUnicodeString("the part " + owner + " cannot be rebuilt: " + parameter->RelativeNameText() +
                                      " is outside its bounds"));
  }
  // Reached only when all went well. After a throw the flag is not set, but values already written
  // by relations stay.
  m_UpToDate = true;
  return 0;
}

// Returns false for a name the part already has and leaves both the list and the map as they were,
// so the two hold the same parameters.
bool PartFeatureObject::AddParameter(PartParameter* parameter) {
  if (!m_ByName.emplace(parameter->Parameter().name, parameter).second) return false;
  m_Parameters.push_back(parameter);
  return true;
}

PartParameter* PartFeatureObject::FindParameter(std::string_view name) const {
  auto it = m_ByName.find(name);
  return it == m_ByName.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- products

void ProductReference::ListLiterals(KRNListValKRNBaseUnknown_var& literals) {
  if (!IsAttached()) return;
  // Contains the product's own literals and the published part parameters alike.
  for (const KRNICkeParm_var& literal : m_Literals) literals.Append(KRNBaseUnknown_var(literal));
}

// A part that returns a failure does not stop the walk; the others are still updated and the
// result becomes 1. An exception from a part ends it at once.
int ProductReference::UpdateProduct() {
  if (!IsAttached()) return 1;
  if (m_pData->update == "raises") throw KRNError(KRNUnicodeString("the product " + Id() + " cannot be updated"));
  if (m_pData->update == "fails") return 1;
  // Every part of the structure once, depth-first in listing order.
  int result = 0;
  std::vector<ProductReference*> pending{this};
  // A product used by several instances is entered once, which also keeps the walk finite if the
  // structure leads back to itself.
  std::unordered_set<ProductReference*> seen{this};
  while (!pending.empty()) {
    ProductReference* product = pending.back();
    pending.pop_back();
    PartFeatureObject* part = PartFeatureOf(product);
    // Parts that are up to date are passed over, so their relations are not run again.
    if (part != nullptr && !part->IsUpToDate(KRNBaseUnknown_var()) && part->Update(KRNBaseUnknown_var()) != 0)
      result = 1;
    std::vector<Owned<ProductInstance>>& instances = product->Instances();
    // Pushed in reverse because the stack gives back the last one first: for instances A and B, B
    // is pushed before A and A is visited first.
    for (auto it = instances.rbegin(); it != instances.rend(); ++it)
      if (seen.insert((*it)->Of()).second) pending.push_back((*it)->Of());
  }
  for (const KRNICkeParm_var& literal : m_Literals) {
    // Null for a published part parameter, whose bounds are the business of its part's Update.
    // Only the literals of this product are checked, not those of products below it.
    ProductLiteral* own = dynamic_cast<ProductLiteral*>(literal.Get());
    if (own != nullptr && !WithinBounds(own->Parameter()))
      throw KRNError(KRNUnicodeString("the product " + Id() + " cannot be updated: " + Id() + "\\" +
                                      own->Parameter().name + " is outside its bounds"));
  }
  return result;
}

// ---------------------------------------------------------------- building

void AddParameterMembers(Session* session, PartContainer* container, const std::vector<ModelParameter>& parameters,
                         FeatureObject* father, const std::function<std::string()>& place, const std::string& origin) {
  if (parameters.empty()) return;
  // The place is passed as a function so that its text is made only for features that have
  // parameters.
  std::string at = place();
  PartFeatureObject* part = dynamic_cast<PartFeatureObject*>(container->PartFeature());
  std::vector<Owned<FeatureObject>>& members = container->Tree();
  for (std::size_t k = 0; k < parameters.size(); ++k) {
    const ModelParameter& parameter = parameters[k];
    std::string parameterPlace = Indexed(at, "parameters", k);
    Fault fault = ParameterFault(parameter);
    if (fault.field != nullptr) Fail(origin, parameterPlace + "." + fault.field, fault.message);
    // The size is read before the push, so the position handed to the parameter is its own index
    // in the tree. The tree owns the object.
    members.push_back(Owned<FeatureObject>(
        new PartParameter(session, container, Writable(parameter), father, members.size())));
    PartParameter* added = static_cast<PartParameter*>(members.back().Get());
    WithholdFault withheld;
    if (!ApplyWithhold(added, parameter.withhold, "a parameter", withheld))
      Fail(origin, Indexed(parameterPlace, "withhold", withheld.position), withheld.message);
    // Names must be unique in the whole part, not just under one feature, because relations and
    // published literals look parameters up by name alone.
    if (part == nullptr || !part->AddParameter(added))
      Fail(origin, parameterPlace + ".name",
           "duplicate parameter name " + Quoted(parameter.name) + " in part " + Quoted(container->Owner()->Id()));
  }
  // One past the last parameter added: with 5 members before and 2 parameters, they sit at 5 and 6
  // and the end is 7.
  father->SetSubtreeEnd(members.size());
}

void BuildRelations(PartContainer* container, const ModelPart& part, const std::string& place,
                    const std::string& origin) {
  PartFeatureObject* partFeature = dynamic_cast<PartFeatureObject*>(container->PartFeature());
  if (partFeature == nullptr) {
    // Without a part feature there is nothing to hold parameters or relations, so listing them is
    // an error; a part with neither is fine.
    if (!part.parameters.empty())
      Fail(origin, place + ".parameters", "a part without a part feature (\"feature\": false) has no parameters");
    if (!part.relations.empty())
      Fail(origin, place + ".relations", "a part without a part feature (\"feature\": false) has no relations");
    return;
  }
  const std::string& owner = container->Owner()->Id();
  for (std::size_t k = 0; k < part.relations.size(); ++k) {
    const ModelRelation& relation = part.relations[k];
    std::string relationPlace = Indexed(place, "relations", k);
    if (!std::isfinite(relation.scale)) Fail(origin, relationPlace + ".scale", "not a finite number");
    // Turns names into parameter objects, so the part's parameters must all have been added by
    // now. An empty list is refused, for inputs as for outputs.
    auto resolve = [&](const std::vector<std::string>& names, const char* field) {
      if (names.empty()) Fail(origin, relationPlace + "." + field, std::string("a relation needs at least one of its ") + field);
      std::vector<PartParameter*> parameters;
      for (std::size_t j = 0; j < names.size(); ++j) {
        PartParameter* parameter = partFeature->FindParameter(names[j]);
        if (parameter == nullptr)
          Fail(origin, Indexed(relationPlace, field, j), "no parameter " + Quoted(names[j]) + " in part " + Quoted(owner));
        // Compute works on the number alone, which means nothing for a Boolean or String.
        if (!IsNumericParameterType(parameter->Parameter().type))
          Fail(origin, Indexed(relationPlace, field, j),
               "the parameter " + Quoted(names[j]) + " is of type " + Quoted(parameter->Parameter().type) +
                   ", which a relation cannot compute");
        parameters.push_back(parameter);
      }
      return parameters;
    };
    std::vector<PartParameter*> inputs = resolve(relation.inputs, "inputs");
    std::vector<PartParameter*> outputs = resolve(relation.outputs, "outputs");
    // The relation keeps plain pointers to the parameters and does not own them.
    partFeature->Relations().push_back(MakeOwned<PartRelation>(relation, std::move(inputs), std::move(outputs)));
    WithholdFault withheld;
    if (!ApplyWithhold(partFeature->Relations().back().Get(), relation.withhold, "a relation", withheld))
      Fail(origin, Indexed(relationPlace, "withhold", withheld.position), withheld.message);
  }
}

// Runs over all products after they are built, because a published literal may name a part that
// comes later in the list.
void BuildLiterals(Session* session, const std::string& origin) {
  const std::vector<ModelProduct>& products = session->GetModel().products;
  for (std::size_t i = 0; i < products.size(); ++i) {
    const ModelProduct& data = products[i];
    if (data.literals.empty()) continue;
    // Relies on the session's products standing in the same order as those of the description.
    ProductReference* product = session->Products()[i].Get();
    std::string place = "products[" + std::to_string(i) + "]";
    // Views into the names of the description, so no copies are made. Only literals with a
    // parameter of their own are checked for duplicates.
    std::unordered_set<std::string_view> own;
    for (std::size_t k = 0; k < data.literals.size(); ++k) {
      const ModelLiteral& literal = data.literals[k];
      std::string literalPlace = Indexed(place, "literals", k);
      if (literal.parameter) {
        const ModelParameter& parameter = *literal.parameter;
        Fault fault = ParameterFault(parameter);
        if (fault.field != nullptr) Fail(origin, literalPlace + "." + fault.field, fault.message);
        if (!own.insert(parameter.name).second)
          Fail(origin, literalPlace + ".name",
               "duplicate literal name " + Quoted(parameter.name) + " in product " + Quoted(data.id));
        KRNICkeParm_var made = KRNICkeParm_var::Adopt(new ProductLiteral(session, product, Writable(parameter)));
        WithholdFault withheld;
        if (!ApplyWithhold(made.Get(), parameter.withhold, "a literal", withheld))
          Fail(origin, Indexed(literalPlace, "withhold", withheld.position), withheld.message);
        product->Literals().push_back(made);
        continue;
      }
      // A published parameter of a part: "<product>\...\<name>".
      const std::string& name = literal.published;
      // In P1\Body\L the first backslash is at 2 and the last at 7, giving the product "P1" and
      // the parameter "L".
      std::size_t first = name.find('\\');
      std::size_t last = name.rfind('\\');
      PartParameter* found = nullptr;
      if (first != std::string::npos) {
        if (ProductReference* owner = session->FindProduct(std::string_view(name).substr(0, first))) {
          if (PartFeatureObject* part = PartFeatureOf(owner)) {
            found = part->FindParameter(std::string_view(name).substr(last + 1));
            // The lookup used just the last name, so P1\Other\L would also find the L under Body.
            // Comparing the full path refuses it.
            if (found != nullptr && found->RelativeNameText() != name) found = nullptr;
          }
        }
      }
      if (found == nullptr)
        Fail(origin, literalPlace,
             "no part parameter " + Quoted(name) + " (a published literal names a parameter by its relative name)");
      // The same object as in the part, not a copy: a value set through the product changes the
      // part's parameter.
      product->Literals().push_back(KRNICkeParm_var(static_cast<KRNICkeParm*>(found)));
    }
  }
}

void DetachLiterals(ProductReference* product) {
  // Published parameters fail the cast and are left alone, as they belong to their part.
  for (const KRNICkeParm_var& literal : product->Literals())
    if (ProductLiteral* own = dynamic_cast<ProductLiteral*>(literal.Get())) own->Detach();
}

}  // namespace zephost

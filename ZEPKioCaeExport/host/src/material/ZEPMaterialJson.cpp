/*
 * Converts the materials section between a parsed JSON tree and the model structures. Reading
 * descends from materials to domains, behaviours and field values, passing along a place string,
 * so that the first fault throws a ModelError naming its exact position. A behaviour's type
 * selects the schema that decides which fields are allowed and how their values are read. Writing
 * walks the same structures and appends text to one output string, leaving out parts that the
 * reader treats as absent. The two halves must stay in step, since a written file is meant to read
 * back the same.
 */
#include "material/ZEPMaterialJson.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "ZEPHostSession.h"
#include "material/ZEPMaterialSchema.h"
#include "plm/ZEPJsonWriting.h"
#include "xml/ZEPXmlChars.h"

namespace zephost {

namespace {

// ------------------------------------------------------------------ reading

class MaterialReader {
 public:
  // Only a reference to the origin is stored, so the string must live as long as the reader;
  // ReadMaterials uses a temporary reader within a single call.
  explicit MaterialReader(const std::string& origin) : m_Origin(origin) {}

  std::vector<ModelMaterial> Materials(const JsonTree& node, const std::string& place) const {
    Expect(node, JsonTree::Array, place, "an array of materials");
    std::vector<ModelMaterial> materials;
    materials.reserve(node.items.size());
    for (std::size_t i = 0; i < node.items.size(); ++i) materials.push_back(Material(node.items[i], Indexed(place, i)));
    return materials;
  }

 private:
  [[noreturn]] void Fail(const std::string& place, const std::string& fault) const {
    // With origin "a.json" a missing type reads "a.json: materials[1].domains[0].type: missing
    // required field".
    throw ModelError(m_Origin + ": " + place + ": " + fault);
  }

  // Indexes in places count from 0, so materials[1] is the second material.
  static std::string Indexed(const std::string& place, std::size_t i) { return place + "[" + std::to_string(i) + "]"; }

  static const char* KindName(JsonTree::Kind kind) {
    switch (kind) {
      case JsonTree::Null: return "null";
      case JsonTree::Bool: return "a boolean";
      // The three number kinds share one wording, so a message does not tell how the number was
      // stored.
      case JsonTree::Int:
      case JsonTree::UInt:
      case JsonTree::Double: return "a number";
      case JsonTree::String: return "a string";
      case JsonTree::Array: return "an array";
      case JsonTree::Object: return "an object";
    }
    return "a value";
  }

  void Expect(const JsonTree& node, JsonTree::Kind kind, const std::string& place, const char* what) const {
    if (node.kind != kind) Fail(place, std::string("expected ") + what + ", found " + KindName(node.kind));
  }

  // The members of an object among the known names, each at most once.
  std::vector<const JsonTree*> Members(const JsonTree& object, const std::string& place,
                                       const std::vector<std::string>& names) const {
    // The result runs parallel to names, with null for an absent member. Callers read it by
    // position, so the order of their name list and their f[...] indexes must change together.
    std::vector<const JsonTree*> found(names.size(), nullptr);
    for (std::size_t i = 0; i < object.items.size(); ++i) {
      const std::string& key = object.keys[i];
      // An unmatched key leaves k at names.size(), which is the sign of an unknown field.
      std::size_t k = 0;
      while (k < names.size() && key != names[k]) ++k;
      if (k == names.size()) {
        std::string known;
        for (const std::string& name : names) known += (known.empty() ? "" : ", ") + name;
        Fail(place + "." + key, "unknown field (known fields here: " + known + ")");
      }
      // A filled slot means the key came before, so a repeated member is an error instead of the
      // last one winning.
      if (found[k] != nullptr) Fail(place + "." + key, "field given twice");
      found[k] = &object.items[i];
    }
    return found;
  }

  // A material's texts go into XML files too (ZEPModelJson.cpp).
  std::string String(const JsonTree& node, const std::string& place) const {
    Expect(node, JsonTree::String, place, "a string");
    // The check yields the position of the first character that XML cannot hold, or npos when
    // there is none, and that position goes into the message.
    std::size_t at = xml::FindNonXmlCharacter(node.text);
    if (at != std::string_view::npos)
      Fail(place, "holds " + xml::DescribeCharacter(node.text, at) + ", a character that XML cannot carry");
    return node.text;
  }

  bool Bool(const JsonTree& node, const std::string& place) const {
    Expect(node, JsonTree::Bool, place, "a boolean");
    return node.boolean;
  }

  // Accepts only numbers stored as integers: 7 passes, while a Double is refused even when its
  // value is whole.
  int32_t Integer32(const JsonTree& node, const std::string& place) const {
    if (node.kind == JsonTree::Int) {
      // The bounds are tested on the 64-bit value before the cast, so 2147483648 is reported
      // instead of wrapping to a negative number.
      if (node.integer < std::numeric_limits<int32_t>::min() || node.integer > std::numeric_limits<int32_t>::max())
        Fail(place, "integer out of range (a 32-bit integer)");
      return static_cast<int32_t>(node.integer);
    }
    // A UInt lies above INT64_MAX, so it can never fit and needs no comparison.
    if (node.kind == JsonTree::UInt) Fail(place, "integer out of range (a 32-bit integer)");
    if (node.kind == JsonTree::Double) Fail(place, "expected an integer, found a real number");
    Fail(place, std::string("expected an integer, found ") + KindName(node.kind));
  }

  double Real(const JsonTree& node, const std::string& place) const {
    double value = 0;
    switch (node.kind) {
      // Integers are accepted as reals; beyond 2^53 in magnitude the conversion to double may
      // round.
      case JsonTree::Int: value = static_cast<double>(node.integer); break;
      case JsonTree::UInt: value = static_cast<double>(node.unsigned_); break;
      case JsonTree::Double: value = node.real; break;
      default: Fail(place, std::string("expected a number, found ") + KindName(node.kind));
    }
    // Stops infinities and NaN, for which JSON has no number syntax, from entering the model.
    if (!std::isfinite(value)) Fail(place, "not a finite number");
    return value;
  }

  std::vector<double> Reals(const JsonTree& node, const std::string& place) const {
    Expect(node, JsonTree::Array, place, "an array of numbers");
    std::vector<double> values;
    values.reserve(node.items.size());
    for (std::size_t i = 0; i < node.items.size(); ++i) values.push_back(Real(node.items[i], Indexed(place, i)));
    return values;
  }

  std::vector<std::string> Withhold(const JsonTree& node, const std::string& place) const {
    Expect(node, JsonTree::Array, place, "an array of interface names");
    std::vector<std::string> names;
    for (std::size_t i = 0; i < node.items.size(); ++i) names.push_back(String(node.items[i], Indexed(place, i)));
    return names;
  }

  // Rows of values: each an array of `columns` numbers (the first row's
  // length when the columns are not given).
  void Rows(const JsonTree& node, const std::string& place, std::optional<int> givenColumns, ModelTable& table) const {
    Expect(node, JsonTree::Array, place, "an array of rows (arrays of numbers)");
    // Row and column counts are stored as int, so the sizes are checked before they are narrowed.
    if (node.items.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) Fail(place, "too many rows");
    table.rows = static_cast<int>(node.items.size());
    // Without a given count this 0 stays only when there are no rows; otherwise the first row
    // replaces it.
    table.columns = givenColumns ? *givenColumns : 0;
    for (std::size_t r = 0; r < node.items.size(); ++r) {
      const JsonTree& row = node.items[r];
      std::string rowPlace = Indexed(place, r);
      Expect(row, JsonTree::Array, rowPlace, "a row (an array of numbers)");
      // Only the first row can set the width, and only when none was given: [[1, 2], [3]] takes 2
      // columns from row 0 and then fails at row 1.
      if (r == 0 && !givenColumns) {
        if (row.items.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) Fail(rowPlace, "too many columns");
        table.columns = static_cast<int>(row.items.size());
      }
      // With a given count the first row is checked as well, so "columns": 3 refuses a first row
      // of two values.
      if (row.items.size() != static_cast<std::size_t>(table.columns))
        Fail(rowPlace, "holds " + std::to_string(row.items.size()) + " values; the table has " +
                           std::to_string(table.columns) + " columns");
      // Values are appended row after row, the layout that WriteRows relies on when it computes
      // where a row starts.
      for (std::size_t c = 0; c < row.items.size(); ++c) table.values.push_back(Real(row.items[c], Indexed(rowPlace, c)));
    }
  }

  // A table: its rows, or an object with the rows and what they depend on.
  ModelTable Table(const JsonTree& node, const std::string& place) const {
    ModelTable table;
    // The short form has no place for dependencies, so both flags keep their defaults.
    if (node.kind == JsonTree::Array) {
      Rows(node, place, std::nullopt, table);
      return table;
    }
    if (node.kind != JsonTree::Object)
      Fail(place, std::string("expected a table (an array of rows, or an object with \"rows\"), found ") +
                      KindName(node.kind));
    // The positions are f[0] columns, f[1] rows, f[2] temperature and f[3] rate.
    auto f = Members(node, place, {"columns", "rows", "temperature", "rate"});
    std::optional<int> columns;
    if (f[0] != nullptr) {
      int32_t given = Integer32(*f[0], place + ".columns");
      // The count is later cast to an unsigned size and compared with row lengths, so a negative
      // one must stop here.
      if (given < 0) Fail(place + ".columns", "must be an integer >= 0");
      columns = given;
    }
    if (f[1] != nullptr) {
      Rows(*f[1], place + ".rows", columns, table);
    } else {
      // An object without rows describes an empty table that may still have a width: {"columns":
      // 3} gives 0 rows and 3 columns.
      table.columns = columns ? *columns : 0;
    }
    if (f[2] != nullptr) table.temperature = Bool(*f[2], place + ".temperature");
    if (f[3] != nullptr) table.rate = Bool(*f[3], place + ".rate");
    return table;
  }

  // Works in two passes, because the allowed names are unknown until the type is read: first find
  // the type, then check all members against its schema and read the values.
  ModelBehaviour Behaviour(const JsonTree& node, const std::string& place) const {
    Expect(node, JsonTree::Object, place, "an object");
    const JsonTree* typeNode = nullptr;
    // The search ends at the first "type"; a second one is caught by Members below.
    for (std::size_t i = 0; i < node.items.size() && typeNode == nullptr; ++i)
      if (node.keys[i] == "type") typeNode = &node.items[i];
    if (typeNode == nullptr) Fail(place + ".type", "missing required field");
    ModelBehaviour behaviour;
    behaviour.type = String(*typeNode, place + ".type");
    // The type says which fields the behaviour has.
    const BehaviourSchema* schema = FindBehaviourSchema(behaviour.type);
    if (schema == nullptr)
      Fail(place + ".type", behaviour.type.empty() ? "empty behaviour type"
                                                   : "unknown behaviour type \"" + behaviour.type + "\"");
    // These two names come first, so that f[1] is the withhold list whatever fields the schema
    // adds.
    std::vector<std::string> names = {"type", "withhold"};
    for (const FieldSchema& field : schema->fields) names.push_back(field.name);
    auto f = Members(node, place, names);
    if (f[1] != nullptr) behaviour.withhold = Withhold(*f[1], place + ".withhold");
    // Fields in file order, so that a written file reads back the same.
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      const FieldSchema* known = FindField(*schema, node.keys[i]);
      // Members has already refused unknown keys, so a key without a schema field can only be one
      // of the two general names.
      if (known == nullptr) continue;  // "type" and "withhold"
      const FieldSchema& field = *known;
      const JsonTree* value = &node.items[i];
      std::string at = place + "." + field.name;
      // The 0 is a placeholder that the switch replaces according to the kind in the schema.
      ModelBehaviourField given{field.name, 0};
      // The schema kind, not the JSON spelling, decides the stored type: 1 becomes a double in a
      // Real field and an int32_t in a Code field.
      switch (field.kind) {
        case FieldKind::Code:
        case FieldKind::Integer: given.value = Integer32(*value, at); break;
        case FieldKind::Real: given.value = Real(*value, at); break;
        case FieldKind::Flag: given.value = Bool(*value, at); break;
        case FieldKind::Table: given.value = Table(*value, at); break;
        case FieldKind::Reals: given.value = Reals(*value, at); break;
      }
      behaviour.fields.push_back(std::move(given));
    }
    return behaviour;
  }

  ModelDomain Domain(const JsonTree& node, const std::string& place) const {
    Expect(node, JsonTree::Object, place, "an object");
    auto f = Members(node, place, {"type", "behaviours", "extension", "withhold"});
    ModelDomain domain;
    if (f[0] == nullptr) Fail(place + ".type", "missing required field");
    domain.type = String(*f[0], place + ".type");
    if (f[1] != nullptr) {
      std::string at = place + ".behaviours";
      Expect(*f[1], JsonTree::Array, at, "an array of behaviours");
      std::vector<ModelBehaviour> behaviours;
      behaviours.reserve(f[1]->items.size());
      for (std::size_t i = 0; i < f[1]->items.size(); ++i) behaviours.push_back(Behaviour(f[1]->items[i], Indexed(at, i)));
      // Assigned even when the array is empty, because a present but empty list differs from an
      // absent one: it makes the domain a simulation domain.
      domain.behaviours = std::move(behaviours);
    }
    if (f[2] != nullptr) domain.extension = Bool(*f[2], place + ".extension");
    if (f[3] != nullptr) domain.withhold = Withhold(*f[3], place + ".withhold");
    return domain;
  }

  // Only the id is required; an absent alias stays unset and absent domains leave an empty list.
  ModelMaterial Material(const JsonTree& node, const std::string& place) const {
    Expect(node, JsonTree::Object, place, "an object");
    auto f = Members(node, place, {"id", "alias", "domains", "withhold"});
    ModelMaterial material;
    if (f[0] == nullptr) Fail(place + ".id", "missing required field");
    material.id = String(*f[0], place + ".id");
    if (f[1] != nullptr) material.alias = String(*f[1], place + ".alias");
    if (f[2] != nullptr) {
      std::string at = place + ".domains";
      Expect(*f[2], JsonTree::Array, at, "an array of domains");
      for (std::size_t i = 0; i < f[2]->items.size(); ++i) material.domains.push_back(Domain(f[2]->items[i], Indexed(at, i)));
    }
    if (f[3] != nullptr) material.withhold = Withhold(*f[3], place + ".withhold");
    return material;
  }

  const std::string& m_Origin;
};

// ------------------------------------------------------------------ writing

using jsontext::WriteNames;
using jsontext::WriteNumber;
using jsontext::WriteString;

// Writes a slice of the values, so one function serves both a table row and a whole list. The
// caller must keep from + count within the size of values.
void WriteReals(std::string& out, const std::vector<double>& values, std::size_t from, std::size_t count) {
  out += '[';
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    WriteNumber(out, values[from + i]);
  }
  out += ']';
}

void WriteRows(std::string& out, const ModelTable& table) {
  out += '[';
  for (int r = 0; r < table.rows; ++r) {
    if (r) out += ", ";
    // Row r starts at r * columns: with 3 columns row 2 starts at value 6. Both factors are
    // widened before multiplying, so the product is not limited to the range of int.
    WriteReals(out, table.values, static_cast<std::size_t>(r) * static_cast<std::size_t>(table.columns),
               static_cast<std::size_t>(table.columns));
  }
  out += ']';
}

// The list of rows alone when it says everything; the object form when
// the table depends on something or has columns but no rows.
void WriteTable(std::string& out, const ModelTable& table) {
  // Rows 0 and columns 3 would shrink to [] and lose the width, so that table takes the object
  // form; with 0 columns and no flags, [] is enough.
  bool plain = !table.temperature && !table.rate && (table.rows > 0 || table.columns == 0);
  if (plain) {
    WriteRows(out, table);
    return;
  }
  out += '{';
  // The width is written only when there are no rows, because the reader otherwise takes it from
  // the first row.
  if (table.rows == 0) {
    out += "\"columns\": " + std::to_string(table.columns);
  } else {
    out += "\"rows\": ";
    WriteRows(out, table);
  }
  // A flag is written only when true; the leading comma is right because columns or rows always
  // comes before it.
  if (table.temperature) out += ", \"temperature\": true";
  if (table.rate) out += ", \"rate\": true";
  out += '}';
}

void WriteBehaviour(std::string& out, const ModelBehaviour& behaviour) {
  out += "{\"type\": ";
  WriteString(out, behaviour.type);
  for (const ModelBehaviourField& field : behaviour.fields) {
    out += ", ";
    WriteString(out, field.name);
    out += ": ";
    // One branch is compiled for each alternative of the variant. The final else takes whatever is
    // left, the list of reals, so a new alternative needs its own branch before it.
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          // Written as bare digits, so that Integer32 accepts the value when the file is read
          // again.
          if constexpr (std::is_same_v<T, int32_t>) out += std::to_string(value);
          else if constexpr (std::is_same_v<T, double>) WriteNumber(out, value);
          else if constexpr (std::is_same_v<T, bool>) out += value ? "true" : "false";
          else if constexpr (std::is_same_v<T, ModelTable>) WriteTable(out, value);
          else WriteReals(out, value, 0, value.size());
        },
        field.value);
  }
  if (!behaviour.withhold.empty()) {
    out += ", \"withhold\": ";
    WriteNames(out, behaviour.withhold);
  }
  out += '}';
}

void WriteDomain(std::string& out, const ModelDomain& domain, const std::string& indent) {
  out += "{\"type\": ";
  WriteString(out, domain.type);
  // Only false is written; when the member is absent the reader leaves the default of ModelDomain.
  if (!domain.extension) out += ", \"extension\": false";
  if (!domain.withhold.empty()) {
    out += ", \"withhold\": ";
    WriteNames(out, domain.withhold);
  }
  // Tests whether the list is present, not whether it has elements, so a simulation domain without
  // behaviours is written as [] and stays one after reading.
  if (domain.behaviours) {
    out += ", \"behaviours\": [";
    for (std::size_t i = 0; i < domain.behaviours->size(); ++i) {
      out += i ? ",\n" : "\n";
      out += indent + "  ";
      WriteBehaviour(out, (*domain.behaviours)[i]);
    }
    // The closing bracket gets its own line only after at least one behaviour, which keeps an
    // empty list as [] on one line.
    if (!domain.behaviours->empty()) out += "\n" + indent;
    out += ']';
  }
  out += '}';
}

}  // namespace

std::vector<ModelMaterial> ReadMaterials(const JsonTree& node, const std::string& origin) {
  // This name starts every place in the messages, so the fault of a nested value is traced from
  // the section down.
  return MaterialReader(origin).Materials(node, "materials");
}

// The opening bracket goes straight after what is already in out, so indent applies only to the
// following lines. With an indent of 2 spaces, materials start at 4, domains at 6 and behaviours
// at 8.
void WriteMaterials(std::string& out, const std::vector<ModelMaterial>& materials, const std::string& indent) {
  out += '[';
  std::string inner = indent + "  ";
  for (std::size_t m = 0; m < materials.size(); ++m) {
    const ModelMaterial& material = materials[m];
    out += m ? ",\n" : "\n";
    out += inner + "{\"id\": ";
    WriteString(out, material.id);
    if (material.alias) {
      out += ", \"alias\": ";
      WriteString(out, *material.alias);
    }
    if (!material.withhold.empty()) {
      out += ", \"withhold\": ";
      WriteNames(out, material.withhold);
    }
    // Unlike behaviours, an empty domain list has no meaning of its own: the reader gives the same
    // material for a missing member.
    if (!material.domains.empty()) {
      out += ", \"domains\": [";
      for (std::size_t d = 0; d < material.domains.size(); ++d) {
        out += d ? ",\n" : "\n";
        out += inner + "  ";
        WriteDomain(out, material.domains[d], inner + "  ");
      }
      out += "\n" + inner + "]";
    }
    out += '}';
  }
  // Without materials nothing is added between the brackets, so the result is [].
  if (!materials.empty()) out += "\n" + indent;
  out += ']';
}

}  // namespace zephost

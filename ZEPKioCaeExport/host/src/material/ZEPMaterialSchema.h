// The behaviour types the stand-in host knows: for each, the host interface
// its behaviours answer and the fields a model gives it. The model file
// reader, the session's checks, the behaviour objects and the model
// documentation all follow this one table.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "material/ZEPMaterialModel.h"

namespace zephost {

enum class FieldKind {
  Code,     // a host code (32-bit integer), default 0
  Integer,  // a count or order (32-bit integer), default 0
  Real,     // a finite real, default 0
  Flag,     // a boolean, default false
  Table,    // a table; absent: the behaviour has none
  Reals,    // a list of finite reals, default empty
};

struct FieldSchema {
  const char* name;
  FieldKind kind;
};

struct BehaviourSchema {
  const char* type;           // the behaviour's type name
  const char* interfaceName;  // the host interface its behaviours answer
  std::vector<FieldSchema> fields;
  // Refines another behaviour (left out of a domain's list asked for
  // without sub-options).
  bool subOption = false;
};

// Every known type, in the order the documentation lists them.
const std::vector<BehaviourSchema>& BehaviourSchemas();
const BehaviourSchema* FindBehaviourSchema(std::string_view type);
const FieldSchema* FindField(const BehaviourSchema& schema, std::string_view name);
// "a code", "a table", ... for messages.
const char* FieldKindText(FieldKind kind);

// A fault of a behaviour as the builder or the reader made it: where (a
// suffix of the behaviour's place: ".type", ".table", ".fields[2]" ...) and
// what; none for a sound behaviour.
struct BehaviourFault {
  std::string where;
  std::string message;
};
std::optional<BehaviourFault> CheckBehaviour(const ModelBehaviour& behaviour);
// The fault of a table value, if any (shape, counts, finite values).
std::optional<std::string> CheckTable(const ModelTable& table);

}  // namespace zephost

// The "materials" section of a model file: read from a JSON tree that the
// model file reader hands over, written as compact text into the model
// file the writer builds.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "material/ZEPMaterialModel.h"

namespace zephost {

// A JSON value as the model file reader parsed it: numbers keep whether
// they were written as integers, objects keep every member in file order
// (a key given twice stays visible).
struct JsonTree {
  enum Kind : uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };
  Kind kind = Null;
  bool boolean = false;
  int64_t integer = 0;    // Int
  uint64_t unsigned_ = 0;  // UInt: an integer above INT64_MAX
  double real = 0;        // Double
  std::string text;       // String
  std::vector<JsonTree> items;    // Array elements, Object member values
  std::vector<std::string> keys;  // Object member keys, one per item
};

// The materials of the tree found at top-level "materials". Throws
// ModelError "<origin>: materials[1].domains[0].type: <fault>".
std::vector<ModelMaterial> ReadMaterials(const JsonTree& node, const std::string& origin);

// Appends the materials as a JSON array: one material per line at
// `indent` + 2 spaces, domains and behaviours one level further in each.
void WriteMaterials(std::string& out, const std::vector<ModelMaterial>& materials, const std::string& indent);

}  // namespace zephost

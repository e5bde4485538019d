// Synthetic models of any size for benchmarks: a deterministic assembly of
// N distinct parts with every feature the export reads (instances with
// placements, hidden ones and occurrence overrides, feature trees with
// geometry, "KLD_" parameters, relations, literals, part and assembly
// publications with colours, materials with several behaviours). The model
// is built as the host's model description and checked by loading it, so a
// written file always loads. docs/generator.md describes the shape.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "plm/ZEPModel.h"

namespace CLI {
class App;
}

namespace zepkio {

struct GeneratorOptions {
  int parts = 0;          // N distinct parts, at least 1
  int instances = 10;     // K part instances per leaf assembly; every part is instanced K times
  int depth = 3;          // D levels of sub-assemblies below the root, at least 1
  int params = 6;         // P "KLD_" parameters per part
  int publications = 4;   // Q publications per part; the root has Q assembly publications
  int materials = 3;      // M materials
  uint64_t seed = 1;      // the same options and seed give the same file, byte for byte
};

// What a generated model holds.
struct GeneratedCounts {
  int parts = 0;
  int assemblies = 0;          // the root included
  long long instances = 0;     // instance entries of all products
  long long occurrences = 0;   // occurrences below the root
  long long parameters = 0;    // part parameters ("KLD_" ones and others)
  long long publications = 0;  // part and assembly publications
  int materials = 0;
};

// The model of these options; counts receives what it holds when given.
zephost::Model GenerateModel(const GeneratorOptions& options, GeneratedCounts* counts = nullptr);

// The "generate" command of the front end: its options, bound to the
// command's values, and its run, which builds and checks the model and
// writes it (atomically) to --out. The run gives the exit status: 0
// written, 1 failure, 2 bad usage.
struct GenerateCommand {
  GeneratorOptions options;
  std::string out;
};
CLI::App* AddGenerateCommand(CLI::App& app, GenerateCommand& command);
int RunGenerate(const CLI::App& generate, const GenerateCommand& command);

}  // namespace zepkio

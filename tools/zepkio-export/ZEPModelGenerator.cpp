/*
 * Builds a synthetic assembly model from a handful of numbers and writes it as model text.
 * GenerateModel makes the parts first and keeps a small record of each; AssemblyMaker then builds
 * the assembly levels, publications and occurrences from those records, and the materials come
 * last. Random choices come from separate streams derived from the seed; other variations follow
 * from remainders of an object's index. Ids are computed again where an object is referred to, so
 * the rules for names, slots and instance suffixes must agree everywhere. RunGenerate checks the
 * options, loads the text once and then writes it.
 */
#include "ZEPModelGenerator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <optional>
#include <unordered_map>

#include "ZEPCommandLine.h"
#include "ZEPHostSession.h"
#include "os/ZEPAtomicFile.h"

namespace zepkio {
namespace {

using zephost::Model;
using zephost::ModelBehaviour;
using zephost::ModelBehaviourField;
using zephost::ModelDomain;
using zephost::ModelFeature;
using zephost::ModelInstance;
using zephost::ModelLiteral;
using zephost::ModelMaterial;
using zephost::ModelParameter;
using zephost::ModelProduct;
using zephost::ModelPublication;
using zephost::ModelTable;
using zephost::Placement;

// Bounds of the options: large enough for any benchmark, small enough that
// a typo cannot ask for a model that fills the machine.
constexpr int kMaxParts = 1000000;
constexpr int kMaxInstances = 10000;
constexpr int kMaxDepth = 16;
constexpr int kMaxPerPart = 1000;
// Limits the product of parts and instances, which the two single bounds would let reach
// 10,000,000,000.
constexpr long long kMaxPartInstances = 20000000;

// splitmix64: the same numbers on every platform and library, unlike the
// standard distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : m_State(seed) {}
  // Steps the state by a fixed odd constant and scrambles a copy of it. Unsigned arithmetic wraps
  // around without error, so every seed works, 0 included.
  uint64_t Next() {
    uint64_t z = (m_State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A whole number from 0 to bound - 1.
  int Below(int bound) { return bound <= 1 ? 0 : static_cast<int>(Next() % static_cast<uint64_t>(bound)); }

 private:
  uint64_t m_State;
};

// Independent streams per object, so that one option never shifts the
// numbers of an unrelated object.
Random StreamFor(uint64_t seed, uint64_t kind, uint64_t index) {
  // Seed and kind are mixed first, then the index goes in. The kinds in use are 1 for parts, 2 for
  // groups, 3 for slots, 4 for leaves and 5 for assembly publications; a new use needs a number of
  // its own, or it repeats another stream's numbers.
  Random mixer(seed ^ (kind * 0xD1B54A32D192ED03ull));
  for (uint64_t i = 0; i < 2; ++i) mixer.Next();
  return Random(mixer.Next() ^ (index * 0x9E3779B97F4A7C15ull));
}

// 0 to 9 give 1 and 10 gives 2. The result is the width for Padded, so that numbers up to `value`
// get equal lengths.
int Digits(long long value) {
  int digits = 1;
  while (value >= 10) value /= 10, ++digits;
  return digits;
}

// Padded(7, 3) gives "007"; a number longer than the width is left whole, as in Padded(1234, 3).
std::string Padded(long long value, int width) {
  std::string text = std::to_string(value);
  return text.size() >= static_cast<size_t>(width) ? text : std::string(width - text.size(), '0') + text;
}

// Euclid's method: for 6 and 4 the pair goes to (4, 2) and (2, 0), and the answer is 2. MakeSlots
// uses it to test for a result of 1.
long long Gcd(long long a, long long b) {
  while (b != 0) {
    long long r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// The twelve numbers of a quarter-turn rotation (or none) and a translation.
Placement MakePlacement(int rotation, double x, double y, double z) {
  static const double kRotations[4][9] = {
      {1, 0, 0, 0, 1, 0, 0, 0, 1},    // identity
      {0, 1, 0, -1, 0, 0, 0, 0, 1},   // a quarter turn about Z
      {1, 0, 0, 0, 0, 1, 0, -1, 0},   // a quarter turn about X
      {-1, 0, 0, 0, -1, 0, 0, 0, 1},  // a half turn about Z
  };
  Placement placement{};
  for (int k = 0; k < 9; ++k) placement[k] = kRotations[rotation & 3][k];
  placement[9] = x;
  placement[10] = y;
  placement[11] = z;
  return placement;
}

// Cells of the three geometry features of every part: faces, edges and
// vertices by tag; the pocket shares a face with the pad, as a cut does.
constexpr int kFeatureCount = 3;
// The index in these two lists is the feature number that FeatureCells, the parameter holders and
// the publications use, so the order matters: 1 is the pocket with the shared face.
const char* const kFeatureIds[kFeatureCount] = {"Pad.1", "Pocket.1", "Hole.1"};
const char* const kFeatureTypes[kFeatureCount] = {"Pad", "Pocket", "Hole"};

// Tags come from separate ranges per dimension: faces 101 to 106, 201 to 206 and 301 to 306, edges
// from 1001, vertices from 2001. The pocket gets 106 of the pad as a seventh face.
std::vector<int32_t> FeatureCells(int feature, int dimension) {
  std::vector<int32_t> cells;
  if (dimension == 2) {
    for (int k = 1; k <= 6; ++k) cells.push_back(100 * (feature + 1) + k);
    if (feature == 1) cells.push_back(106);
  } else if (dimension == 1) {
    for (int k = 1; k <= 4; ++k) cells.push_back(1000 + 100 * feature + k);
  } else {
    for (int k = 1; k <= 2; ++k) cells.push_back(2000 + 100 * feature + k);
  }
  return cells;
}

// Some of a feature's cells of one dimension, for a publication.
std::vector<int32_t> PublishedCells(int feature, int dimension, int which) {
  std::vector<int32_t> all = FeatureCells(feature, dimension);
  // One to three faces, one or two edges, or one vertex, taken in sequence from twice `which` and
  // wrapping at the end. Feature 0, dimension 2, `which` 4 gives 2 cells starting at index 8 % 6 =
  // 2: 103 and 104. The count stays below the number of cells, so none repeats.
  int count = dimension == 2 ? 1 + which % 3 : dimension == 1 ? 1 + which % 2 : 1;
  std::vector<int32_t> cells;
  for (int k = 0; k < count; ++k) cells.push_back(all[static_cast<size_t>((which * 2 + k) % static_cast<int>(all.size()))]);
  return cells;
}

zephost::ModelColour MakeColour(Random& random) {
  // Braces evaluate their parts from left to right, so the three draws have a fixed order.
  return {random.Below(256), random.Below(256), random.Below(256)};
}

ModelTable Table(int columns, std::vector<double> values, bool temperature = false, bool rate = false) {
  ModelTable table;
  table.columns = columns;
  // The rows follow from the number of values, so a table must be given in full rows: 6 values in
  // 3 columns make 2. The size is read before the vector is moved.
  table.rows = columns == 0 ? 0 : static_cast<int>(values.size()) / columns;
  table.values = std::move(values);
  table.temperature = temperature;
  table.rate = rate;
  return table;
}

ModelBehaviour Behaviour(std::string type, std::vector<ModelBehaviourField> fields) {
  ModelBehaviour behaviour;
  behaviour.type = std::move(type);
  behaviour.fields = std::move(fields);
  return behaviour;
}

// Material m: a rendering domain and a simulation domain with the common
// behaviours, their refinements, and one of four further behaviours.
ModelMaterial MakeMaterial(int m, int width) {
  // Eight steps from 1.0 to 1.875, so material 8 has the values of material 0 again. Only the id
  // and alias differ between them.
  double scale = 1.0 + 0.125 * (m % 8);
  ModelMaterial material;
  // MakePart builds the same id from the same width when it assigns a material; change both
  // together.
  material.id = "Mat_" + Padded(m + 1, width);
  material.alias = "Generated material " + std::to_string(m + 1);
  ModelDomain rendering;
  rendering.type = "Rendering";
  ModelDomain simulation;
  simulation.type = "Simulation";
  std::vector<ModelBehaviour> behaviours;
  behaviours.push_back(Behaviour("ZEPMatDensity", {{"table", Table(1, {7850 / scale})}}));
  behaviours.push_back(Behaviour(
      "ZEPMatElasticity", {{"elasticity", int32_t{1}},
                           {"moduli", int32_t{1}},
                           {"table", Table(3, {2.1e11 / scale, 0.3, 293.15, 1.9e11 / scale, 0.3, 573.15}, true)}}));
  behaviours.push_back(Behaviour("ZEPMatFailStress", {{"table", Table(3, {3.6e8 / scale, 3.6e8 / scale, 2.1e8 / scale})}}));
  behaviours.push_back(Behaviour(
      "ZEPMatPlasticity",
      {{"hardening", int32_t{1}},
       {"table", Table(3, {2.35e8 / scale, 0, 0, 3.6e8 / scale, 0.2, 0, 3.9e8 / scale, 0.2, 100}, false, true)}}));
  behaviours.push_back(Behaviour("ZEPMatRateDependent", {{"rateType", int32_t{1}}, {"table", Table(2, {40, 5})}}));
  behaviours.push_back(Behaviour("ZEPMatExpansion", {{"zero", 293.15}, {"table", Table(1, {1.2e-05 * scale})}}));
  behaviours.push_back(
      Behaviour("ZEPMatIsotropicConductivity", {{"table", Table(2, {50 / scale, 293.15, 45 / scale, 573.15}, true)}}));
  switch (m % 4) {
    case 0:
      behaviours.push_back(Behaviour("ZEPMatDuctileDamage", {{"table", Table(3, {0.3, 0.33, 0.001})}}));
      behaviours.push_back(Behaviour("ZEPMatDuctDamageEvolution", {{"degradation", int32_t{1}},
                                                                  {"evolutionType", int32_t{1}},
                                                                  {"softening", int32_t{1}},
                                                                  {"table", Table(1, {0.05})}}));
      break;
    case 1:
      behaviours.push_back(Behaviour("ZEPMatSpecificHeat", {{"law", int32_t{2}}, {"table", Table(1, {896})}}));
      break;
    case 2:
      behaviours.push_back(Behaviour("ZEPMatDamping", {{"alpha", 0.5}, {"beta", 0.001}, {"structural", 0.02}}));
      break;
    default:
      behaviours.push_back(Behaviour("ZEPMatFailStrain", {{"table", Table(3, {0.26, 0.26, 0.2})}}));
      break;
  }
  simulation.behaviours = std::move(behaviours);
  material.domains.push_back(std::move(rendering));
  material.domains.push_back(std::move(simulation));
  return material;
}

ModelParameter Parameter(std::string name, std::string type, double number) {
  ModelParameter parameter;
  parameter.name = std::move(name);
  parameter.type = std::move(type);
  parameter.number = number;
  return parameter;
}

// What the assembly levels need to know of a part once it is made: its id for the instances and
// paths, and the names the root's literals refer to.
struct PartRecord {
  std::string id;
  std::vector<std::string> publishedParameters;  // relative names of its first "KLD_" parameters
};

// Part i: a body with three geometry features, P "KLD_" parameters spread
// over them and the part feature, two parameters the parameter file leaves
// out, a relation, Q publications, a colour and materials on its product,
// its representation or its body.
ModelProduct MakePart(const GeneratorOptions& options, int i, int width, int materialWidth, PartRecord& record,
                      GeneratedCounts& counts) {
  // One stream serves the whole part in a fixed order: parameters, publications, then colour and
  // opacity. More parameters therefore change this part's later colours, but no other part's.
  Random random = StreamFor(options.seed, 1, static_cast<uint64_t>(i));
  ModelProduct product;
  product.id = "Part_" + Padded(i + 1, width);
  record.id = product.id;
  if (i % 4 == 1) product.attributes = std::vector<zephost::ModelAttribute>{{"PLM_ExternalID", product.id}, {"revision", "B"}};

  zephost::ModelPart part;
  part.version = 1 + i % 2;
  ModelFeature body;
  body.id = "PartBody";
  body.type = "Body";
  body.results.push_back(zephost::ModelResult{});
  for (int f = 0; f < kFeatureCount; ++f) {
    ModelFeature feature;
    feature.id = kFeatureIds[f];
    feature.type = kFeatureTypes[f];
    zephost::ModelGeometry geometry;
    geometry.cells.faces = FeatureCells(f, 2);
    geometry.cells.edges = FeatureCells(f, 1);
    geometry.cells.vertices = FeatureCells(f, 0);
    // A hole that is solid-like only is read within itself, not the body.
    geometry.solid = f == 2 && i % 5 == 4 ? 1 : 0;
    feature.geometry = geometry;
    if (f == 2 && i % 7 == 3) feature.hidden = true;
    body.children.push_back(std::move(feature));
  }

  // Parameters: kinds in turn, on the pad, the pocket, the hole and the part feature.
  static const char* const kKinds[6] = {"Length", "Angle", "Count", "Ratio", "Offset", "Flag"};
  static const char* const kTypes[6] = {"LENGTH", "ANGLE", "Integer", "Real", "LENGTH", "Boolean"};
  std::vector<std::string> numericNames;
  for (int j = 0; j < options.params; ++j) {
    int kind = j % 6;
    std::string name = std::string("KLD_") + kKinds[kind] + "_" + std::to_string(j + 1);
    ModelParameter parameter = Parameter(name, kTypes[kind], 0);
    switch (kind) {
      case 0:
        // Steps of 0.5 from 5 to 204.5, within the limits of 1 and 500 set below.
        parameter.number = 5 + random.Below(400) / 2.0;
        parameter.min = 1;
        parameter.max = 500;
        break;
      case 1: parameter.number = 15 * (1 + random.Below(11)); break;
      case 2: parameter.number = 1 + random.Below(20); break;
      case 3: parameter.number = random.Below(1000) / 8.0; break;
      case 4: parameter.number = random.Below(100) / 4.0; break;
      default: parameter.boolean = random.Below(2) == 1; break;
    }
    // Flags stay out, as the relation below scales one number into another.
    if (kind != 5) numericNames.push_back(name);
    // The kind turns every 6 and the holder every 4 parameters. j = 3 gives "KLD_Ratio_4" on the
    // part itself, j = 4 gives "KLD_Offset_5" on the pad.
    int holder = j % 4;
    // Names the parameter from the part down, for example "Part_1\PartBody\Pad.1\KLD_Length_1"; a
    // parameter of the part itself has no body or feature in between.
    std::string relative = product.id + "\\";
    if (holder == 3) {
      part.parameters.push_back(std::move(parameter));
    } else {
      relative += "PartBody\\" + std::string(kFeatureIds[holder]) + "\\";
      body.children[static_cast<size_t>(holder)].parameters.push_back(std::move(parameter));
    }
    if (kind != 5 && record.publishedParameters.size() < 2) record.publishedParameters.push_back(relative + name);
    ++counts.parameters;
  }
  // Two the parameter file leaves out: no "KLD_" prefix, a string.
  ModelParameter note = Parameter("PLT_Note", "String", 0);
  note.text = "generated part " + std::to_string(i + 1);
  body.children[0].parameters.push_back(std::move(note));
  body.children[1].parameters.push_back(Parameter("Depth_KLD_Offset", "LENGTH", 1));
  counts.parameters += 2;
  // Two names are needed so that input and output differ. With three or more the output is the
  // third: KLD_Length_1 drives KLD_Count_3, and with just two parameters it drives KLD_Angle_2.
  if (numericNames.size() >= 2) {
    zephost::ModelRelation relation;
    relation.inputs = {numericNames[0]};
    relation.outputs = {numericNames[numericNames.size() > 2 ? 2 : 1]};
    relation.scale = 0.5;
    part.relations.push_back(std::move(relation));
  }

  // Without materials the remainder below would divide by zero. Otherwise the materials are dealt
  // out in turn and i % 3 chooses the holder: i = 15 with 4 materials puts Mat_4 on the product
  // and Mat_1 on the body.
  if (options.materials > 0) {
    int material = i % options.materials;
    std::string id = "Mat_" + Padded(material + 1, materialWidth);
    switch (i % 3) {
      case 0:
        product.material = id;
        // Now and then a second material, on the body.
        if (i % 5 == 0 && options.materials > 1)
          body.material = "Mat_" + Padded((material + 1) % options.materials + 1, materialWidth);
        break;
      case 1: part.material = id; break;
      default: body.material = id; break;
    }
  }
  // The body is moved away here, so its parameters and material have to be set above.
  part.features.push_back(std::move(body));

  static const int kDimensions[4] = {2, 1, 2, 0};
  static const char* const kDimensionWords[3] = {"Vertex", "Edge", "Face"};
  for (int q = 0; q < options.publications; ++q) {
    ModelPublication publication;
    publication.dimension = kDimensions[q % 4];
    publication.name = "Pub_" + std::to_string(q + 1) + "_" + kDimensionWords[publication.dimension];
    int feature = q % kFeatureCount;
    publication.cells = PublishedCells(feature, publication.dimension, q);
    // Now and then one without an owning feature.
    if (!(i % 3 == 2 && q == options.publications - 1)) publication.feature = kFeatureIds[feature];
    if (q % 2 == 0) publication.colour = MakeColour(random);
    // Every second coloured publication also gets an opacity, from 128 to 255.
    if (q % 4 == 0) publication.opacity = 128 + random.Below(128);
    part.publications.push_back(std::move(publication));
    ++counts.publications;
  }
  // Parts with an odd index name no main body, every fourth has no colour and two of three have no
  // opacity, so a reader meets the missing fields too.
  if (i % 2 == 0) part.mainBody = "PartBody";
  if (i % 4 != 3) part.colour = MakeColour(random);
  if (i % 3 == 0) part.opacity = 64 + random.Below(192);
  product.part = std::move(part);
  return product;
}

ModelInstance Instance(std::string id, std::string of, const Placement& placement, bool hidden = false) {
  ModelInstance instance;
  instance.id = std::move(id);
  instance.of = std::move(of);
  instance.placement = placement;
  instance.hidden = hidden;
  return instance;
}

// The assemblies: level D holds one leaf assembly per part, each with K
// part instances; every level above groups B assemblies of the level below
// (B the smallest with B^D >= N), and the root holds the first level.
class AssemblyMaker {
 public:
  // B is the smallest base whose power reaches the number of parts. For 10 parts and depth 2, 3 *
  // 3 = 9 is too few, so B is 4 and the levels hold 1, 3 and 10 assemblies.
  AssemblyMaker(const GeneratorOptions& options, const std::vector<PartRecord>& parts, GeneratedCounts& counts)
      : m_Options(options), m_Parts(parts), m_Counts(counts) {
    long long n = options.parts;
    m_Branching = 1;
    while (Power(m_Branching, options.depth) < n) ++m_Branching;
    m_LevelSizes.assign(static_cast<size_t>(options.depth) + 1, 0);
    m_LevelSizes[static_cast<size_t>(options.depth)] = n;
    // Works upwards from the leaves, rounding up so that a last, partly filled group still gets an
    // assembly.
    for (int d = options.depth - 1; d >= 1; --d)
      m_LevelSizes[static_cast<size_t>(d)] = (m_LevelSizes[static_cast<size_t>(d) + 1] + m_Branching - 1) / m_Branching;
    m_LevelSizes[0] = 1;
    for (int d = 1; d <= options.depth; ++d) m_Widths.push_back(Digits(m_LevelSizes[static_cast<size_t>(d)]));
  }

  std::string AssemblyId(int level, long long index) const {
    if (level == 0) return "Generated_Assy";
    return "Asm_L" + std::to_string(level) + "_" + Padded(index + 1, m_Widths[static_cast<size_t>(level) - 1]);
  }

  // The products, the root first.
  void Make(Model& model) {
    // The order of the steps matters: the root goes in first and level 1 right after it, where
    // AddPublications looks for them, and MakeSlots has to run before anything asks PartAt.
    const int depth = m_Options.depth;
    model.products.push_back(MakeRoot());
    for (int level = 1; level < depth; ++level)
      for (long long k = 0; k < m_LevelSizes[static_cast<size_t>(level)]; ++k) model.products.push_back(MakeGroup(level, k));
    MakeSlots();
    for (long long j = 0; j < m_LevelSizes[static_cast<size_t>(depth)]; ++j) model.products.push_back(MakeLeaf(j));
    m_Counts.assemblies = 1;
    for (int level = 1; level <= depth; ++level) m_Counts.assemblies += static_cast<int>(m_LevelSizes[static_cast<size_t>(level)]);
    for (const ModelProduct& product : model.products) m_Counts.instances += static_cast<long long>(product.instances.size());
    // Every sub-assembly is instanced once: one occurrence per instance.
    m_Counts.occurrences = m_Counts.instances;
    AddPublications(model);
    AddOccurrences(model);
  }

 private:
  // Stops multiplying at 2^40. With a base of at most a million the last product stays below 2^60
  // and fits.
  static long long Power(long long base, int exponent) {
    long long result = 1;
    for (int e = 0; e < exponent && result < (1ll << 40); ++e) result *= base;
    return result;
  }

  // Children are consecutive blocks of B. With 10 leaves and B = 4, group 2 of level 1 holds
  // leaves 8 and 9, as the end is cut at the number there is. The root takes the whole first
  // level. No block is empty, since the level sizes are rounded up; PathDown depends on that.
  std::vector<long long> ChildrenOf(int level, long long index) const {
    std::vector<long long> children;
    long long below = m_LevelSizes[static_cast<size_t>(level) + 1];
    long long first = level == 0 ? 0 : index * m_Branching;
    long long last = level == 0 ? below : std::min(below, first + m_Branching);
    for (long long c = first; c < last; ++c) children.push_back(c);
    return children;
  }

  ModelProduct MakeRoot() {
    ModelProduct root = MakeGroup(0, 0);
    root.attributes = std::vector<zephost::ModelAttribute>{{"PLM_ExternalID", root.id}, {"revision", "A"}};
    root.alias = "Generated assembly";
    // Literals: its own (two the parameter file leaves out), and the first
    // parameters of a few parts.
    auto own = [&root](ModelParameter parameter) { root.literals.push_back(ModelLiteral{std::move(parameter), {}}); };
    ModelParameter gap = Parameter("Assy_KLD_Gap", "LENGTH", 1.5);
    gap.min = 0;
    own(gap);
    own(Parameter("KLD_BoltCount", "Integer", 8));
    own(Parameter("KLD_Clearance", "Real", 0.25));
    ModelParameter locked = Parameter("KLD_Locked", "Boolean", 0);
    locked.boolean = true;
    own(locked);
    ModelParameter note = Parameter("Assembly_Note", "String", 0);
    note.text = "generated";
    own(note);
    for (size_t p = 0; p < m_Parts.size() && p < 8; ++p)
      for (const std::string& name : m_Parts[p].publishedParameters) root.literals.push_back(ModelLiteral{std::nullopt, name});
    return root;
  }

  ModelProduct MakeGroup(int level, long long index) {
    ModelProduct group;
    group.id = AssemblyId(level, index);
    // The level sits from bit 40 up and the index below it, so no two groups share a stream index.
    Random random = StreamFor(m_Options.seed, 2, static_cast<uint64_t>(level) << 40 | static_cast<uint64_t>(index));
    for (long long child : ChildrenOf(level, index)) {
      long long slot = static_cast<long long>(group.instances.size());
      Placement placement = MakePlacement(random.Below(4), 500.0 * slot, 250.0 * (level + 1), 0);
      // Each sub-assembly has a single instance, hence the fixed ".1". PathDown and PathToLeaf
      // write the same suffix and must change with it.
      group.instances.push_back(Instance(AssemblyId(level + 1, child) + ".1", AssemblyId(level + 1, child), placement));
    }
    return group;
  }

  // Slot s of leaf j holds part (a_s * j + b_s) mod N, a_s prime to N: each
  // slot is a permutation of the parts, so each part appears K times; slot
  // 0 is the identity, so leaf j always holds part j.
  void MakeSlots() {
    long long n = m_Options.parts;
    Random random = StreamFor(m_Options.seed, 3, 0);
    for (int s = 0; s < m_Options.instances; ++s) {
      long long a = 1, b = 0;
      // Slot 0 keeps a = 1 and b = 0. With one part there is nothing to permute.
      if (s > 0 && n > 1) {
        // Starts anywhere from 1 to N and steps on until it is prime to N; for N = 10 a draw of 4
        // moves over 5 and 6 to 7. It wraps from N to 1, which is prime to each N, so the search
        // ends.
        a = 1 + static_cast<long long>(random.Next() % static_cast<uint64_t>(n));
        while (Gcd(a, n) != 1) a = a % n + 1;
        b = static_cast<long long>(random.Next() % static_cast<uint64_t>(n));
      }
      m_Slots.emplace_back(a, b);
    }
  }

  // For N = 10, a = 7 and b = 3, leaves 0, 1 and 2 hold parts 3, 0 and 7. A common factor of a and
  // N would leave some parts out of the slot.
  long long PartAt(long long leaf, int slot) const {
    const auto& [a, b] = m_Slots[static_cast<size_t>(slot)];
    // a, b and the leaf are below N (at most a million): no overflow.
    return (a * leaf + b) % m_Options.parts;
  }

  // The instance ids of leaf j's slots: the part's id and its count in the leaf.
  std::vector<std::string> LeafInstanceIds(long long leaf) const {
    // Different slots may put the same part in one leaf: the second Part_3 there becomes
    // "Part_3.2", so ids stay unique within the leaf.
    std::unordered_map<long long, int> seen;
    std::vector<std::string> ids;
    for (int s = 0; s < m_Options.instances; ++s) {
      long long part = PartAt(leaf, s);
      ids.push_back(m_Parts[static_cast<size_t>(part)].id + "." + std::to_string(++seen[part]));
    }
    return ids;
  }

  ModelProduct MakeLeaf(long long leaf) {
    ModelProduct product;
    product.id = AssemblyId(m_Options.depth, leaf);
    Random random = StreamFor(m_Options.seed, 4, static_cast<uint64_t>(leaf));
    std::vector<std::string> ids = LeafInstanceIds(leaf);
    for (int s = 0; s < m_Options.instances; ++s) {
      long long part = PartAt(leaf, s);
      Placement placement =
          MakePlacement(random.Below(4), 50.0 * s, 25.0 * random.Below(8), 12.5 * random.Below(5));
      // Slot 0 is never hidden and draws nothing here; each other slot is hidden about once in 23.
      bool hidden = s > 0 && random.Below(23) == 0;
      product.instances.push_back(
          Instance(ids[static_cast<size_t>(s)], m_Parts[static_cast<size_t>(part)].id, placement, hidden));
    }
    return product;
  }

  // The instance path from an assembly of a level down to a part, chosen by
  // the random stream, and the part it ends at.
  std::string PathDown(int level, long long index, Random& random, long long& part) const {
    // With 10 parts at depth 2 a path from the root may read "Asm_L1_2.1/Asm_L2_05.1/Part_05.1".
    // The last id comes from LeafInstanceIds, so it names an instance the leaf really has.
    std::string path;
    for (int l = level; l < m_Options.depth; ++l) {
      std::vector<long long> children = ChildrenOf(l, index);
      index = children[static_cast<size_t>(random.Below(static_cast<int>(children.size())))];
      path += AssemblyId(l + 1, index) + ".1/";
    }
    int slot = random.Below(m_Options.instances);
    part = PartAt(index, slot);
    path += LeafInstanceIds(index)[static_cast<size_t>(slot)];
    return path;
  }

  ModelPublication AssemblyPublication(const std::string& name, int level, long long index, int q, Random& random) {
    static const int kDimensions[3] = {2, 1, 0};
    ModelPublication publication;
    publication.name = name;
    long long part = 0;
    publication.path = PathDown(level, index, random, part);
    publication.dimension = kDimensions[q % 3];
    int feature = q % kFeatureCount;
    // The cells exist on whatever part the path ends at, because the parts all have the same three
    // features and tags.
    publication.cells = PublishedCells(feature, publication.dimension, q);
    publication.feature = kFeatureIds[feature];
    if (q % 2 == 0) publication.colour = MakeColour(random);
    ++m_Counts.publications;
    return publication;
  }

  // Q on the root, one on each assembly of the first level below it.
  void AddPublications(Model& model) {
    if (m_Options.publications == 0) return;
    // One stream serves all assembly publications in turn, so more on the root change those of the
    // groups.
    Random random = StreamFor(m_Options.seed, 5, 0);
    ModelProduct& root = model.products[0];
    for (int q = 0; q < m_Options.publications; ++q)
      root.publications.push_back(AssemblyPublication("AsmPub_" + std::to_string(q + 1), 0, 0, q, random));
    // At depth 1 the first level already holds the leaves, which get no publications.
    if (m_Options.depth < 2) return;
    for (long long k = 0; k < m_LevelSizes[1]; ++k)
      model.products[static_cast<size_t>(k) + 1].publications.push_back(
          AssemblyPublication("GroupPub_1", 1, k, static_cast<int>(k), random));
  }

  // Instance ids from the root down to leaf j.
  std::string PathToLeaf(long long leaf) const {
    // Climbs from the leaf by dividing by B, the reverse of ChildrenOf: with 10 leaves and B = 4,
    // leaf 9 lies in group 2, giving "Asm_L1_3.1/Asm_L2_10.1". The root has no instance, so the
    // path starts below it.
    std::vector<long long> indices(static_cast<size_t>(m_Options.depth) + 1, 0);
    indices[static_cast<size_t>(m_Options.depth)] = leaf;
    for (int level = m_Options.depth - 1; level >= 1; --level)
      indices[static_cast<size_t>(level)] = indices[static_cast<size_t>(level) + 1] / m_Branching;
    std::string path;
    for (int level = 1; level <= m_Options.depth; ++level) {
      if (!path.empty()) path += '/';
      path += AssemblyId(level, indices[static_cast<size_t>(level)]) + ".1";
    }
    return path;
  }

  // A few occurrences differ from their instances: an alias, a hidden
  // sub-assembly, a moved part.
  void AddOccurrences(Model& model) {
    // Leaves 7, 21 and 33 of each fifty get an occurrence of their own; the others skip the rest
    // of the loop body at `continue`, so a model of up to 7 parts has none.
    for (long long j = 0; j < m_LevelSizes[static_cast<size_t>(m_Options.depth)]; ++j) {
      zephost::ModelOccurrence occurrence;
      std::string path = PathToLeaf(j);
      switch (j % 50) {
        case 7:
          occurrence.alias = "Occurrence " + std::to_string(j + 1);
          path += "/" + LeafInstanceIds(j)[0];
          break;
        case 21: occurrence.hidden = true; break;
        case 33:
          occurrence.placement = MakePlacement(1, 10, 20, 30);
          path += "/" + LeafInstanceIds(j)[0];
          break;
        default: continue;
      }
      model.occurrences.emplace_back(path, std::move(occurrence));
    }
  }

  // References, not copies: the options, the records and the counts have to outlive this object.
  const GeneratorOptions& m_Options;
  const std::vector<PartRecord>& m_Parts;
  GeneratedCounts& m_Counts;
  long long m_Branching = 1;
  std::vector<long long> m_LevelSizes;  // distinct assemblies per level, the root's level 0
  std::vector<int> m_Widths;            // digits of the assembly numbers per level from 1
  std::vector<std::pair<long long, long long>> m_Slots;
};

// ------------------------------------------------------- the command line

}  // namespace

// `counts` may be null; the numbers then go to a local object. At least one part and one instance
// per leaf are needed, as PartAt divides by the number of parts and PathDown picks a slot.
Model GenerateModel(const GeneratorOptions& options, GeneratedCounts* counts) {
  GeneratedCounts local;
  GeneratedCounts& made = counts != nullptr ? *counts : local;
  made = GeneratedCounts{};
  Model model;
  model.format = 1;
  model.units.length = zephost::ModelUnit{"Millimeter", "mm"};
  model.units.density = zephost::ModelUnit{"Kilogram per cubic meter", "kg_m3"};
  model.units.pressure = zephost::ModelUnit{"Pascal", "Pa"};
  model.units.temperature = zephost::ModelUnit{"Kelvin", "Kdeg"};
  model.units.angle = zephost::ModelUnit{"Degree", "deg"};

  int width = Digits(options.parts);
  int materialWidth = Digits(options.materials);
  std::vector<PartRecord> records(static_cast<size_t>(options.parts));
  std::vector<ModelProduct> parts;
  parts.reserve(records.size());
  for (int i = 0; i < options.parts; ++i)
    parts.push_back(MakePart(options, i, width, materialWidth, records[static_cast<size_t>(i)], made));

  AssemblyMaker assemblies(options, records, made);
  assemblies.Make(model);
  model.root = model.products.front().id;
  for (ModelProduct& part : parts) model.products.push_back(std::move(part));
  for (int m = 0; m < options.materials; ++m) model.materials.push_back(MakeMaterial(m, materialWidth));
  made.parts = options.parts;
  made.materials = options.materials;
  return model;
}

CLI::App* AddGenerateCommand(CLI::App& app, GenerateCommand& command) {
  CLI::App* generate = app.add_subcommand("generate", "Write a synthetic model of N distinct parts (for benchmarks)");
  // Unknown arguments are kept instead of ending the parse, and RunGenerate hands them to
  // ExtraArguments.
  generate->allow_extras();
  generate->footer(
      "D levels of sub-assemblies, one leaf assembly per part with K part instances each, P \"KLD_\"\n"
      "parameters and Q publications per part, Q more on the root, M materials. The same options\n"
      "and seed give the same file. See docs/generator.md.");
  // The parser writes into `command` through this reference later, when it parses, so `command`
  // has to live until then.
  GeneratorOptions& options = command.options;
  generate->add_option("--parts", options.parts, "N distinct parts")->required()->check(WholeNumber(1, kMaxParts));
  generate->add_option("--out", command.out, "the model file to write")->required()->type_name("FILE");
  generate->add_option("--instances", options.instances, "K part instances per leaf assembly")
      ->check(WholeNumber(1, kMaxInstances))
      ->capture_default_str();
  generate->add_option("--depth", options.depth, "D levels of sub-assemblies")
      ->check(WholeNumber(1, kMaxDepth))
      ->capture_default_str();
  generate->add_option("--params", options.params, "P \"KLD_\" parameters per part")
      ->check(WholeNumber(0, kMaxPerPart))
      ->capture_default_str();
  generate->add_option("--publications", options.publications, "Q publications per part")
      ->check(WholeNumber(0, kMaxPerPart))
      ->capture_default_str();
  generate->add_option("--materials", options.materials, "M materials")
      ->check(WholeNumber(0, kMaxPerPart))
      ->capture_default_str();
  generate->add_option("--seed", options.seed, "S, the seed")->check(WholeNumber64())->capture_default_str();
  return generate;
}

int RunGenerate(const CLI::App& generate, const GenerateCommand& command) {
  if (int status = ExtraArguments(generate)) return status;
  const GeneratorOptions& options = command.options;
  const std::string* out = &command.out;
  if (out->empty()) return UsageError("generate needs --out FILE");
  // Widened before multiplying, since a million times ten thousand does not fit an int.
  if (static_cast<long long>(options.parts) * options.instances > kMaxPartInstances)
    return UsageError("--parts times --instances is at most " + std::to_string(kMaxPartInstances));

  GeneratedCounts counts;
  std::string text;
  // An exception from making the model, turning it into text or loading it ends with status 1
  // before the output file is touched.
  try {
    zephost::Model model = GenerateModel(options, &counts);
    text = zephost::WriteModelText(model);
    // Loaded once before it is written: a generated file always loads.
    zephost::LoadModelText(text, *out);
  } catch (const std::exception& e) {
    std::cerr << "zepkio-export: the generated model does not load: " << e.what() << "\n";
    return 1;
  }
  // 0 means written; otherwise the result is an errno value, as strerror takes it.
  if (int error = zephost::WriteFileAtomically(*out, text)) {
    std::cerr << "zepkio-export: cannot write " << *out << ": " << std::strerror(error) << "\n";
    return 1;
  }
  std::cerr << "zepkio-export: generated " << counts.parts << " parts, " << counts.assemblies << " assemblies, "
            << counts.instances << " instances, " << counts.occurrences << " occurrences, " << counts.parameters
            << " part parameters, " << counts.publications << " publications, " << counts.materials
            << " materials (" << text.size() << " bytes)\n";
  std::cout << *out << "\n";
  return 0;
}

}  // namespace zepkio

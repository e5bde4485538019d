// Part shapes of the stand-in host, through OCCT: what the conversion
// program writes beside a converted part document, and what tests and the
// benchmark check.
#pragma once
#include <TopoDS_Shape.hxx>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "KRNTypes.h"
#include "plm/ZEPModel.h"

namespace zephost {

// Numbers of the cells of a shape, in OCCT's indexed maps: faces get tags
// 1 to faces, edges the next ones, vertices the last ones.
struct ShapeCellCounts {
  int faces = 0;
  int edges = 0;
  int vertices = 0;
};
KRN_EXPORT ShapeCellCounts CountShapeCells(const TopoDS_Shape& shape);

// Every shape of a STEP file in its own frame, by the product id the model
// of the file gives (ReadStepModel), and the whole of the file's free
// shapes under the empty id. Throws ModelError.
KRN_EXPORT std::unordered_map<std::string, TopoDS_Shape> ReadStepShapes(const std::string& path);

// The shapes parts name as their geometry, each file read once.
class KRN_EXPORT GeometryFiles {
 public:
  // Shapes handed over in a shape cache (ShapeCacheText): a file of the
  // cache whose content is still the one its shapes were read from is not
  // read again. A cache that cannot be used is ignored.
  void UseCache(std::string text);
  // The shape of the part (the file's whole shape when it names no product).
  // Throws ModelError "<file>: <fault>".
  const TopoDS_Shape& ShapeOf(const ModelPart& part);
  // True when the shapes of that file came from the cache.
  bool FromCache(const std::string& file) const { return m_FromCache.count(file) != 0; }

 private:
  std::unordered_map<std::string, std::unordered_map<std::string, TopoDS_Shape>> m_Files;
  std::string m_Cache;
  std::unordered_set<std::string> m_FromCache;
};

// The part shapes read with the session whose model `model` is (one
// loaded by LoadStepSession or LoadGeometrySession, as LoadModelFile does),
// for the files it names, as the text of a shape cache: the conversion
// program then takes them from there instead of reading the files again.
// Empty when there are none.
KRN_EXPORT std::string ShapeCacheText(const Model& model);
// The bytes of shapes held for ShapeCacheText by the sessions alive.
KRN_EXPORT size_t HeldShapeBytes();
// The hash a shape cache keeps of each file's content and of its own
// entries (64-bit FNV-1a).
KRN_EXPORT uint64_t ShapeCacheHash(std::string_view text);
// The shape cache beside a session snapshot: "<snapshot without .json>.shapes".
KRN_EXPORT std::string ShapeCachePathFor(const std::string& snapshotPath);

// A STEP file (AP214) of one part: its shape named `name`, with its
// colour when given. Throws std::runtime_error when OCCT cannot write it.
KRN_EXPORT std::string WriteStepPartText(const TopoDS_Shape& shape, const std::string& name,
                                         const std::optional<ModelColour>& colour);

}  // namespace zephost

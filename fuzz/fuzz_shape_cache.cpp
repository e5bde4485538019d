// Shape caches (the `.shapes` file beside a session snapshot): any bytes
// given as the shapes of a STEP file, under a sound header and hash and for
// the file's true size and hash, are either taken as shapes or ignored in
// favour of a reading of the file; never a crash, a hang, an exception or a
// shape other than the file's when the cache was not used. The raw input is
// tried as a whole cache too.
#include <fstream>
#include <sstream>

#include "ZEPFuzzSupport.h"
#include "ZEPHostSession.h"
#include "step/ZEPStepShapes.h"

namespace {

struct Fixture {
  std::string path;
  std::string fileHead;  // the file's entry up to its shapes: path, size, hash
  zephost::ShapeCellCounts box, whole;
};

const Fixture& TheFixture() {
  static const Fixture fixture = [] {
    Fixture made;
    std::ifstream in(ZEPKIO_SOURCE_DIR "/tests/fuzz/fuzz_step_file/part.stp", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ZEPFUZZ_CHECK(!text.str().empty());
    made.path = zepfuzz::WorkPath("part.stp");
    zepfuzz::WriteBytes(made.path, text.str());
    made.fileHead = std::to_string(made.path.size()) + ":" + made.path + std::to_string(text.str().size()) + "\n" +
                    std::to_string(zephost::ShapeCacheHash(text.str())) + "\n0\n";
    std::unordered_map<std::string, TopoDS_Shape> shapes = zephost::ReadStepShapes(made.path);
    made.box = zephost::CountShapeCells(shapes.at("Box"));
    made.whole = zephost::CountShapeCells(shapes.at(""));
    return made;
  }();
  return fixture;
}

bool operator==(const zephost::ShapeCellCounts& a, const zephost::ShapeCellCounts& b) {
  return a.faces == b.faces && a.edges == b.edges && a.vertices == b.vertices;
}

void TryCache(const std::string& cache, const Fixture& fixture) {
  zephost::GeometryFiles files;
  files.UseCache(cache);
  for (const bool whole : {false, true}) {
    zephost::ModelPart part;
    part.geometry = fixture.path;
    if (!whole) part.shape = "Box";
    const TopoDS_Shape& shape = files.ShapeOf(part);  // the file is sound: no error
    if (files.FromCache(fixture.path))
      ZEPFUZZ_CHECK(!shape.IsNull());
    else
      ZEPFUZZ_CHECK(zephost::CountShapeCells(shape) == (whole ? fixture.whole : fixture.box));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& fixture = TheFixture();
  const std::string input = zepfuzz::Text(data, size);
  // The input as the file's shapes: "<count>\n" then each id and its bytes.
  const std::string entries = fixture.fileHead + input;
  TryCache("ZEPSHAPES 2\n" + std::to_string(zephost::ShapeCacheHash(entries)) + "\n" + entries, fixture);
  TryCache(input, fixture);
  return 0;
}

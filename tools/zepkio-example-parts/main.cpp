// Writes the part shapes of the bundled example (examples/parts): a plate
// with four bolt holes, a hinge pin and a hinge leaf with a hole, made with
// OCCT and written as STEP files as the conversion program writes them.
//
//   zepkio-example-parts DIR
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <Standard_Failure.hxx>
#include <gp_Ax2.hxx>

#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "os/ZEPAtomicFile.h"
#include "step/ZEPStepShapes.h"

namespace {

// A box with vertical through holes of one diameter at the given corners' offsets.
TopoDS_Shape PlateWithHoles(double x, double y, double z, double diameter, double inset, bool fourHoles) {
  TopoDS_Shape plate = BRepPrimAPI_MakeBox(x, y, z).Shape();
  const double points[4][2] = {{inset, inset}, {x - inset, inset}, {inset, y - inset}, {x - inset, y - inset}};
  for (int i = 0; i < (fourHoles ? 4 : 1); ++i) {
    const double px = fourHoles ? points[i][0] : x / 2, py = fourHoles ? points[i][1] : y / 2;
    TopoDS_Shape hole =
        BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(px, py, -1), gp_Dir(0, 0, 1)), diameter / 2, z + 2).Shape();
    plate = BRepAlgoAPI_Cut(plate, hole).Shape();
  }
  return plate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zepkio-example-parts DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  struct Part {
    const char* file;
    const char* name;
    TopoDS_Shape shape;
    std::optional<zephost::ModelColour> colour;
  };
  try {
    const Part parts[] = {
        {"plate.stp", "Plate", PlateWithHoles(80, 60, 10, 9, 10, true), zephost::ModelColour{171, 205, 239}},
        {"pin.stp", "Pin", BRepPrimAPI_MakeCylinder(4, 40).Shape(), zephost::ModelColour{255, 128, 0}},
        {"leaf.stp", "Leaf", PlateWithHoles(40, 30, 3, 6, 0, false), std::nullopt},
    };
    for (const Part& part : parts) {
      const std::string path = (dir / part.file).string();
      if (int error = zephost::WriteFileAtomically(path, zephost::WriteStepPartText(part.shape, part.name, part.colour)))
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
      std::cout << path << "\n";
    }
  } catch (const Standard_Failure& failure) {
    std::cerr << "zepkio-example-parts: OCCT failed: " << failure.GetMessageString() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "zepkio-example-parts: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

// STEP files in the forms other CAD systems write and OCCT's writer does
// not: several solids in one part's representation (as mapped items, as
// sub-representations, as plain items), components named by the usage, the
// product or the product definition, placements between axes that are both
// off the origin, colours as RGB values and as predefined names, lengths in
// inches, several top products, names beyond ASCII, parts of surfaces or
// curves only, parts kept in other files; in the AP203 and the AP214
// flavour. The files are written here as ISO 10303-21 text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <BRep_Tool.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <gp_Ax3.hxx>
#include <gp_Trsf.hxx>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "ZEPHostSession.h"
#include "ZEPTestSupport.h"
#include "plm/ZEPSession.h"
#include "step/ZEPStepModel.h"
#include "step/ZEPStepShapes.h"

namespace {

using zephost::Model;
using zephost::ModelColour;
using zephost::ModelProduct;

// Writes STEP files as text, one entity at a time, and checks what the reader makes of them.
// StepText numbers the entities and holds the units and contexts they share; the part builders
// return entity numbers that Use then joins into assemblies, so an entity has to be written before
// anything refers to it. While a case is written, it also records the placements and corners to
// expect, computed with OCCT's own transformations. The tests then compare the model's structure,
// composed placements and vertices with these. The later tests spread one assembly over several
// files and check references that are sound, faulty, changed or ambiguous.
struct Axis {
  gp_Pnt origin;
  gp_Dir z;
  gp_Dir x;
  gp_Ax3 Ax3() const { return gp_Ax3(origin, z, x); }
};
// The identity frame: Between(kOrigin, x) is simply the placement of x.
const Axis kOrigin{gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1), gp_Dir(1, 0, 0)};

// The text of a STEP file, one entity at a time.
class StepText {
 public:
  enum class Flavour { AP203, AP214 };

  // Writes what products and representations refer to later, so these entities come first in the
  // data: the application context is #1, the product context #3 and the definition context #4.
  StepText(Flavour flavour, bool inches) : m_Flavour(flavour) {
    const bool ap203 = flavour == Flavour::AP203;
    m_Application = Add(ap203 ? "APPLICATION_CONTEXT('configuration controlled 3d designs of mechanical parts and "
                                "assemblies')"
                              : "APPLICATION_CONTEXT('core data for automotive mechanical design processes')");
    Add(ap203 ? "APPLICATION_PROTOCOL_DEFINITION('international standard','config_control_design',1994," + Ref(m_Application) + ")"
              : "APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000," + Ref(m_Application) + ")");
    m_ProductContext = Add(std::string(ap203 ? "MECHANICAL_CONTEXT" : "PRODUCT_CONTEXT") + "(''," + Ref(m_Application) +
                           ",'mechanical')");
    m_DefinitionContext = Add(std::string(ap203 ? "DESIGN_CONTEXT" : "PRODUCT_DEFINITION_CONTEXT") + "('part definition'," +
                              Ref(m_Application) + ",'design')");
    // The parts of a combined entity stand in alphabetical order, as the STEP text format asks;
    // keep that order when adding one here or in the combined entities below.
    int length = Add("(LENGTH_UNIT()NAMED_UNIT(*)SI_UNIT(.MILLI.,.METRE.))");
    if (inches) {
      // One inch is declared as 25.4 of the millimetre unit just written. `length` then names the
      // inch, so the uncertainty and the context below use it, and all coordinates in the file
      // count as inches without being changed.
      int measure = Add("LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(25.4)," + Ref(length) + ")");
      int exponents = Add("DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.)");
      length = Add("(CONVERSION_BASED_UNIT('INCH'," + Ref(measure) + ")LENGTH_UNIT()NAMED_UNIT(" + Ref(exponents) + "))");
    }
    int angle = Add("(NAMED_UNIT(*)PLANE_ANGLE_UNIT()SI_UNIT($,.RADIAN.))");
    int solid = Add("(NAMED_UNIT(*)SI_UNIT($,.STERADIAN.)SOLID_ANGLE_UNIT())");
    int uncertainty = Add("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07)," + Ref(length) +
                          ",'distance_accuracy_value','confusion accuracy')");
    // The representations that carry geometry share this one context and therefore its length
    // unit.
    m_Context = Add("(GEOMETRIC_REPRESENTATION_CONTEXT(3)GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((" + Ref(uncertainty) +
                    "))GLOBAL_UNIT_ASSIGNED_CONTEXT((" + Ref(length) + "," + Ref(angle) + "," + Ref(solid) +
                    "))REPRESENTATION_CONTEXT('3D','3D context'))");
  }

  int Add(const std::string& entity) {
    // Numbers start at 1 and rise by one. Add calls nested in an argument finish before this body
    // runs, so a reference points to an entity already written. The order of two such calls in one
    // expression may differ between compilers, which changes the numbers but not what they refer
    // to.
    m_Data << '#' << ++m_Last << '=' << entity << ";\n";
    return m_Last;
  }
  static std::string Ref(int id) { return "#" + std::to_string(id); }
  static std::string Real(double value) {
    std::ostringstream out;
    // 17 significant digits bring a double back exactly, which the comparisons to 1e-9 rely on.
    out.precision(17);
    out << value;
    std::string text = out.str();
    // A STEP real needs its decimal point: 4 is written as "4.", while 2.5 stays as it is.
    if (text.find_first_of(".eE") == std::string::npos) text += ".";
    return text;
  }
  std::string Point(const gp_XYZ& p) {
    return Ref(Add("CARTESIAN_POINT('',(" + Real(p.X()) + "," + Real(p.Y()) + "," + Real(p.Z()) + "))"));
  }
  std::string Direction(const gp_Dir& d) {
    return Ref(Add("DIRECTION('',(" + Real(d.X()) + "," + Real(d.Y()) + "," + Real(d.Z()) + "))"));
  }
  int Placement(const Axis& axis) {
    return Add("AXIS2_PLACEMENT_3D(''," + Point(axis.origin.XYZ()) + "," + Direction(axis.z) + "," + Direction(axis.x) + ")");
  }

  // A box from `corner` with sides `size`, as a B-rep solid.
  int Box(const std::string& name, const gp_XYZ& corner, const gp_XYZ& size) {
    int shell = Add("CLOSED_SHELL('',(" + BoxFaces(corner, size) + "))");
    return Add("MANIFOLD_SOLID_BREP('" + name + "'," + Ref(shell) + ")");
  }
  // The same box's faces as a surface model, with neither volume nor solid.
  int Surfaces(const gp_XYZ& corner, const gp_XYZ& size) {
    int shell = Add("OPEN_SHELL('',(" + BoxFaces(corner, size) + "))");
    return Add("SHELL_BASED_SURFACE_MODEL('',(" + Ref(shell) + "))");
  }
  // A polyline through `points`, as a set of curves (wireframe).
  int Curves(const std::vector<gp_XYZ>& points) {
    std::string refs;
    for (const gp_XYZ& p : points) refs += (refs.empty() ? "" : ",") + Point(p);
    int line = Add("POLYLINE('',(" + refs + "))");
    return Add("GEOMETRIC_CURVE_SET('',(" + Ref(line) + "))");
  }

  // The faces of a box, as references.
  std::string BoxFaces(const gp_XYZ& corner, const gp_XYZ& size) {
    std::string vertex[8];
    gp_XYZ point[8];
    for (int i = 0; i < 8; ++i) {
      // The bits of i choose the side on each axis: bit 0 for x, bit 1 for y, bit 2 for z. Corner
      // 5 is therefore at full x, zero y and full z. The face table below counts on this
      // numbering.
      point[i] = corner + gp_XYZ((i & 1) ? size.X() : 0, (i & 2) ? size.Y() : 0, (i & 4) ? size.Z() : 0);
      vertex[i] = Ref(Add("VERTEX_POINT(''," + Point(point[i]) + ")"));
    }
    std::map<std::pair<int, int>, std::string> edges;
    // Gives the reference for walking from corner a to corner b. An edge is stored once under its
    // lower and higher corner, so the two faces that meet there share one EDGE_CURVE: 24 uses over
    // 12 curves. Without the sharing the faces would not join into a closed shell.
    auto edge = [&](int a, int b) {
      std::pair<int, int> key{std::min(a, b), std::max(a, b)};
      auto found = edges.find(key);
      if (found == edges.end()) {
        // gp_Dir scales the direction to length one, so the real length goes into the VECTOR
        // separately.
        gp_XYZ along = point[key.second] - point[key.first];
        int vector = Add("VECTOR(''," + Direction(gp_Dir(along)) + "," + Real(along.Modulus()) + ")");
        int line = Add("LINE(''," + Point(point[key.first]) + "," + Ref(vector) + ")");
        found = edges.emplace(key, Ref(Add("EDGE_CURVE(''," + vertex[key.first] + "," + vertex[key.second] + "," +
                                           Ref(line) + ",.T.)")))
                    .first;
      }
      // The curve runs from the lower to the higher corner. Walking 0 to 2 gives .T., while
      // walking 2 to 0 uses the same curve with .F.
      return Ref(Add("ORIENTED_EDGE('',*,*," + found->second + "," + (a < b ? ".T." : ".F.") + ")"));
    };
    // Each face's corners anticlockwise seen from outside, and its normal.
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    const gp_Dir normals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
    std::string faceRefs;
    for (int f = 0; f < 6; ++f) {
      std::string loop;
      // The remainder closes the loop: after 0-2, 2-3 and 3-1, the last step leads from 1 back to
      // 0.
      for (int k = 0; k < 4; ++k) loop += (k ? "," : "") + edge(faces[f][k], faces[f][(k + 1) % 4]);
      int edgeLoop = Add("EDGE_LOOP('',(" + loop + "))");
      int bound = Add("FACE_OUTER_BOUND(''," + Ref(edgeLoop) + ",.T.)");
      // The first side of the face lies in its plane and so is at right angles to the normal,
      // which makes it a valid x direction for the plane.
      gp_XYZ side = point[faces[f][1]] - point[faces[f][0]];
      int plane = Add("PLANE(''," + Ref(Placement(Axis{gp_Pnt(point[faces[f][0]]), normals[f], gp_Dir(side)})) + ")");
      faceRefs += (f ? "," : "") + Ref(Add("ADVANCED_FACE('',(" + Ref(bound) + ")," + Ref(plane) + ",.T.)"));
    }
    return faceRefs;
  }

  // A product and its definition; returns the definition.
  int Product(const std::string& id, const std::string& name, const std::string& definitionId = "design") {
    // Id and name are separate on purpose. Together with definitionId they let a test leave one or
    // two of them empty and see which one the reader falls back on.
    int product = Add("PRODUCT('" + id + "','" + name + "',''," + "(" + Ref(m_ProductContext) + "))");
    if (m_Flavour == Flavour::AP214)
      Add("PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(" + Ref(product) + "))");
    // AP203 files name the source of a formation, hence the other entity type and the extra .MADE.
    // argument; the two have to change together.
    int formation = Add(std::string(m_Flavour == Flavour::AP203 ? "PRODUCT_DEFINITION_FORMATION_WITH_SPECIFIED_SOURCE"
                                                                : "PRODUCT_DEFINITION_FORMATION") +
                        "('1',''," + Ref(product) + (m_Flavour == Flavour::AP203 ? ",.MADE.)" : ")"));
    return Add("PRODUCT_DEFINITION('" + definitionId + "',''," + Ref(formation) + "," + Ref(m_DefinitionContext) + ")");
  }

  // A representation of `type` with `items` (references), in the one context.
  int Representation(const std::string& type, const std::string& items, const std::string& name = "") {
    return Add(type + "('" + name + "',(" + items + ")," + Ref(m_Context) + ")");
  }
  void Define(int definition, int representation) {
    // The representation is not tied to the definition directly but through this property, which
    // stands for the shape of the product.
    int shape = Add("PRODUCT_DEFINITION_SHAPE('',''," + Ref(definition) + ")");
    Add("SHAPE_DEFINITION_REPRESENTATION(" + Ref(shape) + "," + Ref(representation) + ")");
  }
  // The child's representation placed in the parent's: the child's axis
  // `from` goes onto the parent's axis `to` (both items of their
  // representations). `reversed`: the relationship and the transformation
  // name the parent first, as some systems write them.
  void Use(int parent, int parentRep, int child, int childRep, const std::string& id, const std::string& name, int from,
           int to, bool reversed = false) {
    // This states only that the child is used in the parent. Where it sits comes from the
    // transformation below, joined to this usage by the last entity.
    int usage = Add("NEXT_ASSEMBLY_USAGE_OCCURRENCE('" + id + "','" + name + "',''," + Ref(parent) + "," + Ref(child) + ",$)");
    int shape = Add("PRODUCT_DEFINITION_SHAPE('',''," + Ref(usage) + ")");
    if (reversed) {
      // Axes and representations are exchanged together, so the first axis still belongs to the
      // first representation named. The placement described stays the same, and the caller expects
      // the same result as without `reversed`.
      std::swap(from, to);
      std::swap(childRep, parentRep);
    }
    int transformation = Add("ITEM_DEFINED_TRANSFORMATION('',''," + Ref(from) + "," + Ref(to) + ")");
    int relation = Add("(REPRESENTATION_RELATIONSHIP('',''," + Ref(childRep) + "," + Ref(parentRep) +
                       ")REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(" + Ref(transformation) +
                       ")SHAPE_REPRESENTATION_RELATIONSHIP())");
    Add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(" + Ref(relation) + "," + Ref(shape) + ")");
  }
  // A surface colour on an item; `colour` is a COLOUR_RGB or a
  // DRAUGHTING_PRE_DEFINED_COLOUR entity.
  void Colour(int item, const std::string& colour) {
    int value = Add(colour);
    int fill = Add("FILL_AREA_STYLE_COLOUR(''," + Ref(value) + ")");
    int area = Add("FILL_AREA_STYLE('',(" + Ref(fill) + "))");
    int surface = Add("SURFACE_STYLE_FILL_AREA(" + Ref(area) + ")");
    int side = Add("SURFACE_SIDE_STYLE('',(" + Ref(surface) + "))");
    int usage = Add("SURFACE_STYLE_USAGE(.BOTH.," + Ref(side) + ")");
    int assignment = Add("PRESENTATION_STYLE_ASSIGNMENT((" + Ref(usage) + "))");
    // Styled items are only collected here; Text lists them in one representation, without which
    // they would hang loose in the file.
    m_Styled.push_back(Add("STYLED_ITEM('color',(" + Ref(assignment) + ")," + Ref(item) + ")"));
  }

  std::string Text() {
    // Writes the list of styled items at the latest moment, when all colours are known. It adds to
    // the data, so Text is not a mere getter; clearing the list keeps a second call from writing
    // the same items again.
    if (!m_Styled.empty()) {
      std::string items;
      for (int styled : m_Styled) items += (items.empty() ? "" : ",") + Ref(styled);
      Representation("MECHANICAL_DESIGN_GEOMETRIC_PRESENTATION_REPRESENTATION", items);
      m_Styled.clear();
    }
    const char* schema = m_Flavour == Flavour::AP203 ? "CONFIG_CONTROL_DESIGN" : "AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }";
    return std::string("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('test'),'2;1');\n"
                       "FILE_NAME('t.stp','2026-01-01T00:00:00',(''),(''),'','','');\nFILE_SCHEMA(('") +
           schema + "'));\nENDSEC;\nDATA;\n" + m_Data.str() + "ENDSEC;\nEND-ISO-10303-21;\n";
  }

 private:
  Flavour m_Flavour;
  int m_Last = 0;
  int m_Application = 0, m_ProductContext = 0, m_DefinitionContext = 0, m_Context = 0;
  std::ostringstream m_Data;
  std::vector<int> m_Styled;
};

gp_Trsf Between(const Axis& from, const Axis& to) {
  // What takes `from` onto `to`.
  gp_Trsf t;
  // Both axes are full frames, so the rotation and the shift are fixed by them alone, without
  // using the reader under test.
  t.SetDisplacement(from.Ax3(), to.Ax3());
  return t;
}

// "Top: a>A, b>B" for an assembly, "P: 12 faces, 51 102 153" for a part.
std::vector<std::string> Structure(const Model& model) {
  std::vector<std::string> lines;
  // Lines follow the model's order of products, so comparing the result checks that order too.
  for (const ModelProduct& product : model.products) {
    std::string line = product.id + ":";
    if (product.part) {
      // at() throws where a part has no feature or result, so such a part is not mistaken for one
      // without faces. A part of curves only gives "0 faces".
      const auto& cells = product.part->features.at(0).results.at(0)->cells;
      line += " " + std::to_string(cells->faces.size()) + " faces";
      if (product.part->colour)
        for (int value : *product.part->colour) line += " " + std::to_string(value);
    }
    // An assembly lists occurrence and product, as in "Top: sub-1>Sub, nut-1>Nut". A product that
    // is neither part nor assembly would show only its name and the colon.
    for (size_t i = 0; i < product.instances.size(); ++i)
      line += std::string(i ? ", " : " ") + product.instances[i].id + ">" + product.instances[i].of;
    lines.push_back(line);
  }
  return lines;
}

gp_Trsf ToTrsf(const zephost::Placement& p) {
  gp_Trsf t;
  // The twelve numbers are stored column by column: three for each axis, then the shift in p[9] to
  // p[11]. SetValues wants rows, hence the steps of three; p[10] is the shift in y and ends the
  // second row.
  t.SetValues(p[0], p[3], p[6], p[9], p[1], p[4], p[7], p[10], p[2], p[5], p[8], p[11]);
  return t;
}

// The placement of an occurrence ("a/b") composed from the root down.
gp_Trsf Composed(const Model& model, const std::string& path) {
  gp_Trsf total;
  std::string product = model.root;
  std::istringstream steps(path);
  // The path is split at slashes, so an occurrence id must not hold one itself.
  for (std::string step; std::getline(steps, step, '/');) {
    const zephost::ModelInstance* found = nullptr;
    for (const ModelProduct& p : model.products)
      if (p.id == product)
        for (const auto& instance : p.instances)
          if (instance.id == step) found = &instance;
    // A wrong name in the path is reported instead of giving the placement of the parent.
    if (found == nullptr) throw std::runtime_error("no occurrence " + path);
    // The new factor goes on the right, so the innermost placement acts on a point first:
    // "sub/knob" gives sub times knob.
    total = total * ToTrsf(found->placement);
    product = found->of;
  }
  return total;
}

// What a file should give beyond its structure: placements by occurrence
// path, and the corners of parts' solids in the part's frame.
struct Expected {
  // Both maps hold lengths in the unit the file is written in; the test scales them to millimetres
  // before comparing.
  std::map<std::string, gp_Trsf> placements;
  std::map<std::string, std::vector<gp_XYZ>> corners;
};

struct Case {
  // More than a label: it becomes the file's name, from which the reader names the root of a file
  // with two top products, and "inches" in it makes the test scale the expected lengths.
  const char* name;
  // The expectations are filled in while the text is written, so they are complete only after this
  // has been called.
  std::function<std::string(Expected&)> write;
  std::vector<std::string> structure;
};

// Axes off the origin, turned about skew axes.
const Axis kSkewA{gp_Pnt(10, -4, 2.5), gp_Dir(1, 2, 2), gp_Dir(2, -1, 0)};
const Axis kSkewB{gp_Pnt(-3, 7, 1), gp_Dir(0, -1, 1), gp_Dir(1, 0, 0)};
const Axis kSkewC{gp_Pnt(0.5, 0.25, -6), gp_Dir(-2, 1, 3), gp_Dir(1, 2, 0)};

using Flavour = StepText::Flavour;

// A part as written: its definition, its representation and the axis of
// that which components are placed by.
struct Made {
  // Entity numbers have a meaning only in the StepText that gave them out. Used in another text,
  // they would point to unrelated entities.
  int definition, representation, axis;
};

// A root assembly "Top" with one component of `part` and one of a plain
// "Pin"; `part` is written by `make`, given the file and returning the
// part's definition and representation.
std::string TwoComponents(StepText& f, const std::function<Made(StepText&)>& make,
                          const std::string& usageName, Expected& expected, const std::string& usagePath,
                          bool reversed = false) {
  // Has to run first: its numbers are needed for the usage below, and it may fill in the expected
  // corners on the way.
  const Made made = make(f);
  int pinSolid = f.Box("pin", gp_XYZ(0, 0, 0), gp_XYZ(1, 1, 8));
  // A colour given by name instead of numbers; the reader is to give 255 0 0 for it.
  f.Colour(pinSolid, "DRAUGHTING_PRE_DEFINED_COLOUR('red')");
  int pinAxis = f.Placement(kOrigin);
  int pinRep = f.Representation("ADVANCED_BREP_SHAPE_REPRESENTATION", StepText::Ref(pinAxis) + "," + StepText::Ref(pinSolid), "pin");
  int pin = f.Product("Pin", "Pin");
  f.Define(pin, pinRep);
  int topA = f.Placement(kSkewA), topB = f.Placement(kSkewB), topO = f.Placement(kOrigin);
  // All three axes are items of the assembly's representation because a transformation may only
  // name items of the two representations it relates. No component is placed on the first one.
  int topRep = f.Representation("SHAPE_REPRESENTATION",
                                StepText::Ref(topO) + "," + StepText::Ref(topA) + "," + StepText::Ref(topB), "top");
  int top = f.Product("Top", "Top");
  f.Define(top, topRep);
  // The part's axis (its first item) is kSkewC: it goes onto kSkewA.
  f.Use(top, topRep, made.definition, made.representation, "1", usageName, made.axis, topA, reversed);
  // The same expectation holds with and without `reversed`, since that changes only how the
  // relationship is written down.
  expected.placements[usagePath] = Between(kSkewC, kSkewA);
  f.Use(top, topRep, pin, pinRep, "2", "", pinAxis, topB);
  // The usage has no name, so the occurrence is to be called after its product, with a number
  // added. Its shift is the origin of kSkewB, (-3, 7, 1).
  expected.placements["Pin.1"] = Between(kOrigin, kSkewB);
  return f.Text();
}

// Two boxes as separately placed items of one part: mapped items of
// sub-representations, each with its own placement.
// The second one's map has an origin off the identity.
Made MappedSolids(StepText& f, const char* colour, std::vector<gp_XYZ>& corners) {
  std::string items;
  for (int i = 0; i < 2; ++i) {
    const gp_XYZ size(2, 3, 4);
    int solid = f.Box("solid", gp_XYZ(0, 0, 0), size);
    if (colour) f.Colour(solid, colour);
    // A mapped item carries `from` onto `to`. The first box starts from the identity, where
    // ignoring the map's origin would go unnoticed; the second starts from kSkewB, where it would
    // not.
    const Axis from = i == 0 ? kOrigin : kSkewB;
    // Turned by a quarter about z: x goes to y, and y to -x. For the first box, corner (2, 3, 4)
    // ends at (-3, 3, 4), given the shift of 1 in y.
    const Axis to{gp_Pnt(5.0 * i, 1, 0), gp_Dir(0, 0, 1), gp_Dir(0, 1, 0)};
    for (int k = 0; k < 8; ++k) {
      gp_Pnt corner((k & 1) ? size.X() : 0, (k & 2) ? size.Y() : 0, (k & 4) ? size.Z() : 0);
      // Corners are in the coordinates of the part's representation. The part's own axis kSkewC
      // places the whole part in an assembly and does not enter here.
      corners.push_back(corner.Transformed(Between(from, to)).XYZ());
    }
    int source = f.Placement(from);
    int sub = f.Representation("ADVANCED_BREP_SHAPE_REPRESENTATION", StepText::Ref(source) + "," + StepText::Ref(solid));
    // The source axis is both an item of the sub-representation and the origin of the map, so both
    // must be the same entity.
    int map = f.Add("REPRESENTATION_MAP(" + StepText::Ref(source) + "," + StepText::Ref(sub) + ")");
    int target = f.Placement(to);
    // The leading comma is wanted: the part's axis is put in front of this list below.
    items += "," + StepText::Ref(f.Add("MAPPED_ITEM(''," + StepText::Ref(map) + "," + StepText::Ref(target) + ")"));
  }
  int axis = f.Placement(kSkewC);
  int rep = f.Representation("SHAPE_REPRESENTATION", StepText::Ref(axis) + items, "housing");
  int part = f.Product("H-1", "Housing");
  f.Define(part, rep);
  return {part, rep, axis};
}

// Two boxes in sub-representations the part's representation relates to.
Made SubRepresentations(StepText& f, const std::string& id, const std::string& name, const std::string& definitionId) {
  int axis = f.Placement(kSkewC);
  // The part's own representation holds nothing but its axis. A reader that looks only at its
  // items would find a part without faces.
  int rep = f.Representation("SHAPE_REPRESENTATION", StepText::Ref(axis), "bracket");
  for (int i = 0; i < 2; ++i) {
    // The boxes begin at x = 0 and x = 4 and are 3 wide, so they stay apart and give 12 faces.
    int solid = f.Box("", gp_XYZ(4.0 * i, 0, 0), gp_XYZ(3, 3, 1));
    int sub = f.Representation("ADVANCED_BREP_SHAPE_REPRESENTATION", StepText::Ref(f.Placement(kOrigin)) + "," + StepText::Ref(solid));
    // A relationship without a transformation: the solid keeps its coordinates in the part.
    f.Add("SHAPE_REPRESENTATION_RELATIONSHIP('',''," + StepText::Ref(rep) + "," + StepText::Ref(sub) + ")");
  }
  int part = f.Product(id, name, definitionId);
  f.Define(part, rep);
  return {part, rep, axis};
}

// Two boxes as plain items of one representation, the first coloured.
Made SolidItems(StepText& f, const std::string& id, const std::string& name, const std::string& definitionId) {
  int first = f.Box("a", gp_XYZ(0, 0, 0), gp_XYZ(1, 1, 1));
  // Only the first solid has a colour, and the part as a whole is to take it: 1, 0.5, 0 becomes
  // 255 128 0, with 127.5 rounded up.
  f.Colour(first, "COLOUR_RGB('',1.,0.5,0.)");
  int second = f.Box("b", gp_XYZ(0, 0, 2), gp_XYZ(1, 1, 1));
  int axis = f.Placement(kSkewC);
  // Both solids stand beside the axis in one representation, the plainest of the three forms with
  // several solids.
  int rep = f.Representation("ADVANCED_BREP_SHAPE_REPRESENTATION",
                             StepText::Ref(axis) + "," + StepText::Ref(first) + "," + StepText::Ref(second), "knob");
  int part = f.Product(id, name, definitionId);
  f.Define(part, rep);
  return {part, rep, axis};
}

TEST(ForeignStepFiles, StructureNamesPlacementsAndColours) {
  // The expected names follow one rule. An occurrence takes the usage's name, or else the
  // product's with a number; a product takes its name, or else its id, or else the id of its
  // definition.
  const std::vector<Case> cases = {
      {"ap214-mapped-items",
       [](Expected& expected) {
         StepText f(Flavour::AP214, false);
         // The corners are filed under "Housing", the name the reader gives the part, because the
         // shapes are looked up by that name later.
         return TwoComponents(
             f, [&](StepText& t) { return MappedSolids(t, "COLOUR_RGB('',0.2,0.4,0.6)", expected.corners["Housing"]); },
             "housing-1", expected, "housing-1");
       },
       {"Top: housing-1>Housing, Pin.1>Pin", "Housing: 12 faces 51 102 153", "Pin: 6 faces 255 0 0"}},
      {"ap203-sub-representations",
       [](Expected& expected) {
         StepText f(Flavour::AP203, false);
         return TwoComponents(f, [](StepText& t) { return SubRepresentations(t, "B-200", "Bracket", "design"); }, "",
                              expected, "Bracket.1");
       },
       {"Top: Bracket.1>Bracket, Pin.1>Pin", "Bracket: 12 faces", "Pin: 6 faces 255 0 0"}},
      {"ap214-solid-items-inches",
       [](Expected& expected) {
         // The same numbers as in the other cases now count as inches, for the placements as well
         // as for the boxes.
         StepText f(Flavour::AP214, true);
         // The product has no name but an id, and its definition is called "Knob": the id must
         // win, giving K-7.
         return TwoComponents(f, [](StepText& t) { return SolidItems(t, "K-7", "", "Knob"); }, "", expected, "K-7.1");
       },
       {"Top: K-7.1>K-7, Pin.1>Pin", "K-7: 12 faces 255 128 0", "Pin: 6 faces 255 0 0"}},
      {"ap214-reversed-relationship",
       [](Expected& expected) {
         StepText f(Flavour::AP214, false);
         return TwoComponents(f, [](StepText& t) { return SubRepresentations(t, "B-200", "Bracket", "design"); },
                              "bracket", expected, "bracket", true);
       },
       {"Top: bracket>Bracket, Pin.1>Pin", "Bracket: 12 faces", "Pin: 6 faces 255 0 0"}},
      {"ap203-nested",
       [](Expected& expected) {
         // Top > sub > knob, both placed from axes off the origin; the
         // knob's product has neither name nor id, its definition "Knob".
         StepText f(Flavour::AP203, false);
         Made knob = SolidItems(f, "", "", "Knob");
         // The middle assembly needs two axes: kSkewC, by which it is placed in Top, and kSkewA,
         // onto which its knob is placed. Mixing them up changes only the placements, not the
         // structure.
         int subA = f.Placement(kSkewA), subC = f.Placement(kSkewC);
         int subRep = f.Representation("SHAPE_REPRESENTATION", StepText::Ref(subC) + "," + StepText::Ref(subA), "sub");
         int sub = f.Product("S-1", "Sub");
         f.Define(sub, subRep);
         f.Use(sub, subRep, knob.definition, knob.representation, "7", "knob", knob.axis, subA);
         int topB = f.Placement(kSkewB);
         int topRep = f.Representation("SHAPE_REPRESENTATION", StepText::Ref(topB), "top");
         int top = f.Product("Top", "Top");
         f.Define(top, topRep);
         f.Use(top, topRep, sub, subRep, "8", "sub", subC, topB);
         expected.placements["sub"] = Between(kSkewC, kSkewB);
         // Read from the right: the knob goes into Sub first, and then Sub into Top. Both steps
         // turn and shift, so the other order would give a different result.
         expected.placements["sub/knob"] = Between(kSkewC, kSkewB) * Between(kSkewC, kSkewA);
         return f.Text();
       },
       {"Top: sub>Sub", "Knob: 12 faces 255 128 0", "Sub: knob>Knob"}},
      {"ap214-two-top-products",
       [](Expected&) {
         // Two parts and no assembly of them: a root named after the file.
         StepText f(Flavour::AP214, false);
         // No usage joins the two products, so both are at the top. The reader has to supply a
         // root, named after the file without its ending, and place each product in it once.
         for (const char* name : {"Bolt", "Nut"}) {
           int solid = f.Box(name, gp_XYZ(0, 0, 0), gp_XYZ(1, 2, 3));
           int rep = f.Representation("ADVANCED_BREP_SHAPE_REPRESENTATION",
                                      StepText::Ref(f.Placement(kOrigin)) + "," + StepText::Ref(solid), name);
           f.Define(f.Product(name, name), rep);
         }
         return f.Text();
       },
       {"ap214-two-top-products: Bolt.1>Bolt, Nut.1>Nut", "Bolt: 6 faces", "Nut: 6 faces"}},
      {"ap214-names-beyond-ascii",
       [](Expected&) {
         // Names in the file's encodings of other characters: two-byte
         // (\X2\), four-byte (\X4\) and Latin-1 (\X\) escapes.
         StepText f(Flavour::AP214, false);
         Made made{};
         made.definition = f.Product("W-1", "W\\X2\\00E4\\X0\\rmetauscher \\X4\\0001F527\\X0\\");
         made.representation = f.Representation("ADVANCED_BREP_SHAPE_REPRESENTATION",
                                                 StepText::Ref(made.axis = f.Placement(kOrigin)) + "," +
                                                     StepText::Ref(f.Box("", gp_XYZ(0, 0, 0), gp_XYZ(1, 1, 1))));
         f.Define(made.definition, made.representation);
         int topA = f.Placement(kOrigin);
         int topRep = f.Representation("SHAPE_REPRESENTATION", StepText::Ref(topA), "top");
         int top = f.Product("G-1", "Geh\\X\\E4use");
         f.Define(top, topRep);
         // The slash in the usage's name is expected as an underscore, Straße_1, which leaves the
         // slash free to separate the steps of a path.
         f.Use(top, topRep, made.definition, made.representation, "1", "Stra\\X\\DFe/1", made.axis, topA);
         return f.Text();
       },
       {"Geh\u00e4use: Stra\u00dfe_1>W\u00e4rmetauscher \U0001F527", "W\u00e4rmetauscher \U0001F527: 6 faces"}},
      {"ap214-surfaces-and-wireframe",
       [](Expected&) {
         // A part of surfaces only and one of curves only, in one assembly.
         StepText f(Flavour::AP214, false);
         int topA = f.Placement(kOrigin);
         int topRep = f.Representation("SHAPE_REPRESENTATION", StepText::Ref(topA), "top");
         int top = f.Product("Top", "Top");
         f.Define(top, topRep);
         int skinAxis = f.Placement(kOrigin);
         // Six faces without a solid still make a part, so looking for solids alone would lose it.
         int skinRep = f.Representation("MANIFOLD_SURFACE_SHAPE_REPRESENTATION",
                                        StepText::Ref(skinAxis) + "," +
                                            StepText::Ref(f.Surfaces(gp_XYZ(0, 0, 0), gp_XYZ(2, 2, 2))));
         int skin = f.Product("Skin", "Skin");
         f.Define(skin, skinRep);
         f.Use(top, topRep, skin, skinRep, "1", "skin", skinAxis, topA);
         int wireAxis = f.Placement(kOrigin);
         // Without any face the product must still count as a part; "0 faces" in the expected line
         // is printed only if it does.
         int wireRep = f.Representation("GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION",
                                        StepText::Ref(wireAxis) + "," +
                                            StepText::Ref(f.Curves({gp_XYZ(0, 0, 0), gp_XYZ(5, 0, 0), gp_XYZ(5, 5, 0)})));
         int wire = f.Product("Wire", "Wire");
         f.Define(wire, wireRep);
         f.Use(top, topRep, wire, wireRep, "2", "wire", wireAxis, topA);
         return f.Text();
       },
       {"Top: skin>Skin, wire>Wire", "Skin: 6 faces", "Wire: 0 faces"}},
  };
  zeptest::TempDir dir;
  for (const Case& c : cases) {
    // Made anew for each case, so nothing expected of the previous file is looked for in this one.
    Expected expected;
    const std::string path = dir / (std::string(c.name) + ".stp");
    zeptest::WriteFile(path, c.write(expected));
    Model model;
    // An exception is noted as a failure of this case, and the loop goes on, so one bad form does
    // not hide the results of the others.
    try {
      model = zephost::ReadStepModel(path);
    } catch (const std::exception& error) {
      ADD_FAILURE() << c.name << ": " << error.what();
      continue;
    }
    EXPECT_EQ(Structure(model), c.structure) << c.name;
    // The reader gives millimetres whatever the file's unit is, so lengths from the inch file are
    // expected 25.4 times larger.
    const double scale = std::string(c.name).find("inches") != std::string::npos ? 25.4 : 1.0;
    for (const auto& [occurrence, placement] : expected.placements) {
      gp_Trsf actual;
      try {
        actual = Composed(model, occurrence);
      } catch (const std::exception& error) {
        ADD_FAILURE() << c.name << ": " << error.what();
        continue;
      }
      // The 3 by 3 part is a pure rotation and has no unit; only the fourth column, the shift, is
      // scaled.
      for (int row = 1; row <= 3; ++row) {
        for (int column = 1; column <= 3; ++column)
          EXPECT_NEAR(actual.Value(row, column), placement.Value(row, column), 1e-9) << c.name << " " << occurrence;
        // For Pin.1 in the inch file, (-3, 7, 1) becomes (-76.2, 177.8, 25.4).
        EXPECT_NEAR(actual.Value(row, 4), placement.Value(row, 4) * scale, 1e-9) << c.name << " " << occurrence;
      }
    }
    // The parts' shapes as the conversion takes them.
    std::unordered_map<std::string, TopoDS_Shape> shapes = zephost::ReadStepShapes(path);
    for (const auto& [part, corners] : expected.corners) {
      TopTools_IndexedMapOfShape vertices;
      TopExp::MapShapes(shapes.at(part), TopAbs_VERTEX, vertices);
      // Checked before the search, which looks only for the expected corners and would not notice
      // additional ones. The map holds a vertex shared by several faces once, so two boxes give
      // 16.
      ASSERT_EQ(vertices.Extent(), static_cast<int>(corners.size())) << c.name << " " << part;
      for (const gp_XYZ& corner : corners) {
        bool found = false;
        // The map counts from 1. The corners may come in any order, hence a search instead of a
        // comparison by index.
        for (int i = 1; i <= vertices.Extent() && !found; ++i)
          found = BRep_Tool::Pnt(TopoDS::Vertex(vertices(i))).XYZ().IsEqual(corner * scale, 1e-9);
        EXPECT_TRUE(found) << c.name << " " << part << ": no corner at " << corner.X() << " " << corner.Y() << " "
                           << corner.Z();
      }
    }
  }
}

// ---- Assemblies kept in several files -----------------------------------------

// Names the file that holds the shape of the product `definition` (whose
// own representation is empty), as CAD systems write such references.
void Reference(StepText& f, int definition, const std::string& file) {
  // The reference is a chain: the part's definition leads to the document, the document to a
  // product standing for it, that one's definition to the document file, and the file to its name.
  // A missing link would leave the part empty instead of referenced.
  int docType = f.Add("DOCUMENT_TYPE('configuration controlled document version')");
  int document = f.Add("DOCUMENT('','',$," + StepText::Ref(docType) + ")");
  int app = f.Add("APPLICATION_CONTEXT('')");
  int docProduct = f.Add("PRODUCT('20001','" + file + "-Doc','',(" +
                         StepText::Ref(f.Add("PRODUCT_CONTEXT(''," + StepText::Ref(app) + ",'')")) + "))");
  int formation = f.Add("PRODUCT_DEFINITION_FORMATION('1',''," + StepText::Ref(docProduct) + ")");
  f.Add("DOCUMENT_PRODUCT_EQUIVALENCE('equivalence',$," + StepText::Ref(document) + "," + StepText::Ref(formation) + ")");
  int fileType = f.Add("DOCUMENT_TYPE('')");
  // The file's name is written here and again in the external identification below, with the same
  // text in both places.
  int docFile = f.Add("DOCUMENT_FILE('" + file + "','',$," + StepText::Ref(fileType) + ",'',$)");
  f.Add("PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS('1',''," + StepText::Ref(formation) + "," +
        StepText::Ref(f.Add("PRODUCT_DEFINITION_CONTEXT('digital document definition'," + StepText::Ref(app) + ",'')")) +
        ",(" + StepText::Ref(docFile) + "))");
  f.Add("APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT('" + file + "'," +
        StepText::Ref(f.Add("IDENTIFICATION_ROLE('external document id and location',$)")) + "," +
        StepText::Ref(f.Add("EXTERNAL_SOURCE(IDENTIFIER('" + file + "'))")) + ",(" + StepText::Ref(docFile) + "))");
  // The only entity in the chain that names the part's definition; it joins the document to the
  // product whose shape is elsewhere.
  int applied = f.Add("APPLIED_DOCUMENT_REFERENCE(" + StepText::Ref(document) + ",'',(" + StepText::Ref(definition) + "))");
  f.Add("ROLE_ASSOCIATION(" + StepText::Ref(f.Add("OBJECT_ROLE('mandatory',$)")) + "," + StepText::Ref(applied) + ")");
  int property = f.Add("PROPERTY_DEFINITION('document property',''," + StepText::Ref(docFile) + ")");
  // States the format of the referenced file. It is a description and no geometry, so it has a
  // context of its own and not the one with the units.
  int format = f.Add("REPRESENTATION('document format',(" +
                     StepText::Ref(f.Add("DESCRIPTIVE_REPRESENTATION_ITEM('data format','STEP AP214')")) + ")," +
                     StepText::Ref(f.Add("REPRESENTATION_CONTEXT('','document parameters')")) + ")");
  f.Add("PROPERTY_DEFINITION_REPRESENTATION(" + StepText::Ref(property) + "," + StepText::Ref(format) + ")");
  f.Add("DOCUMENT_REPRESENTATION_TYPE('digital'," + StepText::Ref(docFile) + ")");
}

// A product whose shape is kept in `file`, placed by `axis` as there.
Made Referenced(StepText& f, const std::string& name, const std::string& file, const Axis& axis) {
  Made made{};
  // Must be the same axis as in the referenced file: the placement is computed from this one,
  // while the shape comes with the other file's coordinates.
  made.axis = f.Placement(axis);
  made.representation = f.Representation("SHAPE_REPRESENTATION", StepText::Ref(made.axis), name);
  made.definition = f.Product(name, name);
  f.Define(made.definition, made.representation);
  // Comes last because the chain needs the finished definition.
  Reference(f, made.definition, file);
  return made;
}

// The bolt: a coloured box, or a polyline (`curves`, a changed bolt).
Made Bolt(StepText& f, bool curves = false) {
  Made made{};
  made.axis = f.Placement(kSkewC);
  // The box and the curves share axis, name and definition, so exchanging one file for the other
  // changes the shape and colour and nothing else about the part.
  int item = curves ? f.Curves({gp_XYZ(0, 0, 0), gp_XYZ(5, 0, 0), gp_XYZ(5, 5, 0)})
                    : f.Box("bolt", gp_XYZ(1, 2, 3), gp_XYZ(1, 1, 5));
  if (!curves) f.Colour(item, "COLOUR_RGB('',1.,0.5,0.)");
  made.representation = f.Representation(curves ? "GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION"
                                                 : "ADVANCED_BREP_SHAPE_REPRESENTATION",
                                         StepText::Ref(made.axis) + "," + StepText::Ref(item), "Bolt");
  made.definition = f.Product("Bolt", "Bolt");
  f.Define(made.definition, made.representation);
  return made;
}

// The assembly Top (sub-1 of Sub, nut-1 of Nut), Sub (bolt-1 of Bolt), in `folder`/top.stp as one file, or as a set: Sub kept in
// "sub/sub.stp" (named so from top.stp), Bolt in "sub/parts/bolt.stp"
// (named "parts/bolt.stp" from sub.stp), unless `subFile` and `boltFile`
// name other files.
struct SetOfFiles {
  // The tests fill this struct by position, as in SetOfFiles{false, "sub/sub.stp",
  // "parts/missing.stp"}, so the order of the fields must stay.
  bool oneFile = false;
  std::string subFile = "sub/sub.stp";
  std::string boltFile = "parts/bolt.stp";
  bool curvedBolt = false;
};
std::string WriteAssembly(const std::filesystem::path& folder, const SetOfFiles& set) {
  std::filesystem::create_directories(folder / "sub/parts");
  // Writes Sub into the text it is given: into the top file's for a single file, or into one of
  // its own. The numbers it returns belong to that text.
  auto sub = [&](StepText& f) {
    Made made{};
    made.axis = f.Placement(kSkewB);
    made.representation = f.Representation("SHAPE_REPRESENTATION", StepText::Ref(made.axis), "Sub");
    made.definition = f.Product("Sub", "Sub");
    f.Define(made.definition, made.representation);
    // Takes up the bolt when it has a file of its own; for a single file it is left unused and not
    // written.
    StepText own(Flavour::AP214, false);
    StepText& boltFile = set.oneFile ? f : own;
    const Made bolt = Bolt(boltFile, set.curvedBolt);
    // For a set, the bolt's numbers belong to the bolt's own text. Sub must use those of the empty
    // product that Referenced adds to the present text.
    const Made used = set.oneFile ? bolt : Referenced(f, "Bolt", set.boltFile, kSkewC);
    // The bolt is written to this place even if boltFile names another one. A test with a faulty
    // reference therefore has a sound bolt nearby, and only the reference is at fault.
    if (!set.oneFile) zeptest::WriteFile(folder / "sub/parts/bolt.stp", own.Text());
    // The bolt goes from kSkewC onto Sub's kSkewB, and Sub later from kSkewB onto kSkewA, so in
    // the end the bolt is placed as if from kSkewC straight onto kSkewA.
    f.Use(made.definition, made.representation, used.definition, used.representation, "1", "bolt-1", used.axis,
          made.axis);
    return made;
  };
  StepText top(Flavour::AP214, false);
  int topAxis = top.Placement(kOrigin);
  int otherAxis = top.Placement(kSkewA);
  int topRep = top.Representation("SHAPE_REPRESENTATION", StepText::Ref(topAxis) + "," + StepText::Ref(otherAxis), "Top");
  int topDef = top.Product("Top", "Top");
  top.Define(topDef, topRep);
  StepText subText(Flavour::AP214, false);
  Made subMade{};
  if (set.oneFile) {
    subMade = sub(top);
  } else {
    // The result is dropped on purpose: its numbers count in subText. The top file gets its own
    // entry for Sub two lines on.
    sub(subText);
    zeptest::WriteFile(folder / "sub/sub.stp", subText.Text());
    // Repeats kSkewB, the axis Sub is written with above; another axis here would shift Sub in the
    // set but not in the single file.
    subMade = Referenced(top, "Sub", set.subFile, kSkewB);
  }
  top.Use(topDef, topRep, subMade.definition, subMade.representation, "1", "sub-1", subMade.axis, otherAxis);
  int nutAxis = top.Placement(kOrigin);
  int nutRep = top.Representation("ADVANCED_BREP_SHAPE_REPRESENTATION",
                                  StepText::Ref(nutAxis) + "," + StepText::Ref(top.Box("nut", gp_XYZ(0, 0, 0), gp_XYZ(2, 2, 1))),
                                  "Nut");
  int nutDef = top.Product("Nut", "Nut");
  top.Define(nutDef, nutRep);
  top.Use(topDef, topRep, nutDef, nutRep, "2", "nut-1", nutAxis, topAxis);
  const std::string path = (folder / "top.stp").string();
  zeptest::WriteFile(path, top.Text());
  return path;
}

// Saved as one file or as a set of files, the assembly gives the same
// model: names, structure, placements, colours, which products are parts.
TEST(ForeignStepFiles, AssemblyKeptInSeveralFilesReadsAsOneFile) {
  zeptest::TempDir dir;
  const Model one = zephost::ReadStepModel(WriteAssembly(dir / "one", SetOfFiles{true}));
  const Model set = zephost::ReadStepModel(WriteAssembly(dir / "set", SetOfFiles{}));
  // The single file is held against fixed text first. Comparing only the two models would also
  // pass if both were wrong in the same way.
  EXPECT_EQ(Structure(one), (std::vector<std::string>{"Top: sub-1>Sub, nut-1>Nut", "Bolt: 6 faces 255 128 0",
                                                       "Sub: bolt-1>Bolt", "Nut: 6 faces"}));
  EXPECT_EQ(Structure(set), Structure(one));
  // The middle path goes through both references, so an axis lost at either file boundary shows in
  // its placement.
  for (const char* occurrence : {"sub-1", "sub-1/bolt-1", "nut-1"}) {
    const gp_Trsf a = Composed(one, occurrence), b = Composed(set, occurrence);
    for (int row = 1; row <= 3; ++row)
      for (int column = 1; column <= 4; ++column)
        EXPECT_NEAR(a.Value(row, column), b.Value(row, column), 1e-9) << occurrence;
  }
  // The shapes handed on are the parts' own, in the part's frame.
  const auto oneShapes = zephost::ReadStepShapes(dir / "one/top.stp");
  const auto setShapes = zephost::ReadStepShapes(dir / "set/top.stp");
  for (const char* part : {"Bolt", "Nut"}) {
    TopTools_IndexedMapOfShape a, b;
    TopExp::MapShapes(oneShapes.at(part), TopAbs_VERTEX, a);
    TopExp::MapShapes(setShapes.at(part), TopAbs_VERTEX, b);
    // Both counts are checked before the loop, which uses the same index in both maps and would
    // otherwise reach past the end of the shorter one.
    ASSERT_EQ(a.Extent(), 8) << part;
    ASSERT_EQ(b.Extent(), 8) << part;
    // Vertices are compared by position in the list, so the two shapes must agree in the order of
    // their corners as well.
    for (int i = 1; i <= a.Extent(); ++i)
      EXPECT_TRUE(BRep_Tool::Pnt(TopoDS::Vertex(a(i))).IsEqual(BRep_Tool::Pnt(TopoDS::Vertex(b(i))), 1e-9))
          << part << " " << i;
  }
}

// A set of files that cannot be read soundly is refused whole, naming the
// file and the reference at fault: never a model with an empty part, never
// a file read from outside the top file's folder tree, never a wait on a
// named pipe or a cycle followed for ever.
TEST(ForeignStepFiles, SetsOfFilesWithAFaultyReferenceAreRefused) {
  zeptest::TempDir dir;
  // One level below the temporary folder, so that "../../outside.stp" in sub.stp leads to a file
  // that really exists but lies outside.
  const std::filesystem::path folder = dir / "asm";
  const std::string sub = (folder / "sub/sub.stp").string();
  // A sound part file outside the folder tree, which must not be read.
  StepText outside(Flavour::AP214, false);
  // Sound and readable, so a refusal can only be due to where the file lies.
  Bolt(outside);
  zeptest::WriteFile(dir / "outside.stp", outside.Text());
  struct Case {
    const char* name;
    SetOfFiles set;
    std::function<void()> spoil;  // after the set is written
    std::string message;
  };
  const std::string bolt = (folder / "sub/parts/bolt.stp").string();
  // Returns the step to run later. `make` is copied into it because the parameter is gone by then.
  // The bolt is removed first, since mkfifo fails on a path that exists.
  auto replaceBolt = [&](const std::function<void()>& make) {
    return [&, make] {
      std::filesystem::remove(bolt);
      make();
    };
  };
  // The path is judged by its way and not just by its end: "../asm/sub/sub.stp" arrives inside the
  // folder again but steps out of it, and is refused. "../top.stp" stays inside and fails because
  // it closes a cycle.
  const std::vector<Case> cases{
      {"missing", SetOfFiles{false, "sub/sub.stp", "parts/missing.stp"}, nullptr,
       sub + ": the reference \"parts/missing.stp\": " + (folder / "sub/parts/missing.stp").string() +
           ": cannot open the file: No such file or directory"},
      {"leaving", SetOfFiles{false, "sub/sub.stp", "../../outside.stp"}, nullptr,
       sub + ": the reference \"../../outside.stp\" leaves the folder of " + (folder / "top.stp").string() +
           ": only files in that folder (or below it) are read"},
      {"leaving-and-back", SetOfFiles{false, "../asm/sub/sub.stp"}, nullptr,
       (folder / "top.stp").string() + ": the reference \"../asm/sub/sub.stp\" leaves the folder of " +
           (folder / "top.stp").string() + ": only files in that folder (or below it) are read"},
      {"absolute", SetOfFiles{false, "sub/sub.stp", (dir.Path() / "outside.stp").string()}, nullptr,
       sub + ": the reference \"" + (dir.Path() / "outside.stp").string() + "\" is an absolute path: only files in the folder of " +
           (folder / "top.stp").string() + " (or below it) are read"},
      {"cycle", SetOfFiles{false, "sub/sub.stp", "../top.stp"}, nullptr,
       sub + ": the reference \"../top.stp\" leads back to " + (folder / "top.stp").string() +
           ": the files reference each other in a cycle"},
      {"not-step", SetOfFiles{}, replaceBolt([&] { zeptest::WriteFile(bolt, "solid bolt\nendsolid\n"); }),
       sub + ": the reference \"parts/bolt.stp\": " + bolt + ": not a STEP file"},
      {"truncated", SetOfFiles{}, replaceBolt([&] {
         StepText f(Flavour::AP214, false);
         Bolt(f);
         const std::string text = f.Text();
         // Half of a bolt that was sound: the file begins like any STEP file and breaks off in the
         // middle, unlike the text of the case before it.
         zeptest::WriteFile(bolt, text.substr(0, text.size() / 2));
       }),
       sub + ": the reference \"parts/bolt.stp\": " + bolt +
           ": not a STEP file OCCT can read (syntax error or truncated file)"},
      {"named-pipe", SetOfFiles{}, replaceBolt([&] { ASSERT_EQ(::mkfifo(bolt.c_str(), 0600), 0); }),
       sub + ": the reference \"parts/bolt.stp\": " + bolt + ": cannot open the file: a named pipe (FIFO), not a regular file"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder, so a spoilt bolt or a pipe of the previous case
    // cannot affect it.
    std::filesystem::remove_all(folder);
    const std::string top = WriteAssembly(folder, c.set);
    if (c.spoil) c.spoil();
    // The model and the shapes are read through separate functions, and both have to refuse the
    // set with the same message.
    for (const bool asModel : {true, false}) {
      try {
        if (asModel)
          zephost::ReadStepModel(top);
        else
          zephost::ReadStepShapes(top);
        ADD_FAILURE() << c.name << " loaded";
      } catch (const zephost::ModelError& error) {
        // The whole message is compared, so it must name the referring file, the reference as
        // written and the reason. Another type of exception is not caught here and fails the test.
        EXPECT_EQ(std::string(error.what()), c.message) << c.name;
      }
    }
  }
}

// The shapes handed to the conversion program hold while every file of the
// set is unchanged: a changed part file gives its new shape, on the next
// conversion as on the next load.
TEST(ForeignStepFiles, AChangedPartFileGivesTheNewShape) {
  zeptest::TempDir dir;
  const std::string top = WriteAssembly(dir.Path(), SetOfFiles{});
  const std::string bolt = dir / "sub/parts/bolt.stp";
  // Kept so that the first round can write exactly the same bytes again.
  const std::string original = zeptest::ReadFile(bolt);
  // `part` below points into this session's model, so the session has to live until the end of the
  // test.
  std::shared_ptr<zephost::Session> session = zephost::LoadModelFile(top);
  const std::string cache = zephost::ShapeCacheText(session->GetModel());
  ASSERT_FALSE(cache.empty());
  const zephost::ModelPart* part = nullptr;
  for (const ModelProduct& product : session->GetModel().products)
    if (product.id == "Bolt") part = &*product.part;
  ASSERT_NE(part, nullptr);
  StepText curves(Flavour::AP214, false);
  Bolt(curves, true);
  // The first round rewrites the bolt with its old content, which must still count as unchanged;
  // the second puts in the curves. The order matters, as the cached text describes the original.
  for (const bool changed : {false, true}) {
    zeptest::WriteFile(bolt, changed ? curves.Text() : original);
    // A new object in each round, as a new conversion would have, so no shape is carried over
    // except through the cached text.
    zephost::GeometryFiles shapes;
    shapes.UseCache(cache);
    EXPECT_EQ(zephost::CountShapeCells(shapes.ShapeOf(*part)).faces, changed ? 0 : 6) << changed;
    // Asked about the top file, although only the bolt changed: one changed file makes the cached
    // shapes of the whole set invalid.
    EXPECT_EQ(shapes.FromCache(top), !changed) << changed;
    // Index 1 is the bolt's line, after Top. The curves have no colour, so the colour disappears
    // along with the faces.
    EXPECT_EQ(Structure(zephost::ReadStepModel(top)).at(1), changed ? "Bolt: 0 faces" : "Bolt: 6 faces 255 128 0");
  }
}

// OCCT knows a referenced file by the text that names it: two sub-assembly
// files in two folders that both name their own "parts/bolt.stp" would get
// the same bolt. Such a set is refused, naming both files.
TEST(ForeignStepFiles, TwoFilesReferencedByTheSameTextAreRefused) {
  zeptest::TempDir dir;
  StepText top(Flavour::AP214, false);
  int topAxis = top.Placement(kOrigin);
  int topRep = top.Representation("SHAPE_REPRESENTATION", StepText::Ref(topAxis), "Top");
  int topDef = top.Product("Top", "Top");
  top.Define(topDef, topRep);
  for (const std::string sub : {"a", "b"}) {
    std::filesystem::create_directories(dir.Path() / sub / "parts");
    StepText bolt(Flavour::AP214, false);
    // The second bolt is made of curves, so the two files of the same name really differ and
    // taking one for the other would give a wrong part.
    Bolt(bolt, sub == "b");
    zeptest::WriteFile(dir.Path() / sub / "parts/bolt.stp", bolt.Text());
    StepText f(Flavour::AP214, false);
    Made made{};
    made.axis = f.Placement(kSkewB);
    made.representation = f.Representation("SHAPE_REPRESENTATION", StepText::Ref(made.axis), "Sub" + sub);
    made.definition = f.Product("Sub" + sub, "Sub" + sub);
    f.Define(made.definition, made.representation);
    // Both sub-assemblies write the same text, although it means a different file in each folder.
    const Made used = Referenced(f, "Bolt", "parts/bolt.stp", kSkewC);
    f.Use(made.definition, made.representation, used.definition, used.representation, "1", "bolt-1", used.axis, made.axis);
    zeptest::WriteFile(dir.Path() / sub / "sub.stp", f.Text());
    // Seen from the top file the two references differ, "a/sub.stp" and "b/sub.stp", so the clash
    // arises only one level below.
    Made stub = Referenced(top, "Sub" + sub, sub + "/sub.stp", kSkewB);
    top.Use(topDef, topRep, stub.definition, stub.representation, sub, "sub-" + sub, stub.axis, topAxis);
  }
  // Written after the loop, because both rounds add their product and usage to the top text.
  zeptest::WriteFile(dir / "top.stp", top.Text());
  try {
    zephost::ReadStepModel(dir / "top.stp");
    ADD_FAILURE() << "loaded";
  } catch (const zephost::ModelError& error) {
    // The message is given from the side of the second file: b/sub.stp is the one refused, and the
    // bolt of a, met first, is named as the other.
    EXPECT_EQ(std::string(error.what()), dir / "b/sub.stp" + ": the reference \"parts/bolt.stp\" names " +
                                             dir / "b/parts/bolt.stp" + ", but another reference of that name names " +
                                             dir / "a/parts/bolt.stp" + ": give the files different names");
  }
}

}  // namespace

// STEP files made with OCCT's XDE document for tests: named products and
// components, colours, placements, materials.
#pragma once
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <Interface_Static.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopLoc_Location.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_MaterialTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <gp_Ax1.hxx>
#include <gp_Trsf.hxx>

#include <array>
#include <stdexcept>
#include <string>

namespace zeptest {

// An XDE document to fill and write as a STEP file.
class StepDocument {
 public:
  // The XDE application is one object for the whole process, and the shape and colour tools are
  // views onto this document's main label, so they can be fetched only once the document exists.
  StepDocument() {
    m_Application = XCAFApp_Application::GetApplication();
    m_Application->NewDocument("MDTV-XCAF", m_Document);
    m_Shapes = XCAFDoc_DocumentTool::ShapeTool(m_Document->Main());
    m_Colours = XCAFDoc_DocumentTool::ColorTool(m_Document->Main());
  }
  // The shared application outlives this object and would keep the document open if it were not
  // closed here.
  ~StepDocument() { m_Application->Close(m_Document); }
  StepDocument(const StepDocument&) = delete;
  StepDocument& operator=(const StepDocument&) = delete;

  // Standard_False keeps a compound as one part instead of splitting it into an assembly. The name
  // is read as UTF-8, so non-ASCII names survive.
  TDF_Label Part(const std::string& name, const TopoDS_Shape& shape) {
    TDF_Label label = m_Shapes->AddShape(shape, Standard_False);
    TDataStd_Name::Set(label, TCollection_ExtendedString(name.c_str(), Standard_True));
    return label;
  }
  // One corner lies at the origin and the opposite one at (x, y, z).
  TDF_Label Box(const std::string& name, double x, double y, double z) {
    return Part(name, BRepPrimAPI_MakeBox(x, y, z).Shape());
  }
  // The base is centred on the origin and the axis runs along +Z.
  TDF_Label Cylinder(const std::string& name, double radius, double height) {
    return Part(name, BRepPrimAPI_MakeCylinder(radius, height).Shape());
  }
  // Starts as an empty shape; it becomes an assembly when Component adds the first child to it.
  TDF_Label Assembly(const std::string& name) {
    TDF_Label label = m_Shapes->NewShape();
    TDataStd_Name::Set(label, TCollection_ExtendedString(name.c_str(), Standard_True));
    return label;
  }
  // A component; an empty name leaves XDE's own.
  TDF_Label Component(const TDF_Label& assembly, const TDF_Label& of, const gp_Trsf& placement,
                      const std::string& name) {
    // The returned label is the instance, not the product `of`, so the name set below leaves the
    // product's own name alone.
    TDF_Label label = m_Shapes->AddComponent(assembly, of, TopLoc_Location(placement));
    if (!name.empty()) TDataStd_Name::Set(label, TCollection_ExtendedString(name.c_str(), Standard_True));
    return label;
  }
  // Red, green, blue as the file holds them (sRGB, 0 to 1).
  void Colour(const TDF_Label& label, double r, double g, double b, bool surface = true) {
    // Quantity_Color keeps linear values, so an sRGB 0.5 is held as about 0.214.
    m_Colours->SetColor(label, Quantity_Color(r, g, b, Quantity_TOC_sRGB), surface ? XCAFDoc_ColorSurf : XCAFDoc_ColorGen);
  }
  void Material(const TDF_Label& label, const std::string& name, double densityGramPerCm3) {
    XCAFDoc_DocumentTool::MaterialTool(m_Document->Main())
        ->SetMaterial(label, new TCollection_HAsciiString(name.c_str()), new TCollection_HAsciiString(""),
                      densityGramPerCm3, new TCollection_HAsciiString("density"),
                      new TCollection_HAsciiString("POSITIVE_RATIO_MEASURE"));
  }
  Handle(XCAFDoc_ShapeTool) Shapes() const { return m_Shapes; }

  // Writes the file; `unit` is the file's length unit ("MM", "M", ...).
  void Write(const std::string& path, const char* unit = "MM") {
    // Rebuilds the assemblies' compounds from the components added so far; the transfer would
    // otherwise meet outdated shapes.
    m_Shapes->UpdateAssemblies();
    // This setting is global to the process, not to the writer.
    Interface_Static::SetCVal("write.step.unit", unit);
    STEPCAFControl_Writer writer;
    writer.SetNameMode(true);
    writer.SetColorMode(true);
    writer.SetMaterialMode(true);
    // A failed transfer skips the writing; both failures end in the same exception.
    bool ok = writer.Transfer(m_Document, STEPControl_AsIs) && writer.Write(path.c_str()) == IFSelect_RetDone;
    // Reset before the throw, so that a failed write does not pass its unit on to later ones.
    Interface_Static::SetCVal("write.step.unit", "MM");
    if (!ok) throw std::runtime_error("cannot write " + path);
  }

 private:
  Handle(XCAFApp_Application) m_Application;
  Handle(TDocStd_Document) m_Document;
  Handle(XCAFDoc_ShapeTool) m_Shapes;
  Handle(XCAFDoc_ColorTool) m_Colours;
};

// Turns about an axis through the origin, then moves: (0, 0, 1), 90 degrees and x = 10 take the
// point (1, 0, 0) to (0, 1, 0) and on to (10, 1, 0). The axis may have any length but zero, even
// for 0 degrees.
inline gp_Trsf Rotation(double ax, double ay, double az, double degrees, double x = 0, double y = 0, double z = 0) {
  gp_Trsf t;
  t.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(ax, ay, az)), degrees * M_PI / 180.0);
  // Must follow SetRotation, which overwrites the translation.
  t.SetTranslationPart(gp_Vec(x, y, z));
  return t;
}

}  // namespace zeptest

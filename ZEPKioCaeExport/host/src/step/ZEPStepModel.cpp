// STEP files through OCCT's XDE document: the file's assembly structure,
// names, placements, colours and materials become a model description;
// part shapes are read again by the conversion program and written as STEP
// files of their own.
#include "step/ZEPStepModel.h"

#include <BinTools.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Check.hxx>
#include <Interface_EntityIterator.hxx>
#include <Interface_GeneralLib.hxx>
#include <Interface_GeneralModule.hxx>
#include <Interface_Protocol.hxx>
#include <Interface_InterfaceModel.hxx>
#include <Interface_Static.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <Message_PrinterOStream.hxx>
#include <NCollection_DataMap.hxx>
#include <Quantity_Color.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <STEPControl_Reader.hxx>
#include <STEPControl_Writer.hxx>
#include <Standard_Failure.hxx>
#include <StepBasic_ProductDefinition.hxx>
#include <StepRepr_NextAssemblyUsageOccurrence.hxx>
#include <STEPCAFControl_ExternFile.hxx>
#include <STEPConstruct_ExternRefs.hxx>
#include <STEPConstruct_UnitContext.hxx>
#include <StepGeom_Axis2Placement3d.hxx>
#include <StepRepr_GlobalUnitAssignedContext.hxx>
#include <StepGeom_CartesianPoint.hxx>
#include <StepGeom_Direction.hxx>
#include <StepGeom_GeomRepContextAndGlobUnitAssCtxAndGlobUncertaintyAssCtx.hxx>
#include <StepGeom_GeometricRepresentationContextAndGlobalUnitAssignedContext.hxx>
#include <StepRepr_ItemDefinedTransformation.hxx>
#include <StepRepr_MappedItem.hxx>
#include <StepRepr_Representation.hxx>
#include <StepRepr_RepresentationMap.hxx>
#include <StepRepr_RepresentationRelationshipWithTransformation.hxx>
#include <StepRepr_Transformation.hxx>
#include <StepShape_OrientedEdge.hxx>
#include <TColStd_HArray1OfReal.hxx>
#include <gp_Ax3.hxx>
#include <IFSelect_WorkLibrary.hxx>
#include <StepData_Protocol.hxx>
#include <StepData_StepModel.hxx>
#include <StepData_StepWriter.hxx>
#include <TCollection_AsciiString.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDF_Label.hxx>
#include <TDF_LabelMapHasher.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TDataStd_TreeNode.hxx>
#include <TDocStd_Document.hxx>
#include <TopExp.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_TShape.hxx>
#include <BRep_Builder.hxx>
#include <Transfer_TransientProcess.hxx>
#include <TransferBRep.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_MaterialTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XSControl_TransferReader.hxx>
#include <XSControl_WorkSession.hxx>
#include <gp_Trsf.hxx>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KRNSystem.h"
#include "ZEPHostSession.h"
#include "os/ZEPRegularFile.h"
#include "plm/ZEPSession.h"
#include "step/ZEPStepShapes.h"

namespace zephost {

namespace {

// ---- OCCT's messages -------------------------------------------------------

// OCCT reports through its default messenger, which prints on stdout: that
// belongs to the front end. Messages go nowhere, except the failures of a
// reading, which its error message quotes.
class CollectingPrinter : public Message_Printer {
 public:
  std::vector<std::string>* target = nullptr;

 protected:
  void send(const TCollection_AsciiString& text, const Message_Gravity gravity) const override {
    if (target == nullptr || gravity < Message_Fail || target->size() >= 4) return;
    // Without the frame of stars OCCT puts around some of its messages.
    std::string line = text.ToCString();
    size_t begin = line.find_first_not_of("* \t\r\n");
    if (begin == std::string::npos) return;
    size_t end = line.find_last_not_of("* \t\r\n");
    target->push_back(line.substr(begin, end - begin + 1));
  }
};

CollectingPrinter& Printer() {
  static Handle(CollectingPrinter) printer = [] {
    Handle(Message_Messenger) messenger = Message::DefaultMessenger();
    messenger->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream));
    Handle(CollectingPrinter) made = new CollectingPrinter();
    messenger->AddPrinter(made);
    // Lengths in millimetres, whatever unit the file uses.
    Interface_Static::SetCVal("xstep.cascade.unit", "MM");
    Interface_Static::SetCVal("write.step.unit", "MM");
    Interface_Static::SetCVal("write.step.schema", "AP214IS");
    return made;
  }();
  return *printer;
}

// Collects the failures OCCT reports while it lives.
class CapturedFailures {
 public:
  CapturedFailures() { Printer().target = &m_Lines; }
  ~CapturedFailures() { Printer().target = nullptr; }
  CapturedFailures(const CapturedFailures&) = delete;
  CapturedFailures& operator=(const CapturedFailures&) = delete;
  // " (OCCT: <first failure>)" or nothing.
  std::string Quoted() const { return m_Lines.empty() ? std::string() : " (" + m_Lines.front() + ")"; }

 private:
  std::vector<std::string> m_Lines;
};

std::string FailureText(const Standard_Failure& failure) {
  const char* text = failure.GetMessageString();
  std::string what = failure.DynamicType()->Name();
  if (text != nullptr && *text != '\0') what += ": " + std::string(text);
  return what;
}

// An XDE document, closed again however the reading ends.
class XdeDocument {
 public:
  XdeDocument() {
    Printer();
    m_Application = XCAFApp_Application::GetApplication();
    m_Application->NewDocument("MDTV-XCAF", m_Document);
    XCAFDoc_DocumentTool::SetLengthUnit(m_Document, 1.0, UnitsMethods_LengthUnit_Millimeter);
  }
  ~XdeDocument() {
    try {
      if (!m_Document.IsNull() && m_Document->IsOpened()) m_Application->Close(m_Document);
    } catch (const Standard_Failure&) {
    }
  }
  XdeDocument(const XdeDocument&) = delete;
  XdeDocument& operator=(const XdeDocument&) = delete;
  Handle(TDocStd_Document)& Get() { return m_Document; }
  Handle(XCAFDoc_ShapeTool) Shapes() const { return XCAFDoc_DocumentTool::ShapeTool(m_Document->Main()); }
  Handle(XCAFDoc_ColorTool) Colours() const { return XCAFDoc_DocumentTool::ColorTool(m_Document->Main()); }
  Handle(XCAFDoc_MaterialTool) Materials() const { return XCAFDoc_DocumentTool::MaterialTool(m_Document->Main()); }

 private:
  Handle(XCAFApp_Application) m_Application;
  Handle(TDocStd_Document) m_Document;
};

// ---- Names -----------------------------------------------------------------

std::string Utf8(const TCollection_ExtendedString& text) {
  // Without a replacement character the conversion gives UTF-8.
  return TCollection_AsciiString(text).ToCString();
}

// The text a name can carry: control characters become blanks, and the
// ends are trimmed.
std::string Clean(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

// The label's name; XDE's generated names of unnamed components
// ("=>[0:1:1:2]") count as none.
std::string LabelName(const TDF_Label& label) {
  Handle(TDataStd_Name) name;
  if (!label.FindAttribute(TDataStd_Name::GetID(), name)) return std::string();
  std::string text = Clean(Utf8(name->Get()));
  if (text.rfind("=>[", 0) == 0) return std::string();
  return text;
}

// Names made unique within one scope: the second "X" is "X_2", and so on.
class UniqueNames {
 public:
  std::string Take(const std::string& wanted) {
    if (m_Used.insert(wanted).second) return wanted;
    for (int& next = m_Next[wanted];;) {
      std::string candidate = wanted + "_" + std::to_string(next < 2 ? (next = 2) : next);
      ++next;
      if (m_Used.insert(candidate).second) return candidate;
    }
  }

 private:
  std::unordered_set<std::string> m_Used;
  std::unordered_map<std::string, int> m_Next;
};

// ---- Colours and materials -------------------------------------------------

ModelColour ToModelColour(const Quantity_Color& colour) {
  // The file's values (sRGB), 0 to 1, times 255.
  double r = 0, g = 0, b = 0;
  colour.Values(r, g, b, Quantity_TOC_sRGB);
  auto component = [](double value) {
    long rounded = std::lround(std::clamp(value, 0.0, 1.0) * 255.0);
    return static_cast<int>(rounded);
  };
  return ModelColour{component(r), component(g), component(b)};
}

std::optional<ModelColour> LabelColour(const Handle(XCAFDoc_ColorTool)& colours, const TDF_Label& label) {
  Quantity_Color colour;
  if (colours->GetColor(label, XCAFDoc_ColorSurf, colour)) return ToModelColour(colour);
  if (colours->GetColor(label, XCAFDoc_ColorGen, colour)) return ToModelColour(colour);
  return std::nullopt;
}

// The material label a shape label refers to, if any.
std::optional<TDF_Label> MaterialLabel(const TDF_Label& label) {
  Handle(TDataStd_TreeNode) node;
  if (!label.FindAttribute(XCAFDoc::MaterialRefGUID(), node) || !node->HasFather()) return std::nullopt;
  return node->Father()->Label();
}

// ---- The walk over the document ---------------------------------------------

constexpr int kMaxDepth = 256;

struct StepProduct {
  TDF_Label label;
  std::string id;
  bool part = true;
  TopoDS_Shape shape;  // a part's, in its own frame
  std::optional<ModelColour> colour;
  std::optional<TDF_Label> material;
  struct Component {
    std::string id;
    size_t of = 0;
    Placement placement = kIdentityPlacement;
  };
  std::vector<Component> components;
};

Placement ToPlacement(const TopLoc_Location& location) {
  const gp_Trsf transformation = location.Transformation();
  Placement placement{};
  for (int column = 1; column <= 3; ++column)
    for (int row = 1; row <= 3; ++row) placement[(column - 1) * 3 + (row - 1)] = transformation.Value(row, column);
  const gp_XYZ& translation = transformation.TranslationPart();
  placement[9] = translation.X();
  placement[10] = translation.Y();
  placement[11] = translation.Z();
  for (double& value : placement)
    if (value == 0) value = 0;  // no negative zeros in the model
  return placement;
}

class StepStructure {
 public:
  StepStructure(XdeDocument& document, const std::string& origin) : m_Document(document), m_Origin(origin) {
    m_Shapes = document.Shapes();
    m_Colours = document.Colours();
  }

  // The labels that come from products of the file (product definitions),
  // as opposed to items of a representation XDE shows as shapes of their own.
  // Parts kept in other files were translated in work sessions of their
  // own: their product definitions count too.
  void FindProductLabels(const STEPCAFControl_Reader& reader) {
    FindProductLabels(reader.Reader().WS());
    for (NCollection_DataMap<TCollection_AsciiString, Handle(STEPCAFControl_ExternFile)>::Iterator file(
             reader.ExternFiles());
         file.More(); file.Next())
      if (!file.Value().IsNull()) FindProductLabels(file.Value()->GetWS());
  }

  // The files beside the top file the model was read from, as they were
  // read: the model holds while none of them changes.
  struct Linked {
    std::string path;
    uint64_t size = 0;
    uint64_t hash = 0;
  };
  std::vector<Linked> linked;

  void FindProductLabels(const Handle(XSControl_WorkSession)& session) {
    if (session.IsNull() || session->TransferReader().IsNull()) return;
    Handle(Transfer_TransientProcess) process = session->TransferReader()->TransientProcess();
    Handle(Interface_InterfaceModel) model = session->Model();
    if (process.IsNull() || model.IsNull()) return;
    std::unordered_set<std::string> givenNames;
    for (Standard_Integer i = 1; i <= model->NbEntities(); ++i) {
      // XDE names a component whose usage occurrence has no name by the
      // occurrence's id ("3", "NAUO12"): such a component counts as unnamed.
      Handle(StepRepr_NextAssemblyUsageOccurrence) usage =
          Handle(StepRepr_NextAssemblyUsageOccurrence)::DownCast(model->Value(i));
      if (!usage.IsNull()) {
        const bool named = !usage->Name().IsNull() && !Clean(usage->Name()->ToCString()).empty();
        if (named)
          givenNames.insert(Clean(usage->Name()->ToCString()));
        else if (!usage->Id().IsNull())
          m_IdNames.insert(Clean(usage->Id()->ToCString()));
      }
      Handle(StepBasic_ProductDefinition) definition = Handle(StepBasic_ProductDefinition)::DownCast(model->Value(i));
      if (definition.IsNull()) continue;
      TopoDS_Shape shape = TransferBRep::ShapeResult(process, definition);
      if (shape.IsNull()) continue;
      TDF_Label label;
      // By the shape's geometry alone: the translated shape may carry a
      // location that the label's shape does not.
      m_ProductShapes.insert(shape.TShape().get());
      if (!m_Shapes->Search(shape, label, Standard_False, Standard_False, Standard_False)) continue;
      m_ProductLabels.Add(label);
      // A product with neither a name nor an id is named by its definition
      // (its description, else its id), where some CAD systems put it.
      if (LabelName(label).empty() && !m_DefinitionNames.IsBound(label)) {
        std::string name;
        if (!definition->Description().IsNull()) name = Clean(definition->Description()->ToCString());
        if (name.empty() && !definition->Id().IsNull()) name = Clean(definition->Id()->ToCString());
        if (!name.empty()) m_DefinitionNames.Bind(label, name);
      }
    }
    for (const std::string& name : givenNames) m_IdNames.erase(name);
  }

  void Walk() {
    TDF_LabelSequence free;
    m_Shapes->GetFreeShapes(free);
    std::vector<TDF_Label> roots;
    for (const TDF_Label& label : free)
      if (!m_Shapes->GetShape(label).IsNull()) roots.push_back(label);
    if (roots.empty()) throw ModelError(m_Origin + ": the file holds no shape");
    if (roots.size() == 1) {
      m_Root = Visit(roots.front(), 0);
      return;
    }
    // Several free shapes: one assembly named after the file holds them.
    StepProduct top;
    top.part = false;
    top.id = m_Ids.Take(std::filesystem::path(m_Origin).stem().string().empty()
                            ? std::string("Model")
                            : Clean(std::filesystem::path(m_Origin).stem().string()));
    m_Products.push_back(std::move(top));
    m_Root = 0;
    UniqueNames names;
    std::unordered_map<size_t, int> counts;
    for (const TDF_Label& label : roots) {
      size_t child = Visit(label, 1);
      StepProduct::Component component;
      component.of = child;
      component.id = names.Take(m_Products[child].id + "." + std::to_string(++counts[child]));
      m_Products[0].components.push_back(std::move(component));
    }
  }

  const std::vector<StepProduct>& Products() const { return m_Products; }
  size_t Root() const { return m_Root; }

  // The whole of the file's shapes: the root's, a compound of the free
  // shapes when there are several.
  TopoDS_Shape WholeShape() const {
    TDF_LabelSequence free;
    m_Shapes->GetFreeShapes(free);
    if (free.Length() == 1) return m_Shapes->GetShape(free.First());
    BRep_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (const TDF_Label& label : free) {
      TopoDS_Shape shape = m_Shapes->GetShape(label);
      if (!shape.IsNull()) builder.Add(compound, shape);
    }
    return compound;
  }

  Handle(XCAFDoc_MaterialTool) MaterialTool() const { return m_Document.Materials(); }

 private:
  bool IsProductLabel(const TDF_Label& label) const {
    // An assembly of XDE is a product of the file; so is a shape that came
    // from a product definition. Without any product definition found,
    // every shape XDE shows counts as a product.
    if (m_ProductShapes.empty() || m_ProductLabels.Contains(label) || m_Shapes->IsAssembly(label)) return true;
    const TopoDS_Shape shape = m_Shapes->GetShape(label);
    return !shape.IsNull() && m_ProductShapes.count(shape.TShape().get()) != 0;
  }

  size_t Visit(const TDF_Label& label, int depth) {
    if (const size_t* known = m_Visited.Seek(label)) {
      if (*known == kInProgress) throw ModelError(m_Origin + ": the assembly structure holds a cycle");
      return *known;
    }
    if (depth > kMaxDepth)
      throw ModelError(m_Origin + ": assemblies nested deeper than " + std::to_string(kMaxDepth) + " levels");
    m_Visited.Bind(label, kInProgress);

    TDF_LabelSequence components;
    if (m_Shapes->IsAssembly(label)) m_Shapes->GetComponents(label, components);
    bool assembly = false;
    for (const TDF_Label& component : components) {
      TDF_Label referred;
      if (m_Shapes->GetReferredShape(component, referred) && IsProductLabel(referred)) assembly = true;
    }

    StepProduct product;
    product.label = label;
    std::string name = LabelName(label);
    if (name.empty())
      if (const std::string* given = m_DefinitionNames.Seek(label)) name = *given;
    product.id = m_Ids.Take(name.empty() ? std::string(assembly ? "Assembly" : "Part") : name);
    product.part = !assembly;
    if (assembly) {
      std::vector<StepProduct::Component> children;
      UniqueNames names;
      std::unordered_map<size_t, int> counts;
      for (const TDF_Label& component : components) {
        TDF_Label referred;
        if (!m_Shapes->GetReferredShape(component, referred)) continue;
        StepProduct::Component child;
        child.of = Visit(referred, depth + 1);
        ++counts[child.of];
        std::string componentName = LabelName(component);
        if (m_IdNames.count(componentName) != 0) componentName.clear();
        for (char& c : componentName)
          if (c == '/') c = '_';  // '/' separates occurrence paths
        if (componentName.empty()) componentName = m_Products[child.of].id + "." + std::to_string(counts[child.of]);
        child.id = names.Take(componentName);
        child.placement = ToPlacement(m_Shapes->GetLocation(component));
        children.push_back(std::move(child));
      }
      product.components = std::move(children);
    } else {
      // A part; its unnamed items (components XDE made of them) are its shape.
      product.shape = m_Shapes->GetShape(label);
      product.colour = LabelColour(m_Colours, label);
      product.material = MaterialLabel(label);
      for (const TDF_Label& component : components) {
        TDF_Label referred;
        if (!m_Shapes->GetReferredShape(component, referred)) continue;
        if (!product.colour) product.colour = LabelColour(m_Colours, referred);
        if (!product.colour) product.colour = LabelColour(m_Colours, component);
        if (!product.material) product.material = MaterialLabel(referred);
      }
      if (!product.colour) {
        // A colour given to the part's solid rather than to the product.
        TDF_LabelSequence subShapes;
        m_Shapes->GetSubShapes(label, subShapes);
        for (const TDF_Label& sub : subShapes)
          if ((product.colour = LabelColour(m_Colours, sub))) break;
      }
    }
    const size_t index = m_Products.size();
    m_Products.push_back(std::move(product));
    m_Visited.Bind(label, index);
    return index;
  }

  static constexpr size_t kInProgress = static_cast<size_t>(-1);
  XdeDocument& m_Document;
  std::string m_Origin;
  Handle(XCAFDoc_ShapeTool) m_Shapes;
  Handle(XCAFDoc_ColorTool) m_Colours;
  NCollection_Map<TDF_Label, TDF_LabelMapHasher> m_ProductLabels;
  std::unordered_set<const void*> m_ProductShapes;  // of the file's product definitions
  std::unordered_set<std::string> m_IdNames;  // component names that are ids of unnamed usages
  NCollection_DataMap<TDF_Label, size_t, TDF_LabelMapHasher> m_Visited;
  NCollection_DataMap<TDF_Label, std::string, TDF_LabelMapHasher> m_DefinitionNames;
  UniqueNames m_Ids;
  std::vector<StepProduct> m_Products;
  size_t m_Root = 0;
};

// Regular files only: a named pipe at a geometry path must not hang the
// host or the conversion program.
std::string ReadTextFile(const std::string& path) { return ReadRegularFile(path); }
// The same, failing as a model file does: "<path>: <fault>".
std::string ReadModelText(const std::string& path) {
  try {
    return ReadTextFile(path);
  } catch (const std::runtime_error& error) {
    throw ModelError(path + ": " + error.what());
  }
}

// Entities that OCCT read with faults (a reference to an entity of the
// wrong type, one that does not exist, a parameter of the wrong kind) keep
// empty fields that its translation does not expect: such a file is refused
// before anything is translated. Entities of types OCCT does not know are
// no faults; they are left out.
void CheckEntities(const Handle(Interface_InterfaceModel)& model, const Handle(Interface_Protocol)& protocol,
                   const std::string& origin) {
  int faults = 0;
  std::string first;
  for (Standard_Integer i = 1; i <= model->NbEntities(); ++i) {
    for (const bool syntactic : {true, false}) {
      Handle(Interface_Check) check = model->Check(i, syntactic);
      if (check.IsNull() || !check->HasFailed()) continue;
      if (faults++ == 0) {
        Handle(TCollection_HAsciiString) label = model->StringLabel(model->Value(i));
        first = (label.IsNull() ? "entity " + std::to_string(i) : std::string(label->ToCString())) + ": " +
                Clean(check->CFail(1));
      }
      break;
    }
  }
  if (faults > 0)
    throw ModelError(origin + ": OCCT found " + std::to_string(faults) + " faulty entit" + (faults == 1 ? "y" : "ies") +
                     " in the file (" + first + ")");

  // An oriented edge whose edge is, through other oriented edges, itself:
  // OCCT follows that chain recursively (even to check the file), which
  // would exhaust the stack.
  std::unordered_set<const Standard_Transient*> sound;
  for (Standard_Integer i = 1; i <= model->NbEntities(); ++i) {
    Handle(StepShape_OrientedEdge) edge = Handle(StepShape_OrientedEdge)::DownCast(model->Value(i));
    std::unordered_set<const Standard_Transient*> chain;
    while (!edge.IsNull() && sound.count(edge.get()) == 0) {
      if (!chain.insert(edge.get()).second) {
        Handle(TCollection_HAsciiString) label = model->StringLabel(edge);
        throw ModelError(origin + ": the oriented edge " + (label.IsNull() ? std::string("?") : label->ToCString()) +
                         " is its own edge through other oriented edges, which OCCT cannot translate");
      }
      edge = Handle(StepShape_OrientedEdge)::DownCast(edge->EdgeElement());
    }
    sound.insert(chain.begin(), chain.end());
  }

  // More generally, OCCT translates many references recursively (a curve's
  // basis curve, a surface's basis surface, ...): an entity that refers to
  // itself through others would exhaust the stack. The references of a
  // sound file form no cycle; depth-first, with an explicit stack.
  if (protocol.IsNull()) return;
  Interface_GeneralLib library(protocol);
  const Standard_Integer count = model->NbEntities();
  std::vector<char> state(static_cast<size_t>(count) + 1, 0);  // 0 new, 1 on the path, 2 done
  struct Frame {
    Standard_Integer entity;
    std::vector<Standard_Integer> shared;
    size_t next = 0;
  };
  auto frame = [&](Standard_Integer entity) {
    Frame made{entity, {}};
    const Handle(Standard_Transient)& value = model->Value(entity);
    Handle(Interface_GeneralModule) module;
    Standard_Integer caseNumber = 0;
    if (value.IsNull() || !library.Select(value, module, caseNumber)) return made;
    Interface_EntityIterator shared;
    module->FillShared(model, caseNumber, value, shared);
    for (; shared.More(); shared.Next()) {
      Standard_Integer number = model->Number(shared.Value());
      if (number > 0 && number <= count) made.shared.push_back(number);
    }
    return made;
  };
  std::vector<Frame> path;
  for (Standard_Integer start = 1; start <= count; ++start) {
    if (state[start] != 0) continue;
    state[start] = 1;
    path.push_back(frame(start));
    while (!path.empty()) {
      Frame& top = path.back();
      if (top.next == top.shared.size()) {
        state[top.entity] = 2;
        path.pop_back();
        continue;
      }
      const Standard_Integer next = top.shared[top.next++];
      if (state[next] == 1) {
        Handle(TCollection_HAsciiString) label = model->StringLabel(model->Value(next));
        throw ModelError(origin + ": the entity " + (label.IsNull() ? std::to_string(next) : label->ToCString()) +
                         " refers to itself through other entities, which OCCT cannot translate");
      }
      if (state[next] == 0) {
        state[next] = 1;
        path.push_back(frame(next));
      }
    }
  }
}

// ---- Placements between two axes --------------------------------------------

// A component (or a mapped item) is placed by a pair of axes: the one of
// its own representation goes onto the one of its parent's. The placement
// is therefore target * origin^-1; OCCT's translation takes origin^-1 *
// target, which is the same only when the origin axis is the identity, as
// in the files OCCT writes but not in all others. Such pairs are replaced,
// before the translation, by the identity and the right placement.

// The length unit of a representation, in millimetres; 0 when unknown.
double LengthFactor(const Handle(StepRepr_Representation)& representation) {
  if (representation.IsNull() || representation->ContextOfItems().IsNull()) return 0;
  Handle(StepRepr_GlobalUnitAssignedContext) units;
  const Handle(StepRepr_RepresentationContext)& context = representation->ContextOfItems();
  if (auto full = Handle(StepGeom_GeomRepContextAndGlobUnitAssCtxAndGlobUncertaintyAssCtx)::DownCast(context))
    units = full->GlobalUnitAssignedContext();
  else if (auto plain = Handle(StepGeom_GeometricRepresentationContextAndGlobalUnitAssignedContext)::DownCast(context))
    units = plain->GlobalUnitAssignedContext();
  if (units.IsNull()) return 0;
  STEPConstruct_UnitContext computed;
  if (computed.ComputeFactors(units) != 0 || !computed.LengthDone()) return 0;
  const double factor = computed.LengthFactor();
  return std::isfinite(factor) && factor > 0 ? factor : 0;
}

// The axis as OCCT reads it (no axis: z; no reference direction: x), its
// location scaled by `factor`.
std::optional<gp_Ax3> AxisOf(const Handle(StepGeom_Axis2Placement3d)& axis, double factor) {
  if (axis.IsNull() || axis->Location().IsNull() || axis->Location()->NbCoordinates() != 3) return std::nullopt;
  auto direction = [](const Handle(StepGeom_Direction)& d, const gp_Dir& otherwise) -> std::optional<gp_Dir> {
    if (d.IsNull()) return otherwise;
    if (d->NbDirectionRatios() != 3) return std::nullopt;
    gp_XYZ v(d->DirectionRatiosValue(1), d->DirectionRatiosValue(2), d->DirectionRatiosValue(3));
    if (!(v.Modulus() > gp::Resolution())) return std::nullopt;
    return gp_Dir(v);
  };
  std::optional<gp_Dir> z = direction(axis->HasAxis() ? axis->Axis() : nullptr, gp::DZ());
  std::optional<gp_Dir> x = direction(axis->HasRefDirection() ? axis->RefDirection() : nullptr, gp::DX());
  if (!z || !x) return std::nullopt;
  if (z->IsParallel(*x, Precision::Angular())) return std::nullopt;  // left to OCCT's own handling
  const Handle(StepGeom_CartesianPoint)& p = axis->Location();
  gp_Pnt origin(p->CoordinatesValue(1) * factor, p->CoordinatesValue(2) * factor, p->CoordinatesValue(3) * factor);
  return gp_Ax3(origin, *z, *x);
}

Handle(StepGeom_Axis2Placement3d) MakeAxis(const Handle(Interface_InterfaceModel)& model, const gp_Ax3& axis) {
  Handle(TCollection_HAsciiString) name = new TCollection_HAsciiString("");
  Handle(StepGeom_CartesianPoint) point = new StepGeom_CartesianPoint();
  point->Init3D(name, axis.Location().X(), axis.Location().Y(), axis.Location().Z());
  auto direction = [&](const gp_Dir& d) {
    Handle(TColStd_HArray1OfReal) ratios = new TColStd_HArray1OfReal(1, 3);
    ratios->SetValue(1, d.X());
    ratios->SetValue(2, d.Y());
    ratios->SetValue(3, d.Z());
    Handle(StepGeom_Direction) made = new StepGeom_Direction();
    made->Init(name, ratios);
    model->AddEntity(made);
    return made;
  };
  Handle(StepGeom_Axis2Placement3d) made = new StepGeom_Axis2Placement3d();
  made->Init(name, point, Standard_True, direction(axis.Direction()), Standard_True, direction(axis.XDirection()));
  model->AddEntity(point);
  model->AddEntity(made);
  return made;
}

// The pair (origin, target) that gives target * origin^-1, each in the
// unit of its representation, as a new identity origin and a new target
// in the target's unit; nothing when the pair already places right.
std::optional<std::pair<Handle(StepGeom_Axis2Placement3d), Handle(StepGeom_Axis2Placement3d)>> MendedPair(
    const Handle(Interface_InterfaceModel)& model, const Handle(StepGeom_Axis2Placement3d)& origin,
    const Handle(StepGeom_Axis2Placement3d)& target, const Handle(StepRepr_Representation)& originRep,
    const Handle(StepRepr_Representation)& targetRep) {
  double originFactor = LengthFactor(originRep), targetFactor = LengthFactor(targetRep);
  if (originFactor == 0 || targetFactor == 0) originFactor = targetFactor = 1;
  std::optional<gp_Ax3> from = AxisOf(origin, originFactor);
  std::optional<gp_Ax3> to = AxisOf(target, targetFactor);
  if (!from || !to) return std::nullopt;
  // An origin at the identity (as OCCT writes them) places right already.
  if (from->Location().XYZ().IsEqual(gp_XYZ(0, 0, 0), 0) && from->Direction().XYZ().IsEqual(gp::DZ().XYZ(), 0) &&
      from->XDirection().XYZ().IsEqual(gp::DX().XYZ(), 0))
    return std::nullopt;
  gp_Trsf originFrame;
  originFrame.SetTransformation(*from);  // world to the origin's frame: origin^-1
  gp_Trsf targetFrame;
  targetFrame.SetTransformation(*to);
  gp_Trsf placement = targetFrame.Inverted() * originFrame;
  gp_Ax3 mended = gp_Ax3(gp::XOY()).Transformed(placement);
  mended.SetLocation(gp_Pnt(mended.Location().XYZ() / targetFactor));
  return std::make_pair(MakeAxis(model, gp_Ax3(gp::XOY())), MakeAxis(model, mended));
}

bool Contains(const Handle(StepRepr_Representation)& representation, const Handle(Standard_Transient)& item) {
  if (representation.IsNull() || representation->Items().IsNull()) return false;
  for (Standard_Integer i = 1; i <= representation->NbItems(); ++i)
    if (representation->ItemsValue(i) == item) return true;
  return false;
}

// True when it mended any.
bool MendPlacements(const Handle(Interface_InterfaceModel)& model) {
  bool mendedAny = false;
  const Standard_Integer count = model->NbEntities();
  // The representation each mapped item is an item of.
  std::unordered_map<const Standard_Transient*, Handle(StepRepr_Representation)> holders;
  for (Standard_Integer i = 1; i <= count; ++i) {
    Handle(StepRepr_Representation) representation = Handle(StepRepr_Representation)::DownCast(model->Value(i));
    if (representation.IsNull() || representation->Items().IsNull()) continue;
    for (Standard_Integer k = 1; k <= representation->NbItems(); ++k)
      if (auto item = Handle(StepRepr_MappedItem)::DownCast(representation->ItemsValue(k)))
        holders.emplace(item.get(), representation);
  }
  for (Standard_Integer i = 1; i <= count; ++i) {
    const Handle(Standard_Transient)& entity = model->Value(i);
    if (auto relation = Handle(StepRepr_RepresentationRelationshipWithTransformation)::DownCast(entity)) {
      Handle(StepRepr_ItemDefinedTransformation) transformation =
          relation->TransformationOperator().ItemDefinedTransformation();
      if (transformation.IsNull()) continue;
      Handle(StepGeom_Axis2Placement3d) origin = Handle(StepGeom_Axis2Placement3d)::DownCast(transformation->TransformItem1());
      Handle(StepGeom_Axis2Placement3d) target = Handle(StepGeom_Axis2Placement3d)::DownCast(transformation->TransformItem2());
      if (origin.IsNull() || target.IsNull()) continue;
      // OCCT swaps axes given the wrong way round; so does this.
      if (!Contains(relation->Rep1(), origin) && !Contains(relation->Rep2(), target) &&
          (Contains(relation->Rep1(), target) || Contains(relation->Rep2(), origin)))
        std::swap(origin, target);
      if (auto mended = MendedPair(model, origin, target, relation->Rep1(), relation->Rep2())) {
        transformation->SetTransformItem1(mended->first);
        transformation->SetTransformItem2(mended->second);
        mendedAny = true;
      }
    } else if (auto item = Handle(StepRepr_MappedItem)::DownCast(entity)) {
      Handle(StepRepr_RepresentationMap) map = item->MappingSource();
      if (map.IsNull()) continue;
      Handle(StepGeom_Axis2Placement3d) origin = Handle(StepGeom_Axis2Placement3d)::DownCast(map->MappingOrigin());
      Handle(StepGeom_Axis2Placement3d) target = Handle(StepGeom_Axis2Placement3d)::DownCast(item->MappingTarget());
      if (origin.IsNull() || target.IsNull()) continue;
      auto holder = holders.find(item.get());
      Handle(StepRepr_Representation) targetRep = holder == holders.end() ? map->MappedRepresentation() : holder->second;
      if (auto mended = MendedPair(model, origin, target, map->MappedRepresentation(), targetRep)) {
        // A map of its own: the file's map may serve other items.
        Handle(StepRepr_RepresentationMap) own = new StepRepr_RepresentationMap();
        own->Init(mended->first, map->MappedRepresentation());
        model->AddEntity(own);
        item->SetMappingSource(own);
        item->SetMappingTarget(mended->second);
        mendedAny = true;
      }
    }
  }
  return mendedAny;
}

// ---- Parts kept in other files ----------------------------------------------

// An assembly may keep its parts (and sub-assemblies) in files of their
// own, which it names by paths relative to its own folder. OCCT reads such
// files itself, from wherever a reference points and past the checks a
// file from outside gets. So the set is gathered here first: every file
// within the top file's folder tree, opened as any other file (regular
// files only), checked and mended as the top file is, no cycle. OCCT then
// reads the copies of them in a private folder, and nothing else.
constexpr size_t kMaxLinkedFiles = 4096;

class LinkedSet {
 public:
  explicit LinkedSet(const std::string& origin) : m_Origin(origin) {
    std::error_code error;
    m_Top = std::filesystem::absolute(origin, error).lexically_normal();
    if (error) m_Top = std::filesystem::path(origin).lexically_normal();
    m_Folder = m_Top.parent_path();
  }
  ~LinkedSet() {
    if (m_Stage.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_Stage, ignored);
  }
  LinkedSet(const LinkedSet&) = delete;
  LinkedSet& operator=(const LinkedSet&) = delete;

  // Follows the references of the top file, whose entities the session
  // holds; true when there are any.
  bool Follow(const Handle(XSControl_WorkSession)& session) {
    std::vector<std::filesystem::path> chain{m_Top};
    FollowFrom(session, m_Top, chain);
    return !m_Files.empty();
  }

  // Writes the files into a private folder, laid out as around the top
  // file; the path the top file would have there (OCCT resolves the
  // references from its folder).
  std::string Stage() {
    try {
      return StageFiles();
    } catch (const std::filesystem::filesystem_error& error) {
      throw ModelError(m_Origin + ": cannot copy the files it references for their reading: " + error.what());
    }
  }

  // Stage's work; filesystem errors are its caller's to report.
  std::string StageFiles() {
    std::string pattern = (std::filesystem::temp_directory_path() / ("zepkio-step-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw ModelError(m_Origin + ": cannot make a folder for the files it references: " + std::strerror(errno));
    m_Stage = pattern;
    for (const std::filesystem::path& folder : m_Folders) std::filesystem::create_directories(m_Stage / folder);
    for (const File& file : m_Files) {
      const std::filesystem::path target = m_Stage / file.relative;
      std::filesystem::create_directories(target.parent_path());
      std::ofstream out(target, std::ios::binary);
      out << file.text;
      if (!out.flush()) throw ModelError(m_Origin + ": cannot copy " + file.path + " for its reading");
    }
    return (m_Stage / m_Top.filename()).string();
  }

  // After the translation: every file OCCT was to read is read and
  // translated; a file it did not read would leave an empty part.
  void CheckRead(const STEPCAFControl_Reader& reader) const {
    std::unordered_set<std::string> read;
    for (NCollection_DataMap<TCollection_AsciiString, Handle(STEPCAFControl_ExternFile)>::Iterator file(
             reader.ExternFiles());
         file.More(); file.Next()) {
      const Handle(STEPCAFControl_ExternFile)& ef = file.Value();
      const std::string name = ef.IsNull() || ef->GetName().IsNull() ? std::string(file.Key().ToCString())
                                                                     : std::string(ef->GetName()->ToCString());
      if (ef.IsNull() || ef->GetLoadStatus() != IFSelect_RetDone || !ef->GetTransferStatus())
        throw ModelError(m_Origin + ": OCCT could not translate the file referenced as \"" + name + "\"");
      read.insert(name);
    }
    for (const auto& [name, path] : m_Names)
      if (read.count(name) == 0)
        throw ModelError(m_Origin + ": OCCT did not read " + path + " (referenced as \"" + name + "\")");
  }

  std::vector<StepStructure::Linked> Identities() const {
    std::vector<StepStructure::Linked> out;
    for (const File& file : m_Files) out.push_back(StepStructure::Linked{file.path, file.size, file.hash});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
  }

 private:
  struct File {
    std::string path;
    std::filesystem::path relative;  // to the top file's folder
    std::string text;                // as OCCT is to read it
    uint64_t size = 0, hash = 0;     // of the file as read
  };

  bool Within(const std::filesystem::path& path) const {
    const std::filesystem::path relative = path.lexically_normal().lexically_relative(m_Folder);
    return !relative.empty() && *relative.begin() != "..";
  }

  void FollowFrom(const Handle(XSControl_WorkSession)& session, const std::filesystem::path& file,
                  std::vector<std::filesystem::path>& chain) {
    STEPConstruct_ExternRefs references(session);
    if (!references.LoadExternRefs()) return;
    for (Standard_Integer i = 1; i <= references.NbExternRefs(); ++i) {
      const char* given = references.FileName(i);
      const std::string name = given != nullptr ? given : "";
      const std::string where = (file == m_Top ? m_Origin : file.string()) + ": the reference \"" + Clean(name) + "\"";
      if (Clean(name).empty()) throw ModelError(where + " names no file");
      Handle(TCollection_HAsciiString) format = references.Format(i);
      if (!format.IsNull() && !format->IsSameString(new TCollection_HAsciiString("STEP AP214"), Standard_False) &&
          !format->IsSameString(new TCollection_HAsciiString("STEP AP203"), Standard_False))
        throw ModelError(where + " is to a file in the format \"" + Clean(format->ToCString()) +
                         "\", not a STEP file");
      const std::filesystem::path reference(name);
      if (reference.is_absolute())
        throw ModelError(where + " is an absolute path: only files in the folder of " + m_Top.string() +
                         " (or below it) are read");
      // Every step of the way stays within the folder tree.
      std::filesystem::path resolved = file.parent_path();
      for (const std::filesystem::path& step : reference) {
        resolved = (resolved / step).lexically_normal();
        if (!Within(resolved))
          throw ModelError(where + " leaves the folder of " + m_Top.string() +
                           ": only files in that folder (or below it) are read");
        if (resolved != (file.parent_path() / reference).lexically_normal())
          m_Folders.insert(resolved.lexically_relative(m_Folder));
      }
      const std::string path = resolved.string();
      if (std::find(chain.begin(), chain.end(), resolved) != chain.end())
        throw ModelError(where + " leads back to " + path + ": the files reference each other in a cycle");
      // OCCT knows a file by the name it is referenced as.
      auto named = m_Names.emplace(name, path);
      if (!named.second && named.first->second != path)
        throw ModelError(where + " names " + path + ", but another reference of that name names " +
                         named.first->second + ": give the files different names");
      if (std::any_of(m_Files.begin(), m_Files.end(), [&](const File& known) { return known.path == path; })) continue;
      if (m_Files.size() >= kMaxLinkedFiles)
        throw ModelError(m_Origin + ": the assembly references more than " + std::to_string(kMaxLinkedFiles) + " files");
      if (chain.size() > static_cast<size_t>(kMaxDepth))
        throw ModelError(where + ": files reference each other deeper than " + std::to_string(kMaxDepth) + " levels");
      File linked;
      linked.path = path;
      linked.relative = resolved.lexically_relative(m_Folder);
      std::string text;
      try {
        text = ReadTextFile(path);
      } catch (const std::runtime_error& error) {
        throw ModelError(where + ": " + path + ": " + error.what());
      }
      linked.size = text.size();
      linked.hash = ShapeCacheHash(text);
      if (!LooksLikeStep(text.substr(0, 4096))) throw ModelError(where + ": " + path + ": not a STEP file");
      Handle(XSControl_WorkSession) own = new XSControl_WorkSession();
      own->SelectNorm("STEP");
      Handle(Interface_InterfaceModel) model;
      Standard_Integer status = 1;
      {
        std::istringstream stream(text);
        status = own->WorkLibrary()->ReadStream(path.c_str(), stream, model, own->Protocol());
      }
      if (status != 0 || model.IsNull())
        throw ModelError(where + ": " + path + ": not a STEP file OCCT can read (syntax error or truncated file)");
      CheckEntities(model, own->Protocol(), path);
      if (MendPlacements(model)) {
        // OCCT reads the file as mended here (its writing keeps 13 digits).
        Handle(StepData_StepModel) stepModel = Handle(StepData_StepModel)::DownCast(model);
        Handle(StepData_Protocol) protocol = Handle(StepData_Protocol)::DownCast(own->Protocol());
        if (stepModel.IsNull() || protocol.IsNull())
          throw ModelError(where + ": " + path + ": not a STEP file OCCT can read");
        StepData_StepWriter writer(stepModel);
        writer.SendModel(protocol);
        std::ostringstream mended;
        if (!writer.Print(mended)) throw ModelError(where + ": " + path + ": OCCT could not take the file");
        text = std::move(mended).str();
      }
      linked.text = std::move(text);
      m_Files.push_back(std::move(linked));
      own->SetModel(model);
      own->SetLoadedFile(path.c_str());
      own->InitTransferReader(4);  // the references report to its process
      chain.push_back(resolved);
      FollowFrom(own, resolved, chain);
      chain.pop_back();
    }
  }

  std::string m_Origin;
  std::filesystem::path m_Top, m_Folder, m_Stage;
  std::vector<File> m_Files;
  std::set<std::filesystem::path> m_Folders;  // passed on the way to a file
  std::map<std::string, std::string> m_Names;  // reference as written: the file
};

// OCCT's setting of whether a file's top shape is moved by the axis of its
// representation, for a scope.
class RootTransformation {
 public:
  explicit RootTransformation(bool on) : m_Was(Interface_Static::IVal("read.step.root.transformation")) {
    Interface_Static::SetIVal("read.step.root.transformation", on ? 1 : 0);
  }
  ~RootTransformation() { Interface_Static::SetIVal("read.step.root.transformation", m_Was); }
  RootTransformation(const RootTransformation&) = delete;
  RootTransformation& operator=(const RootTransformation&) = delete;

 private:
  Standard_Integer m_Was;
};

// Reads the file (or its text) into the document, with OCCT's failures in
// the message of any fault.
using Consumer = std::function<void(StepStructure&)>;

// `styles`: colours and materials too (the shapes alone need neither).
void ReadStep(const std::string* text, const std::string& origin, const Consumer& consume, bool styles = true) {
  static std::mutex oneAtATime;  // OCCT's data exchange keeps process-wide state
  std::lock_guard<std::mutex> lock(oneAtATime);
  XdeDocument document;
  CapturedFailures failures;
  try {
    STEPCAFControl_Reader reader;
    reader.SetNameMode(true);
    reader.SetColorMode(styles);
    reader.SetMatMode(styles);
    reader.SetLayerMode(false);
    reader.SetPropsMode(false);
    std::string fileText;
    if (text == nullptr) {
      fileText = ReadModelText(origin);
      text = &fileText;
    }
    // The entities are read and checked before the work session takes
    // them: taking them lists every entity's references, which OCCT
    // cannot do for some malformed files.
    Handle(XSControl_WorkSession) session = reader.ChangeReader().WS();
    Handle(Interface_InterfaceModel) model;
    Standard_Integer status = 1;
    {
      std::istringstream stream(*text);
      std::string().swap(fileText);
      status = session->WorkLibrary()->ReadStream(origin.c_str(), stream, model, session->Protocol());
    }
    if (status != 0 || model.IsNull())
      throw ModelError(origin + ": not a STEP file OCCT can read" +
                       (failures.Quoted().empty() ? std::string(" (syntax error or truncated file)") : failures.Quoted()));
    CheckEntities(model, session->Protocol(), origin);
    MendPlacements(model);
    session->SetModel(model);
    session->SetLoadedFile(origin.c_str());
    LinkedSet linked(origin);
    const bool hasLinked = linked.Follow(session);
    if (hasLinked) session->SetLoadedFile(linked.Stage().c_str());
    session->InitTransferReader(4);
    if (reader.NbRootsForTransfer() == 0) throw ModelError(origin + ": the file holds no shape");
    {
      // OCCT would move the top shape of each referenced file by the axis
      // of its representation; in the assembly that axis is what the
      // component's placement starts from, as in one file.
      RootTransformation off(!hasLinked);
      if (!reader.Transfer(document.Get()))
        throw ModelError(origin + ": the file holds no shape OCCT can translate" + failures.Quoted());
    }
    if (hasLinked) linked.CheckRead(reader);
    StepStructure structure(document, origin);
    structure.FindProductLabels(reader);
    structure.Walk();
    if (hasLinked) {
      // A part whose file was not read would be empty: never a model then.
      for (const StepProduct& product : structure.Products())
        if (product.part && (product.shape.IsNull() || !TopoDS_Iterator(product.shape).More()))
          throw ModelError(origin + ": the part \"" + product.id + "\" has no shape");
      structure.linked = linked.Identities();
    }
    consume(structure);
  } catch (const Standard_Failure& failure) {
    throw ModelError(origin + ": OCCT failed on the file: " + FailureText(failure));
  }
}

std::optional<double> DensityOf(const Handle(XCAFDoc_MaterialTool)& tool, const TDF_Label& material,
                                std::string& name) {
  Handle(TCollection_HAsciiString) materialName, description, densityName, densityType;
  Standard_Real density = 0;
  if (!tool->GetMaterial(material, materialName, description, density, densityName, densityType)) return std::nullopt;
  if (!materialName.IsNull()) name = Clean(materialName->ToCString());
  if (!(density > 0) || !std::isfinite(density)) return std::nullopt;
  // XDE gives the density in g/cm3 (mass in grams, lengths in the document's
  // unit of centimetres cubed); the model's density unit is kg/m3.
  return density * 1000.0;
}

// The main body of a part with a shape: one result holding the shape's
// cells, tagged 1.. faces, then edges, then vertices.
ModelFeature ShapeBody(const ShapeCellCounts& counts) {
  ModelResult result;
  result.cells = ModelCells{};
  int32_t tag = 1;
  for (int i = 0; i < counts.faces; ++i) result.cells->faces.push_back(tag++);
  for (int i = 0; i < counts.edges; ++i) result.cells->edges.push_back(tag++);
  for (int i = 0; i < counts.vertices; ++i) result.cells->vertices.push_back(tag++);
  ModelFeature body;
  body.id = "PartBody";
  body.type = "Body";
  body.results.push_back(std::move(result));
  return body;
}

Model BuildModel(const StepStructure& structure, const std::string& origin) {
  Model model;
  model.root = structure.Products()[structure.Root()].id;
  model.units.length = ModelUnit{"Millimeter", "mm"};
  std::string geometryFile = origin;
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(origin, error);
  if (!error) geometryFile = absolute.lexically_normal().string();

  NCollection_DataMap<TDF_Label, std::string, TDF_LabelMapHasher> materialIds;
  UniqueNames materialNames;
  Handle(XCAFDoc_MaterialTool) materialTool = structure.MaterialTool();

  // The root first, then every other product in the order it was met.
  std::vector<size_t> order;
  order.push_back(structure.Root());
  for (size_t i = 0; i < structure.Products().size(); ++i)
    if (i != structure.Root()) order.push_back(i);
  for (size_t index : order) {
    const StepProduct& source = structure.Products()[index];
    ModelProduct product;
    product.id = source.id;
    if (!source.part) {
      for (const StepProduct::Component& component : source.components) {
        ModelInstance instance;
        instance.id = component.id;
        instance.of = structure.Products()[component.of].id;
        instance.placement = component.placement;
        product.instances.push_back(std::move(instance));
      }
      model.products.push_back(std::move(product));
      continue;
    }
    ModelPart part;
    part.geometry = geometryFile;
    part.shape = source.id;
    part.colour = source.colour;
    part.features.push_back(ShapeBody(CountShapeCells(source.shape)));
    if (source.material && !materialTool.IsNull()) {
      if (const std::string* known = materialIds.Seek(*source.material)) {
        product.material = *known;
      } else {
        std::string name;
        std::optional<double> density = DensityOf(materialTool, *source.material, name);
        ModelMaterial material;
        material.id = materialNames.Take(name.empty() ? std::string("Material") : name);
        ModelDomain domain;
        domain.type = "Simulation";
        domain.behaviours.emplace();
        if (density) {
          ModelBehaviour behaviour;
          behaviour.type = "ZEPMatDensity";
          ModelTable table;
          table.columns = 1;
          table.rows = 1;
          table.values = {*density};
          behaviour.fields.push_back(ModelBehaviourField{"table", table});
          domain.behaviours->push_back(std::move(behaviour));
        }
        material.domains.push_back(std::move(domain));
        materialIds.Bind(*source.material, material.id);
        product.material = material.id;
        model.materials.push_back(std::move(material));
      }
    }
    product.part = std::move(part);
    model.products.push_back(std::move(product));
  }
  if (!model.materials.empty()) model.units.density = ModelUnit{"Kilogram per cubic meter", "kg_m3"};
  return model;
}

Model ReadModel(const std::string* text, const std::string& origin) {
  Model model;
  ReadStep(text, origin, [&](StepStructure& structure) { model = BuildModel(structure, origin); });
  return model;
}

// OCCT is not robust against every malformed file: some make it
// dereference empty fields or recurse without end. A file from outside is
// therefore read in a child process, which hands its result back through a
// pipe: a crash or a hang there is a refused file, not a dead host.
constexpr int kReadingSeconds = 600;

}  // namespace
}  // namespace zephost

// Set by a sanitizer runtime, when there is one: what runs when it ends
// the process (a fuzzer records the input there).
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)(void));

namespace zephost {

uint64_t ShapeCacheHash(std::string_view text) {
  // FNV-1a: a changed file is told from its reading by size and hash.
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

namespace {

// The child's address space: what it has at the fork plus `budget` bytes,
// so that input which makes OCCT allocate without bound ends the child.
void LimitMemory(uint64_t budget) {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  if (!(statm >> pages)) return;
  const uint64_t limit = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + budget;
  struct rlimit bound {limit, limit};
  ::setrlimit(RLIMIT_AS, &bound);
}

// The folders a child that did not end on its own left of the files an
// assembly references (LinkedSet::Stage).
void RemoveStagedFolders(pid_t child) {
  std::error_code error;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) return;
  const std::string prefix = "zepkio-step-" + std::to_string(child) + "-";
  for (std::filesystem::directory_iterator entry(temp, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6 && entry->is_directory(error) &&
        !entry->is_symlink(error)) {
      std::error_code ignored;
      std::filesystem::remove_all(entry->path(), ignored);
    }
  }
}

// `memoryBudget`: bytes the work may take beyond what the process holds
// (0: no bound).
std::string Isolated(const std::string& origin, const std::function<std::string()>& work,
                     int seconds = kReadingSeconds, uint64_t memoryBudget = 0) {
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0)
    throw ModelError(origin + ": cannot read the file: " + std::strerror(errno));
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    int error = errno;
    ::close(channel[0]);
    ::close(channel[1]);
    throw ModelError(origin + ": cannot read the file: " + std::strerror(error));
  }
  if (child == 0) {
    ::close(channel[0]);
    // A fault of OCCT ends the child plainly, whatever handlers the host
    // (or a sanitizer) installed: the parent reports it.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(fault, SIG_DFL);
    if (memoryBudget != 0) {
      LimitMemory(memoryBudget);
      // A sanitizer ending the child at the bound is the bound at work, not
      // a fault to record.
      if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(nullptr);
    }
    // Nothing of the reading reaches the front end's stdout.
    int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) ::dup2(quiet, 1);
    std::string reply;
    int code = 0;
    try {
      reply = "M" + work();
    } catch (const std::exception& error) {
      reply = std::string("E") + error.what();
      code = 1;
    } catch (...) {
      reply = "Eunknown failure";
      code = 1;
    }
    for (size_t written = 0; written < reply.size();) {
      ssize_t n = ::write(channel[1], reply.data() + written, reply.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(2);
      written += static_cast<size_t>(n);
    }
    ::_exit(code);
  }
  ::close(channel[1]);
  std::string reply;
  bool timedOut = false, interrupted = false, ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[1 << 16];
  for (;;) {
    if (KRNInterruptSignal() != 0) {
      interrupted = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      timedOut = true;
      break;
    }
    struct pollfd wait {channel[0], POLLIN, 0};
    int ready = ::poll(&wait, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) ended = true;
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(channel[0]);
  // Past the deadline, interrupted, or the wait itself failed: the child
  // may never end on its own.
  if (timedOut || interrupted || !ended) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) RemoveStagedFolders(child);
  if (interrupted) throw ModelError(origin + ": the reading was interrupted");
  if (timedOut)
    throw ModelError(origin + ": OCCT did not finish reading the file within " + std::to_string(seconds) +
                     " seconds");
  if (WIFSIGNALED(status))
    throw ModelError(origin + ": OCCT failed on the file (it ended with signal " + std::to_string(WTERMSIG(status)) +
                     ", " + strsignal(WTERMSIG(status)) + "): the file is malformed");
  if (!reply.empty() && reply[0] == 'E') throw ModelError(reply.substr(1));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || reply.empty() || reply[0] != 'M')
    throw ModelError(origin + ": OCCT failed on the file: it ended without a result");
  return reply.substr(1);
}

// ---- Shapes handed to the conversion program ---------------------------------

// A shape cache is "ZEPSHAPES 2\n", the hash of the rest (a damaged cache
// is not used, OCCT's reading of binary shapes does not check them), then
// for each STEP file: its path, its
// size and the hash of its content, the number of files it references
// (parts kept in other files, directly or not) and for each its path, size
// and hash, the number of shapes, and each shape
// as its product id and OCCT's binary form of it. Texts are "<length>:"
// and the bytes, numbers decimal digits and "\n".
constexpr std::string_view kShapeCacheHeader = "ZEPSHAPES 2\n";

void PutNumber(std::string& out, uint64_t value) {
  out += std::to_string(value);
  out += '\n';
}
void PutText(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out.append(text);
}

class CacheReader {
 public:
  explicit CacheReader(std::string_view text) : m_Rest(text) {}
  bool Number(uint64_t& value) { return Digits(value, '\n'); }
  bool Text(std::string_view& text) {
    uint64_t length = 0;
    if (!Digits(length, ':')) return false;
    if (length > m_Rest.size()) return false;
    text = m_Rest.substr(0, length);
    m_Rest.remove_prefix(length);
    return true;
  }
  bool Skip(std::string_view prefix) {
    if (m_Rest.substr(0, prefix.size()) != prefix) return false;
    m_Rest.remove_prefix(prefix.size());
    return true;
  }
  bool AtEnd() const { return m_Rest.empty(); }

 private:
  // Decimal digits (any 64-bit value) and the character after them.
  bool Digits(uint64_t& value, char end) {
    const char* first = m_Rest.data();
    const char* last = first + m_Rest.size();
    if (first == last || *first < '0' || *first > '9') return false;
    auto [stop, fault] = std::from_chars(first, last, value);
    if (fault != std::errc() || stop == last || *stop != end) return false;
    m_Rest.remove_prefix(static_cast<size_t>(stop - first) + 1);
    return true;
  }

  std::string_view m_Rest;
};

// The part shapes read with the sessions loaded here (LoadStepSession,
// LoadGeometrySession), by the session's model, each file's as its path
// and its cache entry from the size on; an entry goes with its session.
using FileEntries = std::vector<std::pair<std::string, std::string>>;
std::mutex g_ReadShapesLock;
std::unordered_map<const Model*, FileEntries> g_ReadShapes;

// The session as its callers hold it, with its shapes: when the last
// handle goes, so do they.
struct SessionWithShapes {
  std::shared_ptr<Session> session;
  ~SessionWithShapes() {
    std::lock_guard<std::mutex> lock(g_ReadShapesLock);
    g_ReadShapes.erase(&session->GetModel());
  }
};

std::shared_ptr<Session> KeepShapes(std::shared_ptr<Session> session, FileEntries files) {
  if (files.empty()) return session;
  auto kept = std::make_shared<SessionWithShapes>();
  kept->session = std::move(session);
  {
    std::lock_guard<std::mutex> lock(g_ReadShapesLock);
    g_ReadShapes[&kept->session->GetModel()] = std::move(files);
  }
  Session* held = kept->session.get();
  return std::shared_ptr<Session>(std::move(kept), held);
}

// A cache entry from the size on: the file's size and hash, then the shapes.
std::string EntryOf(const std::string& text, const std::vector<StepStructure::Linked>& linked,
                    const std::vector<std::pair<std::string, TopoDS_Shape>>& shapes) {
  std::string out;
  PutNumber(out, text.size());
  PutNumber(out, ShapeCacheHash(text));
  PutNumber(out, linked.size());
  for (const StepStructure::Linked& file : linked) {
    PutText(out, file.path);
    PutNumber(out, file.size);
    PutNumber(out, file.hash);
  }
  PutNumber(out, shapes.size());
  for (const auto& [id, shape] : shapes) {
    std::ostringstream bytes(std::ios::binary);
    BinTools::Write(shape, bytes);
    PutText(out, id);
    PutText(out, std::move(bytes).str());
  }
  return out;
}

std::string AbsoluteName(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

}  // namespace

bool LooksLikeStep(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  size_t start = head.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  return head.substr(start, 13) == "ISO-10303-21;";
}

namespace {

// The model of the file and its cache entry; `text` is the file's content
// when it was read already (the reading process shares it).
std::pair<Model, std::string> ReadStepFile(const std::string& path, const std::string* given) {
  // The reading answers the model's text, then the file's shapes in cache
  // form, so that the conversion program need not read the file again.
  const std::string reply = Isolated(path, [&] {
    std::string read;
    if (given == nullptr) {
      read = ReadModelText(path);
    }
    const std::string& text = given != nullptr ? *given : read;
    Model model;
    std::vector<std::pair<std::string, TopoDS_Shape>> shapes;
    std::vector<StepStructure::Linked> linked;
    ReadStep(&text, path, [&](StepStructure& structure) {
      model = BuildModel(structure, path);
      for (const StepProduct& product : structure.Products())
        if (product.part && !product.shape.IsNull()) shapes.emplace_back(product.id, product.shape);
      linked = structure.linked;
    });
    std::string out;
    PutText(out, WriteModelText(model));
    return out + EntryOf(text, linked, shapes);
  });
  CacheReader reader(reply);
  std::string_view modelText;
  if (!reader.Text(modelText)) throw ModelError(path + ": OCCT failed on the file: it ended without a result");
  Model model = ParseModelText(std::string(modelText), path);
  return {std::move(model), reply.substr(static_cast<size_t>(modelText.data() + modelText.size() - reply.data()))};
}

}  // namespace

Model ReadStepModel(const std::string& path) { return ReadStepFile(path, nullptr).first; }

std::shared_ptr<Session> LoadStepSession(const std::string& path, const std::string& text) {
  auto [model, entry] = ReadStepFile(path, &text);
  std::shared_ptr<Session> session = Session::Create(std::move(model), path);
  return KeepShapes(std::move(session), FileEntries{{AbsoluteName(path), std::move(entry)}});
}

Model ReadStepModelText(const std::string& text, const std::string& origin) {
  return ParseModelText(Isolated(origin, [&] { return WriteModelText(ReadModel(&text, origin)); }), origin);
}

ShapeCellCounts CountShapeCells(const TopoDS_Shape& shape) {
  ShapeCellCounts counts;
  if (shape.IsNull()) return counts;
  TopTools_IndexedMapOfShape faces, edges, vertices;
  TopExp::MapShapes(shape, TopAbs_FACE, faces);
  TopExp::MapShapes(shape, TopAbs_EDGE, edges);
  TopExp::MapShapes(shape, TopAbs_VERTEX, vertices);
  counts.faces = faces.Extent();
  counts.edges = edges.Extent();
  counts.vertices = vertices.Extent();
  return counts;
}

namespace {

std::unordered_map<std::string, TopoDS_Shape> ShapesOf(const std::string* text, const std::string& path,
                                                        std::vector<StepStructure::Linked>* linked = nullptr) {
  std::unordered_map<std::string, TopoDS_Shape> shapes;
  ReadStep(text, path, [&](StepStructure& structure) {
    for (const StepProduct& product : structure.Products())
      if (product.part) shapes.emplace(product.id, product.shape);
    shapes.emplace(std::string(), structure.WholeShape());
    if (linked != nullptr) *linked = structure.linked;
  }, false);
  return shapes;
}

}  // namespace

std::unordered_map<std::string, TopoDS_Shape> ReadStepShapes(const std::string& path) { return ShapesOf(nullptr, path); }

void GeometryFiles::UseCache(std::string text) {
  m_Cache.clear();
  CacheReader reader(text);
  uint64_t hash = 0;
  if (!reader.Skip(kShapeCacheHeader) || !reader.Number(hash)) return;
  const size_t rest = text.find('\n', kShapeCacheHeader.size()) + 1;
  if (ShapeCacheHash(std::string_view(text).substr(rest)) != hash) return;
  // From here on the files' entries, after the header.
  m_Cache = std::string(kShapeCacheHeader) + text.substr(rest);
}

namespace {

// Binary shapes of a cache entry by product id; nothing when one does not
// read as a shape or an id comes twice.
using CachedEntry = std::vector<std::pair<std::string_view, std::string_view>>;
std::optional<std::unordered_map<std::string, TopoDS_Shape>> DecodeShapes(const CachedEntry& entry) {
  std::unordered_map<std::string, TopoDS_Shape> shapes;
  for (const auto& [id, bytes] : entry) {
    try {
      std::istringstream in{std::string(bytes), std::ios::binary};
      TopoDS_Shape shape;
      BinTools::Read(shape, in);
      if (shape.IsNull() || !shapes.emplace(std::string(id), shape).second) return std::nullopt;
    } catch (const Standard_Failure&) {
      return std::nullopt;
    }
  }
  return shapes;
}

// Walks over a shape (OCCT's writer, the release of the shape itself)
// recurse once per level of sub-shapes: a shape nested deeper than any
// file gives (assemblies up to kMaxDepth levels, then a solid's few) is
// refused before anything walks it. Each sub-shape is looked at once, and
// the walk keeps its own stack.
constexpr size_t kMaxShapeNesting = 4 * kMaxDepth;

bool NestedWithin(const TopoDS_Shape& shape, size_t bound) {
  std::unordered_map<const TopoDS_TShape*, size_t> heights;  // of the sub-shapes walked; 0: on the path
  struct Frame {
    const TopoDS_TShape* shape;
    TopoDS_Iterator children;
    size_t height = 1;
  };
  std::vector<Frame> path;
  auto enter = [&](const TopoDS_Shape& next) {
    heights.emplace(next.TShape().get(), 0);
    path.push_back(Frame{next.TShape().get(), TopoDS_Iterator(next, Standard_False, Standard_False)});
    return path.size() <= bound;
  };
  if (shape.IsNull()) return true;
  if (!enter(shape)) return false;
  while (!path.empty()) {
    Frame& top = path.back();
    if (!top.children.More()) {
      const size_t height = top.height;
      heights[top.shape] = height;
      path.pop_back();
      if (!path.empty()) path.back().height = std::max(path.back().height, height + 1);
      continue;
    }
    const TopoDS_Shape child = top.children.Value();
    top.children.Next();
    if (child.IsNull()) continue;
    auto known = heights.find(child.TShape().get());
    if (known == heights.end()) {
      if (!enter(child)) return false;
    } else if (known->second == 0 || path.size() + known->second > bound) {
      return false;  // a cycle, or too deep below
    } else {
      top.height = std::max(top.height, known->second + 1);
    }
  }
  return true;
}

// A sound cache of a large assembly reads in seconds, in a few times its
// size: one that takes longer or needs more is given up for a reading of
// the file.
constexpr int kCacheSeconds = 120;
uint64_t CacheMemoryBudget(const CachedEntry& entry) {
  uint64_t bytes = 0;
  for (const auto& shape : entry) bytes += shape.second.size();
  return (uint64_t{256} << 20) + 64 * bytes;
}

// The shapes the cache gives for the file, when its content is still the
// one they were read from; nothing otherwise, or when the cache is faulty.
std::optional<std::unordered_map<std::string, TopoDS_Shape>> CachedShapes(std::string_view cache,
                                                                         const std::string& path) {
  CacheReader reader(cache);
  if (!reader.Skip(kShapeCacheHeader)) return std::nullopt;
  while (!reader.AtEnd()) {
    std::string_view file;
    uint64_t size = 0, hash = 0, linkedCount = 0, count = 0;
    if (!reader.Text(file) || !reader.Number(size) || !reader.Number(hash) || !reader.Number(linkedCount))
      return std::nullopt;
    std::vector<StepStructure::Linked> linked;
    for (uint64_t i = 0; i < linkedCount; ++i) {
      std::string_view linkedPath;
      StepStructure::Linked one;
      if (!reader.Text(linkedPath) || !reader.Number(one.size) || !reader.Number(one.hash)) return std::nullopt;
      one.path = std::string(linkedPath);
      linked.push_back(std::move(one));
    }
    if (!reader.Number(count)) return std::nullopt;
    const bool wanted = file == path;
    CachedEntry entry;
    for (uint64_t i = 0; i < count; ++i) {
      std::string_view id, bytes;
      if (!reader.Text(id) || !reader.Text(bytes)) return std::nullopt;
      if (wanted) entry.emplace_back(id, bytes);
    }
    if (!wanted) continue;
    try {
      const std::string text = ReadTextFile(path);
      if (text.size() != size || ShapeCacheHash(text) != hash) return std::nullopt;
      // The shapes of parts kept in other files hold while those are unchanged.
      for (const StepStructure::Linked& one : linked) {
        const std::string other = ReadTextFile(one.path);
        if (other.size() != one.size || ShapeCacheHash(other) != one.hash) return std::nullopt;
      }
    } catch (const std::runtime_error&) {
      return std::nullopt;  // the reading of the file itself reports it
    }
    // OCCT's reading of binary shapes trusts its input: a crafted or
    // damaged cache could make it (or a walk over what it built) crash or
    // never end. The shapes are therefore read and walked first in a
    // process of their own; only bytes that passed there are read here,
    // by the same code.
    try {
      Isolated(path, [&] {
        std::optional<std::unordered_map<std::string, TopoDS_Shape>> shapes = DecodeShapes(entry);
        if (!shapes) throw ModelError("faulty shapes");
        for (const auto& shape : *shapes) {
          if (!NestedWithin(shape.second, kMaxShapeNesting)) throw ModelError("shapes nested too deep");
          CountShapeCells(shape.second);
        }
        return std::string();
      }, kCacheSeconds, CacheMemoryBudget(entry));
    } catch (const ModelError&) {
      return std::nullopt;
    }
    return DecodeShapes(entry);
  }
  return std::nullopt;
}

}  // namespace

const TopoDS_Shape& GeometryFiles::ShapeOf(const ModelPart& part) {
  static const TopoDS_Shape none;
  if (!part.geometry) return none;
  const std::string key = part.shape.value_or(std::string());
  auto file = m_Files.find(*part.geometry);
  if (file == m_Files.end() && !m_Cache.empty()) {
    std::optional<std::unordered_map<std::string, TopoDS_Shape>> cached = CachedShapes(m_Cache, *part.geometry);
    if (cached && cached->count(key) != 0) {
      file = m_Files.emplace(*part.geometry, std::move(*cached)).first;
      m_FromCache.insert(*part.geometry);
    }
  }
  if (file == m_Files.end()) file = m_Files.emplace(*part.geometry, ReadStepShapes(*part.geometry)).first;
  auto shape = file->second.find(key);
  if (shape == file->second.end() && file->second.count(std::string()) == 0) {
    // The cache holds the file's parts, not its whole shape: the file then.
    file->second = ReadStepShapes(*part.geometry);
    m_FromCache.erase(*part.geometry);
    shape = file->second.find(key);
  }
  if (shape == file->second.end())
    throw ModelError(*part.geometry + ": the file has no part \"" + key + "\"");
  return shape->second;
}

std::string WriteStepPartText(const TopoDS_Shape& shape, const std::string& name,
                              const std::optional<ModelColour>& colour) {
  static std::mutex oneAtATime;
  std::lock_guard<std::mutex> lock(oneAtATime);
  XdeDocument document;
  CapturedFailures failures;
  try {
    TDF_Label label = document.Shapes()->AddShape(shape, Standard_False);
    TDataStd_Name::Set(label, TCollection_ExtendedString(name.c_str(), Standard_True));
    if (colour) {
      Quantity_Color value((*colour)[0] / 255.0, (*colour)[1] / 255.0, (*colour)[2] / 255.0, Quantity_TOC_sRGB);
      document.Colours()->SetColor(label, value, XCAFDoc_ColorSurf);
    }
    STEPCAFControl_Writer writer;
    writer.SetNameMode(true);
    writer.SetColorMode(true);
    if (!writer.Transfer(document.Get(), STEPControl_AsIs))
      throw std::runtime_error("OCCT could not translate the shape of " + name + failures.Quoted());
    Handle(StepData_StepModel) model = writer.ChangeWriter().Model();
    Handle(StepData_Protocol) protocol = Handle(StepData_Protocol)::DownCast(writer.ChangeWriter().WS()->Protocol());
    if (model.IsNull() || protocol.IsNull()) throw std::runtime_error("OCCT made no STEP model of " + name);
    StepData_StepWriter out(model);
    out.SendModel(protocol);
    std::ostringstream text;
    if (!out.Print(text)) throw std::runtime_error("OCCT could not write the STEP text of " + name + failures.Quoted());
    return std::move(text).str();
  } catch (const Standard_Failure& failure) {
    throw std::runtime_error("OCCT failed writing the shape of " + name + ": " + FailureText(failure));
  }
}

std::string ShapeCacheText(const Model& model) {
  std::unordered_set<std::string> named;
  for (const ModelProduct& product : model.products)
    if (product.part && product.part->geometry) named.insert(*product.part->geometry);
  std::string out;
  std::lock_guard<std::mutex> lock(g_ReadShapesLock);
  auto kept = g_ReadShapes.find(&model);
  if (kept == g_ReadShapes.end()) return out;
  std::vector<const std::pair<std::string, std::string>*> files;
  for (const auto& file : kept->second)
    if (named.count(file.first) != 0) files.push_back(&file);
  if (files.empty()) return out;
  // The same cache for the same files, whatever the order they were read in.
  std::sort(files.begin(), files.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string entries;
  for (const auto* file : files) {
    PutText(entries, file->first);
    entries += file->second;
  }
  out.append(kShapeCacheHeader);
  PutNumber(out, ShapeCacheHash(entries));
  return out + entries;
}

size_t HeldShapeBytes() {
  std::lock_guard<std::mutex> lock(g_ReadShapesLock);
  size_t bytes = 0;
  for (const auto& session : g_ReadShapes)
    for (const auto& file : session.second) bytes += file.first.size() + file.second.size();
  return bytes;
}

std::string ShapeCachePathFor(const std::string& snapshotPath) {
  std::string path = snapshotPath;
  if (path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0) path.resize(path.size() - 5);
  return path + ".shapes";
}

namespace {

// ResolveModelGeometry, giving each file's cache entry of the shapes its
// parts name.
FileEntries ResolveGeometry(Model& model, const std::string& modelPath) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(modelPath, error).parent_path();
  auto place = [&](size_t i) { return modelPath + ": products[" + std::to_string(i) + "].part.geometry: "; };
  // The parts by geometry file, each file once, in the order first named.
  std::vector<std::pair<std::string, std::vector<size_t>>> files;
  std::unordered_map<std::string, size_t> fileIndex;
  for (size_t i = 0; i < model.products.size(); ++i) {
    ModelProduct& product = model.products[i];
    if (!product.part || !product.part->geometry) continue;
    ModelPart& part = *product.part;
    if (part.geometry->empty()) throw ModelError(place(i) + "empty file name");
    std::filesystem::path file(*part.geometry);
    if (file.is_relative()) file = folder / file;
    part.geometry = file.lexically_normal().string();
    auto [it, added] = fileIndex.emplace(*part.geometry, files.size());
    if (added) files.emplace_back(*part.geometry, std::vector<size_t>{});
    files[it->second].second.push_back(i);
  }
  // Each file is read (apart, as any file from outside) even when its parts
  // have feature trees of their own, so that a bad one is refused now: one
  // line per part, its cell counts or "!" when the file has no such part;
  // then the file's cache entry, so that the conversion need not read it.
  FileEntries entries;
  for (const auto& [file, parts] : files) {
    std::string lines;
    try {
      const std::string reply = Isolated(file, [&, &file = file, &parts = parts] {
        std::string text;
        text = ReadModelText(file);
        std::vector<StepStructure::Linked> linked;
        std::unordered_map<std::string, TopoDS_Shape> shapes = ShapesOf(&text, file, &linked);
        std::string out;
        std::vector<std::pair<std::string, TopoDS_Shape>> named;
        std::unordered_set<std::string> taken;
        for (size_t i : parts) {
          const std::string key = model.products[i].part->shape.value_or(std::string());
          auto shape = shapes.find(key);
          if (shape == shapes.end()) {
            out += "!\n";
            continue;
          }
          if (taken.insert(key).second) named.emplace_back(key, shape->second);
          ShapeCellCounts c = CountShapeCells(shape->second);
          out += std::to_string(c.faces) + " " + std::to_string(c.edges) + " " + std::to_string(c.vertices) + "\n";
        }
        std::string both;
        PutText(both, out);
        return both + EntryOf(text, linked, named);
      });
      CacheReader reader(reply);
      std::string_view head;
      if (!reader.Text(head)) throw ModelError(file + ": OCCT failed on the file: it ended without a result");
      lines = std::string(head);
      entries.emplace_back(file, reply.substr(static_cast<size_t>(head.data() + head.size() - reply.data())));
    } catch (const ModelError& fault) {
      throw ModelError(place(parts.front()) + fault.what());
    }
    std::istringstream reply(lines);
    for (size_t i : parts) {
      ModelPart& part = *model.products[i].part;
      std::string line;
      std::getline(reply, line);
      if (line == "!")
        throw ModelError(place(i) + file + ": the file has no part \"" + part.shape.value_or(std::string()) + "\"");
      ShapeCellCounts cells;
      std::istringstream(line) >> cells.faces >> cells.edges >> cells.vertices;
      if (part.features.empty() && part.feature) part.features.push_back(ShapeBody(cells));
    }
  }
  return entries;
}

}  // namespace

void ResolveModelGeometry(Model& model, const std::string& modelPath) { ResolveGeometry(model, modelPath); }

std::shared_ptr<Session> LoadGeometrySession(Model model, const std::string& modelPath) {
  FileEntries entries = ResolveGeometry(model, modelPath);
  std::shared_ptr<Session> session = Session::Create(std::move(model), modelPath);
  return KeepShapes(std::move(session), std::move(entries));
}

}  // namespace zephost

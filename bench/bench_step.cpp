// S: the export of a STEP assembly against its floor, in the same run.
//   The model: 1,000 part instances of 100 distinct parts (boxes with a
//   hole, cylinders), in ten sub-assemblies, written once with OCCT.
//   export: zepkio-export exporting the file, as a child process (loading
//           it, the conversion with every part's STEP file, the EAF file);
//   floor:  OCCT reading the file into its XDE document and writing each
//           distinct part as a STEP file, in-process.
//   Target: export / floor <= 2.
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPCAFControl_Writer.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <benchmark/benchmark.h>
#include <gp_Ax2.hxx>
#include <gp_Trsf.hxx>

#include <chrono>
#include <cstdio>

#include "ZEPBenchSupport.h"
#include "os/ZEPAtomicFile.h"
#include "step/ZEPStepShapes.h"

namespace zepbench {
namespace {

// The model file is built on demand, then each iteration times Floor in-process and after it the
// export child, both reading the same file and writing into subfolders of one folder cleared
// beforehand. The child's seconds are the iteration's reported time; the floor's are collected
// beside them, and the medians of both give the export/floor counter. MakeStepModel has to succeed
// first, since both sides depend on the file at StepModelPath.
constexpr int kModules = 10;
constexpr int kPartsPerModule = 10;
// 10 * 10 * 10 gives the 1,000 instances. That figure is also written out in the model's file
// name, the printed line and the benchmark's name, so a change here has to be carried there.
constexpr int kInstancesPerPart = 10;

fs::path StepModelPath() { return GetConfig().scratch / "step_1000.stp"; }

// Odd k gives a cylinder, even k a drilled box, and k enters a dimension of both, so no two parts
// are alike: k = 1 is a cylinder of radius 3.1 and height 21, k = 2 a box of 22 x 15 x 5.
TopoDS_Shape DistinctPart(int k) {
  if (k % 2 == 1) return BRepPrimAPI_MakeCylinder(3 + 0.1 * k, 20 + k).Shape();
  TopoDS_Shape box = BRepPrimAPI_MakeBox(20 + k, 15, 5).Shape();
  // The tool runs from z = -1 to z = 6, past both faces of the box (0 to 5), so the hole goes
  // right through and no tool face coincides with a box face.
  TopoDS_Shape hole = BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(10, 7.5, -1), gp_Dir(0, 0, 1)), 3, 7).Shape();
  return BRepAlgoAPI_Cut(box, hole).Shape();
}

// Writes the assembly once per run.
bool MakeStepModel(std::string& error) {
  // Only the file's existence is tested: after a change to the geometry or the counts, a file
  // still in the scratch folder must be deleted to be rebuilt.
  if (fs::exists(StepModelPath())) return true;
  Handle(XCAFApp_Application) application = XCAFApp_Application::GetApplication();
  Handle(TDocStd_Document) document;
  application->NewDocument("MDTV-XCAF", document);
  Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
  TDF_Label root = shapes->NewShape();
  TDataStd_Name::Set(root, "Bench_Assy");
  for (int m = 0; m < kModules; ++m) {
    TDF_Label module = shapes->NewShape();
    TDataStd_Name::Set(module, TCollection_ExtendedString(("Module_" + std::to_string(m)).c_str()));
    for (int p = 0; p < kPartsPerModule; ++p) {
      // Numbers the parts 0 to 99 across the modules: m = 3, p = 7 gives 37.
      const int k = m * kPartsPerModule + p;
      // Standard_False keeps the shape a single part; the cut yields a compound, which would
      // otherwise be expanded into an assembly.
      TDF_Label part = shapes->AddShape(DistinctPart(k), Standard_False);
      TDataStd_Name::Set(part, TCollection_ExtendedString(("Part_" + std::to_string(k)).c_str()));
      for (int i = 0; i < kInstancesPerPart; ++i) {
        gp_Trsf placement;
        placement.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), gp_Dir(0, 0, 1)), 0.07 * i);
        // Must follow SetRotation, which sets the whole transformation, while this replaces the
        // translation alone. For p = 2, i = 3 the instance is turned by 0.21 rad and moved to (80,
        // 120, 0).
        placement.SetTranslationPart(gp_Vec(40.0 * p, 40.0 * i, 0));
        // The component refers to the part's label, so ten instances share one definition of the
        // shape.
        TDF_Label component = shapes->AddComponent(module, part, TopLoc_Location(placement));
        TDataStd_Name::Set(component, TCollection_ExtendedString(("P" + std::to_string(k) + "." + std::to_string(i + 1)).c_str()));
      }
    }
    gp_Trsf placement;
    placement.SetTranslation(gp_Vec(0, 0, 50.0 * m));
    TDF_Label component = shapes->AddComponent(root, module, TopLoc_Location(placement));
    TDataStd_Name::Set(component, TCollection_ExtendedString(("Module_" + std::to_string(m) + ".1").c_str()));
  }
  // AddComponent leaves the assemblies' own shapes as they were; they are recomputed here, before
  // the writer reads them.
  shapes->UpdateAssemblies();
  STEPCAFControl_Writer writer;
  writer.SetNameMode(true);
  const bool ok = writer.Transfer(document, STEPControl_AsIs) &&
                  writer.Write(StepModelPath().string().c_str()) == IFSelect_RetDone;
  // Done whether or not the writing succeeded, because the application is shared by the whole
  // process and Floor uses it again.
  application->Close(document);
  if (!ok) error = "cannot write " + StepModelPath().string();
  return ok;
}

// Gives the seconds taken, or -1 on a failed read, transfer or write. The clock covers creating
// and closing the document too.
double Floor(const fs::path& out) {
  const auto start = std::chrono::steady_clock::now();
  Handle(XCAFApp_Application) application = XCAFApp_Application::GetApplication();
  Handle(TDocStd_Document) document;
  application->NewDocument("MDTV-XCAF", document);
  STEPCAFControl_Reader reader;
  reader.SetNameMode(true);
  reader.SetColorMode(true);
  if (reader.ReadFile(StepModelPath().string().c_str()) != IFSelect_RetDone || !reader.Transfer(document)) return -1;
  Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(document->Main());
  TDF_LabelSequence labels;
  // Lists definitions rather than placements, so a part placed ten times is written once;
  // assemblies are skipped below.
  shapes->GetShapes(labels);
  int written = 0;
  for (const TDF_Label& label : labels) {
    if (shapes->IsAssembly(label)) continue;
    const std::string name = "part_" + std::to_string(++written);
    // Unsynced, as the conversion program writes its files.
    if (zephost::WriteFileAtomically((out / (name + ".stp")).string(),
                                     zephost::WriteStepPartText(shapes->GetShape(label), name, std::nullopt), 0666,
                                     zephost::AtomicFile::Sync::Unsynced) != 0)
      return -1;
  }
  application->Close(document);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StepExport(benchmark::State& state) {
  std::string error;
  if (!MakeStepModel(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const Config& config = GetConfig();
  const fs::path folder = config.scratch / "step";
  std::vector<double> exports, floors;
  for (auto _ : state) {
    std::error_code ignored;
    // Clears the previous iteration's files, before either measurement begins.
    fs::remove_all(folder, ignored);
    fs::create_directories(folder / "floor", ignored);
    const double floor = Floor(folder / "floor");
    if (floor < 0) {
      state.SkipWithError("OCCT could not read the generated file");
      return;
    }
    std::vector<std::string> argv = {(config.binDir / "zepkio-export").string(), "export", "--model",
                                     StepModelPath().string(), "--out", (folder / "out").string()};
    for (const std::string& option : ExportOptionArguments()) argv.push_back(option);
    ChildResult result = RunChild(argv, ChildEnvironment(folder / "settings"), folder / "export.out", folder / "export.err");
    if (result.status != 0) {
      // The folder is left as it is on this path, so the child's output can still be read.
      state.SkipWithError(("the export failed (see " + (folder / "export.err").string() + ")").c_str());
      return;
    }
    // Only the child's time counts as the iteration's; Floor ran in the same iteration but is not
    // in it.
    state.SetIterationTime(result.seconds);
    exports.push_back(result.seconds);
    floors.push_back(floor);
  }
  // A quotient of medians, not a median of quotients: exports of 2, 4, 9 s and floors of 1, 3, 4 s
  // give 4 / 3 = 1.33, though the middle quotient is 2.
  const double exportSeconds = Median(exports), floorSeconds = Median(floors);
  state.counters["export_ms"] = exportSeconds * 1000;
  state.counters["floor_ms"] = floorSeconds * 1000;
  state.counters["export/floor"] = exportSeconds / floorSeconds;
  std::fprintf(stderr, "STEP assembly, 1000 instances of 100 parts: export %.0f ms, floor %.0f ms, export/floor %.2f (target <= 2)\n",
               exportSeconds * 1000, floorSeconds * 1000, exportSeconds / floorSeconds);
}

}  // namespace

// Reads the repetitions at registration, so the configuration must be set by then. UseManualTime
// is what makes SetIterationTime count.
void RegisterStepBenchmark() {
  benchmark::RegisterBenchmark("S_step_export_vs_floor/instances:1000", BM_StepExport)
      ->Iterations(GetConfig().repetitions)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace zepbench

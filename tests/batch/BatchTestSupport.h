// Fixtures of the batch tests: a small assembly, a configured batch, and the
// conversion program run as a process with its stderr captured.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KRNPLMBatch.h"
#include "KRNSystem.h"
#include "ZEPHostSession.h"
#include "ZEPTestSupport.h"
#include "plm/ZEPModelBuilder.h"
#include "plm/ZEPSession.h"

namespace batchtest {

// Plate is met three times at two levels, Hinge_Assy twice; the two bolts
// share the display name "Bolt" (the revision is not part of it); Pin's name
// needs the file-name rules; Sketch has no part representation.
inline zephost::ModelBuilder SmallAssembly() {
  zephost::ModelBuilder b;
  auto root = b.Product("Bracket_Assy");
  root.Instance("Plate.1", "Plate");
  root.Instance("Plate.2", "Plate");
  root.Instance("Hinge.1", "Hinge_Assy");
  root.Instance("Hinge.2", "Hinge_Assy");
  root.Instance("Bolt.1", "Bolt_M6");
  root.Instance("Bolt.2", "Bolt_M8");
  root.Instance("Sketch.1", "Sketch");
  b.Product("Hinge_Assy").Instance("Pin.1", "Pin");
  b.Product("Hinge_Assy").Instance("Plate.3", "Plate");
  b.Product("Plate").Part().Attributes({{"PLM_ExternalID", "Plate"}, {"revision", "B"}});
  b.Product("Pin").Part().Attributes({{"PLM_ExternalID", "Pin/6"}});
  b.Product("Bolt_M6").Part().Attributes({{"PLM_ExternalID", "Bolt"}});
  b.Product("Bolt_M8").Part().Attributes({{"revision", "C"}, {"PLM_ExternalID", "Bolt"}});
  b.Product("Sketch");
  return b;
}

inline std::shared_ptr<zephost::Session> MakeSession(const zephost::ModelBuilder& builder) { return builder.Build(); }

// The identifier of a session object (one reference), from its identifier text.
inline KRNIAdpPLMIdentificator_var SessionIdentifier(const zephost::Session& session, const std::string& text) {
  KRNBaseUnknown_var object = KRNBaseUnknown_var::Adopt(zephost::FindObjectByIdentifier(session, KRNUnicodeString(text)));
  KRNIPLMComponent_var component(object);
  if (!component) return nullptr;
  KRNIAdpPLMIdentificator* identifier = nullptr;
  component->GetAdpID(identifier);
  return KRNIAdpPLMIdentificator_var::Adopt(identifier);
}

using Parameters = std::vector<std::pair<std::string, std::string>>;

inline Parameters DefaultApplicative() {
  return {{"KRNDWC_ConversionMode", "Convert"},
          {"KRNDWC_TargetedVersion", "TALVOV5R32"},
          {"KRNDWC_AssociativeMode", "YES"},
          {"KRNDWC_ProcessingMode", "GLOBAL_PROCESSING"}};
}

inline Parameters DefaultReport(const std::string& directory) {
  return {{"PLMBATCH_Report_Directory", directory},
          {"PLMBATCH_Report_GlobalReportName", "DownwardCompatibility_GlobalReport"},
          {"PLMBatchFile_OVERWRITEDOCUMENT", "YES"}};
}

// Configures a batch as the export does, for the selected identifier texts.
inline std::unique_ptr<KRNPLMBatch> MakeBatch(const zephost::Session& session, const std::vector<std::string>& selected,
                                              const Parameters& applicative, const Parameters& report) {
  auto batch = std::make_unique<KRNPLMBatch>("DownwardCompatibility");
  KRNListValKRNIAdpPLMIdentificator_var selection;
  for (const std::string& text : selected) selection.Append(SessionIdentifier(session, text));
  batch->SetSelectedObjects(selection);
  for (const auto& [name, value] : applicative) {
    KRNListValKRNUnicodeString values;
    values.Append(value);
    batch->SetApplicativeParameters(name, values);
  }
  for (const auto& [name, value] : report) batch->SetReportParameters(name, value);
  return batch;
}

struct StarterRun {
  int status = -1;    // KRNStartProcess's result
  int exitCode = -1;  // the program's exit code
  std::string errors;
};

// Runs KRNBatchStarter with these arguments after argv[0], its stderr
// captured. Outside CTest the program is taken from the build tree.
inline StarterRun RunStarter(const std::vector<std::string>& arguments) {
  if (std::getenv("ZEPKIO_BATCH_STARTER") == nullptr)
    ::setenv("ZEPKIO_BATCH_STARTER", ZEPKIO_BIN_DIR "/KRNBatchStarter", 1);
  std::vector<const char*> argv{"KRNBatchStarter"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  zeptest::TempDir capture;
  const std::string errorsPath = capture / "stderr.txt";
  StarterRun run;
  std::fflush(stderr);
  int saved = ::dup(2);
  int file = ::open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(file, 2);
  int pid = 0;
  run.status = KRNStartProcess("KRNBatchStarter", argv.data(), 1, &pid, &run.exitCode);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(file);
  run.errors = zeptest::ReadFile(errorsPath);
  return run;
}

inline std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The names of the files in a folder, sorted.
inline std::vector<std::string> FileNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace batchtest

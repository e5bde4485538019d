// zepkio-export: the command-line front end of the stand-in host. It loads a
// model into the host's session and drives the export module as the CAD
// host's commands would.
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "KRNSettingRepository.h"
#include "ZEPHostSession.h"
#include "ZEPKioExportContext.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportToCAE.h"
#include "ZEPKioExportUtils.h"
#include "ZEPOptionSettings.h"

#ifndef ZEPKIO_DEFAULT_MODEL
#define ZEPKIO_DEFAULT_MODEL "examples/Bracket_Assy.json"
#endif

namespace {

const char* const kUsage =
    "usage: zepkio-export <command> [options]\n"
    "\n"
    "commands:\n"
    "  export [--model FILE] --out DIR [--set KEY=VALUE]...\n"
    "      Load FILE (default: the bundled example) and export its root product:\n"
    "      run the conversion, write <root>.eaf and <root>.par_kld into DIR, and\n"
    "      under the live-link method (Method=1) tell the CAE application to\n"
    "      import the EAF file. --set changes an option for this run only.\n"
    "      Prints the EAF path and the parameter file path, one per line.\n"
    "      Exit status: 0 success; 3 files written but the CAE application could\n"
    "      not be reached; 1 any other failure; 2 bad usage.\n"
    "  options [--set KEY=VALUE]...\n"
    "      Print the stored export options; with --set, store and save them.\n"
    "\n"
    "option keys: Method, Port, rootDir, FacePublications, EdgePublications,\n"
    "  VertexPublications, Materials, Revision, SelectedCAEVersion\n"
    "  (booleans: 1/0, true/false, yes/no, on/off; SelectedCAEVersion: an index\n"
    "  0-9 or a release token such as TALVOV5R25)\n"
    "\n"
    "environment: ZEPKIO_SETTINGS_DIR, ZEPKIO_BATCH_STARTER, ZEPKIO_HOSTNAME,\n"
    "  ZEPKIO_FIXED_TIME (see README.md)\n";

int UsageError(const std::string& message) {
  std::cerr << "zepkio-export: " << message << "\n" << "Try 'zepkio-export --help'.\n";
  return 2;
}

struct FileStamp {
  bool exists = false;
  ino_t inode = 0;
  struct timespec modified {};
};

FileStamp Stamp(const std::string& path) {
  FileStamp stamp;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    stamp.exists = true;
    stamp.inode = info.st_ino;
    stamp.modified = info.st_mtim;
  }
  return stamp;
}

bool Rewritten(const FileStamp& before, const FileStamp& after) {
  if (!after.exists) return false;
  if (!before.exists) return true;
  return before.inode != after.inode || before.modified.tv_sec != after.modified.tv_sec ||
         before.modified.tv_nsec != after.modified.tv_nsec;
}

int RunExport(const std::vector<std::string>& args) {
  std::string modelPath = ZEPKIO_DEFAULT_MODEL;
  std::optional<std::string> outDir;
  std::vector<zepkio::OptionSetting> settings;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "--model" || arg == "--out" || arg == "--set") && i + 1 >= args.size())
      return UsageError(arg + " needs a value");
    if (arg == "--model") {
      modelPath = args[++i];
    } else if (arg == "--out") {
      outDir = args[++i];
    } else if (arg == "--set") {
      std::string error;
      std::optional<zepkio::OptionSetting> setting = zepkio::ParseOptionSetting(args[++i], error);
      if (!setting) return UsageError(error);
      settings.push_back(*setting);
    } else {
      return UsageError("unknown argument '" + arg + "' for export");
    }
  }
  if (!outDir || outDir->empty()) return UsageError("export needs --out DIR");

  std::error_code fsError;
  std::filesystem::path out = std::filesystem::absolute(*outDir, fsError);
  if (fsError) {
    std::cerr << "zepkio-export: cannot use output folder '" << *outDir << "': " << fsError.message() << "\n";
    return 1;
  }
  std::filesystem::create_directories(out, fsError);
  if (fsError || !std::filesystem::is_directory(out)) {
    std::cerr << "zepkio-export: cannot create output folder '" << out.string() << "'"
              << (fsError ? ": " + fsError.message() : std::string()) << "\n";
    return 1;
  }

  std::shared_ptr<zephost::Session> session;
  try {
    session = zephost::LoadModelFile(modelPath);
  } catch (const std::exception& e) {
    std::cerr << "zepkio-export: cannot load the model: " << e.what() << "\n";
    return 1;
  }
  zephost::SetCurrentSession(session);
  std::cerr << "zepkio-export: loaded " << modelPath << "\n";

  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  KRNUnicodeString rootDir(out.string());
  info.SetRootDir(rootDir);
  for (const zepkio::OptionSetting& setting : settings) zepkio::ApplyOptionSetting(info, setting);

  KRNIPrdObject_var root;
  if (FAILED(ZEPKioExportUtils::GetRootProduct(root)) || !root) {
    std::cerr << "zepkio-export: the model has no root product open in the editor\n";
    zephost::SetCurrentSession(nullptr);
    return 1;
  }
  KRNUnicodeString rootName = ZEPKioExportUtils::GetProductName(root);
  if (rootName.IsEmpty()) rootName = "Product";
  KRNUnicodeString eafName = rootName + ".eaf";
  KRNUnicodeString paramName = rootName + ".par_kld";
  std::string eafPath = (out / eafName.Str()).string();
  std::string paramPath = (out / paramName.Str()).string();
  FileStamp eafBefore = Stamp(eafPath);
  FileStamp paramBefore = Stamp(paramPath);

  std::cerr << "zepkio-export: converting and writing into " << out.string() << "\n";
  bool exported = false;
  int status = 1;
  try {
    ZEPKioExportToCAE driver;
    exported = driver.ExportToCAE(root, KRNUnicodeString(), KRNUnicodeString(out.string()), eafName, paramName,
                                  false, false);
    if (exported) {
      status = 0;
    } else if (info.GetExportType() == ZEPKioExportLiveLink && Rewritten(eafBefore, Stamp(eafPath)) &&
               Rewritten(paramBefore, Stamp(paramPath))) {
      std::cerr << "zepkio-export: the files were written, but no CAE application listens on port "
                << (info.GetPort() & 0xFFFF) << ": exported to disk only\n";
      status = 3;
    } else if (!Rewritten(eafBefore, Stamp(eafPath))) {
      std::cerr << "zepkio-export: export failed: the conversion did not complete or " << eafPath
                << " could not be written\n";
    } else {
      std::cerr << "zepkio-export: export failed: " << paramPath << " could not be written\n";
    }
  } catch (const KRNError& e) {
    std::cerr << "zepkio-export: export failed: host error: " << e.what() << "\n";
    status = 1;
  }
  if (status == 0 || status == 3) {
    std::cout << eafPath << "\n" << paramPath << "\n";
  }
  root = nullptr;
  zephost::SetCurrentSession(nullptr);
  return status;
}

int RunOptions(const std::vector<std::string>& args) {
  std::vector<zepkio::OptionSetting> settings;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--set") return UsageError("unknown argument '" + args[i] + "' for options");
    if (i + 1 >= args.size()) return UsageError("--set needs a value");
    std::string error;
    std::optional<zepkio::OptionSetting> setting = zepkio::ParseOptionSetting(args[++i], error);
    if (!setting) return UsageError(error);
    settings.push_back(*setting);
  }
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  if (!settings.empty()) {
    for (const zepkio::OptionSetting& setting : settings) zepkio::ApplyOptionSetting(info, setting);
    KRNSettingRepository* repository = KRNSettingRepository::GetRepository("ZEPKioExportOptions");
    HRESULT saved = repository ? repository->SaveRepository(nullptr) : E_FAIL;
    if (FAILED(saved)) {
      std::cerr << "zepkio-export: cannot save the options"
                << (repository ? " to " + repository->GetFilePath().Str() : std::string()) << "\n";
      return 1;
    }
  }
  std::cout << zepkio::DescribeOptions(info);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given");
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
  }
  if (command == "export") return RunExport(args);
  if (command == "options") return RunOptions(args);
  return UsageError("unknown command '" + command + "'");
}

// zepkio-export: the command-line front end of the stand-in host. It loads a
// model into the host's session and drives the export module as the CAD
// host's commands would.
#include <signal.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "KRNApplication.h"
#include "KRNSettingRepository.h"
#include "KRNSystem.h"
#include "ZEPHostSession.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportToCAE.h"
#include "ZEPKioExportUtils.h"
#include "ZEPKioImportParameter.h"
#include "ZEPModelGenerator.h"
#include "ZEPOptionSettings.h"
#include "ZEPWorkingCopy.h"
#include "update/ZEPSaveServices.h"

#ifndef ZEPKIO_DEFAULT_MODEL
#define ZEPKIO_DEFAULT_MODEL "examples/Bracket_Assy.json"
#endif

namespace {

namespace fs = std::filesystem;

const char* const kUsage =
    "usage: zepkio-export <command> [options]\n"
    "\n"
    "commands:\n"
    "  export [--model FILE] --out DIR [--set KEY=VALUE]...\n"
    "      Load FILE (default: the bundled example) and export its root product:\n"
    "      run the conversion, write <root>.eaf and <root>.par_kld into DIR, and\n"
    "      under the live-link method (Method=1) tell the CAE application to\n"
    "      import the EAF file. DIR is also the root directory unless --set\n"
    "      rootDir=... names another. --set changes an option for this run only.\n"
    "      Prints the EAF path and the parameter file path, one per line.\n"
    "      Exit status: 0 success; 3 files written but the CAE application could\n"
    "      not be reached; 1 any other failure; 2 bad usage.\n"
    "  serve [--model FILE] [--out DIR] [--fresh] [--set KEY=VALUE]...\n"
    "      Load FILE into a working copy in the root directory (DIR, or the\n"
    "      stored rootDir), or reuse the working copy left there by an earlier\n"
    "      serve (--fresh starts again from FILE and keeps the previous copy as\n"
    "      <copy>.bak), export once, then listen for parameter updates from\n"
    "      the CAE application and apply them, saving the working copy and\n"
    "      exporting again, until SIGINT or SIGTERM. Prints\n"
    "      \"listening on port N\" once it listens. Exit status: 0 after a\n"
    "      signal; 1 when it cannot start; 2 bad usage.\n"
    "  options [--set KEY=VALUE]...\n"
    "      Print the stored export options; with --set, store and save them.\n"
    "  generate --parts N --out FILE [--instances K] [--depth D] [--params P]\n"
    "           [--publications Q] [--materials M] [--seed S]\n"
    "      Write a synthetic model of N distinct parts (for benchmarks): D levels\n"
    "      of sub-assemblies (default 3), one leaf assembly per part with K part\n"
    "      instances each (default 10), P \"KLD_\" parameters (default 6) and Q\n"
    "      publications (default 4) per part, Q more on the root, M materials\n"
    "      (default 3). The same options and seed S (default 1) give the same\n"
    "      file. See docs/generator.md.\n"
    "\n"
    "option keys: Method, Port, rootDir, FacePublications, EdgePublications,\n"
    "  VertexPublications, Materials, Revision, SelectedCAEVersion\n"
    "  (booleans: 1/0, true/false, yes/no, on/off; SelectedCAEVersion: an index\n"
    "  0-9 or a release token such as TALVOV5R25); for serve also RequestTimeout\n"
    "  (seconds an update request may take, default 10) and ParameterFileLimit\n"
    "  (MiB, the largest parameter file a request may name, default 256)\n"
    "\n"
    "environment: ZEPKIO_SETTINGS_DIR, ZEPKIO_BATCH_STARTER, ZEPKIO_HOSTNAME,\n"
    "  ZEPKIO_FIXED_TIME (see README.md)\n";

int UsageError(const std::string& message) {
  std::cerr << "zepkio-export: " << message << "\n"
            << "Try 'zepkio-export --help'.\n";
  return 2;
}

int Failure(const std::string& message) {
  std::cerr << "zepkio-export: " << message << "\n";
  return 1;
}

struct Arguments {
  std::string model = ZEPKIO_DEFAULT_MODEL;
  std::optional<std::string> out;
  std::vector<zepkio::OptionSetting> settings;
  bool fresh = false;  // serve: start again from the model
};

// Parses the options a command accepts; gives a usage error text otherwise.
std::optional<Arguments> ParseArguments(const std::vector<std::string>& args, const std::string& command,
                                        bool acceptsModelAndOut, std::string& error) {
  Arguments parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--fresh" && command == "serve") {
      parsed.fresh = true;
      continue;
    }
    bool known = arg == "--set" || (acceptsModelAndOut && (arg == "--model" || arg == "--out"));
    if (!known) {
      error = "unknown argument '" + arg + "' for " + command;
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      error = arg + " needs a value";
      return std::nullopt;
    }
    const std::string& value = args[++i];
    if (arg == "--model") {
      parsed.model = value;
    } else if (arg == "--out") {
      parsed.out = value;
    } else {
      std::optional<zepkio::OptionSetting> setting = zepkio::ParseOptionSetting(value, error);
      if (!setting) return std::nullopt;
      parsed.settings.push_back(*setting);
    }
  }
  return parsed;
}

// An absolute folder that exists (made when missing), or nothing after a message.
std::optional<fs::path> PrepareFolder(const std::string& folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  // Checked before anything is made: the EAF file names the folder, and
  // holds only UTF-8 text.
  if (!error && !zepkio::IsUtf8(absolute.string())) {
    Failure("cannot use the folder '" + folder + "': its path is not UTF-8 text, which the EAF file cannot hold");
    return std::nullopt;
  }
  if (!error) fs::create_directories(absolute, error);
  if (error || !fs::is_directory(absolute)) {
    Failure("cannot use the folder '" + folder + "'" + (error ? ": " + error.message() : std::string()));
    return std::nullopt;
  }
  return absolute.lexically_normal();
}

// Makes the model the host's open session; false after a message.
bool OpenModel(const std::string& path) {
  try {
    zephost::SetCurrentSession(zephost::LoadModelFile(path));
  } catch (const std::exception& e) {
    Failure(std::string("cannot load the model: ") + e.what());
    return false;
  }
  std::cerr << "zepkio-export: loaded " << path << "\n";
  return true;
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

bool Rewritten(const FileStamp& before, const std::string& path) {
  FileStamp after = Stamp(path);
  if (!after.exists) return false;
  if (!before.exists) return true;
  return before.inode != after.inode || before.modified.tv_sec != after.modified.tv_sec ||
         before.modified.tv_nsec != after.modified.tv_nsec;
}

// Exports the editor's root product into the folder as the host's export
// command does; gives the front end's exit status after saying what failed.
int ExportRoot(const fs::path& out, std::string& eafPath, std::string& paramPath) {
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  KRNIPrdObject_var root;
  if (FAILED(ZEPKioExportUtils::GetRootProduct(root)) || !root)
    return Failure("the model has no root product open in the editor");
  KRNUnicodeString rootName = ZEPKioExportUtils::GetProductName(root);
  if (rootName.IsEmpty()) rootName = "Product";
  KRNUnicodeString eafName = rootName + ".eaf";
  KRNUnicodeString paramName = rootName + ".par_kld";
  eafPath = (out / eafName.Str()).string();
  paramPath = (out / paramName.Str()).string();
  FileStamp eafBefore = Stamp(eafPath);
  FileStamp paramBefore = Stamp(paramPath);

  std::cerr << "zepkio-export: converting and writing into " << out.string() << "\n";
  try {
    ZEPKioExportToCAE driver;
    if (driver.ExportToCAE(root, KRNUnicodeString(), KRNUnicodeString(out.string()), eafName, paramName, false,
                           false))
      return 0;
  } catch (const KRNError& e) {
    return Failure(std::string("export failed: host error: ") + e.what());
  }
  bool eafWritten = Rewritten(eafBefore, eafPath);
  bool paramWritten = Rewritten(paramBefore, paramPath);
  if (info.GetExportType() == ZEPKioExportLiveLink && eafWritten && paramWritten) {
    std::cerr << "zepkio-export: the files were written, but no CAE application listens on port "
              << (info.GetPort() & 0xFFFF) << " (" << ZEPKioExportUtils::GetConnectionFailure().Str()
              << "): exported to disk only\n";
    return 3;
  }
  if (!eafWritten) return Failure("export failed: the conversion did not complete or " + eafPath + " could not be written");
  return Failure("export failed: " + paramPath + " could not be written");
}

int RunExport(const std::vector<std::string>& args) {
  std::string error;
  std::optional<Arguments> parsed = ParseArguments(args, "export", true, error);
  if (!parsed) return UsageError(error);
  if (!parsed->out || parsed->out->empty()) return UsageError("export needs --out DIR");
  std::optional<fs::path> out = PrepareFolder(*parsed->out);
  if (!out || !OpenModel(parsed->model)) return 1;

  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  KRNUnicodeString rootDir(out->string());
  info.SetRootDir(rootDir);
  for (const zepkio::OptionSetting& setting : parsed->settings) zepkio::ApplyOptionSetting(info, setting);

  std::string eafPath, paramPath;
  int status = ExportRoot(*out, eafPath, paramPath);
  if (status == 0 || status == 3) std::cout << eafPath << "\n" << paramPath << "\n";
  zephost::SetCurrentSession(nullptr);
  return status;
}

int RunServe(const std::vector<std::string>& args) {
  std::string error;
  std::optional<Arguments> parsed = ParseArguments(args, "serve", true, error);
  if (!parsed) return UsageError(error);
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  if (parsed->out) {
    KRNUnicodeString rootDir(*parsed->out);
    info.SetRootDir(rootDir);
  }
  for (const zepkio::OptionSetting& setting : parsed->settings) zepkio::ApplyOptionSetting(info, setting);
  if (info.GetRootDir().IsEmpty()) return UsageError("serve needs a root directory: --out DIR or --set rootDir=DIR");
  std::optional<fs::path> root = PrepareFolder(info.GetRootDir().Str());
  if (!root) return 1;
  KRNUnicodeString rootDir(root->string());
  info.SetRootDir(rootDir);
  if (!zepkio::OpenWorkingCopy(*root, parsed->model, parsed->fresh, error)) return Failure(error);

  std::string eafPath, paramPath;
  int status = ExportRoot(*root, eafPath, paramPath);
  if (status != 0 && status != 3) return status;
  std::cout << eafPath << "\n" << paramPath << "\n";

  KRNApplication* application = KRNApplication::Create();
  struct sigaction stop {};
  // Also ends a request being applied, between its entries.
  stop.sa_handler = &KRNRequestInterrupt;
  sigemptyset(&stop.sa_mask);
  struct sigaction oldInt {}, oldTerm {};
  sigaction(SIGINT, &stop, &oldInt);
  sigaction(SIGTERM, &stop, &oldTerm);

  ZEPKioImportParameter listener;
  listener.StartTALVOListening();
  if (ZEPKioImportParameter::GetServSocket() == -1) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    KRNApplication::Destroy();
    return Failure("cannot listen for parameter updates: " + ZEPKioImportParameter::GetListenFailure().Str());
  }
  std::cout << "listening on port " << ZEPKioImportParameter::GetServPort() << std::endl;
  int loop = application->Run();
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
  KRNApplication::Destroy();
  zephost::SetCurrentSession(nullptr);
  std::cerr << "zepkio-export: stopped\n";
  return loop == 0 ? 0 : 1;
}

int RunOptions(const std::vector<std::string>& args) {
  std::string error;
  std::optional<Arguments> parsed = ParseArguments(args, "options", false, error);
  if (!parsed) return UsageError(error);
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  if (!parsed->settings.empty()) {
    for (const zepkio::OptionSetting& setting : parsed->settings) zepkio::ApplyOptionSetting(info, setting);
    KRNSettingRepository* repository = KRNSettingRepository::GetRepository("ZEPKioExportOptions");
    if (repository == nullptr || FAILED(repository->SaveRepository(nullptr)))
      return Failure("cannot save the options" +
                     (repository ? " to " + repository->GetFilePath().Str() : std::string()));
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
  bool help = command == "--help" || command == "-h" || command == "help";
  for (const std::string& arg : args) help = help || arg == "--help" || arg == "-h";
  if (help) {
    std::cout << kUsage;
    return 0;
  }
  if (command == "export") return RunExport(args);
  if (command == "serve") return RunServe(args);
  if (command == "options") return RunOptions(args);
  if (command == "generate") return zepkio::RunGenerate(args);
  return UsageError("unknown command '" + command + "'");
}

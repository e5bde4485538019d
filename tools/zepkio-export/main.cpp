// zepkio-export: the command-line front end of the stand-in host. It loads a
// model into the host's session and drives the export module as the CAD
// host's commands would.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <boost/json.hpp>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KRNApplication.h"
#include "KRNSettingRepository.h"
#include "KRNSystem.h"
#include "ZEPCommandLine.h"
#include "ZEPExportCheck.h"
#include "ZEPExportFiles.h"
#include "ZEPExportReport.h"
#include "ZEPWorkingCopy.h"
#include "ZEPHostSession.h"
#include "plm/ZEPSession.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportToCAE.h"
#include "ZEPKioExportUtils.h"
#include "ZEPKioImportParameter.h"
#include "ZEPModelGenerator.h"
#include "ZEPOptionSettings.h"
#include "ZEPWorkingCopy.h"
#include "update/ZEPSaveServices.h"

#ifndef ZEPKIO_DEFAULT_MODEL
// A relative path here is taken from the current directory, not from the program's folder; the
// build may define another.
#define ZEPKIO_DEFAULT_MODEL "examples/Bracket_Assy.json"
#endif
#ifndef ZEPKIO_INSTALLED_MODEL
// Joined to the folder of the running program: a program in /usr/bin gives
// /usr/share/zepkio-cae-export/examples/Bracket_Assy.json.
#define ZEPKIO_INSTALLED_MODEL "../share/zepkio-cae-export/examples/Bracket_Assy.json"
#endif
#ifndef ZEPKIO_VERSION
#define ZEPKIO_VERSION "0"
#endif

namespace {

namespace fs = std::filesystem;
using zepkio::Failure;
using zepkio::UsageError;

// Plain text that nothing ties to the parser: a key or range changed in ParseOptionSetting has to
// be changed here too.
const char* const kSetHelp =
    "change an option for this run only; keys: Method, Port, rootDir, FacePublications, EdgePublications,\n"
    "VertexPublications, Materials, Revision, SelectedCAEVersion, ConversionTimeout, and for serve\n"
    "RequestTimeout and ParameterFileLimit (booleans: 1/0, true/false, yes/no, on/off; Port: 1 to 65535;\n"
    "SelectedCAEVersion: an index 0-9 or a release token such as TALVOV5R25; ConversionTimeout: seconds\n"
    "the conversion may run, default 3600, 0 no limit; RequestTimeout: seconds an update request may\n"
    "take, default 10; ParameterFileLimit: MiB, the largest parameter file a request may name, default 256)";

// The bundled example: installed beside the program's share folder, else
// where the source tree had it when the program was built.
std::string DefaultModel() {
  // The link /proc/self/exe leads to the running program whatever the current directory or argv[0]
  // is. When it cannot be read, or no installed example is there, the path set at build time is
  // returned without a check that it exists; a missing file then shows up as a load error.
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    fs::path installed = (program.parent_path() / ZEPKIO_INSTALLED_MODEL).lexically_normal();
    if (fs::is_regular_file(installed, error)) return installed.string();
  }
  return ZEPKIO_DEFAULT_MODEL;
}

// Only text for the help footers. It is called while the commands are being set up, so it runs on
// every start, before the arguments are parsed.
std::string SettingsFile() {
  KRNSettingRepository* repository = KRNSettingRepository::GetRepository("ZEPKioExportOptions");
  return repository != nullptr ? repository->GetFilePath().Str() : std::string("(no settings folder)");
}

// What export and serve share on the command line.
struct ExportArguments {
  // Has to hold the default before AddExportOptions runs, because the help text captures the value
  // at that moment.
  std::string model;
  std::string out;
  std::vector<std::string> settings;
  bool quiet = false;
  bool json = false;
  bool fresh = false;  // serve only
};

// Binds the options to the caller's struct by reference, so the struct must outlive the parse.
// With allow_extras, unknown words do not make the parser fail; they stay with the command until
// its Run function hands it to ExtraArguments.
void AddExportOptions(CLI::App& command, ExportArguments& arguments) {
  command.allow_extras();
  command.add_option("--model", arguments.model,
                     "the model file to load: a JSON model or a STEP file (AP203, AP214, AP242), told apart by content")
      ->type_name("FILE")
      ->capture_default_str();
  command.add_option("--out", arguments.out,
                     "the folder of the files, also the root directory unless --set rootDir=... names another")
      ->type_name("DIR");
  // Each --set takes exactly one value. Without allow_extra_args(false) an option bound to a
  // vector would also swallow the words after it; repeating --set adds further pairs.
  command.add_option("--set", arguments.settings, kSetHelp)->type_name("KEY=VALUE")->allow_extra_args(false);
  command.add_flag("--quiet", arguments.quiet, "print only errors on stderr");
  command.add_flag("--json", arguments.json, "print the summary as one JSON object on stdout instead of the two paths");
}

// The --set arguments, parsed; a usage error's status otherwise.
int ParseSettings(const ExportArguments& arguments, std::vector<zepkio::OptionSetting>& settings) {
  // The order given is kept, so when a key is repeated the later value is applied last. The first
  // bad pair stops the loop, and callers return its status before applying any setting.
  for (const std::string& keyValue : arguments.settings) {
    std::string error;
    std::optional<zepkio::OptionSetting> setting = zepkio::ParseOptionSetting(keyValue, error);
    if (!setting) return UsageError(error);
    settings.push_back(*setting);
  }
  return 0;
}

// The folder as an absolute path when the EAF file can name it; nothing
// after a message otherwise. Nothing is made yet.
std::optional<fs::path> CheckFolder(const std::string& folder) {
  if (folder.find('\\') != std::string::npos) {
    Failure("cannot use the folder '" + folder +
            "': it holds a backslash ('\\'), which the host's file services take for a folder separator");
    return std::nullopt;
  }
  std::error_code error;
  // Needs no existing folder and resolves no links: it only puts the current directory in front of
  // a relative path. From /home/work, the folder a/../out becomes /home/work/out once
  // lexically_normal has removed the detour.
  fs::path absolute = fs::absolute(folder, error);
  if (error) {
    Failure("cannot use the folder '" + folder + "': " + error.message());
    return std::nullopt;
  }
  // The EAF file names the folder, and holds only UTF-8 text.
  if (!zepkio::IsUtf8(absolute.string())) {
    Failure("cannot use the folder '" + folder + "': its path is not UTF-8 text, which the EAF file cannot hold");
    return std::nullopt;
  }
  return absolute.lexically_normal();
}

// Makes the checked folder when it is missing; false after a message.
bool MakeFolder(const fs::path& folder) {
  std::error_code error;
  // A folder that already exists is no error, so exporting twice into the same one works.
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder)) {
    Failure("cannot use the folder '" + folder.string() + "'" + (error ? ": " + error.message() : std::string()));
    return false;
  }
  return true;
}

// Under --quiet the conversion program, a child of this one, prints only
// its errors too.
void PassQuietOn(bool quiet) {
  // Must run before the conversion program is started, since a child gets the environment as it is
  // at that moment. Without --quiet, a ZEPKIO_QUIET set by the caller stays in force.
  if (quiet) ::setenv("ZEPKIO_QUIET", "1", 1);
}

// The "Instance" entries the export of the open session writes: those of
// every assembly below the root, each assembly once.
long long CountInstanceEntries() {
  // Holding the shared pointer keeps the model alive while the string views and product pointers
  // below refer to it.
  std::shared_ptr<zephost::Session> session = zephost::GetCurrentSession();
  if (!session) return 0;
  const zephost::Model& model = session->GetModel();
  std::unordered_map<std::string_view, const zephost::ModelProduct*> products;
  for (const zephost::ModelProduct& product : model.products) products.emplace(product.id, &product);
  // Marks the assemblies already queued. With two instances of B below the root and three of C
  // inside B, the count is 2 + 3 = 5, not 2 + 6, because B's content is counted once. The same
  // mark ends the loop when a product contains itself.
  std::unordered_set<std::string_view> seen{model.root};
  std::vector<std::string_view> pending{model.root};
  long long count = 0;
  while (!pending.empty()) {
    auto found = products.find(pending.back());
    pending.pop_back();
    // An instance may name an id with no product; the instance itself was counted with its parent,
    // and there is nothing below it to add.
    if (found == products.end()) continue;
    count += static_cast<long long>(found->second->instances.size());
    for (const zephost::ModelInstance& instance : found->second->instances)
      if (seen.insert(instance.of).second) pending.push_back(instance.of);
  }
  return count;
}

// Makes the model the host's open session; false after a message.
bool OpenModel(const std::string& path, zepkio::ExportReport& report) {
  report.StartPhase("load");
  try {
    zephost::SetCurrentSession(zephost::LoadModelFile(path));
  } catch (const std::exception& e) {
    Failure(std::string("cannot load the model: ") + e.what());
    return false;
  }
  report.Note("loaded " + path);
  report.EndPhase();
  // The count reads the current session, so it has to follow SetCurrentSession.
  report.ExpectTotal("structure", CountInstanceEntries());
  return true;
}

// What a path held at one moment. Two stamps, from before and after an export, tell whether the
// file was written in between, which its mere existence cannot.
struct FileStamp {
  bool exists = false;
  ino_t inode = 0;
  struct timespec modified {};
};

// Any failure of stat, not just a missing file, leaves exists false and the other fields at zero.
FileStamp Stamp(const std::string& path) {
  FileStamp stamp;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    stamp.exists = true;
    stamp.inode = info.st_ino;
    // Keeps the nanoseconds, so two writes within the same second can still differ.
    stamp.modified = info.st_mtim;
  }
  return stamp;
}

// A file missing afterwards was not written, and one that is new certainly was. A file present
// both times counts as written when its inode or its time differs.
bool Rewritten(const FileStamp& before, const std::string& path) {
  FileStamp after = Stamp(path);
  if (!after.exists) return false;
  if (!before.exists) return true;
  // The inode reveals a file replaced by renaming another over it, even if the times agree; the
  // time reveals one rewritten in place, which keeps its inode.
  return before.inode != after.inode || before.modified.tv_sec != after.modified.tv_sec ||
         before.modified.tv_nsec != after.modified.tv_nsec;
}

// SIGINT and SIGTERM for a scope: the host's waits (the conversion program,
// the main loop) give up at once and stop what they wait for.
struct InterruptHandlers {
  // The handlers found on entry, put back by the destructor on whichever return leaves the scope.
  struct sigaction oldInt {}, oldTerm {};
  InterruptHandlers() {
    // The braces zero sa_flags, so SA_RESTART is off: a blocking system call that a signal
    // interrupts can return with EINTR instead of being resumed, which lets a wait notice the
    // request.
    struct sigaction stop {};
    stop.sa_handler = &KRNRequestInterrupt;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGINT, &stop, &oldInt);
    sigaction(SIGTERM, &stop, &oldTerm);
  }
  ~InterruptHandlers() {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
  }
};

// Exports the editor's root product into the folder as the host's export
// command does; gives the front end's exit status after saying what failed.
int ExportRoot(const fs::path& out, zepkio::ExportReport& report, std::string& eafPath, std::string& paramPath) {
  // The options singleton that the Run functions have already filled; the root directory and
  // settings must be in place before this function is called.
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  KRNIPrdObject_var root;
  if (FAILED(ZEPKioExportUtils::GetRootProduct(root)) || !root)
    return Failure("the model has no root product open in the editor");
  KRNUnicodeString rootName = ZEPKioExportUtils::GetProductName(root);
  // A root without a name still needs file names; it gives Product.eaf and Product.par_kld,
  // subject to shortening.
  if (rootName.IsEmpty()) rootName = "Product";
  KRNUnicodeString eafName = ZEPKioExportUtils::ShortenFileName(rootName + ".eaf");
  KRNUnicodeString paramName = ZEPKioExportUtils::ShortenFileName(rootName + ".par_kld");
  // These paths are built from the same folder and names that are passed to the driver, so the
  // stamps below watch the files it is asked to write.
  eafPath = (out / eafName.Str()).string();
  paramPath = (out / paramName.Str()).string();
  // Taken before the export, because files of an earlier export may lie in the folder and would
  // otherwise pass for new ones.
  FileStamp eafBefore = Stamp(eafPath);
  FileStamp paramBefore = Stamp(paramPath);

  report.Note("converting and writing into " + out.string());
  bool exported = false;
  try {
    ZEPKioExportToCAE driver;
    exported = driver.ExportToCAE(root, KRNUnicodeString(), KRNUnicodeString(out.string()), eafName, paramName,
                                  false, false);
  } catch (const KRNError& e) {
    return Failure(std::string("export failed: host error: ") + e.what());
  }
  // Set on success and failure alike, before any summary is made, with the report directory read
  // only after the driver has run.
  report.SetFiles(eafPath, paramPath, info.GetReportDir().Str() + ".xml");
  // The driver gives one yes or no. When it says no, the stamps help find out how far it came.
  if (exported) {
    report.Summarise(0);
    return 0;
  }
  bool eafWritten = Rewritten(eafBefore, eafPath);
  bool paramWritten = Rewritten(paramBefore, paramPath);
  // Status 3 needs the live-link method and both files rewritten. If only the EAF file is new,
  // this test fails and the message at the end names the parameter file.
  if (info.GetExportType() == ZEPKioExportLiveLink && eafWritten && paramWritten) {
    report.Summarise(3);
    // Goes straight to stderr, also under --quiet. The mask shows the port as an unsigned 16-bit
    // number: a stored -25536 would be printed as 40000.
    std::cerr << "zepkio-export: the files were written, but no CAE application listens on port "
              << (info.GetPort() & 0xFFFF) << " (" << ZEPKioExportUtils::GetConnectionFailure().Str()
              << "): exported to disk only\n";
    return 3;
  }
  // Stays empty when the report holds no write failure, so the messages below do not end in a bare
  // colon.
  std::string reason = report.WriteFailure().empty() ? std::string() : ": " + report.WriteFailure();
  // The EAF file is judged first. With a recorded write failure the message can name the cause;
  // without one, a failed conversion and a failed write look the same from here, so it mentions
  // both.
  if (!eafWritten) {
    if (!reason.empty()) return Failure("export failed: " + eafPath + " could not be written" + reason);
    return Failure("export failed: the conversion did not complete or " + eafPath + " could not be written");
  }
  return Failure("export failed: " + paramPath + " could not be written" + reason);
}

// ------------------------------------------------------------------ export

CLI::App* AddExportCommand(CLI::App& app, ExportArguments& arguments) {
  CLI::App* command = app.add_subcommand("export", "Export the model's root product to disk and to the CAE application");
  AddExportOptions(*command, arguments);
  // The exit statuses listed here are those RunExport returns, apart from 128 plus the signal
  // number after an interrupt; keep the two in step.
  command->footer(
      "Runs the conversion, writes <root>.eaf and <root>.par_kld into DIR, and under the live-link\n"
      "method (Method=1) tells the CAE application to import the EAF file. Prints the EAF path and\n"
      "the parameter file path, one per line.\n"
      "Exit status: 0 success; 3 files written but the CAE application could not be reached;\n"
      "1 any other failure; 2 bad usage.\nStored options: " + SettingsFile());
  return command;
}

int RunExport(const CLI::App& command, const ExportArguments& arguments) {
  // Usage errors come first, before a model is loaded, a folder made or an option changed.
  if (int status = zepkio::ExtraArguments(command)) return status;
  std::vector<zepkio::OptionSetting> settings;
  if (int status = ParseSettings(arguments, settings)) return status;
  if (arguments.out.empty()) return UsageError("export needs --out DIR");
  // The result is looked at only below, after the report exists; a bad folder ends the run before
  // the model is loaded.
  std::optional<fs::path> out = CheckFolder(arguments.out);
  zepkio::ExportReport report(arguments.quiet, arguments.json);
  PassQuietOn(arguments.quiet);
  // The folder is made only for a model that loads.
  if (!out || !OpenModel(arguments.model, report) || !MakeFolder(*out)) return 1;

  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  KRNUnicodeString rootDir(out->string());
  // --out is applied before the settings, so --set rootDir=... replaces it as the root directory
  // while the two files still go to --out. Nothing here saves the repository.
  info.SetRootDir(rootDir);
  for (const zepkio::OptionSetting& setting : settings) zepkio::ApplyOptionSetting(info, setting);

  std::string eafPath, paramPath;
  // Installed only now, so a signal while the model loads still has the effect it had at program
  // start.
  InterruptHandlers interrupt;
  int status = ExportRoot(*out, report, eafPath, paramPath);
  // Follows the shell's convention: SIGINT (2) gives 130 and SIGTERM (15) gives 143. It comes
  // before the export's own status, since an interrupted export may have reported any result, and
  // no paths are printed.
  if (KRNInterruptSignal() != 0) return 128 + KRNInterruptSignal();
  if ((status == 0 || status == 3) && !arguments.json) std::cout << eafPath << "\n" << paramPath << "\n";
  zephost::SetCurrentSession(nullptr);
  return status;
}

// ------------------------------------------------------------------- serve

CLI::App* AddServeCommand(CLI::App& app, ExportArguments& arguments) {
  CLI::App* command = app.add_subcommand("serve", "Export, then apply the CAE application's parameter updates");
  AddExportOptions(*command, arguments);
  // Only serve has this flag; for export the field keeps its false.
  command->add_flag("--fresh", arguments.fresh, "start from the model file, not from a working copy left earlier");
  command->footer(
      "Loads the model into a working copy in the root directory (DIR, or the stored rootDir), or\n"
      "reuses the working copy an earlier serve left there (--fresh starts again from the model and\n"
      "keeps the previous copy as <copy>.bak), exports once, then listens for parameter updates from the CAE application and applies them,\n"
      "saving the working copy and exporting again, until SIGINT or SIGTERM. Prints\n"
      "\"listening on port N\" once it listens.\n"
      "Exit status: 0 after a signal; 1 when it cannot start; 2 bad usage.\nStored options: " +
      SettingsFile());
  return command;
}

int RunServe(const CLI::App& command, const ExportArguments& arguments) {
  if (int status = zepkio::ExtraArguments(command)) return status;
  std::vector<zepkio::OptionSetting> settings;
  if (int status = ParseSettings(arguments, settings)) return status;
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  // Unlike export, serve can do without --out, because the stored rootDir may name the folder. A
  // --set rootDir=... is applied after --out and wins, here for the exported files as well.
  if (!arguments.out.empty()) {
    KRNUnicodeString rootDir(arguments.out);
    info.SetRootDir(rootDir);
  }
  for (const zepkio::OptionSetting& setting : settings) zepkio::ApplyOptionSetting(info, setting);
  if (info.GetRootDir().IsEmpty()) return UsageError("serve needs a root directory: --out DIR or --set rootDir=DIR");
  // Checks the folder left after all settings, whichever source it came from.
  std::optional<fs::path> root = CheckFolder(info.GetRootDir().Str());
  zepkio::ExportReport report(arguments.quiet, arguments.json);
  PassQuietOn(arguments.quiet);
  if (!root) return 1;
  report.StartPhase("load");
  std::string error;
  auto note = [&report](const std::string& text) { report.Note(text); };
  // This also makes the folder, so MakeFolder is not called here as it is in RunExport. The note
  // function refers to the local report and is used only during the call.
  if (!zepkio::OpenWorkingCopy(*root, arguments.model, arguments.fresh, note, error)) return Failure(error);
  report.EndPhase();
  report.ExpectTotal("structure", CountInstanceEntries());
  KRNUnicodeString rootDir(root->string());
  // Replaces the text the user gave with the absolute path, so that the root directory no longer
  // depends on the current directory.
  info.SetRootDir(rootDir);

  std::string eafPath, paramPath;
  InterruptHandlers interrupt;
  int status = ExportRoot(*root, report, eafPath, paramPath);
  // A signal during the first export ends serve with 128 plus its number, whereas one that stops
  // the main loop later normally gives 0.
  if (KRNInterruptSignal() != 0) return 128 + KRNInterruptSignal();
  // Status 3 goes on: the files are written, and a CAE application that starts later can still
  // send its updates.
  if (status != 0 && status != 3) return status;
  if (!arguments.json) std::cout << eafPath << "\n" << paramPath << "\n";
  // Each re-export after an update gets its own phase lines and summary.
  report.SummariseEachExport(true);

  // From here on both ways out, the failure to listen and the normal end, destroy the application.
  KRNApplication* application = KRNApplication::Create();

  ZEPKioImportParameter listener;
  listener.StartTALVOListening();
  // Starting the listener returns nothing that is used here; a socket of -1 is the sign that it
  // failed, and GetListenFailure has the reason.
  if (ZEPKioImportParameter::GetServSocket() == -1) {
    KRNApplication::Destroy();
    return Failure("cannot listen for parameter updates: " + ZEPKioImportParameter::GetListenFailure().Str());
  }
  // std::endl flushes the line before the loop blocks, so a script reading through a pipe sees it
  // at once. It is printed under --quiet and --json too.
  std::cout << "listening on port " << ZEPKioImportParameter::GetServPort() << std::endl;
  // A signal before the loop existed has stopped nothing yet.
  int loop = KRNInterruptSignal() != 0 ? 0 : application->Run();
  KRNApplication::Destroy();
  zephost::SetCurrentSession(nullptr);
  report.Note("stopped");
  return loop == 0 ? 0 : 1;
}

// ----------------------------------------------------------------- options

struct OptionsArguments {
  std::vector<std::string> settings;
  bool reset = false;
};

CLI::App* AddOptionsCommand(CLI::App& app, OptionsArguments& arguments) {
  CLI::App* command = app.add_subcommand(
      "options", "Print the stored export options; with --set or --reset, store them first");
  command->allow_extras();
  command->add_flag("--reset", arguments.reset, "give every option its default value (applied before --set)");
  command->add_option("--set", arguments.settings, "store an option; keys and values as for export")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  command->footer("Stored options: " + SettingsFile());
  return command;
}

int RunOptions(const CLI::App& command, const OptionsArguments& arguments) {
  if (int status = zepkio::ExtraArguments(command)) return status;
  // Borrowed only to reuse ParseSettings, which reads nothing but the settings. All pairs are
  // parsed before one is applied, so a bad pair leaves the stored options as they were.
  ExportArguments asExport;
  asExport.settings = arguments.settings;
  std::vector<zepkio::OptionSetting> settings;
  if (int status = ParseSettings(asExport, settings)) return status;
  if (arguments.reset) {
    std::vector<zepkio::OptionSetting> defaults = zepkio::DefaultOptionSettings();
    // The defaults go in front, so that --reset --set Port=5000 first puts back the default port
    // and then sets 5000.
    settings.insert(settings.begin(), defaults.begin(), defaults.end());
  }
  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  // Without --set and --reset nothing is applied or saved, and the command just prints.
  if (!settings.empty()) {
    for (const zepkio::OptionSetting& setting : settings) zepkio::ApplyOptionSetting(info, setting);
    KRNSettingRepository* repository = KRNSettingRepository::GetRepository("ZEPKioExportOptions");
    // The setters change only the options in memory; this save is what lets later runs see them.
    // If it fails, the options are not printed.
    if (repository == nullptr || FAILED(repository->SaveRepository(nullptr)))
      return Failure("cannot save the options" +
                     (repository ? " to " + repository->GetFilePath().Str() : std::string()));
  }
  std::cout << zepkio::DescribeOptions(info);
  return 0;
}

// -------------------------------------------------------------------- show

struct ShowArguments {
  std::string file;
  // -1 stands for all levels and is what remains when --depth is not given; the option's range
  // starts at 0, which shows the root alone.
  int depth = -1;
};

CLI::App* AddShowCommand(CLI::App& app, ShowArguments& arguments) {
  CLI::App* command = app.add_subcommand("show", "Show what an exported .eaf or .par_kld file holds");
  command->allow_extras();
  command->add_option("FILE", arguments.file, "the .eaf or .par_kld file")->required();
  command->add_option("--depth", arguments.depth, "levels of the assembly tree below the root (default: all)")
      ->check(zepkio::WholeNumber(0, 1000000));
  command->footer(
      "For an .eaf file: the assembly tree (instance names, part names, colours, publications per\n"
      "part), the materials and the counts. For a .par_kld file: each part's parameters (name, type,\n"
      "value, unit, number of feature ids) and the counts. The file is read as a stream.");
  return command;
}

int RunShow(const CLI::App& command, const ShowArguments& arguments) {
  if (int status = zepkio::ExtraArguments(command)) return status;
  // The last extension decides, with case: Bracket.v2.eaf is read as an EAF file, while
  // Bracket.EAF is refused.
  std::string extension = fs::path(arguments.file).extension().string();
  std::string error;
  if (extension == ".eaf") {
    zepkio::EafCounts counts;
    // The tree goes to stdout as the file is read, so part of it can already be printed when an
    // error turns up further on.
    if (!zepkio::ReadEafFile(arguments.file, counts, &std::cout, arguments.depth, error)) return Failure(error);
    std::cout << zepkio::DescribeCounts(counts) << "\n";
    return 0;
  }
  if (extension == ".par_kld") {
    zepkio::ParamCounts counts;
    // The depth is not passed on, so --depth has no effect on a parameter file.
    if (!zepkio::ReadParamFile(arguments.file, counts, &std::cout, error)) return Failure(error);
    std::cout << zepkio::DescribeCounts(counts) << "\n";
    return 0;
  }
  return UsageError("show takes an .eaf or a .par_kld file, not '" + arguments.file + "'");
}

// ------------------------------------------------------------------- check

struct CheckArguments {
  std::string file;
  bool json = false;
};

CLI::App* AddCheckCommand(CLI::App& app, CheckArguments& arguments) {
  CLI::App* command = app.add_subcommand("check", "Check that an export folder is complete and consistent");
  command->allow_extras();
  command->add_option("FILE", arguments.file, "the .eaf file of the export")->required();
  command->add_flag("--json", arguments.json, "print the result as one JSON object on stdout");
  command->footer(
      "Checks that the EAF file is well-formed XML; that every converted file it names exists, is a\n"
      "regular file and reads, and so does the STEP geometry file a converted part names; that the\n"
      "cells every publication names are in its part's converted file (an assembly publication's in\n"
      "the publishing assembly's); and that the parameter file beside it (<name>.par_kld), when there\n"
      "is one, names only parts the EAF file has. Paths are taken as the CAE application takes them:\n"
      "a relative one from the folder of the file that names it. Files are only read, as streams.\n"
      "Prints one line per problem (file: what is wrong), then a summary.\n"
      "Exit status: 0 sound; 1 a problem was found; 2 bad usage.");
  return command;
}

int RunCheck(const CLI::App& command, const CheckArguments& arguments) {
  if (int status = zepkio::ExtraArguments(command)) return status;
  if (fs::path(arguments.file).extension() != ".eaf")
    return UsageError("check takes the .eaf file of an export, not '" + arguments.file + "'");
  zepkio::CheckResult result = zepkio::CheckExport(arguments.file);
  // The same number is the exit status and the status field of the JSON object.
  int status = result.problemCount == 0 ? 0 : 1;
  if (arguments.json) {
    // Can hold fewer entries than problemCount, which counts them all; a reader of the JSON should
    // take the total from there.
    boost::json::array problems;
    for (const zepkio::CheckProblem& problem : result.problems)
      problems.emplace_back(boost::json::object{{"file", problem.file}, {"problem", problem.problem}});
    boost::json::object summary{
        {"status", status},
        {"eaf", arguments.file},
        {"problemCount", result.problemCount},
        {"problems", std::move(problems)},
        {"convertedFiles", result.convertedFiles},
        {"geometryFiles", result.geometryFiles},
        {"publications", result.publications},
        {"cells", result.cells},
        {"withoutConvertedFile", result.withoutConvertedFile},
        {"outsideFolder", result.outsideFolder},
        {"parameterParts", result.parameterParts},
    };
    // Null, not an empty string, says that no parameter file was checked.
    if (result.parameterFile.empty())
      summary["parameterFile"] = nullptr;
    else
      summary["parameterFile"] = result.parameterFile;
    std::cout << boost::json::serialize(summary) << "\n";
    return status;
  }
  for (const zepkio::CheckProblem& problem : result.problems) std::cout << problem.file << ": " << problem.problem << "\n";
  // The problems counted but not listed: 250 found with 100 kept would leave 150 for the closing
  // line.
  long long untold = result.problemCount - static_cast<long long>(result.problems.size());
  if (untold > 0) std::cout << "... and " << untold << " more problems\n";
  std::cout << arguments.file << ": " << zepkio::DescribeCheck(result) << "\n";
  return status;
}

// The command a mistyped word was most likely meant to be.
int UnknownCommand(const CLI::App& app, const std::string& word) {
  std::vector<std::string> names;
  // The empty filter selects every subcommand; a call without an argument would give only those
  // that were parsed, which is none for an unknown word.
  for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
  // A leading dash marks a mistyped option rather than a command, and only the wording changes.
  std::string message = (word.rfind("-", 0) == 0 ? "unknown argument '" : "unknown command '") + word + "'";
  std::string nearest = zepkio::NearestWord(word, names);
  if (!nearest.empty()) message += " (did you mean '" + nearest + "'?)";
  return UsageError(message);
}

}  // namespace

int main(int argc, char** argv) {
  // Takes the locale from the environment; until this call the C library works in its plain C
  // locale.
  std::setlocale(LC_ALL, "");
  CLI::App app("zepkio-export: export a model's root product to the CAE application, and apply the\n"
               "parameter updates it sends back.",
               "zepkio-export");
  app.set_version_flag("--version", std::string("zepkio-export ") + ZEPKIO_VERSION);
  // Together with a minimum of zero commands, this keeps the parser from failing on an unknown or
  // absent command, so that the checks after the parse can answer with a suggestion.
  app.allow_extras();
  app.require_subcommand(0, 1);
  app.footer(
      "Run 'zepkio-export COMMAND --help' for a command's options and their defaults.\n"
      "Stored options: " + SettingsFile() + "\n"
      "Environment: ZEPKIO_SETTINGS_DIR, ZEPKIO_BATCH_STARTER, ZEPKIO_HOSTNAME, ZEPKIO_FIXED_TIME, ZEPKIO_QUIET\n"
      "(see README.md)");

  ExportArguments exportArguments, serveArguments;
  // Has to precede the Add calls below, which copy the default into the help text.
  exportArguments.model = serveArguments.model = DefaultModel();
  OptionsArguments optionsArguments;
  zepkio::GenerateCommand generateArguments;
  ShowArguments showArguments;
  CheckArguments checkArguments;
  CLI::App* exportCommand = AddExportCommand(app, exportArguments);
  CLI::App* serveCommand = AddServeCommand(app, serveArguments);
  CLI::App* optionsCommand = AddOptionsCommand(app, optionsArguments);
  CLI::App* generateCommand = zepkio::AddGenerateCommand(app, generateArguments);
  CLI::App* showCommand = AddShowCommand(app, showArguments);
  CLI::App* checkCommand = AddCheckCommand(app, checkArguments);

  // Covers a call without arguments, before the parser is involved.
  if (argc < 2) return UsageError("no command given");
  // The bare word is not a registered command, so it is caught before the parse; words after it
  // are ignored.
  if (std::string(argv[1]) == "help") {
    std::cout << app.help();
    return 0;
  }
  try {
    // The help and version requests arrive as exceptions derived from ParseError. Their handlers
    // must stand before the general one, or asking for help would be reported as a usage error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return zepkio::ParseFailure(e);
  }
  // Holds only words left at the top level; those left after a command belong to that command and
  // are reported by its Run function.
  if (!app.remaining().empty()) return UnknownCommand(app, app.remaining().front());
  // At most one of these tests holds, because require_subcommand allows no more than one command.
  if (exportCommand->parsed()) return RunExport(*exportCommand, exportArguments);
  if (serveCommand->parsed()) return RunServe(*serveCommand, serveArguments);
  if (optionsCommand->parsed()) return RunOptions(*optionsCommand, optionsArguments);
  if (generateCommand->parsed()) return zepkio::RunGenerate(*generateCommand, generateArguments);
  if (showCommand->parsed()) return RunShow(*showCommand, showArguments);
  if (checkCommand->parsed()) return RunCheck(*checkCommand, checkArguments);
  // Reached when the parse succeeded with neither a command nor a leftover word.
  return UsageError("no command given");
}

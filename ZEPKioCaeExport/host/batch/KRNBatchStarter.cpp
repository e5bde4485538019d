// KRNBatchStarter: the host's downward-conversion program.
//
//   KRNBatchStarter -input "<batch input file>" [-allow_visu]
//
// The host starts it without a shell, so the path arrives with the double
// quotes the caller put around it. Exit codes: 0 done, 1 the outputs could
// not be written, 2 the batch's description is wrong (docs/conversion.md).
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "ZEPBatchConversion.h"
#include "batch/ZEPBatchFiles.h"

// What the conversion leaves to free: kept until the process ends, since
// taking the session apart object by object only costs time at exit. Held
// by a global of external linkage, so that it stays and the leak checker
// sees it reachable.
std::shared_ptr<const void>* g_pKeptUntilExit = nullptr;

namespace {

constexpr int kDone = 0;
constexpr int kIoFailure = 1;
constexpr int kBadInput = 2;

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: KRNBatchStarter -input <batch input file> [-allow_visu]\n"
      "Converts the products a batch input file selects into converted documents\n"
      "and writes the global and mapping reports into the batch's report directory.\n"
      "Exit codes: 0 done, 1 the outputs could not be written, 2 bad input.\n",
      out);
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "KRNBatchStarter: error: %s\n", message.c_str());
  return code;
}

bool Quiet() {
  const char* quiet = std::getenv("ZEPKIO_QUIET");
  return quiet != nullptr && *quiet != '\0' && std::strcmp(quiet, "0") != 0;
}

// One enclosing pair of double quotes is the caller's quoting, not part of the path.
std::string Unquoted(std::string text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // One heap that is never handed back: the session is built in the pages
  // the model text and its parse used (freed by then), not in new ones, and
  // the process ends soon after anyway.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  mallopt(M_TOP_PAD, 16 * 1024 * 1024);
  std::string input;
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-input") {
      if (i + 1 >= argc) return Fail(kBadInput, "-input needs a file");
      if (haveInput) return Fail(kBadInput, "-input given twice");
      input = Unquoted(argv[++i]);
      haveInput = true;
    } else if (argument == "-allow_visu") {
      // The stand-in converter shows nothing: allowed or not, it runs the same.
    } else if (argument == "-h" || argument == "-help" || argument == "--help") {
      PrintUsage(stdout);
      return kDone;
    } else {
      PrintUsage(stderr);
      return Fail(kBadInput, "unknown argument \"" + argument + "\"");
    }
  }
  if (!haveInput || input.empty()) {
    PrintUsage(stderr);
    return Fail(kBadInput, "no input file given (-input)");
  }

  try {
    zephost::batch::ConversionSummary summary = zephost::batch::RunConversion(input);
    // Progress goes to the diagnostics stream: the caller owns standard
    // output. A caller asked to print only errors says so to its children.
    if (!Quiet())
      std::fprintf(stderr, "KRNBatchStarter: %zu object(s) converted, %zu skipped; report %s, mapping %s\n", summary.converted,
                   summary.skipped, summary.globalReport.c_str(), summary.mappingReport.c_str());
    g_pKeptUntilExit = new std::shared_ptr<const void>(std::move(summary.state));
    return kDone;
  } catch (const zephost::batch::BadInput& error) {
    return Fail(kBadInput, error.what());
  } catch (const zephost::batch::IoError& error) {
    return Fail(kIoFailure, error.what());
  } catch (const std::bad_alloc&) {
    return Fail(kIoFailure, "out of memory");
  } catch (const std::exception& error) {
    return Fail(kIoFailure, std::string("conversion failed: ") + error.what());
  }
}

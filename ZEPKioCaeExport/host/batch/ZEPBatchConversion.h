// The downward conversion that KRNBatchStarter runs: reads a batch input
// file, loads the session snapshot it names, converts the selected products
// into converted documents and writes the reports (docs/conversion.md).
#pragma once
#include <memory>
#include <stdexcept>
#include <string>

namespace zephost::batch {

// The batch's description is wrong (input file, snapshot, selection,
// parameters): exit code 2.
class BadInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ConversionSummary {
  size_t converted = 0;
  size_t skipped = 0;
  std::string globalReport;
  std::string mappingReport;
  // The loaded session and the walk's results, every file already closed:
  // freeing them is the caller's choice (a program about to exit need not).
  std::shared_ptr<const void> state;
};

// Throws BadInput, or IoError (ZEPBatchFiles.h) when the outputs cannot be
// written; then no output file has been changed.
ConversionSummary RunConversion(const std::string& inputPath);

}  // namespace zephost::batch

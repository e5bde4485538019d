// The batch input file: what a batch converts and how, as KRNPLMBatch
// writes it and the conversion program reads it (format in docs/conversion.md).
#pragma once
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KRNTypes.h"

namespace zephost::batch {

struct BatchInput {
  std::string name;
  // Names this writing of the file; the conversion copies it into its
  // mapping report, so that the report shows which input it answers.
  // Empty: none (the attribute is left out).
  std::string run;
  // The session snapshot: relative to the input file's folder, or absolute.
  std::string sessionFile;
  std::vector<std::string> selected;  // identifier texts, in selection order
  std::vector<std::pair<std::string, std::vector<std::string>>> applicative;  // in order, names distinct
  std::vector<std::pair<std::string, std::string>> report;                    // in order, names distinct
};

// A malformed input file: "<origin>: <fault>".
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

KRN_EXPORT std::string WriteBatchInputText(const BatchInput& input);
// Throws InputError.
KRN_EXPORT BatchInput ParseBatchInputText(const std::string& text, const std::string& origin);

// The snapshot's file name for an input file: "<input stem>_Session.json".
KRN_EXPORT std::string SessionFileNameFor(const std::string& inputPath);

}  // namespace zephost::batch

/*
 * Turns a bad command line into a one-line message on stderr and an exit code. The validators hand
 * CLI11 an empty string to accept a text and a complaint to refuse it. CLI11 raises that complaint
 * as a parse error, which ParseFailure rewords, while ExtraArguments deals with what a command
 * that allows extras left unparsed. Both end in UsageError and so give 2; Failure gives 1.
 */
#include "ZEPCommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iostream>

namespace zepkio {

int UsageError(const std::string& message) {
  std::cerr << "zepkio-export: " << message << "\n"
            << "Try 'zepkio-export --help'.\n";
  return 2;
}

int Failure(const std::string& message) {
  std::cerr << "zepkio-export: " << message << "\n";
  return 1;
}

namespace {

// std::from_chars skips no spaces and takes no '+', and the whole text must be used up: '12x'
// stops at the x and is refused. A value too large for Number is an error, not a wrapped number.
template <typename Number>
bool ParsePlain(const std::string& text, Number& value) {
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && stop == end;
}

// Edit distance in a single row: inserting, deleting or replacing a character costs 1. 'prats' to
// 'parts' is 2, as a swap counts as two edits.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value at column j - 1, which the inner loop has already
    // overwritten.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                  std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

CLI::Validator WholeNumber(long long low, long long high) {
  std::string range = "from " + std::to_string(low) + " to " + std::to_string(high);
  return CLI::Validator(
      [low, high, range](std::string& text) {
        long long value = 0;
        if (ParsePlain(text, value) && value >= low && value <= high) return std::string();
        return "takes a whole number " + range + ", not '" + text + "'";
      },
      std::to_string(low) + ".." + std::to_string(high), "");
}

CLI::Validator WholeNumber64() {
  return CLI::Validator(
      [](std::string& text) {
        uint64_t value = 0;
        if (ParsePlain(text, value)) return std::string();
        return "takes a whole number from 0 to 18446744073709551615, not '" + text + "'";
      },
      "", "");
}

std::string NearestWord(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  // One more than the largest distance accepted: a word of 7 characters allows 2, one of 12 allows
  // 4. The strict comparison below keeps the first of equally near candidates.
  size_t bestDistance = std::max<size_t>(2, word.size() / 3) + 1;
  for (const std::string& candidate : candidates) {
    size_t distance = Distance(word, candidate);
    if (distance < bestDistance) bestDistance = distance, best = candidate;
  }
  return best;
}

int ParseFailure(const CLI::ParseError& error) {
  std::string text = error.what();
  // CLI11 says "--out: 1 required TEXT missing".
  if (error.get_name() == "ArgumentMismatch" && text.find(" missing") != std::string::npos) {
    size_t colon = text.find(':');
    if (colon != std::string::npos) return UsageError(text.substr(0, colon) + " needs a value");
  }
  // and "--parts: takes a whole number ...".
  if (error.get_name() == "ValidationError") {
    size_t colon = text.find(": ");
    if (colon != std::string::npos) return UsageError(text.substr(0, colon) + " " + text.substr(colon + 2));
  }
  return UsageError(text);
}

int ExtraArguments(const CLI::App& command) {
  std::vector<std::string> extra = command.remaining();
  if (extra.empty()) return 0;
  std::string message = "unknown argument '" + extra.front() + "' for " + command.get_name();
  if (extra.front().rfind("--", 0) == 0) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options())
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    // Both sides carry their dashes, so the dashes add nothing to the distance.
    std::string nearest = NearestWord(extra.front(), names);
    if (!nearest.empty()) message += " (did you mean '" + nearest + "'?)";
  }
  return UsageError(message);
}

}  // namespace zepkio

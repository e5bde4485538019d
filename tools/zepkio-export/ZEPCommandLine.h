// Pieces of the command line that the front end's commands share: the usage
// error, whole-number checks, and the nearest known word for a typo.
#pragma once
#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zepkio {

// "zepkio-export: MESSAGE" and the hint to --help on stderr; gives 2.
int UsageError(const std::string& message);
// "zepkio-export: MESSAGE" on stderr; gives 1.
int Failure(const std::string& message);

// A check for a decimal whole number from low to high, written plainly (no
// sign, spaces, exponent or base prefix): "takes a whole number from L to H,
// not 'TEXT'".
CLI::Validator WholeNumber(long long low, long long high);
CLI::Validator WholeNumber64();  // 0 to 2^64-1

// The candidate nearest to the word (ignoring case) when it is near enough
// to be a typo of it, else empty.
std::string NearestWord(const std::string& word, const std::vector<std::string>& candidates);

// The usage error of a command whose parse failed: "--out needs a value",
// "unknown argument 'X' for COMMAND", the check's own message otherwise.
int ParseFailure(const CLI::ParseError& error);
// The arguments CLI11 left over in a command that allows extras, as a usage
// error naming the first one; 0 when there are none.
int ExtraArguments(const CLI::App& command);

}  // namespace zepkio

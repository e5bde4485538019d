// The nine stored export options as KEY=VALUE texts of the command line.
#pragma once
#include <optional>
#include <string>
#include <vector>

class ZEPKioExportInfo;

namespace zepkio {

struct OptionSetting {
  std::string key;   // one of the repository keys
  int number = 0;    // ints, booleans (0/1) and the release index
  std::string text;  // rootDir
};

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points past U+10FFFF): the only text an EAF file can carry.
bool IsUtf8(const std::string& text);
// Parses "KEY=VALUE"; on a bad key or value gives nothing and says why.
std::optional<OptionSetting> ParseOptionSetting(const std::string& keyValue, std::string& error);
// The nine keys, in repository order.
const std::vector<std::string>& OptionKeys();
// The settings that give every option its value of a fresh repository.
std::vector<OptionSetting> DefaultOptionSettings();
// Applies a parsed setting through the options' setter of its key.
void ApplyOptionSetting(ZEPKioExportInfo& info, const OptionSetting& setting);
// "KEY=VALUE" lines of every stored option, in repository-key order.
std::string DescribeOptions(const ZEPKioExportInfo& info);

}  // namespace zepkio

/*
 * Turns KEY=VALUE text into checked settings, applies them to an export-options object and prints
 * the resulting options in the same KEY=VALUE style. Parsing validates each value by its key and
 * yields either a setting or an error message, so the apply step does no checking of its own and
 * relies on settings that came through the parser. Defaults take the same path through the parser
 * as user input. Two keys bypass the options object: they are written straight to the settings
 * repository and read back through another class when the options are printed.
 */
#include "ZEPOptionSettings.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "ZEPCommandLine.h"
#include "KRNSettingRepository.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioImportParameter.h"

namespace zepkio {
namespace {

// Keys whose values go through ParseBool. A key added here also needs its own branch in
// ApplyOptionSetting, which silently ignores keys it doesn't know.
const char* const kBooleanKeys[] = {"FacePublications", "EdgePublications", "VertexPublications", "Materials",
                                    "Revision"};

// Leaves value untouched on failure. strtol skips leading blanks and takes a sign, so " 5" and
// "+5" pass, while "5 " and "5x" fail because end stops before the terminator.
bool ParseInt(const std::string& text, int& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long parsed = std::strtol(text.c_str(), &end, 10);
  // Where long is 64 bits, 3000000000 parses without ERANGE, so the INT_MIN and INT_MAX tests are
  // what stop the cast from changing it.
  if (errno != 0 || end == text.c_str() || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

// The match is exact and case-sensitive: "on" gives 1, but "On" is refused. The result is stored
// as 0 or 1, which ApplyOptionSetting later compares with 1.
bool ParseBool(const std::string& text, int& value) {
  static const char* const kTrue[] = {"1", "true", "yes", "on"};
  static const char* const kFalse[] = {"0", "false", "no", "off"};
  for (const char* word : kTrue)
    if (text == word) return value = 1, true;
  for (const char* word : kFalse)
    if (text == word) return value = 0, true;
  return false;
}

bool IsBooleanKey(const std::string& key) {
  for (const char* name : kBooleanKeys)
    if (key == name) return true;
  return false;
}

}  // namespace

// Decodes each sequence to its code point instead of only checking byte patterns, so that overlong
// forms and surrogates can be refused too. Empty text passes.
bool IsUtf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  for (size_t i = 0; i < size;) {
    unsigned char lead = bytes[i];
    // The lead byte's high bits give the sequence length. 0 marks a byte that cannot start one,
    // such as a stray continuation byte 0x80 to 0xBF.
    size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    // The size test must come before the inner loop, which reads length - 1 bytes past the lead: a
    // text cut off in mid-sequence fails here.
    if (length == 0 || i + length > size) return false;
    // The shift keeps only the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
    // C3 A9 the lead gives 3, and the next byte makes it (3 << 6) | 0x29 = 0xE9.
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length. C0 80 decodes to 0, below
    // 0x80, so it is refused as overlong.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Sets error only when it returns nullopt. A numeric, boolean or version value ends up in number
// and rootDir in text; the other field keeps its initial value.
std::optional<OptionSetting> ParseOptionSetting(const std::string& keyValue, std::string& error) {
  // Splits at the first '=', so the value may hold more of them: "rootDir=a=b" gives the value
  // "a=b".
  size_t equals = keyValue.find('=');
  if (equals == std::string::npos) {
    error = "--set takes KEY=VALUE, not '" + keyValue + "'";
    return std::nullopt;
  }
  OptionSetting setting;
  setting.key = keyValue.substr(0, equals);
  std::string value = keyValue.substr(equals + 1);
  if (setting.key == "rootDir") {
    if (value.find('\\') != std::string::npos) {
      error = "rootDir cannot hold a backslash ('\\'): the host's file services take it for a folder separator";
      return std::nullopt;
    }
    if (!IsUtf8(value)) {
      error = "rootDir must be UTF-8 text: the EAF file names the converted files below it";
      return std::nullopt;
    }
    setting.text = value;
    return setting;
  }
  // 0 is valid here and means no limit, unlike the two limits further down, which start at 1.
  if (setting.key == "ConversionTimeout") {
    if (!ParseInt(value, setting.number) || setting.number < 0) {
      error = "ConversionTimeout takes a whole number of seconds (0: no limit), not '" + value + "'";
      return std::nullopt;
    }
    return setting;
  }
  if (setting.key == "Method") {
    if (!ParseInt(value, setting.number)) {
      error = setting.key + " takes a whole number, not '" + value + "'";
      return std::nullopt;
    }
    return setting;
  }
  if (setting.key == "Port") {
    // A port is 16 bits: anything else would be cut to another port.
    if (!ParseInt(value, setting.number) || setting.number < 1 || setting.number > 65535) {
      error = "Port takes a TCP port from 1 to 65535, not '" + value + "'";
      return std::nullopt;
    }
    return setting;
  }
  if (setting.key == "RequestTimeout" || setting.key == "ParameterFileLimit") {
    if (!ParseInt(value, setting.number) || setting.number < 1) {
      error = setting.key + " takes a whole number above 0, not '" + value + "'";
      return std::nullopt;
    }
    return setting;
  }
  if (IsBooleanKey(setting.key)) {
    if (!ParseBool(value, setting.number)) {
      error = setting.key + " takes 1 or 0 (true/false, yes/no, on/off), not '" + value + "'";
      return std::nullopt;
    }
    return setting;
  }
  // Release tokens are tried before numbers, and a token is stored as its index in the list, so
  // both spellings end up as the same kind of number. The list ends at the first null token.
  if (setting.key == "SelectedCAEVersion") {
    for (int i = 0; ZEPKioExportInfo::GetReleaseToken(i) != nullptr; ++i) {
      if (value == ZEPKioExportInfo::GetReleaseToken(i)) {
        setting.number = i;
        return setting;
      }
    }
    if (ParseInt(value, setting.number) && setting.number >= 0 && setting.number <= 9) return setting;
    error = "SelectedCAEVersion takes an index 0-9 or a release token such as TALVOV5R25, not '" + value + "'";
    return std::nullopt;
  }
  error = "unknown option key '" + setting.key + "'";
  // Suggests a known key for a likely typing error; an empty result leaves the hint out.
  std::string nearest = NearestWord(setting.key, OptionKeys());
  if (!nearest.empty()) error += " (did you mean '" + nearest + "'?)";
  error += " (keys: Method, Port, rootDir, FacePublications, EdgePublications, VertexPublications, Materials, "
           "Revision, SelectedCAEVersion, ConversionTimeout, RequestTimeout, ParameterFileLimit)";
  return std::nullopt;
}

// Built on the first call and kept for the program's life, so the returned reference stays valid.
// A new key has to be added here, in the parser, in its key message and in the defaults.
const std::vector<std::string>& OptionKeys() {
  static const std::vector<std::string> kKeys = {"Method",    "Port",     "rootDir",           "FacePublications",
                                                 "EdgePublications", "VertexPublications", "Materials",
                                                 "Revision", "SelectedCAEVersion", "ConversionTimeout", "RequestTimeout", "ParameterFileLimit"};
  return kKeys;
}

std::vector<OptionSetting> DefaultOptionSettings() {
  // The values the options take when the repository holds none.
  std::vector<OptionSetting> defaults;
  for (const char* keyValue : {"Method=1", "Port=49182", "rootDir=", "FacePublications=0", "EdgePublications=0",
                               "VertexPublications=0", "Materials=0", "Revision=0", "SelectedCAEVersion=0", "ConversionTimeout=3600",
                               "RequestTimeout=10", "ParameterFileLimit=256"}) {
    std::string error;
    // Dereferenced without a test, so each literal above must satisfy the parser's rules; a
    // rejected one would leave an empty optional here.
    defaults.push_back(*ParseOptionSetting(keyValue, error));
  }
  return defaults;
}

// Expects a setting from ParseOptionSetting, since neither ranges nor the key are checked again.
// An unknown key changes nothing.
void ApplyOptionSetting(ZEPKioExportInfo& info, const OptionSetting& setting) {
  const std::string& key = setting.key;
  // Meaningful only for the boolean keys; the numeric branches use number itself.
  bool on = setting.number == 1;
  if (key == "Method") {
    info.SetExportType(static_cast<ZEPKioExportType>(setting.number));
  } else if (key == "Port") {
    info.SetPort(setting.number);
  } else if (key == "rootDir") {
    KRNUnicodeString directory(setting.text);
    info.SetRootDir(directory);
  } else if (key == "FacePublications") {
    info.SetFacePublicationExport(on);
  } else if (key == "EdgePublications") {
    info.SetEdgePublicationExport(on);
  } else if (key == "VertexPublications") {
    info.SetVertexPublicationExport(on);
  } else if (key == "Materials") {
    info.SetMaterialExport(on);
  } else if (key == "Revision") {
    info.SetRevisionAppendId(on);
  } else if (key == "SelectedCAEVersion") {
    info.SetCAEVersion(setting.number);
  } else if (key == "ConversionTimeout") {
    info.SetConversionTimeout(setting.number);
  } else if (key == "RequestTimeout" || key == "ParameterFileLimit") {
    // The listener reads these from the repository itself.
    if (KRNSettingRepository* repository = KRNSettingRepository::GetRepository("ZEPKioExportOptions"))
      repository->WriteSetting(key.c_str(), &setting.number, 1, 0);
  }
}

// The last two values come from static getters, not from info, so they don't depend on which
// object is passed. The version line adds the version text in brackets after the index, so its
// value can't be given back to ParseOptionSetting as it stands: ParseInt refuses the trailing
// text.
std::string DescribeOptions(const ZEPKioExportInfo& info) {
  std::ostringstream out;
  out << "Method=" << static_cast<int>(info.GetExportType()) << "\n"
      << "Port=" << info.GetPort() << "\n"
      << "rootDir=" << info.GetRootDir().Str() << "\n"
      << "FacePublications=" << (info.IsFacePublicationExported() ? 1 : 0) << "\n"
      << "EdgePublications=" << (info.IsEdgePublicationExported() ? 1 : 0) << "\n"
      << "VertexPublications=" << (info.IsVertexPublicationExported() ? 1 : 0) << "\n"
      << "Materials=" << (info.IsMaterialExported() ? 1 : 0) << "\n"
      << "Revision=" << (info.AppendRevisionId() ? 1 : 0) << "\n"
      << "SelectedCAEVersion=" << info.GetCAEVersionIndex() << " (" << info.GetCAEVersion().Str() << ")\n"
      << "ConversionTimeout=" << info.GetConversionTimeout() << "\n"
      << "RequestTimeout=" << ZEPKioImportParameter::GetRequestTimeout() << "\n"
      << "ParameterFileLimit=" << ZEPKioImportParameter::GetParameterFileLimit() << "\n";
  return out.str();
}

}  // namespace zepkio

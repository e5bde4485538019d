// Writing the JSON texts of model files: strings, numbers that read back to
// the same bits, lists of names. Shared by the model and material writers.
#pragma once
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace zephost::jsontext {

inline void WriteString(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

inline void WriteNumber(std::string& out, double value) {
  char buffer[64];
  // The shortest text that reads back to the same number.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error == std::errc()) out.append(buffer, static_cast<std::size_t>(end - buffer));
  // "-0" would read back as the integer 0.
  if (value == 0 && std::signbit(value)) out += ".0";
}

inline void WriteNames(std::string& out, const std::vector<std::string>& names) {
  out += '[';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    WriteString(out, names[i]);
  }
  out += ']';
}

}  // namespace zephost::jsontext

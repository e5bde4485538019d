// Characters that XML 1.0 cannot carry, neither as themselves nor as a
// character reference: the controls below U+0020 other than tab, line feed
// and carriage return, U+FFFE, U+FFFF, and the surrogates (halves of UTF-16
// pairs, never characters of their own). Texts are UTF-8.
//
// Both the model loader and the XML writer look at every text they take, so
// the scan is cheap: eight bytes at a time, and a closer look only at words
// holding a control or a byte above 0x7F. Nearly every text written is plain
// ASCII.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace zephost::xml {

namespace detail {

// Whether the character that starts at `at` is one XML cannot carry (the
// bytes after it are looked at within the text only).
inline bool IsNonXmlAt(const unsigned char* text, std::size_t size, std::size_t at) {
  unsigned char c = text[at];
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\r';
  // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
  if (c == 0xEF) return at + 2 < size && text[at + 1] == 0xBF && (text[at + 2] & 0xFE) == 0xBE;
  // Surrogates U+D800 to U+DFFF: ED A0..BF xx.
  if (c == 0xED) return at + 1 < size && text[at + 1] >= 0xA0 && text[at + 1] <= 0xBF;
  return false;
}

}  // namespace detail

// The offset of the first character of `text` that XML cannot carry, or
// std::string_view::npos.
inline std::size_t FindNonXmlCharacter(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    // Non-zero exactly when a byte is below 0x20 or above 0x7F: the lowest
    // such byte either has its top bit set or borrows and so gets it.
    if ((((word - kOnes * 0x20) | word) & (kOnes * 0x80)) == 0) continue;
    for (std::size_t i = at; i < at + 8; ++i)
      if (detail::IsNonXmlAt(bytes, size, i)) return i;
  }
  for (; at < size; ++at)
    if (detail::IsNonXmlAt(bytes, size, at)) return at;
  return std::string_view::npos;
}

// "U+0007": the character found at `at`, for messages.
inline std::string DescribeCharacter(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  unsigned code = bytes[at];
  if (code >= 0xE0 && at + 2 < text.size())
    code = ((code & 0x0Fu) << 12) | ((bytes[at + 1] & 0x3Fu) << 6) | (bytes[at + 2] & 0x3Fu);
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", code);
  return name;
}

}  // namespace zephost::xml

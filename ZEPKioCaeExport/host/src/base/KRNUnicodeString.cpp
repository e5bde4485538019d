/*
 * Keeps text as bytes in one std::string, and formats, searches, cuts and replaces it there.
 * Positions and lengths are byte counts, except in GetLengthInChar, which counts UTF-8 characters.
 * Formatting goes through FormatV to vsnprintf, while BuildFromNum takes a shorter way through
 * to_chars for patterns where the text comes out the same. Searches give -1 when nothing is found.
 */
#include "KRNUnicodeString.h"

#include <charconv>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

KRNUnicodeString::KRNUnicodeString(const char* text) : m_Text(text ? text : "") {}
// The count may span zero bytes, which are kept; a null text gives an empty string whatever the
// count.
KRNUnicodeString::KRNUnicodeString(const char* text, size_t byteCount) : m_Text(text ? std::string(text, byteCount) : std::string()) {}
KRNUnicodeString::KRNUnicodeString(std::string text) : m_Text(std::move(text)) {}
KRNUnicodeString::KRNUnicodeString(std::string_view text) : m_Text(text) {}

int KRNUnicodeString::GetLengthInChar() const {
  // Count every byte that does not continue a multi-byte sequence.
  int count = 0;
  // In UTF-8 a continuation byte has the form 10xxxxxx: for C3 A9 (é), C3 is counted and A9 is
  // skipped, giving 1.
  for (unsigned char c : m_Text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

namespace {
std::string FormatV(const char* pattern, va_list args) {
  char small[128];
  va_list copy;
  // The first vsnprintf uses up the list it is given, so it gets a copy and args stays fresh for a
  // second pass.
  va_copy(copy, args);
  int needed = std::vsnprintf(small, sizeof small, pattern, copy);
  va_end(copy);
  if (needed < 0) return std::string();
  // The length needed leaves out the closing zero: 127 bytes still fit in the small buffer, 128
  // take the second pass.
  if (static_cast<size_t>(needed) < sizeof small) return std::string(small, static_cast<size_t>(needed));
  std::vector<char> big(static_cast<size_t>(needed) + 1);
  std::vsnprintf(big.data(), big.size(), pattern, args);
  return std::string(big.data(), static_cast<size_t>(needed));
}

std::string Format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  std::string out = FormatV(pattern, args);
  va_end(args);
  return out;
}
}  // namespace

// The patterns are the caller's: the host's number formatting is printf's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
KRNUnicodeString& KRNUnicodeString::BuildFromNum(int value, const char* pattern) {
  // Plain "%d", the one the module writes every tag and number with: the
  // same text printf gives (it has no locale-dependent form), without it.
  if (pattern != nullptr && pattern[0] == '%' && pattern[1] == 'd' && pattern[2] == '\0') {
    // The longest int, -2147483648, takes 11 characters, so to_chars cannot run out of room here.
    char digits[16];
    std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    // clear and append: the plain copy, where assign takes the general path
    // of a replacement (once per tag written).
    m_Text.clear();
    m_Text.append(digits, static_cast<size_t>(end.ptr - digits));
    return *this;
  }
  m_Text = Format(pattern, value);
  return *this;
}
KRNUnicodeString& KRNUnicodeString::BuildFromNum(unsigned int value, const char* pattern) {
  m_Text = Format(pattern, value);
  return *this;
}
KRNUnicodeString& KRNUnicodeString::BuildFromNum(long long value, const char* pattern) {
  m_Text = Format(pattern, value);
  return *this;
}
KRNUnicodeString& KRNUnicodeString::BuildFromNum(double value, const char* pattern) {
  // "%.<p>g" while the locale writes a decimal point: to_chars gives printf's
  // text in the "C" locale, at a fraction of its cost (the materials' tables
  // are written this way, number by number).
  if (pattern != nullptr && pattern[0] == '%' && pattern[1] == '.') {
    int precision = 0;
    // For "%.12g" this gives 12 and stops at the g. The bound of 100 keeps a long run of digits
    // from overflowing; such a pattern then fails the test below and goes to Format.
    const char* at = pattern + 2;
    while (*at >= '0' && *at <= '9' && precision < 100) precision = precision * 10 + (*at++ - '0');
    const struct lconv* conventions = std::localeconv();
    if (at > pattern + 2 && at[0] == 'g' && at[1] == '\0' && precision >= 1 && precision <= 17 &&
        conventions != nullptr && conventions->decimal_point != nullptr &&
        std::strcmp(conventions->decimal_point, ".") == 0) {
      char digits[64];
      std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, precision);
      if (end.ec == std::errc()) {
        m_Text.clear();
        m_Text.append(digits, static_cast<size_t>(end.ptr - digits));
        return *this;
      }
    }
  }
  m_Text = Format(pattern, value);
  return *this;
}
#pragma GCC diagnostic pop

KRNUnicodeString& KRNUnicodeString::BuildFromFormat(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  m_Text = FormatV(pattern, args);
  va_end(args);
  return *this;
}

int KRNUnicodeString::SearchSubString(const KRNUnicodeString& what, int from) const {
  // A start past the end finds nothing and gives -1.
  if (from < 0) from = 0;
  size_t pos = m_Text.find(what.m_Text, static_cast<size_t>(from));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int KRNUnicodeString::SearchLastSubString(const KRNUnicodeString& what) const {
  size_t pos = m_Text.rfind(what.m_Text);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

bool KRNUnicodeString::StartsWith(const KRNUnicodeString& prefix) const {
  // compare cuts the range to the text's length, so a longer prefix simply comes out unequal.
  return m_Text.compare(0, prefix.m_Text.size(), prefix.m_Text) == 0;
}

bool KRNUnicodeString::EndsWith(const KRNUnicodeString& suffix) const {
  // The size test must come first: the unsigned subtraction would wrap for a longer suffix.
  return m_Text.size() >= suffix.m_Text.size() &&
         m_Text.compare(m_Text.size() - suffix.m_Text.size(), suffix.m_Text.size(), suffix.m_Text) == 0;
}

KRNUnicodeString KRNUnicodeString::SubString(int start, int count) const {
  if (start < 0) start = 0;
  // A negative start was raised to 0 without shortening count, so (-2, 3) gives the first three
  // bytes. A start past the end must return here, since substr would throw.
  if (count <= 0 || static_cast<size_t>(start) >= m_Text.size()) return KRNUnicodeString();
  return KRNUnicodeString(m_Text.substr(static_cast<size_t>(start), static_cast<size_t>(count)));
}

int KRNUnicodeString::ReplaceAll(const KRNUnicodeString& what, const KRNUnicodeString& with) {
  // An empty search text would match at the same place forever.
  if (what.m_Text.empty()) return 0;
  int count = 0;
  std::string out;
  out.reserve(m_Text.size());
  size_t pos = 0;
  for (;;) {
    size_t hit = m_Text.find(what.m_Text, pos);
    if (hit == std::string::npos) break;
    out.append(m_Text, pos, hit - pos);
    out += with.m_Text;
    // The search resumes after the match in the old text, so inserted text is never searched:
    // "aaa" with "aa" replaced by "a" gives "aa" and a count of 1.
    pos = hit + what.m_Text.size();
    ++count;
  }
  if (count == 0) return 0;
  out.append(m_Text, pos, std::string::npos);
  m_Text = std::move(out);
  return count;
}

unsigned int KRNUnicodeString::ComputeHashKey() const {
  uint32_t hash = 2166136261u;
  // Reading bytes as unsigned keeps values above 127 from being sign-extended into the hash.
  for (unsigned char c : m_Text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

std::ostream& operator<<(std::ostream& out, const KRNUnicodeString& text) { return out << text.Str(); }

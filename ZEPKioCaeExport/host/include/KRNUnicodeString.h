// The host's text type: UTF-8 over std::string (the narrow encoding is UTF-8).
#pragma once
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "KRNTypes.h"

class KRN_EXPORT KRNUnicodeString {
 public:
  KRNUnicodeString() = default;
  KRNUnicodeString(const char* text);  // NOLINT: implicit, as the host's text is built from literals everywhere
  KRNUnicodeString(const char* text, size_t byteCount);
  KRNUnicodeString(std::string text);  // NOLINT
  KRNUnicodeString(std::string_view text);  // NOLINT

  // Narrow (UTF-8) form; valid while the text lives and is not changed.
  const char* ConvertToChar() const { return m_Text.c_str(); }
  const char* CastToCharPtr() const { return m_Text.c_str(); }
  const std::string& Str() const { return m_Text; }
  std::string& Str() { return m_Text; }

  // Number of characters (code points); malformed bytes count one each.
  int GetLengthInChar() const;
  // Number of bytes of the narrow form.
  int GetLengthInByte() const { return static_cast<int>(m_Text.size()); }
  bool IsEmpty() const { return m_Text.empty(); }

  // Replaces the text by the number printed with a printf pattern, in the
  // process's current numeric locale.
  KRNUnicodeString& BuildFromNum(int value, const char* pattern = "%d");
  KRNUnicodeString& BuildFromNum(unsigned int value, const char* pattern = "%u");
  KRNUnicodeString& BuildFromNum(long long value, const char* pattern = "%lld");
  KRNUnicodeString& BuildFromNum(double value, const char* pattern = "%.15g");
  // Replaces the text by a printf-style rendering of the arguments.
  KRNUnicodeString& BuildFromFormat(const char* pattern, ...) __attribute__((format(printf, 2, 3)));

  // Byte position of the first occurrence at or after `from`, or -1.
  int SearchSubString(const KRNUnicodeString& what, int from = 0) const;
  // Byte position of the last occurrence, or -1.
  int SearchLastSubString(const KRNUnicodeString& what) const;
  bool StartsWith(const KRNUnicodeString& prefix) const;
  bool EndsWith(const KRNUnicodeString& suffix) const;
  // Bytes [start, start + count); clipped to the text.
  KRNUnicodeString SubString(int start, int count) const;
  // Replaces every occurrence; gives the number of replacements.
  int ReplaceAll(const KRNUnicodeString& what, const KRNUnicodeString& with);
  void Append(const KRNUnicodeString& text) { m_Text += text.m_Text; }
  void Reset() { m_Text.clear(); }

  KRNUnicodeString& operator+=(const KRNUnicodeString& text) {
    m_Text += text.m_Text;
    return *this;
  }
  friend KRNUnicodeString operator+(const KRNUnicodeString& a, const KRNUnicodeString& b) {
    return KRNUnicodeString(a.m_Text + b.m_Text);
  }
  friend bool operator==(const KRNUnicodeString& a, const KRNUnicodeString& b) { return a.m_Text == b.m_Text; }
  friend bool operator!=(const KRNUnicodeString& a, const KRNUnicodeString& b) { return a.m_Text != b.m_Text; }
  friend bool operator<(const KRNUnicodeString& a, const KRNUnicodeString& b) { return a.m_Text < b.m_Text; }
  friend bool operator==(const KRNUnicodeString& a, const char* b) { return a.m_Text == (b ? b : ""); }
  friend bool operator!=(const KRNUnicodeString& a, const char* b) { return !(a == b); }

  // The host's hash key of a text (FNV-1a over the narrow bytes).
  unsigned int ComputeHashKey() const;

 private:
  std::string m_Text;
};

KRN_EXPORT std::ostream& operator<<(std::ostream& out, const KRNUnicodeString& text);

template <>
struct std::hash<KRNUnicodeString> {
  size_t operator()(const KRNUnicodeString& s) const noexcept { return std::hash<std::string>()(s.Str()); }
};

// The conversion's XML files written straight into a string, in the text
// pugixml gives them (its default format: the declaration, two-space
// indent, " />" closing an empty element): building a DOM and a stream for
// each of thousands of small files took a tenth of the conversion. Values
// pugixml would escape are not written here: Plain() turns false, and the
// caller writes that file through pugixml instead.
#pragma once
#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace zephost::batch {

class PlainXml {
 public:
  // Starts the text (the declaration) in `out`, replacing what it held.
  explicit PlainXml(std::string& out, std::size_t expected = 0) : m_Out(out) {
    out.clear();
    out.reserve(expected);
    out += "<?xml version=\"1.0\"?>\n";
  }

  // Markup as it stands: indent, "<Tag", ">\n", " />\n", "</Tag>\n".
  PlainXml& operator<<(std::string_view markup) {
    m_Out.append(markup);
    return *this;
  }

  // ` name="value"`; `head` is ` name="`.
  void Attribute(std::string_view head, std::string_view value) {
    unsigned char escaped = 0;
    for (char c : value) escaped |= kEscaped[static_cast<unsigned char>(c)];
    m_Plain = m_Plain && escaped == 0;
    m_Out.append(head);
    m_Out.append(value);
    m_Out += '"';
  }

  template <class Integer>
  void Number(Integer value) {
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    m_Out.append(digits, result.ptr);
  }

  template <class Integer>
  void NumberAttribute(std::string_view head, Integer value) {
    m_Out.append(head);
    Number(value);
    m_Out += '"';
  }

  // False once a value needed escaping: then the text is not pugixml's.
  bool Plain() const { return m_Plain; }

 private:
  // A NUL ends pugixml's value; the other control characters and the markup
  // ones it escapes (or might: a quote of either kind).
  static constexpr std::array<unsigned char, 256> kEscaped = [] {
    std::array<unsigned char, 256> escaped{};
    for (int c = 0; c < 32; ++c) escaped[c] = 1;
    for (unsigned char c : std::string_view("&<>\"'")) escaped[c] = 1;
    return escaped;
  }();

  std::string& m_Out;
  bool m_Plain = true;
};

}  // namespace zephost::batch

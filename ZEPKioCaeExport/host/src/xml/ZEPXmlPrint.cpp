// Writing a document that holds copy-on-write copies: each copy is printed
// as its source would be at the copy's place, and a source printed at the
// same depth again (its copies, or the source itself at its own place) is
// the same text, formatted once.
//
// pugixml prints every node that holds no copy. The few elements that hold
// one somewhere below are printed here, in pugixml's indented layout: their
// start tag comes from pugixml itself (printed without children), then each
// child at the next depth, then the end tag. That layout is pugixml's as
// long as such an element has no text among its children; a document where
// one has is given real copies first and printed by pugixml whole.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ZEPXmlNodes.h"

namespace zephost::xml {
namespace {

constexpr unsigned kFlags = pugi::format_indent;
// Chains of elements this deep above a copy are printed by pugixml after
// making real copies, so that printing here never recurses without bound.
constexpr unsigned kMaxHolderDepth = 256;

class ClonePrinter {
 public:
  ClonePrinter(Document& document, pugi::xml_writer& writer, const std::string& indentation)
      : m_Document(document), m_Writer(writer), m_Indentation(indentation) {}

  // Finds the elements that hold a copy; false when pugixml must print.
  bool Prepare() {
    for (const auto& [clone, source] : m_Document.Clones()) {
      unsigned depth = 0;
      for (pugi::xml_node above = pugi::xml_node(clone).parent(); above && above.type() == pugi::node_element;
           above = above.parent()) {
        if (++depth > kMaxHolderDepth) return false;
        if (!m_Holders.insert(above.internal_object()).second) break;
        for (pugi::xml_node child = above.first_child(); child; child = child.next_sibling())
          if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return false;
      }
    }
    return true;
  }

  void Print(pugi::xml_node node, unsigned depth) {
    pugi::xml_node source = m_Document.SourceOf(node);
    if (source) {
      PrintSource(source, depth);
    } else if (IsHolder(node)) {
      PrintHolder(node, depth);
    } else if (m_Document.HasWaitingCopies(node)) {
      // Its copies print the same text at this depth: formatted once for all.
      PrintSource(node, depth);
    } else {
      node.print(m_Writer, m_Indentation.c_str(), kFlags, pugi::encoding_utf8, depth);
    }
  }

 private:
  struct TextKey {
    pugi::xml_node_struct* node;
    unsigned depth;
    bool operator==(const TextKey&) const = default;
  };
  struct TextKeyHash {
    size_t operator()(const TextKey& key) const {
      return std::hash<const void*>()(key.node) * 31u + key.depth;
    }
  };

  bool IsHolder(pugi::xml_node node) const { return m_Holders.count(node.internal_object()) != 0; }

  void PrintSource(pugi::xml_node source, unsigned depth) {
    if (IsHolder(source)) {
      PrintHolder(source, depth);
      return;
    }
    auto [text, added] = m_Texts.try_emplace(TextKey{source.internal_object(), depth});
    if (added) {
      StringWriter writer(text->second);
      source.print(writer, m_Indentation.c_str(), kFlags, pugi::encoding_utf8, depth);
    }
    m_Writer.write(text->second.data(), text->second.size());
  }

  // An element with element children only, one of them holding a copy.
  void PrintHolder(pugi::xml_node element, unsigned depth) {
    // pugixml's own start tag: the element without children prints as
    // "<indent><name attributes />\n".
    pugi::xml_document scratch;
    pugi::xml_node bare = scratch.append_child(element.name());
    for (pugi::xml_attribute attribute : element.attributes()) bare.append_copy(attribute);
    std::string text;
    StringWriter writer(text);
    bare.print(writer, m_Indentation.c_str(), kFlags, pugi::encoding_utf8, depth);
    static constexpr char kEmptyEnd[] = " />\n";
    text.resize(text.size() - (sizeof kEmptyEnd - 1));
    text += ">\n";
    m_Writer.write(text.data(), text.size());

    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) Print(child, depth + 1);

    text.clear();
    for (unsigned level = 0; level < depth; ++level) text += m_Indentation;
    text += "</";
    text += element.name();
    text += ">\n";
    m_Writer.write(text.data(), text.size());
  }

  Document& m_Document;
  pugi::xml_writer& m_Writer;
  const std::string& m_Indentation;
  std::unordered_set<pugi::xml_node_struct*> m_Holders;
  std::unordered_map<TextKey, std::string, TextKeyHash> m_Texts;
};

}  // namespace

void PrintTopLevel(Document& document, pugi::xml_writer& writer, const std::string& indentation) {
  if (document.HasClones()) {
    ClonePrinter printer(document, writer, indentation);
    if (printer.Prepare()) {
      for (pugi::xml_node child = document.Pugi().first_child(); child; child = child.next_sibling())
        if (!document.IsHolding(child)) printer.Print(child, 0);
      return;
    }
    document.MaterializeAll();
  }
  for (pugi::xml_node child = document.Pugi().first_child(); child; child = child.next_sibling())
    if (!document.IsHolding(child)) child.print(writer, indentation.c_str(), kFlags, pugi::encoding_utf8, 0);
}

}  // namespace zephost::xml

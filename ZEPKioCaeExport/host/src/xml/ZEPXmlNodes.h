// The host's XML document objects on pugixml.
//
// A document owns one pugi::xml_document. Every handle the component gives
// out is a small reference-counted wrapper of a pugixml node that holds a
// reference to its document, so nodes stay valid while any handle lives.
// Wrappers are made per request and never cached: two wrappers of one node
// act on the same node, which is all callers rely on.
//
// A deep copy of an element (CloneNode) is copy-on-write: an empty element
// of the same name that stands for its source until its inside is read
// through a handle or changed, or until the source or anything inside it is
// about to change; then it gets its own copy. Writing prints the source in
// its place. An export repeats large subtrees many times: this way each
// costs neither a copy nor formatting it again.
//
// An element created but not yet appended lives in the document's holding
// node, a child of the pugixml document node made on the first
// CreateElement. Everything that looks at the tree from the document (its
// children, its root, searches, writing) skips that node, and it goes with
// the document.
#pragma once
#include <pugixml.hpp>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "KRNXMLDOM.h"

namespace zephost::xml {

class Document;

// A quick first answer to "may this node be in the set": one bit per hash of
// the node's address, set when a node goes in and never cleared (a stale bit
// only costs a look-up in the set itself). Changes to a document that holds
// copies ask for every node above the changed one.
class NodeMarks {
 public:
  void Mark(const void* node) {
    if (m_Bits.empty()) m_Bits.assign(kWords, 0);
    size_t bit = Bit(node);
    m_Bits[bit >> 6] |= uint64_t{1} << (bit & 63);
  }
  bool MayHold(const void* node) const {
    if (m_Bits.empty()) return false;
    size_t bit = Bit(node);
    return ((m_Bits[bit >> 6] >> (bit & 63)) & 1) != 0;
  }

 private:
  static constexpr unsigned kBitsLog = 20;
  static constexpr size_t kWords = (size_t{1} << kBitsLog) / 64;
  static size_t Bit(const void* node) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) * 0x9E3779B97F4A7C15ull) >> (64 - kBitsLog));
  }
  std::vector<uint64_t> m_Bits;
};

// The node operations shared by documents, elements and other nodes.
template <class Interface>
class NodeImpl : public Interface {
 public:
  int GetNodeType() override;
  KRNUnicodeString GetNodeName() override;
  KRNUnicodeString GetNodeValue() override;
  KRNVar<KRNIDOMNodeList> GetChildNodes() override;
  KRNVar<KRNIDOMElement> AppendChild(const KRNVar<KRNIDOMElement>& child) override;
  KRNVar<KRNIDOMNode> GetParentNode() override;
  KRNVar<KRNIDOMDocument> GetOwnerDocument() override;
  KRNVar<KRNIDOMNodeList> GetElementsByTagName(const KRNUnicodeString& tagName) override;
  KRNVar<KRNIDOMNode> CloneNode(int deep) override;

  Document* OwnerImpl() const { return m_Document; }
  pugi::xml_node PugiNode() const { return m_Node; }

 protected:
  NodeImpl() = default;
  NodeImpl(Document* document, pugi::xml_node node) : m_Document(document), m_Node(node) {}

  // Not owning: a document is itself; other wrappers keep it alive through
  // their own reference.
  Document* m_Document = nullptr;
  pugi::xml_node m_Node;
};

// Defined once, in ZEPXmlNodes.cpp.
extern template class NodeImpl<KRNIDOMDocument>;
extern template class NodeImpl<KRNIDOMElement>;
extern template class NodeImpl<KRNIDOMNode>;

class Document final : public NodeImpl<KRNIDOMDocument> {
 public:
  Document();
  ~Document() override;

  KRNIDOMElement_var CreateElement(const KRNUnicodeString& tagName) override;
  KRNIDOMElement_var GetDocumentElement() override;

  pugi::xml_document& Pugi() { return m_Doc; }

  // A copy-on-write copy of an element (of its source for a copy), detached.
  pugi::xml_node NewClone(pugi::xml_node element);
  bool HasClones() const { return !m_CloneSources->empty(); }
  // What a copy stands for; null for every other node.
  pugi::xml_node SourceOf(pugi::xml_node node) const;
  // The node whose attributes a node shows: the source for a copy.
  pugi::xml_node AttributesOf(pugi::xml_node node) const {
    pugi::xml_node source = HasClones() ? SourceOf(node) : pugi::xml_node();
    return source ? source : node;
  }
  // Gives a copy its own content (nothing for other nodes).
  void Materialize(pugi::xml_node node);
  // Before the attributes or children of node change: copies of it or of
  // anything around it get their own content first.
  void BeforeChange(pugi::xml_node node);
  // Whether copies of node wait for their own content (they stand for it).
  bool HasWaitingCopies(pugi::xml_node node) const {
    if (!m_SourceMarks.MayHold(node.internal_object())) return false;
    auto found = m_SourceClones->find(node.internal_object());
    return found != m_SourceClones->end() && !found->second.empty();
  }
  // After a node was moved below parent.
  void AfterMove(pugi::xml_node parent);
  void MaterializeAll();
  using CloneMap = std::pmr::unordered_map<pugi::xml_node_struct*, pugi::xml_node_struct*>;
  // Every copy with its source.
  const CloneMap& Clones() const { return *m_CloneSources; }
  // A deep copy of node as the last child of parent; copies inside stay copies.
  pugi::xml_node CopyUnder(pugi::xml_node parent, pugi::xml_node node);
  // The node that keeps created elements until they are appended.
  pugi::xml_node Holding();
  bool IsHolding(pugi::xml_node node) const { return m_Holding && node == m_Holding; }
  // The first element child of the document node other than the holding node.
  pugi::xml_node RootElement() const;
  // The handle of a node of this document: the document itself, an element
  // or a plain node.
  KRNIDOMNode_var Wrap(pugi::xml_node node);

  // A text that XML cannot carry went into the document, or the document
  // was parsed (its texts are not looked at then): writing looks closer.
  void NoteUnwritableText() { m_MayBeUnwritable = true; }
  // What would keep the written document from being XML, for instance
  // `attribute "Name" of element "Material" holds U+0007`; empty if nothing.
  std::string FindUnwritableText() const;

 private:
  void AddClone(pugi::xml_node clone, pugi::xml_node source);
  void FillClone(pugi::xml_node clone, pugi::xml_node source);
  // Marks every node of the subtree as possibly inside a source.
  void MarkInsideSource(pugi::xml_node root);

  using NodeSet = std::pmr::unordered_set<pugi::xml_node_struct*>;
  using SourceMap = std::pmr::unordered_map<pugi::xml_node_struct*, NodeSet>;

  pugi::xml_document m_Doc;
  pugi::xml_node m_Holding;
  // The tables of copies: many small entries, made while the document is
  // built and all dropped with it, by then long out of the cache. They live
  // in this arena and are never destroyed one by one: the arena's memory
  // goes at once, without reading them again.
  std::pmr::monotonic_buffer_resource m_CloneMemory;
  CloneMap* m_CloneSources = std::pmr::polymorphic_allocator<>(&m_CloneMemory).new_object<CloneMap>();
  SourceMap* m_SourceClones = std::pmr::polymorphic_allocator<>(&m_CloneMemory).new_object<SourceMap>();
  // The node last made ready for a change (no copy, no copies of it or of
  // anything above it), so that changes in a row to one element look once;
  // forgotten when a copy is made or a node moves elsewhere.
  pugi::xml_node_struct* m_Unshared = nullptr;
  NodeMarks m_CloneMarks;
  NodeMarks m_SourceMarks;
  // Every node inside a source whose copies wait (the source included) is
  // marked here, so that a change to an unmarked node needs no walk to the
  // root: nothing above it stands for copies. The subtree is marked when
  // the source gets its first waiting copy; a node that comes into such a
  // subtree later either comes through a change of its new parent (which
  // fills the source's copies first, so the source waits no more) or by
  // filling a copy inside it (marked there).
  NodeMarks m_InsideSourceMarks;
  bool m_MayBeUnwritable = false;
};

// Appends what pugixml prints to a string.
class StringWriter final : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : m_Out(out) {}
  void write(const void* data, size_t size) override { m_Out.append(static_cast<const char*>(data), size); }

 private:
  std::string& m_Out;
};

// Writes the document's top-level nodes (all but the holding node), copies
// printed as their sources, exactly as pugixml prints them with format_indent.
void PrintTopLevel(Document& document, pugi::xml_writer& writer, const std::string& indentation);

class Element final : public NodeImpl<KRNIDOMElement> {
 public:
  Element(Document* document, pugi::xml_node node);

  KRNUnicodeString GetTagName() override;
  void SetAttribute(const KRNUnicodeString& name, const KRNUnicodeString& value) override;
  void SetAttribute(const char* name, const KRNUnicodeString& value) override;
  void SetAttribute(const char* name, const char* value) override;
  KRNUnicodeString GetAttribute(const KRNUnicodeString& name) override;
  int HasAttribute(const KRNUnicodeString& name) override;

 private:
  // Sets or replaces an attribute whose name has been checked.
  void SetCheckedAttribute(const char* name, const char* value, std::size_t size);

  KRNVar<Document> m_Keep;
};

// Text, CDATA, comment and processing-instruction nodes.
class PlainNode final : public NodeImpl<KRNIDOMNode> {
 public:
  PlainNode(Document* document, pugi::xml_node node);

 private:
  KRNVar<Document> m_Keep;
};

// A snapshot of nodes; handles are made when an item is asked for.
class NodeList final : public KRNIDOMNodeList {
 public:
  NodeList(Document* document, std::vector<pugi::xml_node> nodes);

  int GetLength() override;
  KRNIDOMNode_var Item(int index) override;

 private:
  KRNVar<Document> m_Keep;
  std::vector<pugi::xml_node> m_Nodes;
};

// XML 1.0 name check, lenient on non-ASCII (any byte of a UTF-8 sequence)
// but for the characters XML cannot carry (ZEPXmlChars.h).
bool IsXmlName(const std::string& name);
bool IsXmlName(const char* name);

}  // namespace zephost::xml

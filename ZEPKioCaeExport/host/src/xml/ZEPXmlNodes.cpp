#include "ZEPXmlNodes.h"

#include <array>
#include <cstring>
#include <new>
#include <typeinfo>
#include <utility>

#include "KRNError.h"
#include "ZEPXmlChars.h"

namespace zephost::xml {

namespace {

// All descendants of `root` that are elements named `name` ("*": every
// element), in document order, skipping the holding node. One walk over the
// subtree without recursion, so deep documents cannot exhaust the stack.
// A search walks real nodes: each copy met below root gets its own content
// before it is looked into. Copies elsewhere in the document stay copies.
std::vector<pugi::xml_node> CollectElements(Document& document, pugi::xml_node root, const char* name) {
  std::vector<pugi::xml_node> found;
  const bool all = std::strcmp(name, "*") == 0;
  document.Materialize(root);
  pugi::xml_node current = root.first_child();
  while (current) {
    bool descend = false;
    if (current.type() == pugi::node_element && !document.IsHolding(current)) {
      if (all || std::strcmp(current.name(), name) == 0) found.push_back(current);
      document.Materialize(current);
      descend = true;
    }
    pugi::xml_node next = descend ? current.first_child() : pugi::xml_node();
    if (!next) {
      while (current != root && !current.next_sibling()) current = current.parent();
      if (current == root) break;
      next = current.next_sibling();
    }
    current = next;
  }
  return found;
}

constexpr bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

constexpr bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The two tests above by byte (bit 1: may start a name, bit 2: may go on
// one), so that the check of an attribute name, made for every attribute
// set, costs one look-up per character.
constexpr unsigned char kStartsName = 1, kGoesOnName = 2;
constexpr std::array<unsigned char, 256> kNameBytes = [] {
  std::array<unsigned char, 256> bytes{};
  for (unsigned c = 0; c < 256; ++c)
    bytes[c] = static_cast<unsigned char>((IsNameStart(static_cast<unsigned char>(c)) ? kStartsName : 0) |
                                          (IsNameChar(static_cast<unsigned char>(c)) ? kGoesOnName : 0));
  return bytes;
}();

}  // namespace

// A name with bytes above 0x7F is looked at once more: U+FFFE, U+FFFF and
// surrogates are no characters of XML, in a name or anywhere.
bool IsXmlName(const std::string& name) {
  if (name.empty() || !(kNameBytes[static_cast<unsigned char>(name[0])] & kStartsName)) return false;
  unsigned char high = 0;
  for (unsigned char c : name) {
    if (!(kNameBytes[c] & kGoesOnName)) return false;
    high |= c;
  }
  return (high & 0x80) == 0 || FindNonXmlCharacter(name) == std::string_view::npos;
}

bool IsXmlName(const char* name) {
  // The terminating zero neither starts nor goes on a name.
  const unsigned char* at = reinterpret_cast<const unsigned char*>(name);
  if (!(kNameBytes[*at] & kStartsName)) return false;
  unsigned char high = *at;
  while (*++at != 0) {
    if (!(kNameBytes[*at] & kGoesOnName)) return false;
    high |= *at;
  }
  return (high & 0x80) == 0 || FindNonXmlCharacter(name) == std::string_view::npos;
}

// ---- shared node operations ----

template <class Interface>
int NodeImpl<Interface>::GetNodeType() {
  switch (m_Node.type()) {
    case pugi::node_element:
      return KRNIDOMNode::ELEMENT_NODE;
    case pugi::node_pcdata:
      return KRNIDOMNode::TEXT_NODE;
    case pugi::node_cdata:
      return KRNIDOMNode::CDATA_SECTION_NODE;
    case pugi::node_comment:
      return KRNIDOMNode::COMMENT_NODE;
    case pugi::node_document:
      return KRNIDOMNode::DOCUMENT_NODE;
    case pugi::node_pi:
    case pugi::node_declaration:
      return 7;  // processing instruction
    case pugi::node_doctype:
      return 10;  // document type
    case pugi::node_null:
      break;
  }
  return 0;
}

template <class Interface>
KRNUnicodeString NodeImpl<Interface>::GetNodeName() {
  switch (m_Node.type()) {
    case pugi::node_element:
    case pugi::node_pi:
    case pugi::node_declaration:
      return KRNUnicodeString(m_Node.name());
    case pugi::node_pcdata:
      return "#text";
    case pugi::node_cdata:
      return "#cdata-section";
    case pugi::node_comment:
      return "#comment";
    case pugi::node_document:
      return "#document";
    case pugi::node_doctype:
      return "#doctype";
    case pugi::node_null:
      break;
  }
  return KRNUnicodeString();
}

template <class Interface>
KRNUnicodeString NodeImpl<Interface>::GetNodeValue() {
  switch (m_Node.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
    case pugi::node_comment:
    case pugi::node_pi:
      return KRNUnicodeString(m_Node.value());
    default:
      return KRNUnicodeString();
  }
}

template <class Interface>
KRNVar<KRNIDOMNodeList> NodeImpl<Interface>::GetChildNodes() {
  // The children's handles must reach nodes of this node's own.
  m_Document->Materialize(m_Node);
  std::vector<pugi::xml_node> children;
  for (pugi::xml_node child = m_Node.first_child(); child; child = child.next_sibling())
    if (!m_Document->IsHolding(child)) children.push_back(child);
  return KRNVar<KRNIDOMNodeList>::Adopt(new NodeList(m_Document, std::move(children)));
}

template <class Interface>
KRNVar<KRNIDOMElement> NodeImpl<Interface>::AppendChild(const KRNVar<KRNIDOMElement>& child) {
  // Element is final: an element of this component has exactly that type,
  // which is cheaper to ask than a cast through the virtual bases (one per
  // append).
  KRNIDOMElement* given = child.Get();
  if (given == nullptr || typeid(*given) != typeid(Element)) return nullptr;
  auto* element = static_cast<Element*>(given);
  if (element->OwnerImpl() != m_Document) return nullptr;
  pugi::xml_node moved = element->PugiNode();
  if (m_Node.type() == pugi::node_document) {
    // A document has one root element.
    pugi::xml_node root = m_Document->RootElement();
    if (root && root != moved) return nullptr;
  }
  if (m_Document->HasClones()) {
    m_Document->BeforeChange(m_Node);
    m_Document->BeforeChange(moved.parent());
  }
  // Relinks the node itself (no copy) and refuses a move into its own subtree.
  if (!m_Node.append_move(moved)) return nullptr;
  m_Document->AfterMove(m_Node);
  return child;
}

template <class Interface>
KRNVar<KRNIDOMNode> NodeImpl<Interface>::GetParentNode() {
  pugi::xml_node parent = m_Node.parent();
  if (!parent || m_Document->IsHolding(parent)) return nullptr;
  return m_Document->Wrap(parent);
}

template <class Interface>
KRNVar<KRNIDOMDocument> NodeImpl<Interface>::GetOwnerDocument() {
  if (m_Node.type() == pugi::node_document) return nullptr;  // as the DOM: a document has no owner
  return KRNVar<KRNIDOMDocument>(static_cast<KRNIDOMDocument*>(m_Document));
}

template <class Interface>
KRNVar<KRNIDOMNodeList> NodeImpl<Interface>::GetElementsByTagName(const KRNUnicodeString& tagName) {
  return KRNVar<KRNIDOMNodeList>::Adopt(
      new NodeList(m_Document, CollectElements(*m_Document, m_Node, tagName.ConvertToChar())));
}

template <class Interface>
KRNVar<KRNIDOMNode> NodeImpl<Interface>::CloneNode(int deep) {
  if (m_Node.type() == pugi::node_document) return nullptr;
  pugi::xml_node holding = m_Document->Holding();
  if (!holding) return nullptr;
  pugi::xml_node copy;
  if (deep != 0 && m_Node.type() == pugi::node_element) {
    copy = m_Document->NewClone(m_Node);
  } else if (deep != 0) {
    copy = m_Document->CopyUnder(holding, m_Node);
  } else {
    copy = holding.append_child(m_Node.type());
    if (copy) {
      copy.set_name(m_Node.name());
      copy.set_value(m_Node.value());
      for (pugi::xml_attribute attribute : m_Document->AttributesOf(m_Node).attributes()) copy.append_copy(attribute);
    }
  }
  if (!copy) return nullptr;
  return m_Document->Wrap(copy);
}

template class NodeImpl<KRNIDOMDocument>;
template class NodeImpl<KRNIDOMElement>;
template class NodeImpl<KRNIDOMNode>;

// ---- document ----

Document::Document() {
  m_Document = this;
  m_Node = m_Doc;
}

Document::~Document() = default;

pugi::xml_node Document::Holding() {
  if (!m_Holding) m_Holding = m_Doc.append_child("holding");
  return m_Holding;
}

pugi::xml_node Document::SourceOf(pugi::xml_node node) const {
  if (!m_CloneMarks.MayHold(node.internal_object())) return pugi::xml_node();
  auto found = m_CloneSources->find(node.internal_object());
  return found == m_CloneSources->end() ? pugi::xml_node() : pugi::xml_node(found->second);
}

void Document::AddClone(pugi::xml_node clone, pugi::xml_node source) {
  m_Unshared = nullptr;
  // The marks before the copy is recorded: running out of memory for them
  // leaves no copy that the marks miss (a mark too many only costs a look,
  // an empty set of waiting copies is as none).
  m_CloneMarks.Mark(clone.internal_object());
  m_SourceMarks.Mark(source.internal_object());
  NodeSet& waiting = (*m_SourceClones)[source.internal_object()];
  if (waiting.empty()) MarkInsideSource(source);
  m_CloneSources->emplace(clone.internal_object(), source.internal_object());
  waiting.insert(clone.internal_object());
}

pugi::xml_node Document::NewClone(pugi::xml_node element) {
  pugi::xml_node source = SourceOf(element);
  if (!source) source = element;
  pugi::xml_node holding = Holding();
  if (!holding) return pugi::xml_node();
  pugi::xml_node clone = holding.append_child(pugi::node_element);
  if (!clone || !clone.set_name(source.name())) throw std::bad_alloc();
  AddClone(clone, source);
  return clone;
}

pugi::xml_node Document::CopyUnder(pugi::xml_node parent, pugi::xml_node node) {
  pugi::xml_node copy = parent.append_copy(node);
  if (!copy) throw std::bad_alloc();
  if (m_CloneSources->empty()) return copy;
  // pugixml copied each copy inside as an empty element: those stand for
  // the same sources. One walk over both subtrees, in step.
  pugi::xml_node from = node;
  pugi::xml_node to = copy;
  for (;;) {
    pugi::xml_node source = SourceOf(from);
    if (source) {
      AddClone(to, source);
    } else if (from.first_child()) {
      from = from.first_child();
      to = to.first_child();
      continue;
    }
    while (from != node && !from.next_sibling()) {
      from = from.parent();
      to = to.parent();
    }
    if (from == node) break;
    from = from.next_sibling();
    to = to.next_sibling();
  }
  return copy;
}

void Document::FillClone(pugi::xml_node clone, pugi::xml_node source) {
  for (pugi::xml_attribute attribute : source.attributes())
    if (!clone.append_copy(attribute)) throw std::bad_alloc();
  for (pugi::xml_node child = source.first_child(); child; child = child.next_sibling()) CopyUnder(clone, child);
  // The new content lies inside whatever source holds the copy.
  if (m_InsideSourceMarks.MayHold(clone.internal_object())) MarkInsideSource(clone);
}

void Document::MarkInsideSource(pugi::xml_node root) {
  m_InsideSourceMarks.Mark(root.internal_object());
  pugi::xml_node current = root.first_child();
  while (current) {
    m_InsideSourceMarks.Mark(current.internal_object());
    pugi::xml_node next = current.first_child();
    if (!next) {
      while (current != root && !current.next_sibling()) current = current.parent();
      if (current == root) break;
      next = current.next_sibling();
    }
    current = next;
  }
}

void Document::Materialize(pugi::xml_node node) {
  if (m_CloneSources->empty() || !m_CloneMarks.MayHold(node.internal_object())) return;
  auto found = m_CloneSources->find(node.internal_object());
  if (found == m_CloneSources->end()) return;
  pugi::xml_node source(found->second);
  m_CloneSources->erase(found);
  auto clones = m_SourceClones->find(source.internal_object());
  clones->second.erase(node.internal_object());
  if (clones->second.empty()) m_SourceClones->erase(clones);
  FillClone(node, source);
}

void Document::BeforeChange(pugi::xml_node node) {
  if (m_CloneSources->empty()) return;
  // The holding node (the old parent of every first append) is nobody's copy or source.
  pugi::xml_node_struct* const changed = node.internal_object();
  if (changed == nullptr || changed == m_Unshared || node == m_Holding) return;
  // The copies of the node or of an ancestor take the content as it is now.
  // An unmarked node has no source with waiting copies at or above it; for
  // a marked one each step up costs two calls into pugixml.
  if (m_InsideSourceMarks.MayHold(changed)) {
    pugi::xml_node_struct* const top = m_Doc.internal_object();
    for (pugi::xml_node around = node;; around = around.parent()) {
      pugi::xml_node_struct* const step = around.internal_object();
      if (step == nullptr || step == top) break;
      if (!m_SourceMarks.MayHold(step)) continue;
      auto clones = m_SourceClones->find(step);
      if (clones == m_SourceClones->end()) continue;
      NodeSet waiting = std::move(clones->second);
      m_SourceClones->erase(clones);
      for (pugi::xml_node_struct* clone : waiting) {
        m_CloneSources->erase(clone);
        FillClone(pugi::xml_node(clone), around);
      }
    }
  }
  // Nothing at or above the node has copies now; filling the node itself
  // may make new ones, which forgets this again.
  m_Unshared = changed;
  if (m_CloneMarks.MayHold(changed)) Materialize(node);
}

void Document::AfterMove(pugi::xml_node parent) {
  // What was learnt about the new parent holds: its ancestors did not
  // change. Anything else may now be below another node.
  if (parent.internal_object() != m_Unshared) m_Unshared = nullptr;
}

void Document::MaterializeAll() {
  // Filling a copy may make copies of what its source holds; those are
  // filled in turn, until none is left.
  while (!m_CloneSources->empty()) Materialize(pugi::xml_node(m_CloneSources->begin()->first));
}

KRNIDOMElement_var Document::CreateElement(const KRNUnicodeString& tagName) {
  if (!IsXmlName(tagName.Str())) return nullptr;
  pugi::xml_node holding = Holding();
  if (!holding) return nullptr;
  pugi::xml_node node = holding.append_child(tagName.ConvertToChar());
  if (!node) return nullptr;
  return KRNIDOMElement_var::Adopt(new Element(this, node));
}

pugi::xml_node Document::RootElement() const {
  for (pugi::xml_node child = m_Doc.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && !IsHolding(child)) return child;
  return pugi::xml_node();
}

KRNIDOMElement_var Document::GetDocumentElement() {
  pugi::xml_node root = RootElement();
  if (!root) return nullptr;
  return KRNIDOMElement_var::Adopt(new Element(this, root));
}

KRNIDOMNode_var Document::Wrap(pugi::xml_node node) {
  if (!node) return nullptr;
  switch (node.type()) {
    case pugi::node_document:
      return KRNIDOMNode_var(static_cast<KRNIDOMNode*>(this));
    case pugi::node_element:
      return KRNIDOMNode_var::Adopt(new Element(this, node));
    default:
      return KRNIDOMNode_var::Adopt(new PlainNode(this, node));
  }
}

std::string Document::FindUnwritableText() const {
  if (!m_MayBeUnwritable) return std::string();
  auto found = [](std::string_view text) { return FindNonXmlCharacter(text) != std::string_view::npos; };
  auto holds = [](std::string_view text) { return " holds " + DescribeCharacter(text, FindNonXmlCharacter(text)); };
  // What writing prints: the top-level nodes but the holding node, each copy
  // as its source. A source is looked at once, however often it is copied.
  std::vector<pugi::xml_node> pending;
  for (pugi::xml_node child = m_Doc.last_child(); child; child = child.previous_sibling())
    if (!IsHolding(child)) pending.push_back(child);
  std::unordered_set<pugi::xml_node_struct*> sources;
  while (!pending.empty()) {
    pugi::xml_node node = pending.back();
    pending.pop_back();
    if (pugi::xml_node source = SourceOf(node)) {
      if (!sources.insert(source.internal_object()).second) continue;
      node = source;
    }
    switch (node.type()) {
      case pugi::node_element:
        if (found(node.name())) return "element name \"" + std::string(node.name()) + "\"" + holds(node.name());
        for (pugi::xml_attribute attribute : node.attributes()) {
          if (found(attribute.name()))
            return "attribute name \"" + std::string(attribute.name()) + "\"" + holds(attribute.name());
          if (found(attribute.value()))
            return "attribute \"" + std::string(attribute.name()) + "\" of element \"" + node.name() + "\"" +
                   holds(attribute.value());
        }
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        if (found(node.value())) return "text of element \"" + std::string(node.parent().name()) + "\"" + holds(node.value());
        break;
      case pugi::node_comment:
        if (found(node.value())) return "comment" + holds(node.value());
        break;
      case pugi::node_pi:
      case pugi::node_declaration:
      case pugi::node_doctype:
        if (found(node.name()) || found(node.value()))
          return "processing instruction" + holds(found(node.name()) ? node.name() : node.value());
        break;
      default:
        break;
    }
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) pending.push_back(child);
  }
  return std::string();
}

// ---- element and other nodes ----

Element::Element(Document* document, pugi::xml_node node) : NodeImpl(document, node), m_Keep(document) {}

KRNUnicodeString Element::GetTagName() { return KRNUnicodeString(m_Node.name()); }

void Element::SetAttribute(const KRNUnicodeString& name, const KRNUnicodeString& value) {
  // A bad name would make the written file unreadable: refuse it here, loudly.
  if (!IsXmlName(name.Str())) throw KRNError(KRNUnicodeString("invalid XML attribute name \"") + name + "\"");
  const char* text = value.ConvertToChar();
  SetCheckedAttribute(name.ConvertToChar(), text, std::strlen(text));
}

void Element::SetAttribute(const char* name, const KRNUnicodeString& value) {
  SetAttribute(name, value.ConvertToChar());
}

void Element::SetAttribute(const char* name, const char* value) {
  if (name == nullptr || !IsXmlName(name))
    throw KRNError(KRNUnicodeString("invalid XML attribute name \"") + KRNUnicodeString(name) + "\"");
  if (value == nullptr) value = "";
  SetCheckedAttribute(name, value, std::strlen(value));
}

void Element::SetCheckedAttribute(const char* name, const char* value, std::size_t size) {
  // A value XML cannot carry is kept, and makes the write fail with a
  // message: setting an attribute has no status to give.
  if (FindNonXmlCharacter(std::string_view(value, size)) != std::string_view::npos) m_Document->NoteUnwritableText();
  m_Document->BeforeChange(m_Node);
  pugi::xml_attribute attribute = m_Node.attribute(name);
  if (!attribute) attribute = m_Node.append_attribute(name);
  if (!attribute || !attribute.set_value(value, size))
    throw KRNError(KRNUnicodeString("cannot set XML attribute \"") + name + "\": out of memory");
}

KRNUnicodeString Element::GetAttribute(const KRNUnicodeString& name) {
  return KRNUnicodeString(m_Document->AttributesOf(m_Node).attribute(name.ConvertToChar()).value());
}

int Element::HasAttribute(const KRNUnicodeString& name) {
  return m_Document->AttributesOf(m_Node).attribute(name.ConvertToChar()) ? 1 : 0;
}

PlainNode::PlainNode(Document* document, pugi::xml_node node) : NodeImpl(document, node), m_Keep(document) {}

// ---- node list ----

NodeList::NodeList(Document* document, std::vector<pugi::xml_node> nodes) : m_Keep(document), m_Nodes(std::move(nodes)) {}

int NodeList::GetLength() { return static_cast<int>(m_Nodes.size()); }

KRNIDOMNode_var NodeList::Item(int index) {
  if (index < 0 || static_cast<size_t>(index) >= m_Nodes.size()) return nullptr;
  return m_Keep->Wrap(m_Nodes[static_cast<size_t>(index)]);
}

}  // namespace zephost::xml

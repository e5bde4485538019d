#include "ZEPXmlStream.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/ZEPRegularFile.h"

namespace zepkio {
namespace {

// The export writes structures of any depth the model holds (a chain of
// 15,000 levels is a 680 MB file); the parser's own default of 256 levels
// would refuse them. A level costs the parser a few pointers of its open
// path, so this bound (the deepest element's depth below the root) keeps
// even a hostile file's path small.
constexpr int kMaxDepth = 100000;
// The file is handed to the parser in blocks of this size.
constexpr size_t kBlock = 256 * 1024;

xmlParserCtxtPtr Parser(void* parser) { return static_cast<xmlParserCtxtPtr>(parser); }

std::string_view Chars(const xmlChar* text) {
  return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The parser's handling of the document type (declared entities and
// attribute defaults) as usual, but nothing of the content except the
// element tags and the errors: no text, comments or processing
// instructions are handed over, and no tree is built.
xmlSAXHandler MakeHandler(startElementNsSAX2Func start, endElementNsSAX2Func end, xmlStructuredErrorFunc error) {
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  xmlSAXVersion(&handler, 2);
  handler.startElementNs = start;
  handler.endElementNs = end;
  handler.startElement = nullptr;
  handler.endElement = nullptr;
  handler.characters = nullptr;
  handler.ignorableWhitespace = nullptr;
  handler.cdataBlock = nullptr;
  handler.comment = nullptr;
  handler.processingInstruction = nullptr;
  handler.reference = nullptr;
  handler.warning = nullptr;
  handler.error = nullptr;
  handler.fatalError = nullptr;
  handler.serror = error;
  return handler;
}

// Once per process, before any parser runs (readers may run on two threads).
void PrepareParser() {
  static const bool prepared = [] {
    xmlInitParser();
    if (xmlParserMaxDepth < static_cast<unsigned>(kMaxDepth)) xmlParserMaxDepth = kMaxDepth;
    return true;
  }();
  (void)prepared;
}

}  // namespace

XmlStream::XmlStream(const std::string& path) : m_Path(path) {
  PrepareParser();
  zephost::RegularFile file = zephost::OpenRegularFile(path);
  if (file.fd < 0) {
    m_Failure = "cannot open the file: " + file.problem;
    return;
  }
  m_Fd = file.fd;
}

XmlStream::~XmlStream() {
  if (m_Parser != nullptr) {
    xmlParserCtxtPtr parser = Parser(m_Parser);
    if (parser->myDoc != nullptr) xmlFreeDoc(parser->myDoc);
    parser->myDoc = nullptr;
    xmlFreeParserCtxt(parser);
  }
  if (m_Fd >= 0) ::close(m_Fd);
}

void XmlStream::KeepAttributesOf(std::initializer_list<const char*> names) {
  m_KeepAll = false;
  m_Kept.assign(names.begin(), names.end());
}

bool XmlStream::Keeps(std::string_view name) const {
  return m_KeepAll || std::find(m_Kept.begin(), m_Kept.end(), name) != m_Kept.end();
}

bool XmlStream::NextElement() {
  if (m_Next + 1 < m_Elements.size()) {
    ++m_Next;
    return true;
  }
  if (!m_Failure.empty()) return false;
  return Parse();
}

bool XmlStream::Parse() {
  m_Elements.clear();
  m_Attributes.clear();
  m_Text.clear();
  m_Next = 0;
  if (m_Block.empty()) m_Block.resize(kBlock);
  while (m_Elements.empty()) {
    if (m_Ended) {
      // The last block's tags came before the error that ended the parse.
      if (!m_Broken.empty()) return Fail(m_Broken);
      return false;
    }
    ssize_t got;
    do got = ::read(m_Fd, m_Block.data(), m_Block.size());
    while (got < 0 && errno == EINTR);
    if (got < 0) return Fail(std::string("cannot read the file: ") + std::strerror(errno));
    const char* data = m_Block.data();
    size_t size = static_cast<size_t>(got);
    if (m_Parser == nullptr) {
      static const xmlSAXHandler handler = MakeHandler(&XmlStream::OnStart, &XmlStream::OnEnd, &XmlStream::OnError);
      // The first bytes tell the parser the file's encoding.
      size_t head = std::min<size_t>(size, 4);
      xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(const_cast<xmlSAXHandler*>(&handler), nullptr, data,
                                                        static_cast<int>(head), m_Path.c_str());
      if (parser == nullptr) return Fail("cannot read the file");
      m_Parser = parser;
      parser->_private = this;
      xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES);
      data += head;
      size -= head;
    }
    xmlParserCtxtPtr parser = Parser(m_Parser);
    bool last = got == 0;
    int status = xmlParseChunk(parser, data, static_cast<int>(size), last ? 1 : 0);
    if (!m_Failure.empty()) {
      // Too deep: what came before the limit is still handed out.
      m_Broken = m_Failure;
      m_Failure.clear();
      m_Ended = true;
    } else if (status != 0 || parser->wellFormed == 0) {
      m_Broken = m_Error.empty() ? std::string("not well-formed XML") : m_Error;
      m_Ended = true;
    } else if (last) {
      m_Ended = true;
    }
  }
  return true;
}

void XmlStream::OnStart(void* context, const unsigned char* localName, const unsigned char* prefix,
                        const unsigned char* uri, int /*namespaces*/, const unsigned char** /*namespaceList*/,
                        int attributes, int /*defaulted*/, const unsigned char** attributeList) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  auto* self = static_cast<XmlStream*>(parser->_private);
  // Tags inside a declared entity's text are not the file's own elements:
  // the parser only checks them (with a parser of their own).
  if (self == nullptr || self->m_Parser != parser) return;
  // Attributes the document type gives a default are there as if written.
  self->Start(parser, Chars(prefix), Chars(localName), prefix != nullptr && uri == nullptr, attributes, attributeList);
}

void XmlStream::OnEnd(void* context, const unsigned char*, const unsigned char*, const unsigned char*) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  auto* self = static_cast<XmlStream*>(parser->_private);
  if (self == nullptr || self->m_Parser != parser) return;
  --self->m_Depth;
}

XmlStream::Span XmlStream::Append(std::string_view text) {
  Span span{m_Text.size(), text.size()};
  m_Text.append(text);
  return span;
}

void XmlStream::Start(void* context, std::string_view prefix, std::string_view localName, bool unbound,
                      int attributes, const unsigned char** attributeList) {
  auto* parser = Parser(context);
  long line = parser->input != nullptr ? parser->input->line : 0;
  if (m_Depth > kMaxDepth) {
    Fail("line " + std::to_string(line) + ": elements nested more than " + std::to_string(kMaxDepth) +
         " levels below the root");
    xmlStopParser(parser);
    return;
  }
  Element element;
  element.depth = m_Depth++;
  element.line = line;
  // A prefix bound to no namespace stays part of the name.
  if (unbound) {
    element.name = Append(prefix);
    m_Text += ':';
    element.name.size += 1 + localName.size();
    m_Text.append(localName);
  } else {
    element.name = Append(localName);
  }
  element.firstAttribute = m_Attributes.size();
  if (Keeps(View(element.name))) {
    for (int i = 0; i < attributes; ++i) {
      const unsigned char** attribute = attributeList + 5 * i;
      if (attribute[1] != nullptr) continue;  // prefixed: never looked up
      const char* begin = reinterpret_cast<const char*>(attribute[3]);
      size_t size = static_cast<size_t>(attribute[4] - attribute[3]);
      AttributeEntry entry;
      entry.name = Append(Chars(attribute[0]));
      if (std::memchr(begin, '&', size) == nullptr) {
        entry.value = Append(std::string_view(begin, size));
      } else {
        // The parser leaves some references for its user to decode
        // ("&amp;" comes as "&#38;", a declared entity by its name).
        xmlChar* decoded = xmlStringLenDecodeEntities(parser, attribute[3], static_cast<int>(size), XML_SUBSTITUTE_REF,
                                                      0, 0, 0);
        entry.value = Append(Chars(decoded));
        if (decoded != nullptr) xmlFree(decoded);
      }
      m_Attributes.push_back(entry);
    }
  }
  element.attributes = m_Attributes.size() - element.firstAttribute;
  m_Elements.push_back(element);
}

std::string_view XmlStream::Name() const {
  return m_Next < m_Elements.size() ? View(m_Elements[m_Next].name) : std::string_view();
}

int XmlStream::Depth() const { return m_Next < m_Elements.size() ? m_Elements[m_Next].depth : 0; }

long XmlStream::Line() const { return m_Next < m_Elements.size() ? m_Elements[m_Next].line : 0; }

const XmlStream::AttributeEntry* XmlStream::Find(const char* name) const {
  if (m_Next >= m_Elements.size()) return nullptr;
  const Element& element = m_Elements[m_Next];
  const std::string_view wanted(name);
  for (size_t i = element.firstAttribute; i < element.firstAttribute + element.attributes; ++i)
    if (View(m_Attributes[i].name) == wanted) return &m_Attributes[i];
  return nullptr;
}

std::string XmlStream::Attribute(const char* name) const {
  const AttributeEntry* entry = Find(name);
  return entry != nullptr ? std::string(View(entry->value)) : std::string();
}

bool XmlStream::HasAttribute(const char* name) const { return Find(name) != nullptr; }

bool XmlStream::Failed(std::string& error) const {
  if (m_Failure.empty()) return false;
  error = m_Path + ": " + m_Failure;
  return true;
}

void XmlStream::OnError(void* data, _xmlError* failure) {
  auto* parser = static_cast<xmlParserCtxtPtr>(data);
  auto* self = parser != nullptr ? static_cast<XmlStream*>(parser->_private) : nullptr;
  if (self == nullptr || !self->m_Error.empty() || failure == nullptr || failure->message == nullptr) return;
  std::string text = failure->message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  self->m_Error = "line " + std::to_string(failure->line) + ": " + text;
}

bool XmlStream::Fail(const std::string& message) {
  if (m_Failure.empty()) m_Failure = message;
  return false;
}

}  // namespace zepkio

#include "ZEPXmlStream.h"

#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>
#include <unistd.h>

#include "os/ZEPRegularFile.h"

namespace zepkio {
namespace {

// The export writes structures of any depth the model holds (a chain of
// 15,000 levels is a 680 MB file); the reader's own default of 256 levels
// would refuse them. A level costs the reader one node of the open path, so
// this bound keeps even a hostile file's path to some tens of megabytes.
constexpr unsigned kMaxDepth = 100000;

xmlTextReaderPtr Handle(void* reader) { return static_cast<xmlTextReaderPtr>(reader); }

std::string Text(const xmlChar* text) {
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

}  // namespace

XmlStream::XmlStream(const std::string& path) : m_Path(path) {
  zephost::RegularFile file = zephost::OpenRegularFile(path);
  if (file.fd < 0) {
    m_Failure = "cannot open the file: " + file.problem;
    return;
  }
  m_Fd = file.fd;
  if (xmlParserMaxDepth < kMaxDepth) xmlParserMaxDepth = kMaxDepth;
  // The reader reads the descriptor as a stream and leaves it open.
  xmlTextReaderPtr reader =
      xmlReaderForFd(m_Fd, path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES);
  if (reader == nullptr) {
    m_Failure = "cannot read the file";
    return;
  }
  m_Reader = reader;
  xmlTextReaderSetErrorHandler(
      reader,
      [](void* data, const char* message, xmlParserSeverities severity, xmlTextReaderLocatorPtr where) {
        OnError(data, message, static_cast<int>(severity), where);
      },
      this);
}

XmlStream::~XmlStream() {
  if (m_Reader != nullptr) xmlFreeTextReader(Handle(m_Reader));
  if (m_Fd >= 0) ::close(m_Fd);
}

bool XmlStream::NextElement() {
  if (!m_Failure.empty()) return false;
  for (;;) {
    int status = xmlTextReaderRead(Handle(m_Reader));
    if (status == 0) return false;
    if (status < 0) return Fail(m_Error.empty() ? std::string("not well-formed XML") : m_Error);
    if (xmlTextReaderNodeType(Handle(m_Reader)) == XML_READER_TYPE_ELEMENT) return true;
  }
}

std::string XmlStream::Name() const { return Text(xmlTextReaderConstLocalName(Handle(m_Reader))); }

int XmlStream::Depth() const { return xmlTextReaderDepth(Handle(m_Reader)); }

long XmlStream::Line() const {
  // The node's own line: the parser itself may have read ahead.
  xmlNodePtr node = xmlTextReaderCurrentNode(Handle(m_Reader));
  return node != nullptr ? xmlGetLineNo(node) : 0;
}

std::string XmlStream::Attribute(const char* name) const {
  xmlChar* value = xmlTextReaderGetAttribute(Handle(m_Reader), reinterpret_cast<const xmlChar*>(name));
  std::string text = Text(value);
  if (value != nullptr) xmlFree(value);
  return text;
}

bool XmlStream::HasAttribute(const char* name) const {
  xmlChar* value = xmlTextReaderGetAttribute(Handle(m_Reader), reinterpret_cast<const xmlChar*>(name));
  if (value != nullptr) xmlFree(value);
  return value != nullptr;
}

bool XmlStream::Failed(std::string& error) const {
  if (m_Failure.empty()) return false;
  error = m_Path + ": " + m_Failure;
  return true;
}

void XmlStream::OnError(void* data, const char* message, int /*severity*/, void* where) {
  auto* self = static_cast<XmlStream*>(data);
  if (!self->m_Error.empty() || message == nullptr) return;
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  self->m_Error =
      "line " + std::to_string(xmlTextReaderLocatorLineNumber(static_cast<xmlTextReaderLocatorPtr>(where))) + ": " + text;
}

bool XmlStream::Fail(const std::string& message) {
  if (m_Failure.empty()) m_Failure = message;
  return false;
}

}  // namespace zepkio

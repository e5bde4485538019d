// A pull reader of XML files for the front end's readers of exported files
// (show, the export's summary, check): one start tag at a time, memory that
// does not grow with the file's size, never an entity from outside the file
// or the network. The file is opened as the host opens the files it reads:
// without blocking, and only when it is a regular file.
//
// Underneath, a push parser reports the start tags of each block of the
// file; they wait here, name and attributes copied into one reused buffer,
// until NextElement hands them out. No tree is built and no allocation is
// made per element, which makes a count of a large file several times
// quicker than a reader that builds and frees a node per element.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct _xmlError;

namespace zepkio {

class XmlStream {
 public:
  explicit XmlStream(const std::string& path);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Keeps the attributes of the elements of these names only (by default,
  // of every element): the others' attributes are not copied, and reading
  // one gives nothing. Call it before the first NextElement.
  void KeepAttributesOf(std::initializer_list<const char*> names);

  // The next start tag; false at the end or on an error (see Failed).
  bool NextElement();
  // Valid until the next NextElement.
  std::string_view Name() const;
  int Depth() const;
  // The line of the current tag in the file.
  long Line() const;
  // The value with its character and entity references decoded; empty when
  // the tag has no such attribute (only attributes without a namespace
  // prefix are looked up).
  std::string Attribute(const char* name) const;
  bool HasAttribute(const char* name) const;
  // True after an error, with "<path>: <reason>" (a line where there is one).
  bool Failed(std::string& error) const;
  // The reason alone, empty while there is none.
  const std::string& Failure() const { return m_Failure; }

 private:
  struct Span {
    size_t offset = 0;
    size_t size = 0;
  };
  struct Element {
    Span name;
    int depth = 0;
    long line = 0;
    size_t firstAttribute = 0;  // into m_Attributes
    size_t attributes = 0;
  };
  struct AttributeEntry {
    Span name;
    Span value;
  };

  static void OnStart(void* context, const unsigned char* localName, const unsigned char* prefix,
                      const unsigned char* uri, int namespaces, const unsigned char** namespaceList, int attributes,
                      int defaulted, const unsigned char** attributeList);
  static void OnEnd(void* context, const unsigned char* localName, const unsigned char* prefix,
                    const unsigned char* uri);
  static void OnError(void* data, _xmlError* error);
  void Start(void* parser, std::string_view prefix, std::string_view localName, bool unbound, int attributes,
             const unsigned char** attributeList);
  bool Parse();
  bool Keeps(std::string_view name) const;
  const AttributeEntry* Find(const char* name) const;
  std::string_view View(Span span) const { return std::string_view(m_Text).substr(span.offset, span.size); }
  Span Append(std::string_view text);
  bool Fail(const std::string& message);

  std::string m_Path;
  int m_Fd = -1;
  void* m_Parser = nullptr;
  bool m_Started = false;
  bool m_Ended = false;
  int m_Depth = 0;
  bool m_KeepAll = true;
  std::vector<std::string> m_Kept;
  // The start tags of the last parsed block, handed out from m_Next on.
  std::vector<Element> m_Elements;
  std::vector<AttributeEntry> m_Attributes;
  std::string m_Text;
  size_t m_Next = 0;
  std::vector<char> m_Block;
  std::string m_Error;   // the first error the parser reported
  std::string m_Broken;  // why the parse ended early, once its last tags are handed out
  std::string m_Failure;
};

}  // namespace zepkio

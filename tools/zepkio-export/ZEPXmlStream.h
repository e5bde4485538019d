// A pull reader of XML files for the front end's readers of exported files
// (show, the export's summary, check): one start tag at a time, memory that
// does not grow with the file's size, never an entity from outside the file
// or the network. The file is opened as the host opens the files it reads:
// without blocking, and only when it is a regular file.
#pragma once
#include <string>

namespace zepkio {

class XmlStream {
 public:
  explicit XmlStream(const std::string& path);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // The next start tag; false at the end or on an error (see Failed).
  bool NextElement();
  std::string Name() const;
  int Depth() const;
  // The line of the current tag in the file.
  long Line() const;
  std::string Attribute(const char* name) const;
  bool HasAttribute(const char* name) const;
  // True after an error, with "<path>: <reason>" (a line where there is one).
  bool Failed(std::string& error) const;
  // The reason alone, empty while there is none.
  const std::string& Failure() const { return m_Failure; }

 private:
  static void OnError(void* data, const char* message, int severity, void* where);
  bool Fail(const std::string& message);

  std::string m_Path;
  int m_Fd = -1;
  void* m_Reader = nullptr;
  std::string m_Error;
  std::string m_Failure;
};

}  // namespace zepkio

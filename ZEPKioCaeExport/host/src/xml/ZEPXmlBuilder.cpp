// The document builder: creation, writing and parsing.
//
// Statuses: a failing system call gives 0x80070000 | errno (ENOENT gives
// 0x80070002, EACCES 0x8007000D, EFBIG 0x8007001B, ENOSPC 0x8007001C); bad
// arguments or options give E_INVALIDARG; a malformed document gives E_FAIL;
// an unknown class identifier gives 0x80040154 (class not registered).
//
// A document holding a character that XML cannot carry (ZEPXmlChars.h) is
// not written: the write gives E_FAIL and says why on stderr, and no file is
// made or replaced.
//
// Parsing drops whitespace-only text everywhere (it is layout, and writing
// adds its own), keeps all other text exactly, and keeps comments and
// processing instructions. The document type declaration is skipped
// unread: no DTD, external entity or anything else outside the file is ever
// loaded, and no entity is expanded beyond the five predefined ones and
// character references (others stay as literal text).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "KRNSystem.h"
#include "os/ZEPAtomicFile.h"
#include "ZEPXmlNodes.h"
#include "os/ZEPRegularFile.h"

const KRNCLSID CLSID_XML4C_DOM = {"XML4C_DOM"};

namespace zephost::xml {
namespace {

constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154);
constexpr int kMaxIndentation = 64;
constexpr const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr unsigned kParseFlags =
    pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment;

HRESULT FromErrno(int error) {
  if (error <= 0) return E_FAIL;
  return static_cast<HRESULT>(0x80070000u | (static_cast<unsigned>(error) & 0xFFFFu));
}

// The indentation text of one level, from the write options.
HRESULT IndentationFromOptions(const KRNListValKRNUnicodeString& names, const KRNListValKRNUnicodeString& values,
                               std::string& indentation) {
  if (names.Size() != values.Size()) return E_INVALIDARG;
  int count = 2;
  std::string character = " ";
  for (int i = 1; i <= names.Size(); ++i) {
    const std::string& value = values[i].Str();
    if (names[i] == "KRNIndentation") {
      char* end = nullptr;
      errno = 0;
      long parsed = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || errno != 0 || *end != '\0' || parsed < 0 || parsed > kMaxIndentation) return E_INVALIDARG;
      count = static_cast<int>(parsed);
    } else if (names[i] == "KRNIndentationCharacter") {
      // Anything but blanks would turn the layout into content.
      if (value.empty() || value.find_first_not_of(" \t") != std::string::npos) return E_INVALIDARG;
      character = value;
    }
    // Other options of the host's component have no meaning here.
  }
  indentation.clear();
  for (int i = 0; i < count; ++i) indentation += character;
  return S_OK;
}

Document* DocumentOf(const KRNIDOMDocument_var& document) { return dynamic_cast<Document*>(document.Get()); }

// The declaration and every top-level node except the holding node.
void Print(Document& document, pugi::xml_writer& writer, const std::string& indentation) {
  writer.write(kDeclaration, sizeof kDeclaration - 1);
  PrintTopLevel(document, writer, indentation);
}

// S_OK when the document can be written as XML; otherwise E_FAIL, with
// what keeps it from being XML in `reason`.
HRESULT CheckWritable(const Document& document, std::string& reason) {
  std::string fault = document.FindUnwritableText();
  if (fault.empty()) return S_OK;
  reason = "the " + fault + ", a character that XML cannot carry";
  return E_FAIL;
}

// Buffers the text and writes it to a descriptor, remembering the first error.
class FileWriter final : public pugi::xml_writer {
 public:
  explicit FileWriter(int fd) : m_Fd(fd) { m_Buffer.reserve(kCapacity); }
  void write(const void* data, size_t size) override {
    if (m_Error != 0) return;
    const char* bytes = static_cast<const char*>(data);
    if (m_Buffer.size() + size > kCapacity && !Flush()) return;
    if (size >= kCapacity) {
      WriteAll(bytes, size);
      return;
    }
    m_Buffer.insert(m_Buffer.end(), bytes, bytes + size);
  }
  bool Flush() {
    if (m_Error == 0 && !m_Buffer.empty()) WriteAll(m_Buffer.data(), m_Buffer.size());
    m_Buffer.clear();
    return m_Error == 0;
  }
  int Error() const { return m_Error; }

 private:
  static constexpr size_t kCapacity = 1 << 20;
  // Written text is handed to the disk in pieces of this size while the
  // rest is still being printed, so that the sync before the rename only
  // waits for the last piece.
  static constexpr off_t kWriteBackStep = off_t{4} << 20;

  void WriteAll(const char* data, size_t size) {
    while (size > 0 && m_Error == 0) {
      ssize_t written = ::write(m_Fd, data, size);
      if (written < 0) {
        if (errno != EINTR) m_Error = errno;
      } else if (written == 0) {
        m_Error = EIO;
      } else {
        data += written;
        size -= static_cast<size_t>(written);
        m_Written += written;
      }
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Only a hint: the sync that follows reports any error.
    if (m_Error == 0 && m_Written - m_HandedOver >= kWriteBackStep) {
      ::sync_file_range(m_Fd, m_HandedOver, m_Written - m_HandedOver, SYNC_FILE_RANGE_WRITE);
      m_HandedOver = m_Written;
    }
#endif
  }

  int m_Fd;
  int m_Error = 0;
  off_t m_Written = 0;
  off_t m_HandedOver = 0;
  std::vector<char> m_Buffer;
};

HRESULT WriteFileAtomically(Document& document, const std::string& target, const std::string& indentation,
                            std::string& reason) {
  if (target.empty() || target.back() == '/') return E_INVALIDARG;
  if (HRESULT hr = CheckWritable(document, reason); FAILED(hr)) return hr;
  zephost::AtomicFile temporary;
  if (int error = temporary.Create(target)) return FromErrno(error);
  FileWriter writer(temporary.Fd());
  Print(document, writer, indentation);
  if (!writer.Flush()) return FromErrno(writer.Error());
  // On disk before it replaces the old file, so a crash cannot leave a torn one.
  if (int error = temporary.Commit()) return FromErrno(error);
  return S_OK;
}

// Reads a regular file whole into a buffer of pugixml's allocator.
HRESULT ReadFile(const std::string& path, char*& buffer, size_t& size) {
  buffer = nullptr;
  size = 0;
  // Refused unless a regular file, opened without waiting: a named pipe
  // cannot hang the caller.
  RegularFile file = OpenRegularFile(path);
  if (file.fd < 0) {
    if (file.info.st_mode == 0) return FromErrno(file.error);
    KRNWarning("unreadable-file", "cannot read " + path + ": " + file.problem);
    return file.error == EINVAL ? E_INVALIDARG : FromErrno(file.error);
  }
  const int fd = file.fd;
  HRESULT hr = S_OK;
  size_t capacity = static_cast<size_t>(file.info.st_size);
  buffer = static_cast<char*>(pugi::get_memory_allocation_function()(capacity > 0 ? capacity : 1));
  if (buffer == nullptr) hr = E_OUTOFMEMORY;
  while (SUCCEEDED(hr) && size < capacity) {
    ssize_t got = ::read(fd, buffer + size, capacity - size);
    if (got < 0) {
      if (errno != EINTR) hr = FromErrno(errno);
    } else if (got == 0) {
      break;  // shorter than when measured
    } else {
      size += static_cast<size_t>(got);
    }
  }
  ::close(fd);
  if (FAILED(hr) && buffer != nullptr) {
    pugi::get_memory_deallocation_function()(buffer);
    buffer = nullptr;
  }
  return hr;
}

// A parsed document is one root element, with comments and processing
// instructions around it; text outside the root or a second root is malformed.
bool IsWellFormedTop(Document& document) {
  int elements = 0;
  for (pugi::xml_node child = document.Pugi().first_child(); child; child = child.next_sibling()) {
    switch (child.type()) {
      case pugi::node_element:
        ++elements;
        break;
      case pugi::node_comment:
      case pugi::node_pi:
      case pugi::node_declaration:
      case pugi::node_doctype:
        break;
      default:
        return false;
    }
  }
  return elements == 1;
}

bool HasRepeatedAttribute(pugi::xml_node element) {
  pugi::xml_attribute first = element.first_attribute();
  if (!first || !first.next_attribute()) return false;
  int count = 0;
  for (pugi::xml_attribute a = first; a && count <= 16; a = a.next_attribute()) ++count;
  if (count <= 16) {
    for (pugi::xml_attribute a = first; a; a = a.next_attribute())
      for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
        if (std::strcmp(a.name(), b.name()) == 0) return true;
    return false;
  }
  // Many attributes: a set keeps hostile input linear.
  std::unordered_set<std::string_view> seen;
  for (pugi::xml_attribute a = first; a; a = a.next_attribute())
    if (!seen.insert(a.name()).second) return true;
  return false;
}

// The parser accepts an attribute given twice; the document is malformed.
bool AttributesAreUnique(pugi::xml_node top) {
  pugi::xml_node current = top.first_child();
  while (current) {
    pugi::xml_node next;
    if (current.type() == pugi::node_element) {
      if (HasRepeatedAttribute(current)) return false;
      next = current.first_child();
    }
    if (!next) {
      while (current != top && !current.next_sibling()) current = current.parent();
      if (current == top) break;
      next = current.next_sibling();
    }
    current = next;
  }
  return true;
}

HRESULT Finish(KRNVar<Document>& parsed, const pugi::xml_parse_result& result, KRNIDOMDocument_var& document) {
  if (result.status == pugi::status_out_of_memory) return E_OUTOFMEMORY;
  if (!result || !IsWellFormedTop(*parsed) || !AttributesAreUnique(parsed->Pugi())) return E_FAIL;
  // The parser takes character references to any character: a parsed text
  // is looked at if the document is written.
  parsed->NoteUnwritableText();
  document = KRNIDOMDocument_var(static_cast<KRNIDOMDocument*>(parsed.Get()));
  return S_OK;
}

class Builder final : public KRNIXMLDOMDocumentBuilder {
 public:
  HRESULT CreateDocument(KRNIDOMDocument_var& document) override {
    document = KRNIDOMDocument_var::Adopt(new Document());
    return S_OK;
  }

  HRESULT WriteToFile(const KRNIDOMDocument_var& document, const KRNUnicodeString& path,
                      const KRNListValKRNUnicodeString& optionNames,
                      const KRNListValKRNUnicodeString& optionValues) override {
    Document* impl = DocumentOf(document);
    if (impl == nullptr) return E_INVALIDARG;
    std::string indentation;
    HRESULT hr = IndentationFromOptions(optionNames, optionValues, indentation);
    if (FAILED(hr)) return hr;
    std::string reason;
    try {
      hr = WriteFileAtomically(*impl, KRNNativePath(path).Str(), indentation, reason);
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    // Said once here for every caller: which file, and why. The caller sees
    // a status only; a front end puts the reason into its failure message.
    if (FAILED(hr)) {
      const unsigned code = static_cast<unsigned>(hr);
      if (reason.empty())
        reason = hr == E_OUTOFMEMORY                   ? "out of memory"
                 : hr == E_INVALIDARG                  ? "not a file name"
                 : (code & 0xFFFF0000u) == 0x80070000u ? std::strerror(static_cast<int>(code & 0xFFFFu))
                                                       : "the write failed";
      KRNWarning("file-not-written", KRNUnicodeString("cannot write ") + KRNNativePath(path) + ": " + reason);
    }
    return hr;
  }

  HRESULT WriteToBuffer(const KRNIDOMDocument_var& document, KRNUnicodeString& text,
                        const KRNListValKRNUnicodeString& optionNames,
                        const KRNListValKRNUnicodeString& optionValues) override {
    Document* impl = DocumentOf(document);
    if (impl == nullptr) return E_INVALIDARG;
    std::string indentation;
    HRESULT hr = IndentationFromOptions(optionNames, optionValues, indentation);
    if (FAILED(hr)) return hr;
    try {
      std::string reason;
      if (HRESULT unwritable = CheckWritable(*impl, reason); FAILED(unwritable)) {
        KRNWarning("text-not-written", KRNUnicodeString("cannot write an XML document: ") + reason);
        return unwritable;
      }
      std::string out;
      StringWriter writer(out);
      Print(*impl, writer, indentation);
      text = KRNUnicodeString(std::move(out));
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }

  HRESULT Parse(const KRNUnicodeString& path, KRNIDOMDocument_var& document,
                const KRNListValKRNUnicodeString& optionNames, const KRNListValKRNUnicodeString& optionValues,
                void* entityResolver, void* errorHandler) override {
    // "KRNDoValidation" is accepted and has no effect: nothing is validated.
    document = nullptr;
    if (optionNames.Size() != optionValues.Size()) return E_INVALIDARG;
    char* buffer = nullptr;
    size_t size = 0;
    HRESULT hr = ReadFile(KRNNativePath(path).Str(), buffer, size);
    if (FAILED(hr)) return hr;
    KRNVar<Document> parsed = KRNVar<Document>::Adopt(new Document());
    // The document takes the buffer over, also when parsing fails.
    pugi::xml_parse_result result =
        parsed->Pugi().load_buffer_inplace_own(buffer, size, kParseFlags, pugi::encoding_auto);
    return Finish(parsed, result, document);
  }

  HRESULT ParseFromBuffer(const KRNUnicodeString& text, KRNIDOMDocument_var& document) override {
    document = nullptr;
    KRNVar<Document> parsed = KRNVar<Document>::Adopt(new Document());
    pugi::xml_parse_result result =
        parsed->Pugi().load_buffer(text.ConvertToChar(), text.Str().size(), kParseFlags, pugi::encoding_utf8);
    return Finish(parsed, result, document);
  }

  HRESULT ParseFromBytes(std::string&& bytes, KRNIDOMDocument_var& document) override {
    document = nullptr;
    const size_t size = bytes.size();
    char* buffer = static_cast<char*>(pugi::get_memory_allocation_function()(size > 0 ? size : 1));
    if (buffer == nullptr) return E_OUTOFMEMORY;
    std::memcpy(buffer, bytes.data(), size);
    std::string().swap(bytes);
    KRNVar<Document> parsed = KRNVar<Document>::Adopt(new Document());
    // As Parse: the document takes the buffer over, also when parsing fails.
    pugi::xml_parse_result result =
        parsed->Pugi().load_buffer_inplace_own(buffer, size, kParseFlags, pugi::encoding_auto);
    return Finish(parsed, result, document);
  }
};

}  // namespace
}  // namespace zephost::xml

HRESULT CreateKRNIXMLDOMDocumentBuilder(const KRNCLSID& clsid, KRNIXMLDOMDocumentBuilder_var& builder) {
  builder = nullptr;
  if (clsid.name == nullptr || std::strcmp(clsid.name, CLSID_XML4C_DOM.name) != 0)
    return zephost::xml::kClassNotRegistered;
  builder = KRNIXMLDOMDocumentBuilder_var::Adopt(new zephost::xml::Builder());
  return S_OK;
}

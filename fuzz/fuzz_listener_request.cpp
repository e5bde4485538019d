// The listener's request reading and line splitting, without sockets: the
// input is a script of what the connection does (pieces of bytes, the end
// of the stream, an error, a wait that gives nothing). At most one buffer
// is ever read, exactly the bytes received, and the lines are the bytes up
// to the last line break, split there.
#include <cstring>
#include <vector>

#include "ZEPFuzzSupport.h"
#include "ZEPKioListenerRequest.h"

namespace {

// Script bytes: 0xFF a wait that gives nothing, 0xFE an error, 0xFD the end
// of the stream; any other byte N is a piece of the N bytes that follow.
class Connection {
 public:
  Connection(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

  bool Readable() {
    if (m_Pending > 0) return true;
    if (m_At >= m_Size) return false;
    if (m_Data[m_At] == 0xFF) {
      ++m_At;
      return false;
    }
    return true;
  }
  ssize_t Receive(char* into, size_t room) {
    ZEPFUZZ_CHECK(room > 0);
    if (m_Pending == 0) {
      if (m_At >= m_Size) return 0;
      uint8_t control = m_Data[m_At++];
      if (control == 0xFE) return -1;
      if (control == 0xFD || control == 0xFF) return 0;
      m_Pending = std::min<size_t>(control, m_Size - m_At);
      if (m_Pending == 0) return 0;
    }
    size_t given = std::min(room, m_Pending);
    std::memcpy(into, m_Data + m_At, given);
    m_Delivered.insert(m_Delivered.end(), m_Data + m_At, m_Data + m_At + given);
    m_At += given;
    m_Pending -= given;
    return static_cast<ssize_t>(given);
  }
  const std::vector<char>& Delivered() const { return m_Delivered; }

 private:
  const uint8_t* m_Data;
  size_t m_Size;
  size_t m_At = 0;
  size_t m_Pending = 0;
  std::vector<char> m_Delivered;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Connection connection(data, size);
  std::vector<char> buffer;
  int received = ZEPKioReadRequest([&] { return connection.Readable(); },
                                   [&](char* into, size_t room) { return connection.Receive(into, room); }, buffer);
  ZEPFUZZ_CHECK(buffer.size() == static_cast<size_t>(kZEPKioRequestBufferSize));
  ZEPFUZZ_CHECK(received >= 0 && received <= kZEPKioRequestBufferSize);
  ZEPFUZZ_CHECK(connection.Delivered().size() == static_cast<size_t>(received));
  ZEPFUZZ_CHECK(std::equal(buffer.begin(), buffer.begin() + received, connection.Delivered().begin()));

  KRNListValKRNUnicodeString lines = ZEPKioSplitRequestLines(buffer.data(), received);
  std::string joined;
  for (int i = 1; i <= lines.Size(); ++i) {
    ZEPFUZZ_CHECK(lines[i].Str().find('\n') == std::string::npos);
    joined += lines[i].Str() + "\n";
  }
  std::string text(buffer.data(), static_cast<size_t>(received));
  size_t last = text.rfind('\n');
  ZEPFUZZ_CHECK(joined == (last == std::string::npos ? std::string() : text.substr(0, last + 1)));
  return 0;
}

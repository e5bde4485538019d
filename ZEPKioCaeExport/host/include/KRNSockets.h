// Host client socket and the BSD socket names the module uses.
#pragma once
#include <cstdint>

#include "KRNBase.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int SOCKET;
#ifndef INVALID_SOCKET
#define INVALID_SOCKET (-1)
#endif
#ifndef SOCKET_ERROR
#define SOCKET_ERROR (-1)
#endif
inline int closesocket(SOCKET s) { return ::close(s); }

// The local host name: $ZEPKIO_HOSTNAME when set, else the system's.
// Same contract as gethostname(2).
KRN_EXPORT int KRNGetHostName(char* buffer, size_t size);

class KRNSocketConnector;

class KRN_EXPORT KRNSockets {
 public:
  explicit KRNSockets(int socket = -1, KRNSocketConnector* connector = nullptr);
  ~KRNSockets();
  KRNSockets(const KRNSockets&) = delete;
  KRNSockets& operator=(const KRNSockets&) = delete;

  // Connects to the host (name or dotted address) on the port; 0 on success.
  int Connect(uint16_t port, const char* hostName);
  // Sends every byte (retrying partial sends); gives the count sent or -1.
  // A send on a connection the peer has closed gives -1 and never raises SIGPIPE.
  int Send(const void* bytes, int count);
  void Close();
  int GetSocket() const { return m_Socket; }

 private:
  int m_Socket;
};

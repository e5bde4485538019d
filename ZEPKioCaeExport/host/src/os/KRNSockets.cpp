// Client sockets and the local host name.
#include "KRNSockets.h"

#include <fcntl.h>
#include <limits.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A dead or filtered address must not freeze the host's main thread.
constexpr int kConnectTimeoutMs = 5000;
// Nor must a peer that stops reading.
constexpr int kSendTimeoutMs = 30000;

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the descriptor is ready for writing; false on time-out or error.
bool WaitWritable(int fd, Clock::time_point deadline) {
  for (;;) {
    struct pollfd entry {
      fd, POLLOUT, 0
    };
    int ready = ::poll(&entry, 1, RemainingMs(deadline));
    if (ready > 0) return true;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

int ConnectOne(const struct addrinfo& address, Clock::time_point deadline) {
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) return -1;
  int rc = ::connect(fd, address.ai_addr, address.ai_addrlen);
  if (rc != 0 && errno == EINPROGRESS) {
    if (WaitWritable(fd, deadline)) {
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
        rc = 0;
      else
        errno = error ? error : errno;
    }
  }
  if (rc != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  // Sends are plain blocking calls from here, bounded by a time-out.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    ::close(fd);
    return -1;
  }
  struct timeval timeout {
    kSendTimeoutMs / 1000, 0
  };
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return fd;
}

}  // namespace

int KRNGetHostName(char* buffer, size_t size) {
  if (!buffer) {
    errno = EFAULT;
    return -1;
  }
  std::string name;
  const char* override = std::getenv("ZEPKIO_HOSTNAME");
  if (override && *override) {
    name = override;
  } else {
    char system[HOST_NAME_MAX + 1] = {};
    if (::gethostname(system, sizeof system - 1) != 0) return -1;
    name = system;
  }
  if (size == 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Always leave a terminated text, even when it had to be cut.
  size_t copied = name.size() < size ? name.size() : size - 1;
  std::memcpy(buffer, name.data(), copied);
  buffer[copied] = '\0';
  if (copied < name.size()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

KRNSockets::KRNSockets(int socket, KRNSocketConnector* /*connector*/) : m_Socket(socket) {}

KRNSockets::~KRNSockets() { Close(); }

int KRNSockets::Connect(uint16_t port, const char* hostName) {
  Close();
  if (!hostName || !*hostName) {
    errno = EINVAL;
    return -1;
  }
  struct addrinfo hints {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  char service[8];
  std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  struct addrinfo* found = nullptr;
  if (::getaddrinfo(hostName, service, &hints, &found) != 0 || !found) {
    if (found) ::freeaddrinfo(found);
    errno = EHOSTUNREACH;
    return -1;
  }
  // One deadline for all addresses of the name.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
  int fd = -1;
  for (struct addrinfo* address = found; address && fd < 0; address = address->ai_next) {
    fd = ConnectOne(*address, deadline);
    if (fd < 0 && RemainingMs(deadline) == 0) break;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  m_Socket = fd;
  return 0;
}

int KRNSockets::Send(const void* bytes, int count) {
  if (m_Socket < 0 || count < 0 || (count > 0 && !bytes)) {
    errno = m_Socket < 0 ? ENOTCONN : EINVAL;
    return -1;
  }
  const char* next = static_cast<const char*>(bytes);
  size_t left = static_cast<size_t>(count);
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
  while (left > 0) {
    // MSG_NOSIGNAL: a peer that went away gives EPIPE here, not SIGPIPE.
    ssize_t sent = ::send(m_Socket, next, left, MSG_NOSIGNAL);
    if (sent > 0) {
      next += sent;
      left -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && RemainingMs(deadline) > 0 &&
        WaitWritable(m_Socket, deadline))
      continue;
    return -1;
  }
  return count;
}

void KRNSockets::Close() {
  if (m_Socket >= 0) {
    // Not retried on EINTR: on Linux the descriptor is gone either way.
    ::close(m_Socket);
    m_Socket = -1;
  }
}

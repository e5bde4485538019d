// The host's main loop: poll(2) over the registered descriptors plus a
// self-pipe, so that Stop() works from signal handlers and other threads.
#include "KRNApplication.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "KRNSystem.h"

namespace {

// Signal handlers read it, so it must not need a lock.
std::atomic<KRNApplication*> s_Main{nullptr};
static_assert(std::atomic<KRNApplication*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void Report(const std::string& message) { std::fprintf(stderr, "KRNApplication: %s\n", message.c_str()); }

}  // namespace

KRNApplication* KRNApplication::MainApplication() { return s_Main.load(); }

KRNApplication* KRNApplication::Create() {
  if (KRNApplication* existing = s_Main.load()) return existing;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
    throw KRNError(KRNUnicodeString("cannot create the main loop's wake-up pipe: ") + std::strerror(errno));
  auto* application = new KRNApplication(ends[0], ends[1]);
  s_Main.store(application);
  return application;
}

void KRNApplication::Destroy() {
  KRNApplication* application = s_Main.load();
  if (application == nullptr) return;
  if (application->m_ServingDepth > 0)
    KRNFatalError("KRNApplication::Destroy called while the main loop is serving", __FILE__, __LINE__);
  s_Main.store(nullptr);
  delete application;
}

void KRNApplication::StopOnSignal(int) {
  if (KRNApplication* application = s_Main.load()) application->Stop();
}

KRNApplication::KRNApplication(int wakeRead, int wakeWrite) : m_WakeRead(wakeRead), m_WakeWrite(wakeWrite) {}

KRNApplication::~KRNApplication() {
  ::close(m_WakeRead);
  ::close(m_WakeWrite);
}

HRESULT KRNApplication::AddFileDescriptor(int descriptor, KRNCommand* command, void* clientData, Callback callback) {
  if (descriptor < 0 || callback == nullptr) return E_INVALIDARG;
  m_Registrations[descriptor] = Registration{command, clientData, callback, m_NextSerial++};
  return S_OK;
}

HRESULT KRNApplication::RemoveFileDescriptor(int descriptor) {
  return m_Registrations.erase(descriptor) > 0 ? S_OK : S_FALSE;
}

bool KRNApplication::IsRegistered(int descriptor) const { return m_Registrations.count(descriptor) > 0; }

void KRNApplication::Stop() {
  // Runs in signal handlers: only lock-free stores and write(2), errno kept.
  int savedErrno = errno;
  m_StopRequested.store(true);
  const char byte = 's';
  // A full pipe already holds a wake-up; nothing to do then.
  ssize_t ignored = ::write(m_WakeWrite, &byte, 1);
  (void)ignored;
  errno = savedErrno;
}

int KRNApplication::Run() {
  while (!m_StopRequested.exchange(false)) {
    if (Serve(-1) < 0) return -1;
  }
  return 0;
}

int KRNApplication::RunOnce(int timeoutMs) { return Serve(timeoutMs < 0 ? -1 : timeoutMs); }

void KRNApplication::DrainWakeChannel() {
  char bytes[64];
  while (::read(m_WakeRead, bytes, sizeof bytes) > 0) {
  }
}

int KRNApplication::Serve(int timeoutMs) {
  std::vector<pollfd> waits;
  std::vector<uint64_t> serials;
  waits.reserve(m_Registrations.size() + 1);
  serials.reserve(m_Registrations.size() + 1);
  waits.push_back(pollfd{m_WakeRead, POLLIN, 0});
  serials.push_back(0);
  for (const auto& [descriptor, registration] : m_Registrations) {
    waits.push_back(pollfd{descriptor, POLLIN | POLLPRI, 0});
    serials.push_back(registration.serial);
  }

  int ready = ::poll(waits.data(), waits.size(), timeoutMs);
  if (ready < 0) {
    if (errno == EINTR) return 0;  // a signal; its handler may have asked to stop
    Report(std::string("waiting for descriptors failed: ") + std::strerror(errno));
    return -1;
  }
  if (ready == 0) return 0;
  if (waits[0].revents != 0) DrainWakeChannel();

  struct ServingGuard {
    int& depth;
    explicit ServingGuard(int& d) : depth(d) { ++depth; }
    ~ServingGuard() { --depth; }
  } serving(m_ServingDepth);
  int called = 0;
  for (size_t i = 1; i < waits.size(); ++i) {
    const short events = waits[i].revents;
    if (events == 0) continue;
    const int descriptor = waits[i].fd;
    // An earlier callback of this round may have removed or replaced it.
    auto found = m_Registrations.find(descriptor);
    if (found == m_Registrations.end() || found->second.serial != serials[i]) continue;
    if (events & POLLNVAL) {
      // Closed by its owner without removal: polling it again would spin.
      Report("descriptor " + std::to_string(descriptor) + " is not open; its registration is dropped");
      m_Registrations.erase(found);
      continue;
    }
    // Hang-up and error count as readable: the owner reads the end or the
    // error; polling them without a call would only spin.
    const Registration registration = found->second;
    ++called;
    try {
      registration.callback(registration.command, descriptor, registration.clientData);
    } catch (const std::exception& error) {
      Report("the callback of descriptor " + std::to_string(descriptor) + " failed: " + error.what());
    } catch (...) {
      Report("the callback of descriptor " + std::to_string(descriptor) + " failed with an unknown error");
    }
  }
  return called;
}

// Host command base and the application object with its main loop.
//
// The application object exists at most once per process. Whoever drives the
// host (the front end, a test) makes it with KRNApplication::Create(), runs
// its loop and ends it with KRNApplication::Destroy(); in between,
// KRNApplication::MainApplication() gives it to modules, and gives null when
// there is none, so a module can tell that it runs without a main loop.
//
// The loop is poll-based and single-threaded: registrations, Run() and
// RunOnce() belong to the thread that runs the loop (callbacks may add and
// remove registrations, their own included). Stop() and StopOnSignal() may be
// called from any thread and from a signal handler.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>

#include "KRNBase.h"

// Base of the host's commands. A command knows its parent command and its
// name; it does not own its parent.
class KRN_EXPORT KRNCommand {
 public:
  explicit KRNCommand(KRNCommand* parent = nullptr, const char* name = nullptr);
  KRNCommand(const KRNCommand& other);
  KRNCommand& operator=(const KRNCommand& other);
  virtual ~KRNCommand();

  KRNCommand* GetParent() const { return m_Parent; }
  // Empty when the command was made without a name.
  const KRNUnicodeString& GetName() const { return m_Name; }

 private:
  KRNCommand* m_Parent;
  KRNUnicodeString m_Name;
};

class KRN_EXPORT KRNApplication {
 public:
  // Called on the loop's thread when the descriptor is readable (or hung up or
  // in error, so that the owner sees the end of file or the error), with the
  // registered command, the descriptor and the registered client data.
  typedef void (*Callback)(KRNCommand* command, int descriptor, void* clientData);

  // The process's application object, or null when none exists.
  static KRNApplication* MainApplication();
  // Makes the application object when there is none and gives it; gives the
  // existing one otherwise. Raises KRNError when the loop's wake-up channel
  // cannot be made.
  static KRNApplication* Create();
  // Destroys the application object, if any; MainApplication() gives null
  // from then on. Registered descriptors are forgotten, not closed. Calling
  // it while the loop serves (from a callback) is a fatal error. Where other
  // threads may take a signal that calls StopOnSignal(), restore those
  // handlers first.
  static void Destroy();
  // Async-signal-safe: stops the application object's loop, if there is one.
  // Fits as a signal handler (sa_handler) for SIGINT and SIGTERM.
  static void StopOnSignal(int signalNumber);

  KRNApplication(const KRNApplication&) = delete;
  KRNApplication& operator=(const KRNApplication&) = delete;

  // Registers the descriptor; a descriptor registered already gets the new
  // command, client data and callback. The command must outlive the
  // registration. E_INVALIDARG for a negative descriptor or a null callback.
  HRESULT AddFileDescriptor(int descriptor, KRNCommand* command, void* clientData, Callback callback);
  // Forgets the descriptor (its owner closes it); S_FALSE when it was not
  // registered. A removed descriptor is not called back any more, even when
  // it was ready in the round that is being served.
  HRESULT RemoveFileDescriptor(int descriptor);
  bool IsRegistered(int descriptor) const;

  // Serves the registered descriptors until Stop(). A Stop() that comes
  // before Run() makes it return at once; each Stop() ends one Run().
  // Gives 0 when stopped, -1 when waiting failed (reported on stderr).
  int Run();
  // One round: waits at most timeoutMs milliseconds (negative: no limit) for
  // a ready descriptor or a Stop(), then serves every ready descriptor once.
  // Gives the number of callbacks called, or -1 when waiting failed. Leaves a
  // pending Stop() for the next Run().
  int RunOnce(int timeoutMs);
  // Async-signal-safe, callable from any thread: ends Run().
  void Stop();

 private:
  struct Registration {
    KRNCommand* command;
    void* clientData;
    Callback callback;
    uint64_t serial;  // tells a registration from a later one on the same descriptor
  };

  KRNApplication(int wakeRead, int wakeWrite);
  ~KRNApplication();
  int Serve(int timeoutMs);
  void DrainWakeChannel();

  int m_WakeRead;
  int m_WakeWrite;
  std::atomic<bool> m_StopRequested{false};
  int m_ServingDepth = 0;  // rounds being served: Run(), RunOnce(), nested calls
  uint64_t m_NextSerial = 1;
  std::map<int, Registration> m_Registrations;
};

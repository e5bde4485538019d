// The host's command base and the application object's main loop.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "KRNApplication.h"

namespace {

// A copy or an assignment takes over the source's parent pointer as well as its name, so both
// results sit under root, beside child and not below it.
TEST(KRNCommand, KeepsParentAndNameThroughCopyAndAssignment) {
  KRNCommand root;
  EXPECT_EQ(root.GetParent(), nullptr);
  EXPECT_EQ(root.GetName(), KRNUnicodeString(""));

  KRNCommand child(&root, "Listen");
  KRNCommand copy(child);
  EXPECT_EQ(copy.GetParent(), &root);
  EXPECT_EQ(copy.GetName(), KRNUnicodeString("Listen"));

  KRNCommand assigned;
  assigned = child;
  EXPECT_EQ(assigned.GetParent(), &root);
  EXPECT_EQ(assigned.GetName(), KRNUnicodeString("Listen"));
}

// Starts from no application object, so a test that creates one has to destroy it again, as
// MainLoop's TearDown does.
TEST(KRNApplicationLifecycle, CreateGivesTheOneObjectAndDestroyClearsIt) {
  ASSERT_EQ(KRNApplication::MainApplication(), nullptr);
  KRNApplication* made = KRNApplication::Create();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(KRNApplication::MainApplication(), made);
  // A second Create hands back the existing object and neither replaces it nor fails.
  EXPECT_EQ(KRNApplication::Create(), made);
  KRNApplication::Destroy();
  EXPECT_EQ(KRNApplication::MainApplication(), nullptr);
  KRNApplication::Destroy();  // none left: nothing happens
  // With no object left, the handler has nothing to stop and must simply return. There is no
  // expectation here: coming back without a crash is the check.
  KRNApplication::StopOnSignal(SIGTERM);
}

// A pipe whose ends close with the test.
struct Pipe {
  // -1 marks an end as closed. It keeps the destructor from closing an end twice, which could hit
  // another descriptor that has since been given the same number.
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    // O_NONBLOCK matters to Drain: reading an empty pipe then fails at once, where a blocking pipe
    // would hang the test.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  // A failed ASSERT_EQ leaves just this function: the test is marked as failed, but its caller
  // carries on.
  void Fill() const { ASSERT_EQ(::write(write, "x", 1), 1); }
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// A command whose callback records each call and then runs a test action.
struct Probe : KRNCommand {
  struct Call {
    KRNCommand* command;
    int descriptor;
    void* clientData;
  };
  std::vector<Call> calls;
  // May stay empty. The descriptor is then left unread and remains readable for the next round.
  std::function<void(int descriptor)> action;

  static void Callback(KRNCommand* command, int descriptor, void* clientData) {
    // The cast holds because the loop passes back the command it was registered with, so this
    // callback may be registered with a Probe and no other kind of command.
    auto* probe = static_cast<Probe*>(command);
    // Recorded before the action runs, so that an action sees its own call in calls.size() and a
    // call that throws is still counted.
    probe->calls.push_back({command, descriptor, clientData});
    if (probe->action) probe->action(descriptor);
  }
};

// Reads until the pipe is empty (-1) or its writing end is closed (0), so that the next poll no
// longer finds data. Needs a non-blocking descriptor.
void Drain(int descriptor) {
  char bytes[64];
  while (::read(descriptor, bytes, sizeof bytes) > 0) {
  }
}

class MainLoop : public ::testing::Test {
 protected:
  void SetUp() override { m_App = KRNApplication::Create(); }
  // Runs after the test body's locals are gone, so a pipe may already be closed while still
  // registered; that does no harm as long as the loop is not run in between.
  void TearDown() override { KRNApplication::Destroy(); }
  KRNApplication* m_App = nullptr;
};

TEST_F(MainLoop, CallsBackWithCommandDescriptorAndClientDataWhenReadable) {
  Pipe pipe;
  Probe probe;
  int clientData = 7;
  probe.action = Drain;
  ASSERT_EQ(m_App->AddFileDescriptor(pipe.read, &probe, &clientData, &Probe::Callback), S_OK);
  EXPECT_TRUE(m_App->IsRegistered(pipe.read));

  // RunOnce returns the number of callbacks it made; a timeout of 0 looks once without waiting.
  EXPECT_EQ(m_App->RunOnce(0), 0);  // nothing to read yet
  EXPECT_TRUE(probe.calls.empty());

  pipe.Fill();
  EXPECT_EQ(m_App->RunOnce(1000), 1);
  ASSERT_EQ(probe.calls.size(), 1u);
  EXPECT_EQ(probe.calls[0].command, &probe);
  EXPECT_EQ(probe.calls[0].descriptor, pipe.read);
  EXPECT_EQ(probe.calls[0].clientData, &clientData);
}

TEST_F(MainLoop, PendingConnectionOnAListeningSocketCallsBack) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The port stays zero, so the system picks a free one; getsockname below reads it back into the
  // address the client connects to.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  Probe probe;
  std::vector<int> accepted;
  probe.action = [&](int descriptor) { accepted.push_back(::accept(descriptor, nullptr, nullptr)); };
  m_App->AddFileDescriptor(listener, &probe, nullptr, &Probe::Callback);

  int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The system completes the connection from the listen backlog, so this returns before anyone
  // accepts and one thread can play both sides.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(m_App->RunOnce(5000), 1);
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_GE(accepted[0], 0);
  ::close(accepted[0]);
  ::close(client);
  m_App->RemoveFileDescriptor(listener);
  ::close(listener);
}

// Readiness is a state and not an event: the one byte is never read, so three rounds give three
// calls. A loop that reported only new arrivals would stop after the first.
TEST_F(MainLoop, ReadyDescriptorLeftUnreadIsCalledAgainEveryRound) {
  Pipe pipe;
  Probe probe;
  m_App->AddFileDescriptor(pipe.read, &probe, nullptr, &Probe::Callback);
  pipe.Fill();
  for (int round = 1; round <= 3; ++round) {
    EXPECT_EQ(m_App->RunOnce(0), 1);
    EXPECT_EQ(probe.calls.size(), static_cast<size_t>(round));
  }
}

TEST_F(MainLoop, HungUpDescriptorIsCalledSoItsOwnerSeesTheEnd) {
  Pipe pipe;
  Probe probe;
  std::vector<ssize_t> reads;
  // With the writer gone and no data left, poll may report a hang-up without readability; the loop
  // has to call back for that too. The action removes the descriptor because the hang-up would
  // persist in later rounds.
  probe.action = [&](int descriptor) {
    char byte;
    reads.push_back(::read(descriptor, &byte, 1));
    m_App->RemoveFileDescriptor(descriptor);
  };
  m_App->AddFileDescriptor(pipe.read, &probe, nullptr, &Probe::Callback);
  pipe.CloseWrite();
  EXPECT_EQ(m_App->RunOnce(1000), 1);
  // The braces hold one element, a read of 0 bytes, which is the end of the stream; they do not
  // give a size.
  EXPECT_EQ(reads, std::vector<ssize_t>{0});
  EXPECT_FALSE(m_App->IsRegistered(pipe.read));
}

TEST_F(MainLoop, DescriptorClosedWithoutRemovalIsDroppedWithAMessage) {
  Pipe closed, open;
  Probe probe;
  probe.action = Drain;
  m_App->AddFileDescriptor(closed.read, &probe, nullptr, &Probe::Callback);
  m_App->AddFileDescriptor(open.read, &probe, nullptr, &Probe::Callback);
  // Kept because CloseRead resets the member to -1, while the message and the registration go by
  // the old number.
  const int closedDescriptor = closed.read;
  // Capturing opens descriptors of its own: start it first, so that none of
  // them takes the number that is closed here.
  ::testing::internal::CaptureStderr();
  closed.CloseRead();
  open.Fill();
  // The dropped descriptor does not count as a callback, and the open one is still served in the
  // same round.
  EXPECT_EQ(m_App->RunOnce(0), 1);
  const std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("descriptor " + std::to_string(closedDescriptor) + " is not open"), std::string::npos)
      << messages;
  EXPECT_FALSE(m_App->IsRegistered(closedDescriptor));
  ASSERT_EQ(probe.calls.size(), 1u);
  EXPECT_EQ(probe.calls[0].descriptor, open.read);
  EXPECT_EQ(m_App->RunOnce(0), 0);  // the dropped one is not polled again
}

struct ThrowCase {
  const char* label;
  std::function<void()> raise;
  // Text the message on stderr must contain. A thrown value that carries no text, such as the int,
  // is reported as an unknown error.
  const char* reported;
};

TEST_F(MainLoop, ThrowingCallbackIsReportedAndTheLoopGoesOn) {
  const std::vector<ThrowCase> cases = {
      {"std::exception", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"host error", [] { throw KRNError("model locked"); }, "model locked"},
      {"other", [] { throw 42; }, "unknown error"},
  };
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(c.label);
    Pipe failing, healthy;
    Probe thrower, other;
    // Throws without reading, so the byte stays in the pipe and makes this descriptor ready again
    // in the second round.
    thrower.action = [&](int) { c.raise(); };
    other.action = Drain;
    m_App->AddFileDescriptor(failing.read, &thrower, nullptr, &Probe::Callback);
    m_App->AddFileDescriptor(healthy.read, &other, nullptr, &Probe::Callback);
    failing.Fill();
    healthy.Fill();

    ::testing::internal::CaptureStderr();
    // Both calls count, including the one that threw.
    EXPECT_EQ(m_App->RunOnce(0), 2);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find(c.reported), std::string::npos) << messages;
    EXPECT_NE(messages.find("descriptor " + std::to_string(failing.read)), std::string::npos) << messages;
    EXPECT_EQ(other.calls.size(), 1u);

    // Still registered and served: the failing one is called again.
    ::testing::internal::CaptureStderr();
    // Only the failing descriptor is left: the healthy one was drained in the first round.
    EXPECT_EQ(m_App->RunOnce(0), 1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(thrower.calls.size(), 2u);
    m_App->RemoveFileDescriptor(failing.read);
    m_App->RemoveFileDescriptor(healthy.read);
  }
}

TEST_F(MainLoop, RunOnceWithNothingReadyReturnsAfterItsTimeout) {
  Pipe pipe;
  Probe probe;
  m_App->AddFileDescriptor(pipe.read, &probe, nullptr, &Probe::Callback);
  EXPECT_EQ(m_App->RunOnce(20), 0);
  EXPECT_TRUE(probe.calls.empty());
}

TEST_F(MainLoop, RemovedDescriptorsAreNotCalledBack) {
  Pipe first, second;
  Probe probe;
  // The first callback of the round removes both; the other one, ready in
  // the same round, must not be called.
  probe.action = [&](int) {
    // Whichever callback comes first removes both, so the test does not depend on the order of
    // service. The loop has to look up the registration again before a call, not rely on what poll
    // returned.
    m_App->RemoveFileDescriptor(first.read);
    m_App->RemoveFileDescriptor(second.read);
  };
  m_App->AddFileDescriptor(first.read, &probe, nullptr, &Probe::Callback);
  m_App->AddFileDescriptor(second.read, &probe, nullptr, &Probe::Callback);
  first.Fill();
  second.Fill();
  EXPECT_EQ(m_App->RunOnce(0), 1);
  EXPECT_EQ(probe.calls.size(), 1u);
  EXPECT_FALSE(m_App->IsRegistered(first.read));
  EXPECT_FALSE(m_App->IsRegistered(second.read));
  EXPECT_EQ(m_App->RunOnce(0), 0);
  // Removing a descriptor that is not registered is no failure, but S_FALSE tells it apart from a
  // real removal.
  EXPECT_EQ(m_App->RemoveFileDescriptor(first.read), S_FALSE);
}

TEST_F(MainLoop, RegistrationRulesAndReplacement) {
  Pipe pipe;
  Probe before, after;
  after.action = Drain;
  EXPECT_EQ(m_App->AddFileDescriptor(-1, &before, nullptr, &Probe::Callback), E_INVALIDARG);
  EXPECT_EQ(m_App->AddFileDescriptor(pipe.read, &before, nullptr, nullptr), E_INVALIDARG);
  EXPECT_FALSE(m_App->IsRegistered(pipe.read));

  m_App->AddFileDescriptor(pipe.read, &before, nullptr, &Probe::Callback);
  // A second registration of the same descriptor succeeds and replaces the command; it does not
  // add a second callback.
  EXPECT_EQ(m_App->AddFileDescriptor(pipe.read, &after, nullptr, &Probe::Callback), S_OK);
  pipe.Fill();
  EXPECT_EQ(m_App->RunOnce(0), 1);
  EXPECT_TRUE(before.calls.empty());
  EXPECT_EQ(after.calls.size(), 1u);
}

TEST_F(MainLoop, StopEndsRunAndAStopBeforeRunIsKept) {
  // The stop is remembered until a Run uses it up. It ends just one Run: the next one below serves
  // its callbacks normally.
  m_App->Stop();
  EXPECT_EQ(m_App->Run(), 0);  // returns at once

  // Served round after round until a callback stops it.
  Pipe pipe;
  Probe probe;
  probe.action = [&](int descriptor) {
    Drain(descriptor);
    // The count includes the current call: calls 1 and 2 refill the pipe, call 3 stops the loop,
    // so Run makes three calls.
    if (probe.calls.size() < 3)
      pipe.Fill();
    else
      m_App->Stop();
  };
  m_App->AddFileDescriptor(pipe.read, &probe, nullptr, &Probe::Callback);
  pipe.Fill();
  EXPECT_EQ(m_App->Run(), 0);
  EXPECT_EQ(probe.calls.size(), 3u);
  m_App->RemoveFileDescriptor(pipe.read);

  // From another thread, while the loop waits with nothing to serve.
  std::thread stopper([this] {
    // Gives Run time to enter its wait. Should the stop come earlier after all, it is kept, and
    // Run still returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_App->Stop();
  });
  EXPECT_EQ(m_App->Run(), 0);
  stopper.join();
}

// Installs StopOnSignal for one signal for a scope.
class StopOnSignalScope {
 public:
  explicit StopOnSignalScope(int signalNumber) : m_Signal(signalNumber) {
    struct sigaction action{};
    action.sa_handler = &KRNApplication::StopOnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(m_Signal, &action, &m_Old);
  }
  // Puts the previous handling back, so that the signal acts as before once the scope ends.
  ~StopOnSignalScope() { ::sigaction(m_Signal, &m_Old, nullptr); }

 private:
  int m_Signal;
  struct sigaction m_Old{};
};

TEST_F(MainLoop, SignalHandlerStopsRun) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    // Lives through both runs below; without it the signal's default action would end the test
    // process.
    StopOnSignalScope handler(signalNumber);
    // Raised on the loop's own thread, from a callback.
    Pipe pipe;
    Probe probe;
    // A signal raised on its own thread is handled before raise returns, so the stop is already
    // requested when the callback ends, and Run must notice it without another event.
    probe.action = [&](int descriptor) {
      Drain(descriptor);
      ::raise(signalNumber);
    };
    m_App->AddFileDescriptor(pipe.read, &probe, nullptr, &Probe::Callback);
    pipe.Fill();
    EXPECT_EQ(m_App->Run(), 0);
    EXPECT_EQ(probe.calls.size(), 1u);
    m_App->RemoveFileDescriptor(pipe.read);

    // Sent to the process while the loop waits with nothing registered: the
    // wake-up must reach the waiting poll whichever thread takes the signal.
    std::thread sender([signalNumber] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(::getpid(), signalNumber);
    });
    EXPECT_EQ(m_App->Run(), 0);
    sender.join();
  }
}

}  // namespace

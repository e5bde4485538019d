// Interruption requests and user warnings: process-wide, shared by the host's
// services and the modules.
#include <atomic>
#include <cstdio>

#include "KRNApplication.h"
#include "KRNSystem.h"

namespace {

// Zero means no request, any other value the signal to report.
std::atomic<int> s_InterruptSignal{0};
// A lock could deadlock if the signal arrived while the interrupted thread held it.
static_assert(std::atomic<int>::is_always_lock_free, "set from signal handlers");

KRNWarningSink s_WarningSink = nullptr;
void* s_WarningData = nullptr;

}  // namespace

// A number of zero or less is stored as 1, so the request still counts: 15 stays 15, 0 becomes 1.
void KRNRequestInterrupt(int signalNumber) {
  // Only lock-free stores here: this runs as a signal handler.
  s_InterruptSignal.store(signalNumber > 0 ? signalNumber : 1);
  KRNApplication::StopOnSignal(signalNumber);
}

int KRNInterruptSignal() { return s_InterruptSignal.load(); }

// Until this is called, a request stays set and keeps StartProcess from starting programs it would
// wait for.
void KRNClearInterrupt() { s_InterruptSignal.store(0); }

void KRNWarning(const char* rule, const KRNUnicodeString& text) {
  if (s_WarningSink != nullptr) {
    // A sink replaces the stderr line, and gets "" instead of a null rule.
    s_WarningSink(rule != nullptr ? rule : "", text, s_WarningData);
    return;
  }
  std::fprintf(stderr, "zepkio: warning: %s\n", text.ConvertToChar());
}

// A null sink brings stderr back.
void KRNSetWarningSink(KRNWarningSink sink, void* data) {
  s_WarningSink = sink;
  s_WarningData = data;
}

namespace {

KRNProgressSink s_ProgressSink = nullptr;
void* s_ProgressData = nullptr;

}  // namespace

// Without a sink, progress is dropped.
void KRNProgress(const char* phase, long long done, long long total) {
  if (s_ProgressSink != nullptr) s_ProgressSink(phase != nullptr ? phase : "", done, total, s_ProgressData);
}

void KRNSetProgressSink(KRNProgressSink sink, void* data) {
  s_ProgressSink = sink;
  s_ProgressData = data;
}

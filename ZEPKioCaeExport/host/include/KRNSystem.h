// Host operating-system services: paths, files, temporary directory, time,
// processes and the fatal error.
#pragma once
#include <ctime>
#include <string>

#include "KRNBase.h"

// Joins a directory and a name with '/'. An empty directory gives the name
// alone. Fails with E_INVALIDARG when the name is empty.
KRN_EXPORT HRESULT KRNMakePath(const KRNUnicodeString& directory, const KRNUnicodeString& name, KRNUnicodeString& path);

// The file services treat '\' as a directory separator too.
// Non-negative when the file exists (mode 0) and the access is allowed.
KRN_EXPORT int _KRNFileAccess(const KRNUnicodeString& path, int mode, int flags);
// 0 when the file was deleted, negative otherwise.
KRN_EXPORT int _KRNDeleteFile(const KRNUnicodeString& path);
// The path as the operating system takes it: every '\' becomes '/'.
KRN_EXPORT KRNUnicodeString KRNNativePath(const KRNUnicodeString& path);
// Reads a regular file whole through the one descriptor whose status it
// checks, so that a file put in the place of the checked one is never read
// unchecked. The opening does not wait (a FIFO cannot hang the caller), and
// no more is read than the size checked. Gives 0 and the bytes; or EISDIR
// (a folder) or EINVAL (another file that is not a regular one); EFBIG with
// the file's size in `size` when it holds more than `maxBytes`, nothing
// read; or the errno of the opening or the reading. `size` is -1 unless
// the file was measured.
KRN_EXPORT int KRNReadRegularFile(const KRNUnicodeString& path, long long maxBytes, std::string& bytes,
                                  long long& size);

// $TMPDIR when set and not empty, else /tmp; no trailing separator.
KRN_EXPORT HRESULT KRNGetTempDirectory(KRNUnicodeString& directory);

// Local time. $ZEPKIO_FIXED_TIME (seconds since the epoch) pins "now".
class KRN_EXPORT KRNTime {
 public:
  KRNTime();  // the current time
  explicit KRNTime(time_t secondsSinceEpoch);
  static KRNTime GetCurrentLocalTime();
  // strftime pattern, in local time.
  KRNUnicodeString ConvertToString(const char* pattern) const;
  time_t GetSeconds() const { return m_Seconds; }

 private:
  time_t m_Seconds;
};

// Starts a program with an argument vector (argv[0] first, a null pointer
// last), never through a shell. With wait non-zero the call returns when the
// program has ended. Returns 0 when the program ran and exited with 0;
// *exitCode receives its exit status (or 128 + signal), *pid its process id.
// "KRNBatchStarter" is found through $ZEPKIO_BATCH_STARTER, else beside the
// running executable, else on PATH; other names on PATH or as given.
// With wait, the program runs in a process group of its own, and the wait
// gives up as soon as an interruption is requested (KRNInterruptSignal):
// the group is killed and the result is negative.
KRN_EXPORT int KRNStartProcess(const char* program, const char* const* argv, int wait, int* pid, int* exitCode);
// KRNStartProcess with wait, and a time limit: once the program has run
// timeoutSeconds (0 or less: no limit), its process group is killed and the
// result is negative. stderr says why a program was stopped.
KRN_EXPORT int KRNRunProcess(const char* program, const char* const* argv, int timeoutSeconds, int* pid,
                             int* exitCode);

// Interruption by the user (SIGINT, SIGTERM). The front end installs
// KRNRequestInterrupt as the handler; long waits of the host (a child
// process, a request being applied) check KRNInterruptSignal() and give up.
// KRNRequestInterrupt is async-signal-safe: it records the signal and stops
// the main loop, if there is one.
KRN_EXPORT void KRNRequestInterrupt(int signalNumber);
// The signal of the pending interruption, 0 when there is none.
KRN_EXPORT int KRNInterruptSignal();
KRN_EXPORT void KRNClearInterrupt();

// Warnings for the user about objects an operation left out or changed.
// `rule` is a short stable key of the rule that applied (for grouping and
// counting, e.g. "publication-without-alias"); `text` names the object and
// says what happened. Without a sink they are written to stderr as
// "zepkio: warning: <text>". A sink replaces that; null restores it.
typedef void (*KRNWarningSink)(const char* rule, const KRNUnicodeString& text, void* data);
KRN_EXPORT void KRNWarning(const char* rule, const KRNUnicodeString& text);
KRN_EXPORT void KRNSetWarningSink(KRNWarningSink sink, void* data);

// Reports an unrecoverable broken promise and ends the process.
[[noreturn]] KRN_EXPORT void KRNFatalError(const char* message, const char* sourceFile, int line);

// Progress of a long operation, for a front end to show. `phase` is a short
// stable key ("conversion", "structure", "parts", "parameter file",
// "writing"; "done" when the files of an export are written); a call with
// another phase than the last one starts that phase.
// `done` of `total` steps of the phase so far (total 0: not known). Without
// a sink nothing happens; a sink must be cheap, it may be called per object.
typedef void (*KRNProgressSink)(const char* phase, long long done, long long total, void* data);
KRN_EXPORT void KRNProgress(const char* phase, long long done, long long total);
KRN_EXPORT void KRNSetProgressSink(KRNProgressSink sink, void* data);

// The listener's request: the bytes read from a connection, at most one
// buffer of them, and the lines they hold. Kept apart from the sockets so
// that tests and fuzzing drive it with any sequence of received pieces.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "KRNBase.h"

// The request buffer's size: anything past it is never read.
constexpr int kZEPKioRequestBufferSize = 2048;

// Fills `buffer` (resized to the buffer size, zeroed) and gives the count of
// bytes read. `readable()` waits for the connection to become readable and
// is false when nothing comes in time; `receive(into, room)` answers as
// recv(2) does. Reading ends at the end of the stream, an error, a full
// buffer or a wait that gives nothing.
KRN_EXPORT int ZEPKioReadRequest(const std::function<bool()>& readable,
                                 const std::function<ssize_t(char*, size_t)>& receive, std::vector<char>& buffer);

// The lines of the first `size` bytes, each ended by '\n' (not kept); bytes
// after the last '\n' are no line.
KRN_EXPORT KRNListValKRNUnicodeString ZEPKioSplitRequestLines(const char* bytes, int size);

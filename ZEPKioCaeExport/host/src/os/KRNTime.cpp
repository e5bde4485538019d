// Local time; $ZEPKIO_FIXED_TIME pins "now" so that files stamped with the
// time are reproducible.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "KRNSystem.h"

namespace {

// The pinned time, when $ZEPKIO_FIXED_TIME holds a whole decimal number of
// seconds; anything else is ignored and the clock is used.
bool FixedTime(time_t& seconds) {
  const char* text = std::getenv("ZEPKIO_FIXED_TIME");
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  // strtoll also takes leading blanks and a '+'; a pinned time is written plainly.
  if (!(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) return false;
  seconds = static_cast<time_t>(value);
  return true;
}

}  // namespace

KRNTime::KRNTime() {
  time_t pinned;
  m_Seconds = FixedTime(pinned) ? pinned : std::time(nullptr);
}

KRNTime::KRNTime(time_t secondsSinceEpoch) : m_Seconds(secondsSinceEpoch) {}

KRNTime KRNTime::GetCurrentLocalTime() { return KRNTime(); }

KRNUnicodeString KRNTime::ConvertToString(const char* pattern) const {
  if (!pattern || !*pattern) return KRNUnicodeString();
  // localtime_r need not look at TZ again; tzset makes a changed TZ count.
  tzset();
  struct tm local {};
  if (!localtime_r(&m_Seconds, &local)) return KRNUnicodeString();
  // strftime gives 0 both for "too small" and for an empty result: a trailing
  // blank tells them apart.
  std::string withMark = std::string(pattern) + " ";
  std::vector<char> buffer(256);
  for (int attempt = 0; attempt < 12; ++attempt) {
    size_t written = std::strftime(buffer.data(), buffer.size(), withMark.c_str(), &local);
    if (written > 0) return KRNUnicodeString(std::string(buffer.data(), written - 1));
    buffer.resize(buffer.size() * 2);
  }
  return KRNUnicodeString();
}

// The host's user warnings collected instead of printed, for tests that
// check which warnings a step gives.
#pragma once
#include <string>
#include <vector>

#include "KRNSystem.h"

namespace zeptest {

// Collects the warnings given while it lives, as "<rule>: <text>" each.
class CapturedWarnings {
 public:
  CapturedWarnings() { KRNSetWarningSink(&CapturedWarnings::Take, this); }
  ~CapturedWarnings() { KRNSetWarningSink(nullptr, nullptr); }
  CapturedWarnings(const CapturedWarnings&) = delete;
  CapturedWarnings& operator=(const CapturedWarnings&) = delete;
  std::vector<std::string> m_Lines;

 private:
  static void Take(const char* rule, const KRNUnicodeString& text, void* data) {
    static_cast<CapturedWarnings*>(data)->m_Lines.push_back(std::string(rule) + ": " + text.Str());
  }
};

}  // namespace zeptest

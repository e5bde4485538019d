// The host error class and the null-handle error raised by a null `_var`.
#pragma once
#include <exception>

#include "KRNUnicodeString.h"

class KRN_EXPORT KRNError : public std::exception {
 public:
  explicit KRNError(KRNUnicodeString message) : m_Message(std::move(message)) {}
  ~KRNError() override;
  const char* what() const noexcept override { return m_Message.ConvertToChar(); }
  const KRNUnicodeString& GetMessage() const { return m_Message; }

 private:
  KRNUnicodeString m_Message;
};

class KRN_EXPORT KRNNullHandleError : public KRNError {
 public:
  explicit KRNNullHandleError(const char* interfaceName);
  ~KRNNullHandleError() override;
};

// Raised by every dereference of a null handle.
[[noreturn]] KRN_EXPORT void ThrowErrorNullVar(const char* interfaceName);

#include <algorithm>
#include <cstring>

#include "KRNBaseUnknown.h"
#include "KRNError.h"

KRNBaseUnknown::~KRNBaseUnknown() = default;

unsigned long KRNBaseUnknown::Release() {
  unsigned long remaining = --m_RefCount;
  if (remaining == 0) delete this;
  return remaining;
}

HRESULT KRNBaseUnknown::QueryInterface(const KRNIID& iid, void** ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  if (iid.cast == nullptr || IsWithheld(iid.name)) return E_NOINTERFACE;
  void* view = iid.cast(this);
  if (view == nullptr) return E_NOINTERFACE;
  AddRef();
  *ppv = view;
  return S_OK;
}

void KRNBaseUnknown::Withhold(const std::string& interfaceName) {
  if (interfaceName == "KRNBaseUnknown") return;
  if (std::find(m_Withheld.begin(), m_Withheld.end(), interfaceName) == m_Withheld.end())
    m_Withheld.push_back(interfaceName);
}

bool KRNBaseUnknown::IsWithheld(const char* interfaceName) const {
  if (m_Withheld.empty() || interfaceName == nullptr) return false;
  for (const std::string& name : m_Withheld)
    if (name == interfaceName) return true;
  return false;
}

KRNError::~KRNError() = default;

KRNNullHandleError::KRNNullHandleError(const char* interfaceName)
    : KRNError(KRNUnicodeString("null handle of ") + KRNUnicodeString(interfaceName ? interfaceName : "?") +
               KRNUnicodeString(" dereferenced")) {}
KRNNullHandleError::~KRNNullHandleError() = default;

void ThrowErrorNullVar(const char* interfaceName) { throw KRNNullHandleError(interfaceName); }

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <unordered_map>

#include "KRNBaseUnknown.h"
#include "KRNError.h"

namespace {

// What an interface's cast gives for objects of one dynamic type, remembered:
// dynamic_cast across the interfaces' virtual bases is the costliest step of
// a view query, and its result depends only on the object's type and on
// which KRNBaseUnknown of the object is asked, never on its state. Both the
// key and the answer are offsets from the complete object.
struct CastKey {
  const std::type_info* type;
  void* (*cast)(KRNBaseUnknown*);
  std::uintptr_t from;  // offset of the KRNBaseUnknown asked
  bool operator==(const CastKey&) const = default;
};

struct CastKeyHash {
  size_t operator()(const CastKey& key) const {
    size_t hash = std::hash<const void*>()(key.type);
    hash = hash * 1000003u ^ std::hash<std::uintptr_t>()(reinterpret_cast<std::uintptr_t>(key.cast));
    return hash * 1000003u ^ std::hash<std::uintptr_t>()(key.from);
  }
};

constexpr std::uintptr_t kNoView = ~std::uintptr_t{0};

// Per thread, so that no lookup ever waits for another.
thread_local std::unordered_map<CastKey, std::uintptr_t, CastKeyHash> t_Casts;

}  // namespace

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
  const std::uintptr_t complete = reinterpret_cast<std::uintptr_t>(dynamic_cast<void*>(this));
  const std::uintptr_t self = reinterpret_cast<std::uintptr_t>(this);
  CastKey key{&typeid(*this), iid.cast, self - complete};
  auto known = t_Casts.find(key);
  if (known == t_Casts.end()) {
    void* cast = iid.cast(this);
    known = t_Casts.emplace(key, cast == nullptr ? kNoView : reinterpret_cast<std::uintptr_t>(cast) - complete).first;
  }
  if (known->second == kNoView) return E_NOINTERFACE;
  void* view = reinterpret_cast<void*>(complete + known->second);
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

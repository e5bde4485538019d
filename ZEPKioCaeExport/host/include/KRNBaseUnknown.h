// Reference-counted host objects, interface identifiers and view queries.
//
// Every interface derives virtually from KRNBaseUnknown, so one object that
// implements several interfaces has one reference count. QueryInterface
// answers an interface the object implements unless the object has been told
// to withhold it: tests and model files use that to describe objects that do
// not offer a view, without writing a new class for each case.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KRNTypes.h"

class KRNBaseUnknown;

// Identifies an interface: its name and the cast from the base to it.
struct KRNIID {
  const char* name;
  void* (*cast)(KRNBaseUnknown*);
};

// Declares the identity of an interface class; place inside its public part.
#define KRN_DECLARE_INTERFACE(I)                                                           \
 public:                                                                                   \
  static const char* ClassName() { return #I; }                                            \
  static const KRNIID& ClassId() {                                                         \
    static const KRNIID id{#I, [](KRNBaseUnknown* p) -> void* { return dynamic_cast<I*>(p); }}; \
    return id;                                                                             \
  }

class KRN_EXPORT KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNBaseUnknown)

 public:
  KRNBaseUnknown() = default;
  KRNBaseUnknown(const KRNBaseUnknown&) = delete;
  KRNBaseUnknown& operator=(const KRNBaseUnknown&) = delete;
  virtual ~KRNBaseUnknown();

  // A new object holds one reference, its creator's.
  unsigned long AddRef() { return ++m_RefCount; }
  unsigned long Release();
  unsigned long GetRefCount() const { return m_RefCount; }

  // On success *ppv holds the view with one reference for the caller.
  virtual HRESULT QueryInterface(const KRNIID& iid, void** ppv);

  // The object no longer answers the named interface (never the base one).
  void Withhold(const std::string& interfaceName);
  bool IsWithheld(const char* interfaceName) const;

  // The implementation object behind a view (no reference added).
  virtual KRNBaseUnknown* GetImpl() { return this; }
  // Whether the implementation object is of the named kind (its class in the
  // host's implementation hierarchy) or derived from it. Every object is a
  // "KRNBaseUnknown"; objects with kinds of their own answer more.
  virtual bool IsAKindOf(const char* kindName) const {
    return kindName != nullptr && std::string_view(kindName) == "KRNBaseUnknown";
  }

 private:
  unsigned long m_RefCount = 1;
  // Rarely any: behind one pointer, so that every object stays small.
  std::unique_ptr<std::vector<std::string>> m_Withheld;
};

// The view cast: the interface I of p, with one reference, or null.
template <class I>
I* KRNQueryInterface(KRNBaseUnknown* p) {
  if (p == nullptr) return nullptr;
  void* out = nullptr;
  if (FAILED(p->QueryInterface(I::ClassId(), &out))) return nullptr;
  return static_cast<I*>(out);
}

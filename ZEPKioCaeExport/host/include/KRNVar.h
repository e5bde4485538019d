// `X_var` handles: reference-counting handles of an interface X.
//
// Building a handle from a pointer or handle of another interface is the
// view cast: it queries X and holds null when the object does not offer it.
// Dereferencing a null handle raises KRNNullHandleError.
#pragma once
#include <cstddef>
#include <type_traits>
#include <utility>

#include "KRNBaseUnknown.h"
#include "KRNError.h"

template <class I>
class KRNVar {
 public:
  KRNVar() = default;
  KRNVar(std::nullptr_t) {}  // NOLINT
  // Same interface: shares the object (adds a reference).
  KRNVar(I* p) : m_p(p) {  // NOLINT
    if (m_p) m_p->AddRef();
  }
  // Another interface: view cast.
  template <class J, std::enable_if_t<!std::is_same_v<I, J> && std::is_base_of_v<KRNBaseUnknown, J>, int> = 0>
  KRNVar(J* p) : m_p(KRNQueryInterface<I>(p)) {}  // NOLINT
  KRNVar(const KRNVar& other) : KRNVar(other.m_p) {}
  KRNVar(KRNVar&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  template <class J, std::enable_if_t<!std::is_same_v<I, J>, int> = 0>
  KRNVar(const KRNVar<J>& other) : m_p(KRNQueryInterface<I>(other.Get())) {}  // NOLINT
  ~KRNVar() {
    if (m_p) m_p->Release();
  }

  KRNVar& operator=(const KRNVar& other) {
    KRNVar copy(other);
    Swap(copy);
    return *this;
  }
  KRNVar& operator=(KRNVar&& other) noexcept {
    KRNVar moved(std::move(other));
    Swap(moved);
    return *this;
  }
  KRNVar& operator=(std::nullptr_t) {
    KRNVar empty;
    Swap(empty);
    return *this;
  }
  template <class J>
  KRNVar& operator=(J* p) {
    KRNVar copy(p);
    Swap(copy);
    return *this;
  }
  template <class J, std::enable_if_t<!std::is_same_v<I, J>, int> = 0>
  KRNVar& operator=(const KRNVar<J>& other) {
    KRNVar copy(other);
    Swap(copy);
    return *this;
  }

  // Takes over the reference that p carries (a lookup's raw result).
  static KRNVar Adopt(I* p) {
    KRNVar v;
    v.m_p = p;
    return v;
  }
  // Gives up the held reference to the caller.
  I* Detach() { return std::exchange(m_p, nullptr); }

  I* operator->() const {
    if (m_p == nullptr) ThrowErrorNullVar(I::ClassName());
    return m_p;
  }
  I& operator*() const { return *operator->(); }
  I* Get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator!() const { return m_p == nullptr; }
  bool IsNull() const { return m_p == nullptr; }
  void Swap(KRNVar& other) noexcept { std::swap(m_p, other.m_p); }

  friend bool operator==(const KRNVar& a, const KRNVar& b) { return a.m_p == b.m_p; }
  friend bool operator!=(const KRNVar& a, const KRNVar& b) { return a.m_p != b.m_p; }
  friend bool operator==(const KRNVar& a, std::nullptr_t) { return a.m_p == nullptr; }
  friend bool operator!=(const KRNVar& a, std::nullptr_t) { return a.m_p != nullptr; }

 private:
  I* m_p = nullptr;
};

// Declares the handle type X_var of an interface X.
#define KRN_DECLARE_VAR(I) using I##_var = KRNVar<I>

KRN_DECLARE_VAR(KRNBaseUnknown);

// Makes a new reference-counted object and hands it to a handle.
template <class T, class... Args>
KRNVar<T> KRNMakeObject(Args&&... args) {
  return KRNVar<T>::Adopt(new T(std::forward<Args>(args)...));
}

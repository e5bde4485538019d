// Host lists: one template with 1-based positions.
#pragma once
#include <vector>

#include "KRNError.h"
#include "KRNUnicodeString.h"
#include "KRNVar.h"

// Positions are 1-based and 0 means "not found", so positional access goes through one range
// check, while begin() and end() iterate the vector directly. Items are held by value.
template <class T>
class KRNListVal {
 public:
  KRNListVal() = default;
  // Sets capacity only: Size() stays 0. A negative count is taken as 0, since converted to size_t
  // it would become huge and make reserve throw.
  explicit KRNListVal(int reserve) { m_Items.reserve(reserve > 0 ? reserve : 0); }

  int Size() const { return static_cast<int>(m_Items.size()); }
  bool IsEmpty() const { return m_Items.empty(); }
  // Position 1 is the first item; a position outside 1..Size() raises the host error.
  T& operator[](int position) { return m_Items[Index(position)]; }
  const T& operator[](int position) const { return m_Items[Index(position)]; }
  void Append(const T& item) { m_Items.push_back(item); }
  void Append(T&& item) { m_Items.push_back(std::move(item)); }
  void Append(const KRNListVal& other) { m_Items.insert(m_Items.end(), other.m_Items.begin(), other.m_Items.end()); }
  void InsertAt(int position, const T& item) {
    // Index() would not do here, because one past the end is valid: with 3 items, position 4
    // appends and 5 raises.
    if (position < 1 || position > Size() + 1) OutOfRange(position);
    m_Items.insert(m_Items.begin() + (position - 1), item);
  }
  void RemovePosition(int position) { m_Items.erase(m_Items.begin() + Index(position)); }
  void RemoveAll() { m_Items.clear(); }
  // Position of the first equal item, or 0.
  int Locate(const T& item) const {
    for (size_t i = 0; i < m_Items.size(); ++i)
      if (m_Items[i] == item) return static_cast<int>(i) + 1;
    return 0;
  }
  void Reserve(int count) { m_Items.reserve(count > 0 ? count : 0); }

  auto begin() { return m_Items.begin(); }
  auto end() { return m_Items.end(); }
  auto begin() const { return m_Items.begin(); }
  auto end() const { return m_Items.end(); }

 private:
  size_t Index(int position) const {
    if (position < 1 || position > Size()) OutOfRange(position);
    // Position 3 becomes offset 2; the check above keeps 0 from wrapping around.
    return static_cast<size_t>(position - 1);
  }
  [[noreturn]] void OutOfRange(int position) const {
    // On an empty list, position 1 reads "list position 1 outside 1..0".
    KRNUnicodeString message;
    message.BuildFromFormat("list position %d outside 1..%d", position, Size());
    throw KRNError(message);
  }

  std::vector<T> m_Items;
};

using KRNListValKRNUnicodeString = KRNListVal<KRNUnicodeString>;
using KRNListValKRNBaseUnknown_var = KRNListVal<KRNBaseUnknown_var>;
// Removing or clearing entries drops only the pointers; no reference is released.
template <class T>
using KRNListPtr = KRNListVal<T*>;
using KRNListPtrKRNBaseUnknown = KRNListPtr<KRNBaseUnknown>;

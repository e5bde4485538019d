#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "KRNBaseUnknown.h"
#include "KRNError.h"

#if !defined(__GXX_ABI_VERSION)
#error "view queries key their remembered casts by vtable pointers (Itanium C++ ABI)"
#endif

namespace {

using Cast = void* (*)(KRNBaseUnknown*);

// What an interface's cast gives for one kind of object, remembered:
// dynamic_cast across the interfaces' virtual bases is the costliest step of
// a view query, and its result depends only on the object's dynamic type and
// on which KRNBaseUnknown of the object is asked, never on its state. Under
// the Itanium C++ ABI the vtable pointer of the KRNBaseUnknown asked names
// exactly that pair (another complete type, another position in it or a base
// under construction each has a vtable of its own), so it is the key, with
// the cast; the answer is the view's offset from the object asked.
struct CastEntry {
  const void* vtable;
  Cast cast;
  std::ptrdiff_t offset;  // or kNoView
};

constexpr std::ptrdiff_t kNoView = PTRDIFF_MIN;

unsigned HashOf(const void* vtable, Cast cast, unsigned bits) {
  std::uintptr_t key = reinterpret_cast<std::uintptr_t>(vtable) ^ (reinterpret_cast<std::uintptr_t>(cast) * 0x9E3779B97F4A7C15u);
  return static_cast<unsigned>((key * 0xD6E8FEB86659FD93u) >> (64 - bits));
}

struct CastKey {
  const void* vtable;
  Cast cast;
  bool operator==(const CastKey&) const = default;
};

struct CastKeyHash {
  size_t operator()(const CastKey& key) const { return HashOf(key.vtable, key.cast, 32); }
};

// Every cast worked out so far. Entries are written under the lock and never
// change, move or go (a few hundred at most: kinds of objects times
// interfaces), so a reader that reaches one through a slot needs no lock.
struct CastStore {
  std::mutex lock;
  std::unordered_map<CastKey, std::unique_ptr<const CastEntry>, CastKeyHash> entries;
};

// In front of the store: direct-mapped, shared by all threads and read
// without locks; a slot only ever changes from one stored entry to another.
constexpr unsigned kSlotBits = 10;
std::atomic<const CastEntry*> g_Slots[1u << kSlotBits];

// The slow path: the cast of a key not in its slot, worked out once per key.
const CastEntry* FindCast(KRNBaseUnknown* self, const void* vtable, Cast cast) {
  // Never destroyed: view queries may still run while static objects go.
  static CastStore* const store = new CastStore;
  {
    std::lock_guard<std::mutex> hold(store->lock);
    auto known = store->entries.find(CastKey{vtable, cast});
    if (known != store->entries.end()) return known->second.get();
  }
  // Outside the lock: the cast is the interface's own code.
  void* view = cast(self);
  const std::ptrdiff_t offset = view == nullptr ? kNoView : static_cast<char*>(view) - reinterpret_cast<char*>(self);
  std::lock_guard<std::mutex> hold(store->lock);
  auto inserted = store->entries.try_emplace(CastKey{vtable, cast}, nullptr);
  if (inserted.second) inserted.first->second.reset(new CastEntry{vtable, cast, offset});
  return inserted.first->second.get();
}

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
  if (iid.cast == nullptr || (m_Withheld && IsWithheld(iid.name))) return E_NOINTERFACE;
  // The vtable pointer heads every polymorphic object under that ABI.
  const void* vtable;
  std::memcpy(&vtable, static_cast<const void*>(this), sizeof vtable);
  std::atomic<const CastEntry*>& slot = g_Slots[HashOf(vtable, iid.cast, kSlotBits)];
  const CastEntry* known = slot.load(std::memory_order_acquire);
  if (known == nullptr || known->vtable != vtable || known->cast != iid.cast) {
    known = FindCast(this, vtable, iid.cast);
    slot.store(known, std::memory_order_release);
  }
  if (known->offset == kNoView) return E_NOINTERFACE;
  AddRef();
  *ppv = reinterpret_cast<char*>(this) + known->offset;
  return S_OK;
}

void KRNBaseUnknown::Withhold(const std::string& interfaceName) {
  if (interfaceName == "KRNBaseUnknown") return;
  if (!m_Withheld) m_Withheld = std::make_unique<std::vector<std::string>>();
  if (std::find(m_Withheld->begin(), m_Withheld->end(), interfaceName) == m_Withheld->end())
    m_Withheld->push_back(interfaceName);
}

bool KRNBaseUnknown::IsWithheld(const char* interfaceName) const {
  if (!m_Withheld || interfaceName == nullptr) return false;
  for (const std::string& name : *m_Withheld)
    if (name == interfaceName) return true;
  return false;
}

KRNError::~KRNError() = default;

KRNNullHandleError::KRNNullHandleError(const char* interfaceName)
    : KRNError(KRNUnicodeString("null handle of ") + KRNUnicodeString(interfaceName ? interfaceName : "?") +
               KRNUnicodeString(" dereferenced")) {}
KRNNullHandleError::~KRNNullHandleError() = default;

void ThrowErrorNullVar(const char* interfaceName) { throw KRNNullHandleError(interfaceName); }

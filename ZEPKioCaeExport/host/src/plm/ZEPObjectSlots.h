// A store of equal slots for the session objects that the export walks one
// after another by the tens of thousands (a product's instances, an
// occurrence's children). Slots are cut in order from large blocks and each
// starts on a cache line: objects made one after another lie one after
// another, each in as few cache lines as its size allows, instead of among
// whatever else was allocated at the time (the occurrences are made during
// the first export, amid its document). Freed slots are taken again first;
// the blocks stay for the life of the process, so the store holds at most
// as many objects as were alive at once.
//
// Under the address sanitizer every object is an allocation of its own, so
// that a leaked reference or a use after release is still found.
#pragma once
#include <cstddef>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZEP_OBJECT_SLOTS_PLAIN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEP_OBJECT_SLOTS_PLAIN 1
#endif
#endif

namespace zephost {

class ObjectSlots {
 public:
  static constexpr std::size_t kLine = 64;
  static constexpr std::size_t kBlock = 64 * 1024;

  void* Take(std::size_t size) {
#ifndef ZEP_OBJECT_SLOTS_PLAIN
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_SlotSize == 0) m_SlotSize = (size + kLine - 1) / kLine * kLine;
    if (size <= m_SlotSize && m_SlotSize <= kBlock) {
      if (m_pFree != nullptr) {
        FreeSlot* slot = m_pFree;
        m_pFree = slot->next;
        return slot;
      }
      if (m_pNext == m_pEnd) {
        m_pNext = static_cast<char*>(::operator new(kBlock, std::align_val_t{kLine}));
        m_pEnd = m_pNext + kBlock / m_SlotSize * m_SlotSize;
      }
      void* slot = m_pNext;
      m_pNext += m_SlotSize;
      return slot;
    }
#endif
    return ::operator new(size);
  }

  void Give(void* object, [[maybe_unused]] std::size_t size) {
    if (object == nullptr) return;
#ifndef ZEP_OBJECT_SLOTS_PLAIN
    std::lock_guard<std::mutex> hold(m_Lock);
    if (size <= m_SlotSize && m_SlotSize <= kBlock) {
      FreeSlot* slot = static_cast<FreeSlot*>(object);
      slot->next = m_pFree;
      m_pFree = slot;
      return;
    }
#endif
    ::operator delete(object);  // unsized: not every compiler declares the sized form by default
  }

 private:
#ifndef ZEP_OBJECT_SLOTS_PLAIN
  struct FreeSlot {
    FreeSlot* next;
  };
  std::mutex m_Lock;
  std::size_t m_SlotSize = 0;  // the first size asked, rounded up to whole lines
  FreeSlot* m_pFree = nullptr;
  char* m_pNext = nullptr;  // the rest of the newest block
  char* m_pEnd = nullptr;
#endif
};

// The store of one class. Never destroyed: objects may still go while
// static objects are destroyed.
template <class T>
ObjectSlots& ObjectSlotsFor() {
  static ObjectSlots* const slots = new ObjectSlots();
  return *slots;
}

}  // namespace zephost

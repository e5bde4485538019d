// Releases the references a host listing handed over, also when a host
// error leaves the writer early.
#pragma once
#include "KRNList.h"

template <class T>
class ZEPKioReleaseList {
 public:
  explicit ZEPKioReleaseList(KRNListPtr<T>& list) : m_List(list) {}
  ZEPKioReleaseList(const ZEPKioReleaseList&) = delete;
  ZEPKioReleaseList& operator=(const ZEPKioReleaseList&) = delete;
  ~ZEPKioReleaseList() {
    for (T* item : m_List)
      if (item != nullptr) item->Release();
    m_List.RemoveAll();
  }

 private:
  KRNListPtr<T>& m_List;
};

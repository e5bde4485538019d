// Host documents: opening a converted document, locking it, and its roots.
#pragma once
#include "KRNBase.h"

// A loaded document. The host keeps it loaded until the session closes; a
// caller never deletes or releases the pointer Open gives.
class KRN_EXPORT KRNDocument : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNDocument)
 public:
  virtual KRNUnicodeString GetPath() = 0;
  virtual int IsLocked() = 0;
};

class KRN_EXPORT KRNDocumentServices {
 public:
  // Opens (or finds already loaded) the document of a file. S_OK with the
  // document, or a failure status with null.
  static HRESULT Open(const KRNUnicodeString& path, KRNDocument*& document, int mode = 0);
};

KRN_EXPORT HRESULT KRNLockDocument(KRNDocument* document);
KRN_EXPORT HRESULT KRNUnLockDocument(KRNDocument* document);

class KRN_EXPORT KRNIDocRoots : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIDocRoots)
 public:
  // A new list of the document's root objects; the caller deletes it.
  virtual KRNListValKRNBaseUnknown_var* GiveDocRoots() = 0;
};
KRN_DECLARE_VAR(KRNIDocRoots);

// The root product of a converted document.
class KRN_EXPORT KRNIProduct : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIProduct)
 public:
  virtual KRNUnicodeString GetPartNumber() = 0;
};
KRN_DECLARE_VAR(KRNIProduct);

// Host assembly update: an actor on a product and the component that runs
// the update of the product structure.
#pragma once
#include "KRNBase.h"

class KRN_EXPORT KRNIAssemblyUpdateActor : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIAssemblyUpdateActor)
 public:
  // Updates the product's structure and what it publishes; 0 on success.
  // May raise the host error (KRNError).
  virtual int UpdateProduct() = 0;
};
KRN_DECLARE_VAR(KRNIAssemblyUpdateActor);

class KRN_EXPORT KRNIAssemblyUpdate : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIAssemblyUpdate)
 public:
  // The actor to run; with the flag true the update covers the whole tree below.
  virtual HRESULT SetActor(KRNIAssemblyUpdateActor* actor, bool deep) = 0;
  // Runs the update; 0 on success. May raise the host error (KRNError).
  virtual int Run(int mode) = 0;
};
KRN_DECLARE_VAR(KRNIAssemblyUpdate);

class KRN_EXPORT KRNAssemblyUpdateFactory {
 public:
  // A new update component (one reference), or a failure status.
  static HRESULT InstantiateUpdateComponent(KRNIAssemblyUpdate*& component);
};

// Host save service.
class KRNErrorReviewer;

class KRN_EXPORT KRNAdpOpenSaveServices {
 public:
  // Saves the session the given objects belong to (its database file).
  static HRESULT Save(const KRNListPtrKRNBaseUnknown& objects, KRNErrorReviewer* reviewer = nullptr);
};

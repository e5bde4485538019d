// Host feature services: feature objects of the part tree, the part
// representation's data and root container, the part feature, descendants
// of a feature by type, pads.
#pragma once
#include "KRNBase.h"

// A feature of a part's feature tree.
class KRN_EXPORT KRNISpecObject : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNISpecObject)
 public:
  virtual KRNUnicodeString GetDisplayName() = 0;
  // The feature's type name ("PartFeature", "Pad", "Body", ...).
  virtual KRNUnicodeString GetType() = 0;
  // The integer version of the feature (the part feature's version).
  virtual int GetVersion() = 0;
  // The feature above this one in the tree, or null.
  virtual KRNVar<KRNISpecObject> GetFather() = 0;
  // Whether the feature's result reflects its inputs (an empty context:
  // the feature itself). Features without an update of their own are always
  // up to date.
  virtual bool IsUpToDate(const KRNBaseUnknown_var& context) { return true; }
  // Rebuilds the feature's result; 0 on success. May raise the host error
  // (KRNError) when its inputs cannot give a result.
  virtual int Update(const KRNBaseUnknown_var& context) { return 0; }
};
KRN_DECLARE_VAR(KRNISpecObject);

// Data access of a representation reference.
class KRN_EXPORT KRNIPsiRepRefDataAccess : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPsiRepRefDataAccess)
 public:
  // The representation's data object (one reference), or a failure status.
  virtual HRESULT GetData(KRNBaseUnknown*& data) = 0;
};
KRN_DECLARE_VAR(KRNIPsiRepRefDataAccess);

// Initialisation view of a representation's data: its root containers.
class KRN_EXPORT KRNInit : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNInit)
 public:
  // The root container answering the named interface (one reference), or null.
  virtual KRNBaseUnknown* GetRootContainer(const char* interfaceName) = 0;
};
KRN_DECLARE_VAR(KRNInit);

class KRN_EXPORT KRNIPrtContainer : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPrtContainer)
 public:
  // The part feature, or null.
  virtual KRNISpecObject_var GetPart() = 0;
};
KRN_DECLARE_VAR(KRNIPrtContainer);

class KRN_EXPORT KRNIDescendants : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIDescendants)
 public:
  // Appends every descendant answering the named interface, depth-first in
  // tree order.
  virtual void GetAllChildren(const char* interfaceName, KRNListValKRNBaseUnknown_var& descendants) = 0;
};
KRN_DECLARE_VAR(KRNIDescendants);

class KRN_EXPORT KRNIPad : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPad)
};
KRN_DECLARE_VAR(KRNIPad);

// Host product-structure and PLM services: products, instances,
// representations, PLM components and identifiers, navigation, placements,
// aliases, visual properties, display attributes, file-name validation, the
// editor and its active-object path.
//
// Lookups return owned pointers (one reference for the caller) or handles; a
// missing result means the thing is absent, never an error.
#pragma once
#include <cstdint>

#include "KRNBase.h"

class KRNIAdpPLMIdentificator;
class KRNIPLMRepInstanceIterator;

// Any product object: a reference, an instance, or a representation instance.
class KRN_EXPORT KRNIPrdObject : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPrdObject)
 public:
  // The product of the object (an instance or a reference gives itself; a
  // representation instance gives the product that aggregates it), viewed as
  // iid. S_OK with *ppv set, or a failure status with *ppv null.
  virtual HRESULT GetPrdProduct(const KRNIID& iid, void** ppv) = 0;
  // The reference of the object (an instance or a representation instance
  // gives what it instantiates; a reference gives itself), viewed as iid.
  virtual HRESULT GetPrdReference(const KRNIID& iid, void** ppv) = 0;
};
KRN_DECLARE_VAR(KRNIPrdObject);

// A product that may have child instances.
class KRN_EXPORT KRNIPLMProducts : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPLMProducts)
 public:
  // Number of child instances of the product (of its reference, for an instance).
  virtual int GetChildrenCount() = 0;
};
KRN_DECLARE_VAR(KRNIPLMProducts);

class KRN_EXPORT KRNIPLMRepInstanceIterator : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPLMRepInstanceIterator)
 public:
  // The next representation instance (one reference), or a negative status at the end.
  virtual HRESULT Next(KRNBaseUnknown** repInstance) = 0;
};
KRN_DECLARE_VAR(KRNIPLMRepInstanceIterator);

class KRN_EXPORT KRNIPLMRepInstances : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPLMRepInstances)
 public:
  virtual HRESULT GetRepInstances(KRNIPLMRepInstanceIterator_var& iterator) = 0;
};
KRN_DECLARE_VAR(KRNIPLMRepInstances);

class KRN_EXPORT KRNIPrdRepInstance : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPrdRepInstance)
 public:
  // "KRNPart" for part representations.
  virtual KRNUnicodeString GetTypeName() = 0;
};
KRN_DECLARE_VAR(KRNIPrdRepInstance);

// Identity of a PLM object. Two identifiers of one object give the same key
// and the same text.
class KRN_EXPORT KRNIAdpPLMIdentificator : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIAdpPLMIdentificator)
 public:
  virtual uint32_t GetKey() = 0;
  // The stable text form of the identity (what reports and batch files hold).
  virtual KRNUnicodeString GetIdentifierText() = 0;
};
KRN_DECLARE_VAR(KRNIAdpPLMIdentificator);

// The identifier of a text read back from a report or a batch file; its key
// equals that of the session object with the same identity.
KRN_EXPORT KRNIAdpPLMIdentificator* KRNCreatePLMIdentificator(const KRNUnicodeString& identifierText);

class KRN_EXPORT KRNIPLMComponent : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPLMComponent)
 public:
  // A new identifier object (one reference), or a failure status.
  virtual HRESULT GetAdpID(KRNIAdpPLMIdentificator*& identifier) = 0;
};
KRN_DECLARE_VAR(KRNIPLMComponent);

// Navigation.
class KRN_EXPORT KRNIPLMNavEntity : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPLMNavEntity)
};
KRN_DECLARE_VAR(KRNIPLMNavEntity);

class KRN_EXPORT KRNIPLMNavInstance : public virtual KRNIPLMNavEntity {
  KRN_DECLARE_INTERFACE(KRNIPLMNavInstance)
};
KRN_DECLARE_VAR(KRNIPLMNavInstance);

class KRN_EXPORT KRNIPLMNavReference : public virtual KRNIPLMNavEntity {
  KRN_DECLARE_INTERFACE(KRNIPLMNavReference)
 public:
  // Appends the child entities (one reference each, the caller releases them)
  // in the reference's listing order.
  virtual HRESULT ListChildren(KRNListPtr<KRNIPLMNavEntity>& children, int onlyInstances = 1, int loaded = 1) = 0;
};
KRN_DECLARE_VAR(KRNIPLMNavReference);

class KRN_EXPORT KRNIPLMIdentifierSet : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPLMIdentifierSet)
 public:
  virtual HRESULT GetIdentifierText(KRNUnicodeString& text) = 0;
};
KRN_DECLARE_VAR(KRNIPLMIdentifierSet);

class KRN_EXPORT KRNIPLMNavOccurrence : public virtual KRNIPLMNavEntity {
  KRN_DECLARE_INTERFACE(KRNIPLMNavOccurrence)
 public:
  // Appends the child occurrences (one reference each), in the order of the
  // instance listing of the occurrence's product reference.
  virtual HRESULT ListChildren(KRNListPtr<KRNIPLMNavOccurrence>& children) = 0;
  // The instance the occurrence expands (one reference); null for the root.
  virtual HRESULT GetRelatedInstance(KRNIPLMNavInstance*& instance) = 0;
};
KRN_DECLARE_VAR(KRNIPLMNavOccurrence);

// Placements.
class KRN_EXPORT KRNMathTransformation {
 public:
  KRNMathTransformation();  // identity
  explicit KRNMathTransformation(const double coefficients[12]);
  // Twelve coefficients: the 3x3 matrix column by column, then the translation.
  void GetCoefficients(double* coefficients, int size = 12) const;
  void SetCoefficients(const double* coefficients, int size = 12);
  // this * other: other's placement expressed in this one's frame.
  KRNMathTransformation operator*(const KRNMathTransformation& other) const;
  bool IsIdentity() const;

 private:
  double m_Coef[12];
};

class KRN_EXPORT KRNIMovable : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIMovable)
 public:
  // Position of this object relative to the context object (its parent).
  virtual KRNMathTransformation GetPosition(const KRNVar<KRNIMovable>& context, int mode = 0, bool relative = true) = 0;
};
KRN_DECLARE_VAR(KRNIMovable);

class KRN_EXPORT KRNIAlias : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIAlias)
 public:
  virtual KRNUnicodeString GetAlias() = 0;
};
KRN_DECLARE_VAR(KRNIAlias);

// Visual properties.
class KRNPathElement;

class KRN_EXPORT KRNVisPropertiesValues {
 public:
  // Show state: 0 shown, 1 hidden.
  int GetShowAttr(int& show) const {
    show = m_Show;
    return 0;
  }
  void SetShowAttr(int show) { m_Show = show; }
  // Colour components 0..255 and opacity 0..255; each "not given" unless set.
  int GetColor(unsigned int& red, unsigned int& green, unsigned int& blue) const;
  void SetColor(unsigned int red, unsigned int green, unsigned int blue);
  int GetOpacity(unsigned int& opacity) const;
  void SetOpacity(unsigned int opacity);

 private:
  int m_Show = 0;
  bool m_HasColor = false;
  bool m_HasOpacity = false;
  unsigned int m_Red = 0, m_Green = 0, m_Blue = 0, m_Opacity = 255;
};

class KRN_EXPORT KRNIVisProperties : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIVisProperties)
 public:
  // Property kind 7 asks for the show state of an occurrence.
  virtual HRESULT GetPropertiesAtt(KRNVisPropertiesValues& values, int propertyKind, KRNPathElement* path) = 0;
};
KRN_DECLARE_VAR(KRNIVisProperties);

// Display attributes.
class KRN_EXPORT KRNICkeObject : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNICkeObject)
};
KRN_DECLARE_VAR(KRNICkeObject);

class KRN_EXPORT KRNAttributeInfos {
 public:
  KRNAttributeInfos() = default;
  explicit KRNAttributeInfos(KRNUnicodeString name) : m_Name(std::move(name)) {}
  const KRNUnicodeString& Name() const { return m_Name; }

 private:
  KRNUnicodeString m_Name;
};
using KRNListValKRNAttributeInfos = KRNListVal<KRNAttributeInfos>;

class KRN_EXPORT KRNCkePLMNavPublicServices {
 public:
  // The attributes that form the object's display name, in order (mask 5).
  static HRESULT ListFilteredAttributesFromMaskAndObject(const KRNICkeObject_var& object, int mask,
                                                         KRNListValKRNAttributeInfos& attributes);
};

class KRN_EXPORT KRNCkeObjectAttrReadServices {
 public:
  static HRESULT GetValueAsString(const KRNICkeObject_var& object, const KRNUnicodeString& attributeName,
                                  KRNUnicodeString& value);
};

class KRN_EXPORT KRNIPLMSpace : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPLMSpace)
};

class KRN_EXPORT KRNPLMSpaceServices {
 public:
  enum SpaceKind { Krn3DSpace = 1 };
  // The session's resolution space (one reference); fails without a session.
  static HRESULT GetResolutionSpace(int kind, SpaceKind space, KRNIPLMSpace*& resolved);
};

class KRN_EXPORT PLMBatchInfraServices {
 public:
  // Rewrites the text in place into a valid file name: '/', '\', ':', '*',
  // '?', '"', '<', '>', '|' and control characters become '_', and a name
  // made only of dots becomes "_".
  static HRESULT ValidateFileName(KRNUnicodeString& text, int mode = 0, void* reserved = nullptr);
};

// The editor and its active-object path (top: the root product, then the
// root occurrence).
class KRN_EXPORT KRNPathElement {
 public:
  KRNPathElement() = default;
  explicit KRNPathElement(const KRNListValKRNBaseUnknown_var& objects) : m_Objects(objects) {}
  ~KRNPathElement();
  KRNPathElement(const KRNPathElement&) = default;
  KRNPathElement& operator=(const KRNPathElement&) = default;

  int GetSize() const { return m_Objects.Size(); }
  // Walk from the top: position before the top, then each call gives the
  // next element down (no reference added), or null past the leaf.
  void InitToTopElement() { m_Cursor = 0; }
  KRNBaseUnknown* NextChildElement();
  // Walk from the leaf upwards.
  void InitToLeafElement() { m_Cursor = m_Objects.Size() + 1; }
  KRNBaseUnknown* NextFatherElement();
  // The first element from the top that answers iid (no reference added), or null.
  KRNBaseUnknown* FindElement(const KRNIID& iid) const;

 private:
  KRNListValKRNBaseUnknown_var m_Objects;
  int m_Cursor = 0;
};

class KRN_EXPORT KRNFrmEditor {
 public:
  // The editor of the session the host has open, or null.
  static KRNFrmEditor* GetCurrentEditor();
  virtual ~KRNFrmEditor();
  virtual KRNPathElement GetUIActiveObject() = 0;
};

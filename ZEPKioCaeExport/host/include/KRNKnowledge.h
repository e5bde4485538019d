// Host knowledgeware: the parameter dictionary, types, magnitudes and units.
#pragma once
#include "KRNBase.h"

class KRN_EXPORT KRNICkeUnit : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNICkeUnit)
 public:
  virtual KRNUnicodeString Name() = 0;
  virtual KRNUnicodeString Symbol() = 0;
};
KRN_DECLARE_VAR(KRNICkeUnit);

class KRN_EXPORT KRNICkeType : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNICkeType)
 public:
  // "Integer", "Real", "LENGTH", "ANGLE", ...
  virtual KRNUnicodeString Name() = 0;
};
KRN_DECLARE_VAR(KRNICkeType);

// A type with a physical dimension and a current (display) unit.
class KRN_EXPORT KRNICkeMagnitude : public virtual KRNICkeType {
  KRN_DECLARE_INTERFACE(KRNICkeMagnitude)
 public:
  // The unit in which the host presents values of the magnitude, or null.
  virtual KRNICkeUnit_var CurrentUnit() = 0;
};
KRN_DECLARE_VAR(KRNICkeMagnitude);

class KRN_EXPORT KRNIParmDictionary : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIParmDictionary)
 public:
  virtual KRNICkeType_var GetLengthType() = 0;
  // The magnitude of that name ("DENSITY", "PRESSURE", "TEMPRTRE", ...), or null.
  virtual KRNICkeMagnitude_var FindMagnitude(const KRNUnicodeString& name) = 0;
};
KRN_DECLARE_VAR(KRNIParmDictionary);

// A knowledgeware parameter.
class KRN_EXPORT KRNICkeParm : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNICkeParm)
 public:
  virtual KRNUnicodeString Name() = 0;
  // The parameter's type, or null.
  virtual KRNICkeType_var Type() = 0;
  // The value as the host renders it for the user ("25mm", "3", "12.5deg").
  virtual KRNUnicodeString Show() = 0;
  // The name as seen from a root publisher, its path of features below it.
  virtual KRNUnicodeString RelativeName(const KRNBaseUnknown_var& root) = 0;
  // Sets the value from a text: a number directly followed by a unit symbol
  // ("25mm") or a bare number in the current unit. A text that does not
  // parse, or a value outside the parameter's bounds, gives a failure status
  // and leaves the value as it was.
  virtual HRESULT Valuate(const KRNUnicodeString& text) = 0;
  // As Valuate; a refused text also gets the reason in `reason` ("not a
  // number", "above the maximum 50mm", ...), which is emptied otherwise.
  virtual HRESULT ValuateWithReason(const KRNUnicodeString& text, KRNUnicodeString& reason) = 0;
  // A new list (the caller deletes it) of the relations whose inputs include
  // this parameter, or null when there are none.
  virtual KRNListValKRNBaseUnknown_var* Impacts(int mode) = 0;
};
KRN_DECLARE_VAR(KRNICkeParm);

// A relation (formula, rule, ...) between parameters.
class KRN_EXPORT KRNICkeRelation : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNICkeRelation)
 public:
  // The relation's output parameters; the list stays the relation's. Null when none.
  virtual const KRNListValKRNBaseUnknown_var* Out() = 0;
};
KRN_DECLARE_VAR(KRNICkeRelation);

class KRN_EXPORT KRNIKweActivable : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIKweActivable)
 public:
  // 0 when inactive.
  virtual int IsActivated() = 0;
};
KRN_DECLARE_VAR(KRNIKweActivable);

// An object that publishes parameters (a product, a part).
class KRN_EXPORT KRNIParmPublisher : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIParmPublisher)
};
KRN_DECLARE_VAR(KRNIParmPublisher);

// The parameters a publisher publishes at its own level (a root product's
// literals), in its order.
class KRN_EXPORT KRNIParmLiterals : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIParmLiterals)
 public:
  // Appends the parameters (one handle each).
  virtual void ListLiterals(KRNListValKRNBaseUnknown_var& literals) = 0;
};
KRN_DECLARE_VAR(KRNIParmLiterals);

// The editor's knowledgeware context: its root publisher and the root's
// published parameters (literals).
class KRN_EXPORT KRNEditorContext {
 public:
  explicit KRNEditorContext(const KRNIParmPublisher_var& publisher);
  ~KRNEditorContext();
  // An empty publisher means the current editor's root.
  void SetRoot(const KRNIParmPublisher_var& publisher);
  // The root publisher, or null without a current editor.
  KRNIParmPublisher_var GetRoot() const;
  // Appends the root's parameters, in the root's order.
  void GetLiterals(KRNListValKRNBaseUnknown_var& literals) const;

 private:
  KRNIParmPublisher_var m_Root;
};

class KRN_EXPORT KRNCkeGlobalFunctions {
 public:
  // The dictionary of the session the host has open, or null.
  static KRNIParmDictionary_var GetParmDictionary();
};

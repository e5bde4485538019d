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

class KRN_EXPORT KRNCkeGlobalFunctions {
 public:
  // The dictionary of the session the host has open, or null.
  static KRNIParmDictionary_var GetParmDictionary();
};

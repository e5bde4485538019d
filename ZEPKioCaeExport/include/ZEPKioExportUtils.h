// Static utilities of the module: product keys and display names, the
// editor's roots, and the command channel to the CAE application.
#pragma once
#include "KRNBase.h"
#include "KRNFeatures.h"
#include "KRNMaterials.h"
#include "KRNPLMProducts.h"

class KRNSockets;

class KRN_EXPORT ZEPKioExportUtils {
 public:
  ZEPKioExportUtils& operator=(const ZEPKioExportUtils&) { return *this; }

  // Product keys and names.
  static KRNUnicodeString GetProductName(KRNIPrdObject_var& product);
  static KRNUnicodeString GetProductPath(KRNIPrdObject_var& product);
  static KRNIPrdObject_var GetProductRepresentation(KRNIPrdObject_var& product);
  static KRNIAdpPLMIdentificator* GetIdentifier(KRNIPrdObject_var& product);
  // An output file name made to fit the file system's limit the way the
  // conversion names its documents: the part before the extension (the last
  // ".") cut to 200 bytes on a character boundary, the extension kept.
  static KRNUnicodeString ShortenFileName(const KRNUnicodeString& name);

  // The part feature inside the product's part representation, or null.
  static KRNISpecObject_var GetPart(KRNIPrdObject_var& product);
  // The first pad feature below the feature, or null.
  static KRNISpecObject_var GetPad(KRNISpecObject_var& feature);
  // The material's simulation domain: the "ZEPMaterialDomain" extension of
  // its domains, asked in order; null when the search ends without one.
  static ZEPIMatMaterialDomain_var GetSimulationMatDomain(KRNIMaterialReference*& material);

  // Editor roots.
  static HRESULT GetRootProduct(KRNIPrdObject_var& product);
  static HRESULT GetRootOccurance(KRNIPLMNavOccurrence** occurrence);

  // Command channel: true when the CAE application was reached and the
  // command followed by "END" was handed to the connection.
  static bool ExportToCAE(const KRNUnicodeString& command);
  // After ExportToCAE gave false: the host name, the address it gives and
  // the system's reason; empty after a delivery.
  static KRNUnicodeString GetConnectionFailure();
  // The first IPv4 address of the local machine, dotted, into a buffer of at
  // least 16 bytes; untouched when there is none.
  static void GetHostAddr(char* address);

 private:
  static KRNIPLMComponent* GetPLMComponent(KRNIPrdObject_var& product);
  static KRNUnicodeString GetDisplayObjectName(KRNBaseUnknown* object);
  static KRNUnicodeString ReplaceSpecialCharacters(KRNUnicodeString& text);
  static void SendMessageW(const KRNUnicodeString& command, KRNSockets* socket);
  // Releases every pointer of the list, then empties it.
  static void CleanDomainList(KRNListPtrKRNBaseUnknown& domains);
};

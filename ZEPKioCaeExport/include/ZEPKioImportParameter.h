// The receiving end of parameter updates from the CAE application: a TCP
// listener served by the host's main loop, which applies a marked parameter
// file to the model, saves, re-exports and answers.
#pragma once
#include "KRNApplication.h"
#include "KRNBase.h"
#include "KRNFeatures.h"
#include "KRNPLMProducts.h"

class KRN_EXPORT ZEPKioImportParameter : public KRNCommand {
 public:
  ZEPKioImportParameter();
  ZEPKioImportParameter(ZEPKioImportParameter& other);
  ~ZEPKioImportParameter() override;
  ZEPKioImportParameter& operator=(const ZEPKioImportParameter& other);

  // Listens (once per process) and announces the port to the CAE application.
  void StartTALVOListening();
  // Serves one pending connection; called by the host's main loop.
  static void AcceptCB(KRNCommand* command, int descriptor, void* clientData);

  // The port listened on (or to be tried next), and the listening socket
  // (-1 when not listening). For the host's tools and tests.
  static int GetServPort() { return m_ServPort; }
  static int GetServSocket() { return m_ServSocket; }

 private:
  // Tests and fuzzing apply parameter files without a connection.
  friend struct ZEPKioImportParameterAccess;

  static bool SendMessageW(const KRNUnicodeString& text);
  static void SendParameterUpdateMessage(bool success, KRNUnicodeString& name, KRNUnicodeString& message);

  static void ParseParamFileAndUpdateParamters(KRNUnicodeString& path);
  static void UpdateParameters(KRNUnicodeString& file, KRNUnicodeString& name, KRNListValKRNUnicodeString& names,
                               KRNListValKRNUnicodeString& values, KRNListValKRNUnicodeString& units);
  static void UpdateAssemblyLevelParameters(KRNUnicodeString& name, KRNListValKRNUnicodeString& names,
                                            KRNListValKRNUnicodeString& values, KRNListValKRNUnicodeString& units);
  static void Update(KRNISpecObject_var& part, KRNUnicodeString& name, bool quiet);
  static KRNIPrdObject_var GetActivePartForFile(const KRNUnicodeString& file);
  static KRNIPrdObject_var GetActivePart(KRNIPrdObject_var& product, const KRNUnicodeString& file);

  static int m_ServSocket;
  static int m_ServPort;
  static int m_client_id;
};

// The receiving end of parameter updates from the CAE application: a TCP
// listener served by the host's main loop, which applies a marked parameter
// file to the model, saves, re-exports and answers.
#pragma once
#include <string>

#include "KRNApplication.h"
#include "KRNBase.h"
#include "KRNFeatures.h"
#include "KRNKnowledge.h"
#include "KRNPLMProducts.h"
#include "KRNXMLDOM.h"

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
  // Why the listener could not be set up (the address, the ports and the
  // system's reason); empty once it listens.
  static KRNUnicodeString GetListenFailure();
  // The stored limits of a request: seconds from its first byte, and the
  // largest parameter file it may name in MiB (their defaults when none or
  // no whole number above 0 is stored).
  static int GetRequestTimeout();
  static int GetParameterFileLimit();

 private:
  // Tests and fuzzing apply parameter files without a connection.
  friend struct ZEPKioImportParameterAccess;

  static bool SendMessageW(const KRNUnicodeString& text);
  static void SendParameterUpdateMessage(bool success, KRNUnicodeString& name, KRNUnicodeString& message);
  // A report that says what failed, ending with the name and " --Update Failed.".
  static void SendFailureReport(const KRNUnicodeString& name, const KRNUnicodeString& sentence);
  // Ends the exchange: the CAE application sees the end of the reply at once.
  static void CloseClient();

  static void ParseParamFileAndUpdateParamters(KRNUnicodeString& path);
  // The same for the bytes of a parameter file already read (taken over).
  static void ParseParamBytesAndUpdateParameters(std::string& bytes);
  static void UpdateParametersOfDocument(KRNIDOMDocument_var& document);
  static void UpdateParameters(KRNUnicodeString& file, KRNUnicodeString& name, KRNListValKRNUnicodeString& names,
                               KRNListValKRNUnicodeString& values, KRNListValKRNUnicodeString& units);
  static void UpdateAssemblyLevelParameters(KRNUnicodeString& name, KRNListValKRNUnicodeString& names,
                                            KRNListValKRNUnicodeString& values, KRNListValKRNUnicodeString& units);
  // `refusals` holds the report lines of the entry's refused values.
  static void Update(KRNISpecObject_var& part, KRNUnicodeString& name, bool quiet,
                     const KRNUnicodeString& refusals = KRNUnicodeString());
  // Sets the parameter from the text; with `tellChange`, true when its value
  // changed. A refused text adds a line naming the entry, the parameter, the
  // text and the reason.
  static bool Valuate(const KRNICkeParm_var& parameter, const KRNUnicodeString& entry, const KRNUnicodeString& text,
                      KRNUnicodeString& refusals, bool tellChange);
  static KRNIPrdObject_var GetActivePartForFile(const KRNUnicodeString& file);
  static KRNIPrdObject_var GetActivePart(KRNIPrdObject_var& product, const KRNUnicodeString& file);

  static int m_ServSocket;
  static int m_ServPort;
  static int m_client_id;
};

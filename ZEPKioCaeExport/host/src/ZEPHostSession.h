// The stand-in host's own control surface: loading and saving model files and
// choosing the session the host has open. Used by the front end, the
// conversion program and tests; the module never includes it.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "KRNBase.h"
#include "KRNPLMProducts.h"

namespace zephost {

class Session;  // the in-memory PLM session (plm/)

// A malformed model file: the message names the file, the place
// (for example "products[3].instances[1].of") and the fault.
class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads a model file (format in docs/model-format.md). Throws ModelError.
KRN_EXPORT std::shared_ptr<Session> LoadModelFile(const std::string& path);
// The same from text; `origin` names the file in messages.
KRN_EXPORT std::shared_ptr<Session> LoadModelText(const std::string& text, const std::string& origin);
// Writes the session as a model file that loads back to the same session.
// Throws std::runtime_error when the file cannot be written.
KRN_EXPORT void SaveModelFile(const Session& session, const std::string& path);
KRN_EXPORT std::string SaveModelText(const Session& session);

// The session the host has open: its editor, parameter dictionary and
// resolution space are what the host services answer. Null: none open.
KRN_EXPORT void SetCurrentSession(std::shared_ptr<Session> session);
KRN_EXPORT std::shared_ptr<Session> GetCurrentSession();

// The root product (reference) of a session.
KRN_EXPORT KRNIPrdObject_var GetRootProduct(const Session& session);
// The session object whose PLM identifier has that text (one reference), or null.
KRN_EXPORT KRNBaseUnknown* FindObjectByIdentifier(const Session& session, const KRNUnicodeString& identifierText);

}  // namespace zephost

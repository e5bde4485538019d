// STEP files (ISO 10303-21) as models of the stand-in host: an assembly of
// the file becomes the model description a JSON model of the same assembly
// would give (docs/model-format.md, "STEP files"). OCCT's XDE document reads
// the file; nothing of OCCT shows in this header.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "KRNTypes.h"
#include "plm/ZEPModel.h"

namespace zephost {

class Session;  // plm/ZEPSession.h

// True when the text starts like a STEP file: "ISO-10303-21;" after an
// optional byte-order mark and blanks, whatever the file's name.
KRN_EXPORT bool LooksLikeStep(std::string_view head);

// The model of a STEP file: one product per distinct shape, one instance
// per component, each part's cells, colour and material. Every part names
// the file and its product there as its geometry. An assembly that keeps
// parts in other files (external references) is read with them: files in
// its folder tree, by paths relative to the file naming them. Throws
// ModelError "<file>: <fault>" for a file OCCT cannot read or one without
// any shape, and for a referenced file that cannot be read or lies outside
// that tree, or references that form a cycle.
KRN_EXPORT Model ReadStepModel(const std::string& path);
// A STEP file as a session, `text` its content as read already (it is not
// read again): the session of ReadStepModel's model. The part shapes read
// with it stay with the session for ShapeCacheText, and go with it.
KRN_EXPORT std::shared_ptr<Session> LoadStepSession(const std::string& path, const std::string& text);
// The same from the file's text; `origin` names it in messages and becomes
// the parts' geometry file.
KRN_EXPORT Model ReadStepModelText(const std::string& text, const std::string& origin);

// For a JSON model read from `modelPath`: makes every part's geometry file
// an absolute path (a relative one is taken from the model file's folder)
// and gives a part with geometry but no feature tree its main body, whose
// result holds the shape's cells. Throws ModelError naming the model file,
// the part and what is wrong with its geometry file.
KRN_EXPORT void ResolveModelGeometry(Model& model, const std::string& modelPath);
// The session of a JSON model read from `modelPath`, its geometry resolved
// as above; the shapes read for that are kept as LoadStepSession keeps them.
KRN_EXPORT std::shared_ptr<Session> LoadGeometrySession(Model model, const std::string& modelPath);

}  // namespace zephost

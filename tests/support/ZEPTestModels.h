// Shared helpers for tests that need a PLM session: the demo model built in
// C++, its file, and a scope that makes a session the host's current one.
#pragma once
#include <memory>
#include <string>

#include "ZEPHostSession.h"
#include "plm/ZEPModelBuilder.h"
#include "plm/ZEPSession.h"

namespace zeptest {

// The bundled demo model file.
inline std::string DemoModelPath() { return std::string(ZEPKIO_SOURCE_DIR) + "/examples/Bracket_Assy.json"; }

// The demo model (examples/Bracket_Assy.json) as a builder, to change before
// building: root Bracket_Assy with Plate.1, Plate.2 (turned and moved) of
// part Plate (version 2) and Hinge.1 of Hinge_Assy, which holds Pin.1 of Pin
// and Leaf.1 of Leaf (that occurrence hidden). Each part has a body with a
// pad: Plate's PartBody holds Pad.1 and Pocket.1, Pin's Pad.1 is named
// "Shaft", Leaf's PartBody holds Pad.1 and Hole.1.
inline zephost::ModelBuilder DemoBuilder() {
  using zephost::ModelBuilder;
  ModelBuilder b;
  b.DefaultUnits();
  ModelBuilder::ProductBuilder root = b.Product("Bracket_Assy");
  root.Attributes({{"PLM_ExternalID", "Bracket_Assy"}, {"revision", "A"}});
  root.Instance("Plate.1", "Plate");
  root.Instance("Plate.2", "Plate").Placement(ModelBuilder::RotationZ(-90, 120, 0, 0));
  root.Instance("Hinge.1", "Hinge_Assy").Placement(ModelBuilder::Translation(60, 40, 5));
  ModelBuilder::FeatureBuilder plateBody = b.Product("Plate").Version(2).Feature("PartBody", "Body");
  plateBody.Child("Pad.1", "Pad");
  plateBody.Child("Pocket.1", "Pocket");
  ModelBuilder::ProductBuilder hinge = b.Product("Hinge_Assy");
  hinge.Instance("Pin.1", "Pin").Placement({1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 12.5});
  hinge.Instance("Leaf.1", "Leaf");
  b.Product("Pin").Feature("PartBody", "Body").Child("Pad.1", "Pad").Name("Shaft");
  ModelBuilder::FeatureBuilder leafBody = b.Product("Leaf").Feature("PartBody", "Body");
  leafBody.Child("Pad.1", "Pad");
  leafBody.Child("Hole.1", "Hole");
  b.Occurrence("Hinge.1/Pin.1").Alias("Hinge pin");
  b.Occurrence("Hinge.1/Leaf.1").Hidden();
  return b;
}

// Makes the session current for the scope's life; no session afterwards.
class CurrentSession {
 public:
  explicit CurrentSession(std::shared_ptr<zephost::Session> session) : m_Session(std::move(session)) {
    zephost::SetCurrentSession(m_Session);
  }
  ~CurrentSession() { zephost::SetCurrentSession(nullptr); }
  CurrentSession(const CurrentSession&) = delete;
  CurrentSession& operator=(const CurrentSession&) = delete;
  zephost::Session& operator*() const { return *m_Session; }
  zephost::Session* operator->() const { return m_Session.get(); }
  const std::shared_ptr<zephost::Session>& Get() const { return m_Session; }

 private:
  std::shared_ptr<zephost::Session> m_Session;
};

}  // namespace zeptest

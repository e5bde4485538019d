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
// and Leaf.1 of Leaf.
inline zephost::ModelBuilder DemoBuilder() {
  using zephost::ModelBuilder;
  ModelBuilder b;
  b.DefaultUnits();
  ModelBuilder::ProductBuilder root = b.Product("Bracket_Assy");
  root.Attributes({{"PLM_ExternalID", "Bracket_Assy"}, {"revision", "A"}});
  root.Instance("Plate.1", "Plate");
  root.Instance("Plate.2", "Plate").Placement(ModelBuilder::RotationZ(-90, 120, 0, 0));
  root.Instance("Hinge.1", "Hinge_Assy").Placement(ModelBuilder::Translation(60, 40, 5));
  b.Product("Plate").Version(2);
  ModelBuilder::ProductBuilder hinge = b.Product("Hinge_Assy");
  hinge.Instance("Pin.1", "Pin").Placement({1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 12.5});
  hinge.Instance("Leaf.1", "Leaf");
  b.Product("Pin").Part();
  b.Product("Leaf").Part();
  b.Occurrence("Hinge.1/Pin.1").Alias("Hinge pin");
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

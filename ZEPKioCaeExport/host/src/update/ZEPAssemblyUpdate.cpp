// The assembly update component: runs the update actor of a product.
#include "KRNAssemblyUpdate.h"

namespace {

// Run hands the work to the actor kept by SetActor and returns that actor's own result, so
// SetActor has to succeed first; until then Run gives -1.
class AssemblyUpdate : public KRNIAssemblyUpdate {
 public:
  HRESULT SetActor(KRNIAssemblyUpdateActor* actor, bool deep) override {
    // A null is refused before anything is stored, so an actor set earlier stays in place.
    if (actor == nullptr) return E_INVALIDARG;
    m_Actor = actor;
    m_Deep = deep;
    return S_OK;
  }
  int Run(int mode) override {
    if (!m_Actor) return -1;
    return m_Actor->UpdateProduct();
  }

 private:
  KRNIAssemblyUpdateActor_var m_Actor;
  bool m_Deep = true;
};

}  // namespace

HRESULT KRNAssemblyUpdateFactory::InstantiateUpdateComponent(KRNIAssemblyUpdate*& component) {
  component = new AssemblyUpdate();
  return S_OK;
}

// The host's product-structure and knowledgeware services, answered from
// the current session, and the value types of the interface headers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "KRNAssemblyUpdate.h"
#include "KRNFeatures.h"
#include "KRNGeometry.h"
#include "KRNKnowledge.h"
#include "KRNPLMProducts.h"
#include "KRNPublications.h"
#include "ZEPHostSession.h"
#include "plm/ZEPPlmObjects.h"
#include "material/ZEPMaterialObjects.h"
#include "plm/ZEPSession.h"

namespace zephost {

// Looks a name up in a table made on the first call and kept from then on. Null means the name is
// unknown, which includes KRNBaseUnknown: it is left out because it may not be withheld.
const KRNIID* FindHostInterface(const std::string& name) {
  // Every host interface a session object may withhold. Interfaces added to
  // the host headers go here too.
  static const std::unordered_map<std::string, const KRNIID*> table = [] {
    const KRNIID* ids[] = {
        &KRNIPrdObject::ClassId(),          &KRNIPLMProducts::ClassId(),     &KRNIPLMRepInstanceIterator::ClassId(),
        &KRNIPLMRepInstances::ClassId(),    &KRNIPrdRepInstance::ClassId(),  &KRNIAdpPLMIdentificator::ClassId(),
        &KRNIPLMComponent::ClassId(),       &KRNIPLMNavEntity::ClassId(),    &KRNIPLMNavInstance::ClassId(),
        &KRNIPLMNavReference::ClassId(),    &KRNIPLMIdentifierSet::ClassId(), &KRNIPLMNavOccurrence::ClassId(),
        &KRNIMovable::ClassId(),            &KRNIAlias::ClassId(),           &KRNIVisProperties::ClassId(),
        &KRNICkeObject::ClassId(),          &KRNIPLMSpace::ClassId(),        &KRNICkeUnit::ClassId(),
        &KRNICkeType::ClassId(),            &KRNICkeMagnitude::ClassId(),    &KRNIParmDictionary::ClassId(),
        &KRNISpecObject::ClassId(),         &KRNIPsiRepRefDataAccess::ClassId(), &KRNInit::ClassId(),
        &KRNIPrtContainer::ClassId(),       &KRNIDescendants::ClassId(),     &KRNIPad::ClassId(),
        // Knowledgeware and geometry.
        &KRNICkeParm::ClassId(),            &KRNICkeRelation::ClassId(),     &KRNIKweActivable::ClassId(),
        &KRNIParmPublisher::ClassId(),      &KRNIParmLiterals::ClassId(),    &KRNIAssemblyUpdateActor::ClassId(),
        &KRNCell::ClassId(),                &KRNTopBody::ClassId(),          &KRNIGeometricalElement::ClassId(),
        &KRNIMfGeometryAccess::ClassId(),   &KRNIMechanicalFeature::ClassId(), &KRNIMf3DBehavior::ClassId(),
        &KRNIBuildPath::ClassId(),          &KRNIBodyRequest::ClassId(),
        // Publications.
        &KRNFace::ClassId(),                &KRNEdge::ClassId(),             &KRNVertex::ClassId(),
        &KRNIPartRequest::ClassId(),        &KRNIBRepAccess::ClassId(),      &KRNIPLMPorts::ClassId(),
        &KRNIPLMPortIterator::ClassId(),    &KRNIPLMPort::ClassId(),         &KRNIConnector::ClassId(),
    };
    std::unordered_map<std::string, const KRNIID*> byName;
    for (const KRNIID* id : ids) byName.emplace(id->name, id);
    // emplace keeps an entry that exists, so a material interface with a name from the list above
    // does not replace it.
    for (const KRNIID* id : MaterialInterfaces()) byName.emplace(id->name, id);
    return byName;
  }();
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}

// Adds the one name FindHostInterface leaves out: KRNBaseUnknown can be queried although it cannot
// be withheld.
const KRNIID* FindQueryableInterface(const char* name) {
  if (name == nullptr) return nullptr;
  if (std::strcmp(name, KRNBaseUnknown::ClassName()) == 0) return &KRNBaseUnknown::ClassId();
  return FindHostInterface(name);
}

// Finds out by a real query and gives the reference straight back, so the object's count ends
// where it began.
bool Answers(KRNBaseUnknown* object, const KRNIID& iid) {
  if (object == nullptr) return false;
  void* view = nullptr;
  if (FAILED(object->QueryInterface(iid, &view)) || view == nullptr) return false;
  object->Release();  // the query's reference: all views share the object's count
  return true;
}

namespace {

// A static inside a function is made on first use, so the lock and the slot also work for code
// that runs during static initialisation.
std::mutex& CurrentMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<Session>& CurrentSlot() {
  static std::shared_ptr<Session> current;
  return current;
}

// The session object behind a display-attribute query, or null.
ProductReference* AttributeOwner(const KRNICkeObject_var& object) {
  // Null for an object of another class and for a product no longer attached; both attribute
  // services turn that into E_FAIL.
  ProductReference* product = dynamic_cast<ProductReference*>(object.Get());
  return product != nullptr && product->IsAttached() ? product : nullptr;
}

}  // namespace

void SetCurrentSession(std::shared_ptr<Session> session) {
  std::shared_ptr<Session> previous;
  {
    std::lock_guard<std::mutex> lock(CurrentMutex());
    // If this was the last share, the old session is destroyed when `previous` goes. Under the
    // lock, a destructor that called GetCurrentSession would wait for a mutex its own thread
    // holds.
    previous = std::exchange(CurrentSlot(), std::move(session));
  }
  // `previous` goes here, outside the lock.
}

// Gives a share of the session, so the caller can go on using it even if another one becomes
// current meanwhile.
std::shared_ptr<Session> GetCurrentSession() {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  return CurrentSlot();
}

KRNIPrdObject_var GetRootProduct(const Session& session) {
  ProductReference* root = session.GetRoot();
  if (root == nullptr) return KRNIPrdObject_var();
  return KRNIPrdObject_var(static_cast<KRNIPrdObject*>(root));
}

KRNBaseUnknown* FindObjectByIdentifier(const Session& session, const KRNUnicodeString& identifierText) {
  return session.FindByIdentifier(identifierText.Str());
}

}  // namespace zephost

using zephost::GetCurrentSession;

// ------------------------------------------------------------ placements

KRNMathTransformation::KRNMathTransformation() {
  // Stored as three columns of three, then the translation in coefficients 9 to 11.
  static const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::memcpy(m_Coef, identity, sizeof m_Coef);
}

KRNMathTransformation::KRNMathTransformation(const double coefficients[12]) {
  std::memcpy(m_Coef, coefficients, sizeof m_Coef);
}

void KRNMathTransformation::GetCoefficients(double* coefficients, int size) const {
  if (coefficients == nullptr) return;
  // A size of 3 gives the first column, 20 gives all 12 and a negative one nothing; entries beyond
  // the copied ones are left alone.
  std::copy_n(m_Coef, std::clamp(size, 0, 12), coefficients);
}

void KRNMathTransformation::SetCoefficients(const double* coefficients, int size) {
  if (coefficients == nullptr) return;
  // A shorter list replaces the leading coefficients and keeps the rest, so a size of 9 changes
  // the matrix but not the translation.
  std::copy_n(coefficients, std::clamp(size, 0, 12), m_Coef);
}

// The product applies `other` first and this transformation second, so the order of the operands
// matters.
KRNMathTransformation KRNMathTransformation::operator*(const KRNMathTransformation& other) const {
  // (A, t) * (B, u) = (A B, A u + t); element (row, col) of a matrix is
  // coefficient col * 3 + row.
  const double* a = m_Coef;
  const double* b = other.m_Coef;
  double out[12];
  for (int col = 0; col < 3; ++col)
    for (int row = 0; row < 3; ++row)
      out[col * 3 + row] = a[row] * b[col * 3] + a[3 + row] * b[col * 3 + 1] + a[6 + row] * b[col * 3 + 2];
  // Take a scaling by 2 with translation (1, 0, 0) times a pure shift by (5, 0, 0): out[9] = 2 * 5
  // + 0 + 0 + 1 = 11.
  for (int row = 0; row < 3; ++row) out[9 + row] = a[row] * b[9] + a[3 + row] * b[10] + a[6 + row] * b[11] + a[9 + row];
  return KRNMathTransformation(out);
}

// The comparison is exact: a product that rounding left with 1e-17 in place of a 0 is not the
// identity, while -0.0 still passes.
bool KRNMathTransformation::IsIdentity() const {
  static const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  for (int i = 0; i < 12; ++i)
    if (m_Coef[i] != identity[i]) return false;
  return true;
}

// ------------------------------------------------------- visual properties

int KRNVisPropertiesValues::GetColor(unsigned int& red, unsigned int& green, unsigned int& blue) const {
  // 0 means a colour was given and 1 that none was, in which case the arguments keep their values.
  // AnswerOwnColours relies on this.
  if (!m_HasColor) return 1;
  red = m_Red;
  green = m_Green;
  blue = m_Blue;
  return 0;
}

void KRNVisPropertiesValues::SetColor(unsigned int red, unsigned int green, unsigned int blue) {
  // Too large a component is cut, not refused: 300 is stored as 255.
  m_Red = std::min(red, 255u);
  m_Green = std::min(green, 255u);
  m_Blue = std::min(blue, 255u);
  m_HasColor = true;
}

int KRNVisPropertiesValues::GetOpacity(unsigned int& opacity) const {
  if (!m_HasOpacity) return 1;
  opacity = m_Opacity;
  return 0;
}

void KRNVisPropertiesValues::SetOpacity(unsigned int opacity) {
  // Cut at 255 like a colour component; the flag is separate, so an opacity can be given without a
  // colour.
  m_Opacity = std::min(opacity, 255u);
  m_HasOpacity = true;
}

// ------------------------------------------------- editor and object path

KRNPathElement::~KRNPathElement() = default;

// Positions count from 1; 0 stands before the first object and Size() + 1 behind the last. With
// two objects, going down from 0 gives object 1, object 2, then null with the cursor at 3, and
// NextFatherElement from there gives object 2 again.
KRNBaseUnknown* KRNPathElement::NextChildElement() {
  if (m_Cursor < m_Objects.Size()) ++m_Cursor;
  else m_Cursor = m_Objects.Size() + 1;
  return m_Cursor <= m_Objects.Size() ? m_Objects[m_Cursor].Get() : nullptr;
}

KRNBaseUnknown* KRNPathElement::NextFatherElement() {
  // Stops at 0 however often it is called, so the next step down starts at the first object.
  if (m_Cursor > 1) --m_Cursor;
  else m_Cursor = 0;
  return m_Cursor >= 1 && m_Cursor <= m_Objects.Size() ? m_Objects[m_Cursor].Get() : nullptr;
}

// Searches from the front of the path, so the outermost object that answers wins. What comes back
// is the element itself, not the view asked for: the caller still has to query it.
KRNBaseUnknown* KRNPathElement::FindElement(const KRNIID& iid) const {
  for (const KRNBaseUnknown_var& object : m_Objects) {
    KRNBaseUnknown* element = object.Get();
    if (element == nullptr) continue;
    void* view = nullptr;
    if (SUCCEEDED(element->QueryInterface(iid, &view)) && view != nullptr) {
      element->Release();  // the query's reference; the path keeps its own
      return element;
    }
  }
  return nullptr;
}

KRNFrmEditor::~KRNFrmEditor() = default;

KRNFrmEditor* KRNFrmEditor::GetCurrentEditor() {
  // The share held here ends with the call, so the editor's pointer does not keep the session
  // alive.
  std::shared_ptr<zephost::Session> session = GetCurrentSession();
  return session ? session->GetEditor() : nullptr;
}

// ------------------------------------------------------------ PLM services

HRESULT KRNPLMSpaceServices::GetResolutionSpace(int kind, SpaceKind space, KRNIPLMSpace*& resolved) {
  // Cleared first, so that every failure below leaves null. `kind` plays no part in the answer.
  resolved = nullptr;
  if (space != Krn3DSpace) return E_INVALIDARG;
  std::shared_ptr<zephost::Session> session = GetCurrentSession();
  if (!session || session->GetSpace() == nullptr) return E_FAIL;
  resolved = session->GetSpace();
  // The reference added here is the caller's, who has to release it.
  resolved->AddRef();
  return S_OK;
}

HRESULT KRNCkePLMNavPublicServices::ListFilteredAttributesFromMaskAndObject(const KRNICkeObject_var& object, int mask,
                                                                            KRNListValKRNAttributeInfos& attributes) {
  const int kDisplayNameMask = 5;
  zephost::ProductReference* product = zephost::AttributeOwner(object);
  if (product == nullptr) return E_FAIL;
  // Tested after the object, so one without attributes to show gives E_FAIL whatever the mask.
  if (mask != kDisplayNameMask) return E_INVALIDARG;
  // Hands out names alone, appended to what the list already holds; GetValueAsString fetches the
  // value for a name.
  for (const zephost::ModelAttribute& attribute : product->Attributes())
    attributes.Append(KRNAttributeInfos(KRNUnicodeString(attribute.name)));
  return S_OK;
}

HRESULT KRNCkeObjectAttrReadServices::GetValueAsString(const KRNICkeObject_var& object,
                                                       const KRNUnicodeString& attributeName, KRNUnicodeString& value) {
  zephost::ProductReference* product = zephost::AttributeOwner(object);
  if (product == nullptr) return E_FAIL;
  // The first attribute of that name decides. When none has it, `value` keeps what it held and the
  // call fails.
  for (const zephost::ModelAttribute& attribute : product->Attributes()) {
    if (attribute.name == attributeName.Str()) {
      value = KRNUnicodeString(attribute.value);
      return S_OK;
    }
  }
  return E_FAIL;
}

// Rewrites the caller's text in place: "a/b:c" becomes "a_b_c". It never refuses a name, and an
// empty one stays empty; `mode` and `reserved` are not read.
HRESULT PLMBatchInfraServices::ValidateFileName(KRNUnicodeString& text, int mode, void* reserved) {
  std::string& name = text.Str();
  for (char& c : name) {
    // Where char is signed, a UTF-8 byte above 0x7F would be negative and fall under the test for
    // control characters; as unsigned it passes unchanged. A zero byte is caught by the first
    // test, before strchr could match its terminator.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr) c = '_';
  }
  // "." and ".." (or any run of dots) name no file of their own.
  if (!name.empty() && name.find_first_not_of('.') == std::string::npos) name = "_";
  return S_OK;
}

KRNIParmDictionary_var KRNCkeGlobalFunctions::GetParmDictionary() {
  std::shared_ptr<zephost::Session> session = GetCurrentSession();
  // An empty handle is the sign that no session is current; callers have to test for it.
  if (!session) return KRNIParmDictionary_var();
  return KRNIParmDictionary_var(session->GetDictionary());
}

// Needs nothing but the text, so no object with that identifier has to exist. The caller receives
// the new object as a plain pointer.
KRNIAdpPLMIdentificator* KRNCreatePLMIdentificator(const KRNUnicodeString& identifierText) {
  return new zephost::PLMIdentifier(identifierText.Str(), zephost::InternIdentifierKey(identifierText.Str()));
}

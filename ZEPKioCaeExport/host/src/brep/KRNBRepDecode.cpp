// BRep access of one cell within a geometrical element: the element's own
// cell of that dimension and tag, with the element's colour.
#include "KRNPublications.h"
#include "plm/ZEPGeometry.h"

namespace {

class CellAccess : public KRNIBRepAccess, public KRNIVisProperties {
 public:
  CellAccess(KRNCell_var cell, const KRNVisPropertiesValues& colour) : m_Cell(std::move(cell)), m_Colour(colour) {}
  int GetDimension() override { return m_Cell->GetDimension(); }
  // A decoded cell names no feature of its own.
  KRNBaseUnknown_var GetFeature() override { return KRNBaseUnknown_var(); }
  HRESULT GetCells(KRNListValKRNBaseUnknown_var& cells, int dimension) override {
    if (dimension == m_Cell->GetDimension()) cells.Append(KRNBaseUnknown_var(m_Cell));
    return S_OK;
  }
  HRESULT GetPropertiesAtt(KRNVisPropertiesValues& values, int propertyKind, KRNPathElement* path) override {
    return zephost::AnswerOwnColours(m_Colour, values, propertyKind);
  }

 private:
  KRNCell_var m_Cell;
  KRNVisPropertiesValues m_Colour;
};

}  // namespace

KRNIBRepAccess_var KRNBRepDecode(const KRNBaseUnknown_var& cell, const KRNIGeometricalElement_var& element) {
  KRNCell_var asked(cell);
  if (!asked || !element) return KRNIBRepAccess_var();
  KRNTopBody_var top = element->GetTopBody();
  if (!top) return KRNIBRepAccess_var();
  const int dimension = asked->GetDimension();
  const int32_t tag = asked->GetPersistentTag();
  KRNListValKRNBaseUnknown_var cells;
  top->GetAllCells(cells, dimension);
  KRNCell_var held;
  for (const KRNBaseUnknown_var& candidate : cells) {
    KRNCell_var listed(candidate);
    if (listed && listed->GetDimension() == dimension && listed->GetPersistentTag() == tag) {
      held = listed;
      break;
    }
  }
  if (!held) return KRNIBRepAccess_var();

  // The cell shows the colour of the element it lies in; without visual
  // properties there, it has none either.
  KRNVisPropertiesValues colour;
  KRNIVisProperties_var visual(element);
  const bool coloured = visual && SUCCEEDED(visual->GetPropertiesAtt(colour, KRNVisColour, nullptr));
  KRNIBRepAccess_var access = KRNIBRepAccess_var::Adopt(new CellAccess(held, colour));
  if (!coloured) access->Withhold(KRNIVisProperties::ClassName());
  return access;
}

// Geometry of the session's parts: features that produce geometry (their
// cells, 3D behaviour and path), bodies with their 3D results, the
// topology of a result or feature and its cells.
//
// Cells, topologies and results are values made while the session is
// built: they hold no pointer into the session, so one held after the
// session has gone stays valid.
#pragma once
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "KRNGeometry.h"
#include "KRNPublications.h"
#include "plm/ZEPPartObjects.h"

namespace zephost {

// A cell with the view of its dimension: a KRNFace, a KRNEdge or a KRNVertex.
template <class View>
class TypedCell : public View {
 public:
  TypedCell(int dimension, int32_t tag) : m_Dimension(dimension), m_Tag(tag) {}
  int GetDimension() override { return m_Dimension; }
  int32_t GetPersistentTag() override { return m_Tag; }

 private:
  int m_Dimension;
  int32_t m_Tag;
};

// A new cell of that dimension (a KRNCellDimension) and tag.
KRNCell_var MakeCell(int dimension, int32_t tag);

// The visual properties of shown geometry that has colours of its own:
// kind 7 gives shown, kind 12 the colour and the opacity `own` gives (each
// only when it gives one); any other kind is E_INVALIDARG.
HRESULT AnswerOwnColours(const KRNVisPropertiesValues& own, KRNVisPropertiesValues& values, int propertyKind);

// Cells in the host's order: faces, then edges, then vertices.
class CellSet {
 public:
  CellSet() = default;
  explicit CellSet(const ModelCells& cells);
  // The cells of the sets, each (dimension and tag) once, in order.
  static CellSet Union(const std::vector<const CellSet*>& sets);
  // Appends the cells of a dimension (-1: all).
  void List(KRNListValKRNBaseUnknown_var& cells, int dimension) const;
  const std::vector<KRNCell_var>& All() const { return m_Cells; }

 private:
  std::vector<KRNCell_var> m_Cells;
};

// A cell's identity within a part: its dimension and tag.
inline uint64_t CellKey(int dimension, int32_t tag) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(dimension)) << 32) | static_cast<uint32_t>(tag);
}

class TopBody : public KRNTopBody {
 public:
  explicit TopBody(CellSet cells) : m_Cells(std::move(cells)) {}
  void GetAllCells(KRNListValKRNBaseUnknown_var& cells, int dimension) override { m_Cells.List(cells, dimension); }
  // Whether it holds the cell; the index is made on the first question, so
  // that a body's solid asked for every parameter of a large part is read once.
  bool Holds(int dimension, int32_t tag);

 private:
  CellSet m_Cells;
  // The cells' keys, sorted: one block of memory, which the questions about
  // one part's features read while it is in the cache.
  std::vector<uint64_t> m_Index;
  bool m_Indexed = false;
};

// One 3D result of a body. Its implementation kind answers IsAKindOf for
// the kind and the kinds it derives from ("Volume" is a "Solid"; "Solid",
// "Skin" and "Wire" are each a "Body").
// Its visual properties are those its faces show: the part's colour.
class BodyResult : public KRNIMf3DBehavior, public KRNIGeometricalElement, public KRNIVisProperties {
 public:
  BodyResult(const ModelResult& data);
  HRESULT IsASolid() override { return m_Solid; }
  KRNTopBody_var GetTopBody() override;
  bool IsAKindOf(const char* kindName) const override;
  // Kind 12: the colour and opacity that are given; kind 7: shown.
  HRESULT GetPropertiesAtt(KRNVisPropertiesValues& values, int propertyKind, KRNPathElement* path) override;
  bool HasOwnCells() const { return m_OwnCells; }
  void SetCells(CellSet cells);
  void SetVisual(const KRNVisPropertiesValues& visual) { m_Visual = visual; }

 private:
  std::string m_Kind;
  HRESULT m_Solid;
  bool m_OwnCells;
  KRNTopBody_var m_Top;
  KRNVisPropertiesValues m_Visual;
};

// A feature with "geometry": its cells within a scope, a mechanical
// feature with a 3D behaviour, a path in its part, its own topology.
class GeometryFeature : public FeatureObject,
                        public KRNIMfGeometryAccess,
                        public KRNIMechanicalFeature,
                        public KRNIMf3DBehavior,
                        public KRNIBuildPath,
                        public KRNIGeometricalElement {
 public:
  GeometryFeature(Session* session, PartContainer* container, FeatureKind kind, const ModelFeature* data,
                  FeatureObject* father, std::size_t position);
  // Its cells that the scope's topology holds too (same dimension and
  // tag); all of them for an empty scope, none for a scope without topology.
  KRNListValKRNBaseUnknown_var GetCells(const KRNIGeometricalElement_var& scope) override;
  HRESULT IsASolid() override;
  // The part feature, the features down to this one, and this one; from
  // the context object on when one on that path is given.
  HRESULT ExtractPathElement(KRNBaseUnknown* context, KRNPathElement*& path) override;
  KRNTopBody_var GetTopBody() override;

  const CellSet& Cells() const { return m_Cells; }

 private:
  CellSet m_Cells;
};

class GeometryPad : public GeometryFeature, public KRNIPad {
 public:
  using GeometryFeature::GeometryFeature;
};

// A feature of type "Body": its 3D results for the view "MfDefault3DView",
// which an empty view name asks for too.
class BodyFeature : public FeatureObject, public KRNIBodyRequest {
 public:
  using FeatureObject::FeatureObject;
  HRESULT GetResults(const KRNUnicodeString& viewName, KRNListValKRNBaseUnknown_var& results) override;
  // Filled while the session is built; null entries stay empty entries.
  std::vector<KRNBaseUnknown_var>& Results() { return m_Results; }

 private:
  std::vector<KRNBaseUnknown_var> m_Results;
};

// Builds the feature of that kind and data when it needs a class of this
// file or of the knowledgeware (a part feature, a body, a feature with
// geometry); null otherwise.
Owned<FeatureObject> MakeExtendedFeature(Session* session, PartContainer* container, FeatureKind kind,
                                         const ModelFeature* data, FeatureObject* father, std::size_t position);
// Checks a feature's geometry and results and makes a body's results;
// called once the feature is a member of the tree.
void BuildFeatureGeometry(FeatureObject* feature, const ModelFeature& data, const std::function<std::string()>& place,
                          const std::string& origin);
// Gives the results without cells of their own the cells of the body's
// features; called once the tree is whole.
void FinishBodies(PartContainer* container);

}  // namespace zephost

/*
 * Turns the geometry of a part model into objects that answer for cells, topologies, 3D results
 * and paths. MakeExtendedFeature picks the class of a feature, BuildFeatureGeometry then checks
 * its data and fills a body's results, and FinishBodies comes last, since it gathers cells from
 * the features that follow a body in the tree. Cells are matched by dimension and tag through
 * CellKey, not by pointer. The feature methods that serve the interfaces first ask IsAttached; a
 * detached feature gives an empty answer or E_UNEXPECTED.
 */
#include "plm/ZEPGeometry.h"

#include <algorithm>

#include "plm/ZEPKnowledge.h"
#include "plm/ZEPSession.h"

namespace zephost {

namespace {

const char* const kSolidView = "MfDefault3DView";

// Implementation kinds of results and the kind each derives from.
const char* const kKindBases[][2] = {{"Volume", "Solid"}, {"Solid", "Body"}, {"Skin", "Body"}, {"Wire", "Body"}};

// Null for "Body" and for a kind the table does not list; that ends the walk in IsAKindOf.
const char* BaseKindOf(const std::string& kind) {
  for (const auto& entry : kKindBases)
    if (kind == entry[0]) return entry[1];
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------------- cells

KRNCell_var MakeCell(int dimension, int32_t tag) {
  switch (dimension) {
    case KRNFaceCell: return KRNCell_var::Adopt(new TypedCell<KRNFace>(dimension, tag));
    case KRNEdgeCell: return KRNCell_var::Adopt(new TypedCell<KRNEdge>(dimension, tag));
    case KRNVertexCell: return KRNCell_var::Adopt(new TypedCell<KRNVertex>(dimension, tag));
    default: return KRNCell_var::Adopt(new TypedCell<KRNCell>(dimension, tag));
  }
}

HRESULT AnswerOwnColours(const KRNVisPropertiesValues& own, KRNVisPropertiesValues& values, int propertyKind) {
  if (propertyKind == KRNVisShowState) {
    values.SetShowAttr(0);
    return S_OK;
  }
  if (propertyKind != KRNVisColour) return E_INVALIDARG;
  // A colour or opacity that `own` lacks leaves `values` as it came, and the answer is still S_OK.
  unsigned int red = 0, green = 0, blue = 0, opacity = 0;
  if (own.GetColor(red, green, blue) == 0) values.SetColor(red, green, blue);
  if (own.GetOpacity(opacity) == 0) values.SetOpacity(opacity);
  return S_OK;
}

CellSet::CellSet(const ModelCells& cells) {
  m_Cells.reserve(cells.faces.size() + cells.edges.size() + cells.vertices.size());
  auto add = [&](const std::vector<int32_t>& tags, int dimension) {
    for (int32_t tag : tags) m_Cells.push_back(MakeCell(dimension, tag));
  };
  add(cells.faces, KRNFaceCell);
  add(cells.edges, KRNEdgeCell);
  add(cells.vertices, KRNVertexCell);
}

// The dimension is the outer loop, so the order of a set survives the merge: {face 1, edge 1} and
// {face 1, face 2} give face 1, face 2, edge 1. The first cell met with a key is the one kept.
CellSet CellSet::Union(const std::vector<const CellSet*>& sets) {
  CellSet merged;
  std::unordered_set<uint64_t> held;
  for (int dimension : {KRNFaceCell, KRNEdgeCell, KRNVertexCell}) {
    for (const CellSet* set : sets) {
      for (const KRNCell_var& cell : set->m_Cells) {
        if (cell->GetDimension() != dimension) continue;
        if (held.insert(CellKey(dimension, cell->GetPersistentTag())).second) merged.m_Cells.push_back(cell);
      }
    }
  }
  return merged;
}

void CellSet::List(KRNListValKRNBaseUnknown_var& cells, int dimension) const {
  for (const KRNCell_var& cell : m_Cells)
    if (dimension < 0 || cell->GetDimension() == dimension) cells.Append(KRNBaseUnknown_var(cell));
}

// The cells are fixed at construction, so an index built once stays right. Code that lets m_Cells
// change later must also reset m_Indexed.
bool TopBody::Holds(int dimension, int32_t tag) {
  if (!m_Indexed) {
    m_Index.reserve(m_Cells.All().size());
    for (const KRNCell_var& cell : m_Cells.All()) m_Index.push_back(CellKey(cell->GetDimension(), cell->GetPersistentTag()));
    std::sort(m_Index.begin(), m_Index.end());
    m_Indexed = true;
  }
  return std::binary_search(m_Index.begin(), m_Index.end(), CellKey(dimension, tag));
}

// ----------------------------------------------------------------- results

BodyResult::BodyResult(const ModelResult& data)
    : m_Kind(data.kind), m_Solid(data.solid), m_OwnCells(data.cells.has_value()) {
  // Without cells in the model m_Top stays empty, and GetTopBody gives an empty handle until
  // FinishBodies calls SetCells.
  if (data.cells) SetCells(CellSet(*data.cells));
}

// Puts a new topology in place instead of changing the old one, so a handle given out earlier
// keeps the cells it had.
void BodyResult::SetCells(CellSet cells) { m_Top = KRNTopBody_var::Adopt(new TopBody(std::move(cells))); }

KRNTopBody_var BodyResult::GetTopBody() { return m_Top; }

HRESULT BodyResult::GetPropertiesAtt(KRNVisPropertiesValues& values, int propertyKind, KRNPathElement* path) {
  return AnswerOwnColours(m_Visual, values, propertyKind);
}

bool BodyResult::IsAKindOf(const char* kindName) const {
  if (kindName == nullptr) return false;
  if (KRNBaseUnknown::IsAKindOf(kindName)) return true;
  std::string kind = m_Kind;
  // Climbs from the result's own kind: a "Volume" asked for "Body" goes Volume, Solid, Body and
  // matches in the third round. The bound ends the walk even if the table were given a cycle.
  for (int depth = 0; depth < 8; ++depth) {
    if (kind == kindName) return true;
    const char* base = BaseKindOf(kind);
    if (base == nullptr) return false;
    kind = base;
  }
  return false;
}

// -------------------------------------------------------- geometry feature

GeometryFeature::GeometryFeature(Session* session, PartContainer* container, FeatureKind kind,
                                 const ModelFeature* data, FeatureObject* father, std::size_t position)
    : FeatureObject(session, container, kind, data, father, position), m_Cells(data->geometry->cells) {}

// Filters this feature's cells by the scope's topology, keeping this feature's order. The cells
// returned are its own objects, not the equal ones of the scope.
KRNListValKRNBaseUnknown_var GeometryFeature::GetCells(const KRNIGeometricalElement_var& scope) {
  KRNListValKRNBaseUnknown_var cells;
  if (!IsAttached()) return cells;
  if (!scope) {
    m_Cells.List(cells, -1);
    return cells;
  }
  KRNTopBody_var top = scope->GetTopBody();
  if (!top) return cells;
  // A topology made here answers from its sorted index, which is kept between calls. Any other
  // kind has to be listed into `within` on each call.
  TopBody* own = dynamic_cast<TopBody*>(top.Get());
  std::unordered_set<uint64_t> within;
  if (own == nullptr) {
    // A topology of another kind: read its cells.
    KRNListValKRNBaseUnknown_var scopeCells;
    top->GetAllCells(scopeCells, -1);
    for (const KRNBaseUnknown_var& item : scopeCells)
      if (KRNCell_var cell{item}) within.insert(CellKey(cell->GetDimension(), cell->GetPersistentTag()));
  }
  cells.Reserve(static_cast<int>(m_Cells.All().size()));
  for (const KRNCell_var& cell : m_Cells.All()) {
    int dimension = cell->GetDimension();
    int32_t tag = cell->GetPersistentTag();
    // Every object answers KRNBaseUnknown (it is never withheld): the upcast
    // is that view, without a query per cell.
    if (own != nullptr ? own->Holds(dimension, tag) : within.count(CellKey(dimension, tag)) != 0)
      cells.Append(KRNBaseUnknown_var(static_cast<KRNBaseUnknown*>(cell.Get())));
  }
  return cells;
}

HRESULT GeometryFeature::IsASolid() {
  if (!IsAttached()) return E_UNEXPECTED;
  return Data()->geometry->solid;
}

// With part feature P, body B and this feature F, no context gives the path P, B, F; context B
// gives B, F; context F gives F alone.
HRESULT GeometryFeature::ExtractPathElement(KRNBaseUnknown* context, KRNPathElement*& path) {
  path = nullptr;
  if (!IsAttached()) return E_UNEXPECTED;
  // The levels from this feature up to the context (or the top), counted
  // first so that the path's list is made in one allocation, outermost first
  // (a path is extracted for every parameter exported).
  auto base = [](FeatureObject* feature) { return static_cast<KRNBaseUnknown*>(static_cast<KRNISpecObject*>(feature)); };
  std::size_t top = 0;
  if (context == nullptr) {
    for (FeatureObject* up = this; up != nullptr; up = up->Father()) ++top;
  } else {
    // Both sides of the comparison must be the same base view of an object, which is why `base`
    // goes through one fixed interface. Casting along another one could give a different address
    // for the same feature.
    KRNBaseUnknown* wanted = context->GetImpl();
    std::size_t level = 0;
    // `top` doubles as the found flag: levels count from 1, so 0 still means not found and the
    // loop ends at the first match.
    for (FeatureObject* up = this; up != nullptr && top == 0; up = up->Father()) {
      ++level;
      if (base(up) == wanted) top = level;
    }
    // The context is neither this feature nor one above it; `path` is still null here.
    if (top == 0) return E_FAIL;
  }
  KRNListValKRNBaseUnknown_var objects(static_cast<int>(top));
  // Empty entries first, because the walk goes from the inside out and fills positions from the
  // last back to 1.
  for (std::size_t i = 0; i < top; ++i) objects.Append(KRNBaseUnknown_var());
  int position = static_cast<int>(top);
  for (FeatureObject* up = this; position > 0; up = up->Father()) objects[position--] = KRNBaseUnknown_var(base(up));
  path = new KRNPathElement(objects);
  return S_OK;
}

// Each call copies the cells into a new TopBody with an index still to be built. Whoever asks many
// questions of one scope gains by holding on to the topology.
KRNTopBody_var GeometryFeature::GetTopBody() {
  if (!IsAttached()) return KRNTopBody_var();
  return KRNTopBody_var::Adopt(new TopBody(m_Cells));
}

// -------------------------------------------------------------------- body

HRESULT BodyFeature::GetResults(const KRNUnicodeString& viewName, KRNListValKRNBaseUnknown_var& results) {
  if (!IsAttached()) return E_UNEXPECTED;
  // An unknown view is no error: the answer is S_OK with nothing appended.
  if (!viewName.IsEmpty() && viewName != kSolidView) return S_OK;
  // Null results are appended too, so positions match those in the model.
  for (const KRNBaseUnknown_var& result : m_Results) results.Append(result);
  return S_OK;
}

// ---------------------------------------------------------------- building

Owned<FeatureObject> MakeExtendedFeature(Session* session, PartContainer* container, FeatureKind kind,
                                         const ModelFeature* data, FeatureObject* father, std::size_t position) {
  // Comes before the null check because a part feature is made whether or not it has model data.
  if (kind == FeatureKind::PartFeature)
    return Owned<FeatureObject>(new PartFeatureObject(session, container, kind, data, father, position));
  if (data == nullptr) return Owned<FeatureObject>();
  // A "Body" that wrongly has geometry is not caught here: it becomes a geometry feature below,
  // and BuildFeatureGeometry then refuses it with a message.
  if (data->type == "Body" && !data->geometry)
    return Owned<FeatureObject>(new BodyFeature(session, container, kind, data, father, position));
  if (!data->geometry) return Owned<FeatureObject>();
  if (kind == FeatureKind::Pad)
    return Owned<FeatureObject>(new GeometryPad(session, container, kind, data, father, position));
  return Owned<FeatureObject>(new GeometryFeature(session, container, kind, data, father, position));
}

void BuildFeatureGeometry(FeatureObject* feature, const ModelFeature& data, const std::function<std::string()>& place,
                          const std::string& origin) {
  // `place` is a function so that the text of the location is put together only when there is a
  // fault to report.
  auto fail = [&](const std::string& at, const std::string& fault) {
    throw ModelError(origin + ": " + place() + at + ": " + fault);
  };
  if (data.type == "Body" && data.geometry) fail(".geometry", "a body gathers results; its features have the geometry");
  if (data.type != "Body" && !data.results.empty()) fail(".results", "only a feature of type \"Body\" has results");
  BodyFeature* body = dynamic_cast<BodyFeature*>(feature);
  if (body == nullptr) return;
  for (std::size_t k = 0; k < data.results.size(); ++k) {
    const std::optional<ModelResult>& result = data.results[k];
    if (!result) {
      // An empty entry holds the position, so result k of the model stays result k of the body.
      body->Results().emplace_back();
      continue;
    }
    KRNBaseUnknown_var made = KRNBaseUnknown_var::Adopt(static_cast<KRNIMf3DBehavior*>(new BodyResult(*result)));
    WithholdFault withheld;
    // The position within the withhold list completes the location, for example
    // ".results[1].withhold[0]".
    if (!ApplyWithhold(made.Get(), result->withhold, "a body result", withheld))
      fail(".results[" + std::to_string(k) + "].withhold[" + std::to_string(withheld.position) + "]", withheld.message);
    body->Results().push_back(made);
  }
}

// The tree lists a feature's descendants right behind it: a body at index 2 whose SubtreeEnd is 5
// gathers from entries 3 and 4. Bodies nested in it are passed over themselves, but their features
// count for the outer body too.
void FinishBodies(PartContainer* container) {
  std::vector<Owned<FeatureObject>>& tree = container->Tree();
  for (std::size_t i = 0; i < tree.size(); ++i) {
    BodyFeature* body = dynamic_cast<BodyFeature*>(tree[i].Get());
    if (body == nullptr) continue;
    // The union is worth making only if some result lacks cells of its own.
    bool needed = false;
    for (const KRNBaseUnknown_var& result : body->Results()) {
      BodyResult* made = dynamic_cast<BodyResult*>(result.Get());
      needed = needed || (made != nullptr && !made->HasOwnCells());
    }
    if (!needed) continue;
    std::vector<const CellSet*> features;
    for (std::size_t j = i + 1; j < body->SubtreeEnd() && j < tree.size(); ++j)
      if (GeometryFeature* shaped = dynamic_cast<GeometryFeature*>(tree[j].Get())) features.push_back(&shaped->Cells());
    CellSet cells = CellSet::Union(features);
    for (const KRNBaseUnknown_var& result : body->Results()) {
      BodyResult* made = dynamic_cast<BodyResult*>(result.Get());
      // Every such result gets its own copy of the set, and so its own topology and index.
      if (made != nullptr && !made->HasOwnCells()) made->SetCells(cells);
    }
  }
}

}  // namespace zephost

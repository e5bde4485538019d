// Host geometry services: features that produce geometry, the bodies that
// gather their results, the results' topology and its cells (faces, edges,
// vertices) with their persistent tags.
//
//   feature (KRNIMfGeometryAccess) --cells within a scope--> KRNCell
//   feature (KRNIBuildPath) --path--> ... body (KRNIBodyRequest) ...
//   body --results of a view--> result (KRNIMf3DBehavior, KRNIGeometricalElement)
//   geometrical element --topology--> KRNTopBody --cells of a dimension--> KRNCell
#pragma once
#include <cstdint>

#include "KRNBase.h"
#include "KRNPLMProducts.h"

// Dimensions of the cells.
enum KRNCellDimension { KRNVertexCell = 0, KRNEdgeCell = 1, KRNFaceCell = 2 };

// A topological cell: a face, an edge or a vertex.
class KRN_EXPORT KRNCell : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNCell)
 public:
  // KRNFaceCell, KRNEdgeCell or KRNVertexCell.
  virtual int GetDimension() = 0;
  // The cell's persistent tag: stable for the cell across updates and
  // conversions; the same tag the converted document gives the cell.
  virtual int32_t GetPersistentTag() = 0;
};
KRN_DECLARE_VAR(KRNCell);

// The topology of a geometrical element.
class KRN_EXPORT KRNTopBody : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNTopBody)
 public:
  // Appends the cells of that dimension (a KRNCellDimension; -1: every
  // dimension, faces first, then edges, then vertices), in the host's order.
  virtual void GetAllCells(KRNListValKRNBaseUnknown_var& cells, int dimension) = 0;
};
KRN_DECLARE_VAR(KRNTopBody);

// An object that has a geometrical result: a result of a body, a feature.
class KRN_EXPORT KRNIGeometricalElement : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIGeometricalElement)
 public:
  // The element's topology, or null when it has none.
  virtual KRNTopBody_var GetTopBody() = 0;
};
KRN_DECLARE_VAR(KRNIGeometricalElement);

// A feature whose geometry can be read.
class KRN_EXPORT KRNIMfGeometryAccess : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIMfGeometryAccess)
 public:
  // The feature's cells that lie within the scope, in the host's order; an
  // empty scope: every cell of the feature.
  virtual KRNListValKRNBaseUnknown_var GetCells(const KRNIGeometricalElement_var& scope) = 0;
};
KRN_DECLARE_VAR(KRNIMfGeometryAccess);

// A mechanical (shape-building) feature.
class KRN_EXPORT KRNIMechanicalFeature : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIMechanicalFeature)
};
KRN_DECLARE_VAR(KRNIMechanicalFeature);

// The 3D behaviour of a feature or a result.
class KRN_EXPORT KRNIMf3DBehavior : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIMf3DBehavior)
 public:
  // S_OK (0) for a solid; another success code for a result that is
  // solid-like in part; a failure code for no solid.
  virtual HRESULT IsASolid() = 0;
};
KRN_DECLARE_VAR(KRNIMf3DBehavior);

// The path of an object in its document.
class KRN_EXPORT KRNIBuildPath : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIBuildPath)
 public:
  // A new path (the caller deletes it) from the top of the document down to
  // this object, seen from the context object (null: from the document's
  // top); a failure status and null when there is none.
  virtual HRESULT ExtractPathElement(KRNBaseUnknown* context, KRNPathElement*& path) = 0;
};
KRN_DECLARE_VAR(KRNIBuildPath);

// A body: the container that gathers the results of its features.
class KRN_EXPORT KRNIBodyRequest : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIBodyRequest)
 public:
  // Appends the body's results for the view of that name ("MfDefault3DView":
  // its 3D results, the solid first); none for a view it does not know.
  virtual HRESULT GetResults(const KRNUnicodeString& viewName, KRNListValKRNBaseUnknown_var& results) = 0;
};
KRN_DECLARE_VAR(KRNIBodyRequest);

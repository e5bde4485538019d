// Host publication services: the ports a product publishes (a name and a
// published object), connectors to the published geometry, BRep access to
// that geometry (its dimension, owning feature and cells), the typed cells
// (faces, edges, vertices) and a part's main body.
//
//   product (KRNIPLMPorts) --iterator--> port (KRNIPLMPort) --published object-->
//     connector (KRNIConnector) --pointed element--> geometry (KRNIBRepAccess,
//     KRNIBuildPath, KRNIVisProperties) --cells--> KRNFace / KRNEdge / KRNVertex
//   part feature (KRNIPartRequest) --main body--> body (KRNIBodyRequest)
//     --results--> result (KRNIGeometricalElement) --cells--> face
//     --KRNBRepDecode with the result--> BRep access (KRNIVisProperties): the colour
//
// The cells, geometrical elements, bodies and build paths are those of
// KRNGeometry.h. Colours are read with KRNIVisProperties::GetPropertiesAtt,
// property kind 12 (colour and opacity); property kind 7 gives a show state.
#pragma once
#include "KRNBase.h"
#include "KRNGeometry.h"
#include "KRNPLMProducts.h"

// Property kinds of KRNIVisProperties::GetPropertiesAtt.
enum KRNVisPropertyKind { KRNVisShowState = 7, KRNVisColour = 12 };

// Typed views of the cells; each is a KRNCell of its dimension, and its tag
// is the cell's persistent tag.
class KRN_EXPORT KRNFace : public virtual KRNCell {
  KRN_DECLARE_INTERFACE(KRNFace)
};
KRN_DECLARE_VAR(KRNFace);

class KRN_EXPORT KRNEdge : public virtual KRNCell {
  KRN_DECLARE_INTERFACE(KRNEdge)
};
KRN_DECLARE_VAR(KRNEdge);

class KRN_EXPORT KRNVertex : public virtual KRNCell {
  KRN_DECLARE_INTERFACE(KRNVertex)
};
KRN_DECLARE_VAR(KRNVertex);

// The part feature's requests.
class KRN_EXPORT KRNIPartRequest : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPartRequest)
 public:
  // The part's main body (a KRNIBodyRequest) in the named context ("": the
  // part's own), or null when the part has none.
  virtual KRNBaseUnknown_var GetMainBody(const KRNUnicodeString& context) = 0;
};
KRN_DECLARE_VAR(KRNIPartRequest);

// Access to a piece of boundary geometry: published geometry, or one cell
// of a geometrical element.
class KRN_EXPORT KRNIBRepAccess : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIBRepAccess)
 public:
  // 2 for faces, 1 for edges, 0 for vertices (a KRNCellDimension).
  virtual int GetDimension() = 0;
  // The feature that owns the geometry, or null.
  virtual KRNBaseUnknown_var GetFeature() = 0;
  // Appends the geometry's cells of that dimension, in the host's order.
  virtual HRESULT GetCells(KRNListValKRNBaseUnknown_var& cells, int dimension) = 0;
};
KRN_DECLARE_VAR(KRNIBRepAccess);

// The BRep access of a cell within a geometrical element (a result of a
// body, a feature), or null when the element's topology does not hold it.
KRN_EXPORT KRNIBRepAccess_var KRNBRepDecode(const KRNBaseUnknown_var& cell, const KRNIGeometricalElement_var& element);

// A publication: a name and the published object.
class KRN_EXPORT KRNIPLMPort : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPLMPort)
 public:
  virtual KRNUnicodeString GetName() = 0;
  // The published object (a KRNIConnector for published geometry), or null.
  virtual KRNBaseUnknown_var GetPublishedObject() = 0;
};
KRN_DECLARE_VAR(KRNIPLMPort);

class KRN_EXPORT KRNIPLMPortIterator : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPLMPortIterator)
 public:
  // The next port (one reference for the caller), or a failure status and
  // null past the last one.
  virtual HRESULT Next(KRNBaseUnknown*& port) = 0;
};
KRN_DECLARE_VAR(KRNIPLMPortIterator);

// The publications of a product.
class KRN_EXPORT KRNIPLMPorts : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIPLMPorts)
 public:
  virtual HRESULT GetPortCount(int& count) = 0;
  // A new iterator over the ports in publication order, or null.
  virtual KRNIPLMPortIterator_var GetPortIterator() = 0;
};
KRN_DECLARE_VAR(KRNIPLMPorts);

// A published object that points at a geometric element.
class KRN_EXPORT KRNIConnector : public virtual KRNBaseUnknown {
  KRN_DECLARE_INTERFACE(KRNIConnector)
 public:
  // The element pointed at, or null.
  virtual KRNBaseUnknown_var GetPointedElement() = 0;
};
KRN_DECLARE_VAR(KRNIConnector);

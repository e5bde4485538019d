/*
 * Turns the publications of a parsed converted document into the objects through which the host
 * answers for them. MakeConvertedPorts builds one chain per publication from the inside out: the
 * geometry with its cells and feature, a connector holding the geometry, and a port holding the
 * connector. Aliases, tags, colours and flags are copied on the way, so the chain does not refer
 * back to the document. Withheld views are set while the chain is built, except for the products
 * of a build path, which are made anew at each request. ConvertedPortIterator then hands the ports
 * out one by one.
 */
#include "doc/ZEPConvertedPorts.h"

#include "plm/ZEPGeometry.h"

namespace zephost {
namespace {

// The same list goes to objects that offer different views, so a name may reach an object that
// does not have that view.
void WithholdAll(KRNBaseUnknown* object, const std::vector<std::string>& names) {
  for (const std::string& name : names) object->Withhold(name);
}

// The owning feature: only its show state.
class ConvertedFeature : public KRNIVisProperties {
 public:
  explicit ConvertedFeature(bool hidden) : m_Hidden(hidden) {}
  HRESULT GetPropertiesAtt(KRNVisPropertiesValues& values, int propertyKind, KRNPathElement* path) override {
    // Any kind but the show state is refused, with `values` left untouched.
    if (propertyKind != KRNVisShowState) return E_INVALIDARG;
    values.SetShowAttr(m_Hidden ? 1 : 0);
    return S_OK;
  }

 private:
  bool m_Hidden;
};

// A product on a build path: an alias and nothing else.
class PathProduct : public KRNIPrdObject, public KRNIAlias {
 public:
  explicit PathProduct(std::string alias) : m_Alias(std::move(alias)) {}
  // A path product is its own product and its own reference.
  HRESULT GetPrdProduct(const KRNIID& iid, void** ppv) override { return QueryInterface(iid, ppv); }
  HRESULT GetPrdReference(const KRNIID& iid, void** ppv) override { return QueryInterface(iid, ppv); }
  KRNUnicodeString GetAlias() override { return KRNUnicodeString(m_Alias); }

 private:
  std::string m_Alias;
};

// What ExtractPathElement needs to make one PathProduct. The first entry of a path is the root
// product.
struct PathEntry {
  std::string alias;
  std::vector<std::string> withhold;
};

class ConvertedGeometry : public KRNIBRepAccess, public KRNIBuildPath, public KRNIVisProperties {
 public:
  ConvertedGeometry(const batch::ConvertedPublication& data, std::vector<PathEntry> path)
      : m_Dimension(data.dimension), m_Path(std::move(path)) {
    // Colour and opacity are set independently, so a publication may have one without the other.
    if (data.colour) m_Visual.SetColor(data.colour->red, data.colour->green, data.colour->blue);
    if (data.opacity) m_Visual.SetOpacity(*data.opacity);
    for (int32_t tag : data.cells) {
      // A cell of the same classes as the session's, typed by its dimension.
      KRNBaseUnknown_var cell(MakeCell(data.dimension, tag));
      WithholdAll(cell.Get(), data.withhold);
      m_Cells.Append(cell);
    }
    // Without a feature id m_Feature stays null, and GetFeature returns that null. The id itself
    // is not passed on to the feature object.
    if (!data.feature.empty()) {
      m_Feature = KRNBaseUnknown_var::Adopt(static_cast<KRNIVisProperties*>(new ConvertedFeature(data.featureHidden)));
      WithholdAll(m_Feature.Get(), data.withhold);
    }
  }

  int GetDimension() override { return m_Dimension; }
  KRNBaseUnknown_var GetFeature() override { return m_Feature; }
  HRESULT GetCells(KRNListValKRNBaseUnknown_var& cells, int dimension) override {
    // Asking for another dimension succeeds and adds nothing. Found cells are appended, so what
    // the caller's list already held stays in it.
    if (dimension == m_Dimension) cells.Append(m_Cells);
    return S_OK;
  }

  // The root product, the products of the publication's path, this
  // geometry. The context, an object of the session, is on no converted
  // path: every context gives the whole path.
  HRESULT ExtractPathElement(KRNBaseUnknown* context, KRNPathElement*& path) override {
    // The order is fixed: root first, geometry last. A publication with the steps Hinge.1, Pin.1
    // and Pin gives five objects.
    KRNListValKRNBaseUnknown_var objects;
    for (const PathEntry& entry : m_Path) {
      KRNBaseUnknown_var product = KRNBaseUnknown_var::Adopt(static_cast<KRNIPrdObject*>(new PathProduct(entry.alias)));
      WithholdAll(product.Get(), entry.withhold);
      objects.Append(product);
    }
    // The cast goes through the same base as in MakeConvertedPorts, so the path's last object has
    // the same address as the element the connector points to.
    objects.Append(KRNBaseUnknown_var(static_cast<KRNIBRepAccess*>(this)));
    path = new KRNPathElement(objects);
    return S_OK;
  }

  // Kind 12: the publication's own colour and opacity, when it has them.
  HRESULT GetPropertiesAtt(KRNVisPropertiesValues& values, int propertyKind, KRNPathElement* path) override {
    return AnswerOwnColours(m_Visual, values, propertyKind);
  }

 private:
  int m_Dimension;
  KRNListValKRNBaseUnknown_var m_Cells;
  KRNBaseUnknown_var m_Feature;
  KRNVisPropertiesValues m_Visual;
  std::vector<PathEntry> m_Path;
};

class ConvertedConnector : public KRNIConnector {
 public:
  explicit ConvertedConnector(KRNBaseUnknown_var element) : m_Element(std::move(element)) {}
  KRNBaseUnknown_var GetPointedElement() override { return m_Element; }

 private:
  KRNBaseUnknown_var m_Element;
};

class ConvertedPort : public KRNIPLMPort {
 public:
  ConvertedPort(std::string name, KRNBaseUnknown_var published) : m_Name(std::move(name)), m_Published(std::move(published)) {}
  KRNUnicodeString GetName() override { return KRNUnicodeString(m_Name); }
  KRNBaseUnknown_var GetPublishedObject() override { return m_Published; }

 private:
  std::string m_Name;
  KRNBaseUnknown_var m_Published;
};

}  // namespace

std::vector<KRNBaseUnknown_var> MakeConvertedPorts(const batch::ConvertedDocument& content,
                                                   const std::string& rootAlias,
                                                   const std::vector<std::string>& rootWithhold) {
  std::vector<KRNBaseUnknown_var> ports;
  ports.reserve(content.publications.size());
  for (const batch::ConvertedPublication& publication : content.publications) {
    std::vector<PathEntry> path;
    path.reserve(publication.path.size() + 1);
    // The root comes first even when the publication has no steps, so a part's build path is the
    // root product and the geometry.
    path.push_back(PathEntry{rootAlias, rootWithhold});
    for (const batch::ConvertedPathStep& step : publication.path) path.push_back(PathEntry{step.alias, step.withhold});

    KRNBaseUnknown_var geometry =
        KRNBaseUnknown_var::Adopt(static_cast<KRNIBRepAccess*>(new ConvertedGeometry(publication, std::move(path))));
    KRNBaseUnknown_var connector =
        KRNBaseUnknown_var::Adopt(static_cast<KRNIConnector*>(new ConvertedConnector(geometry)));
    KRNBaseUnknown_var port =
        KRNBaseUnknown_var::Adopt(static_cast<KRNIPLMPort*>(new ConvertedPort(publication.name, connector)));
    // The geometry's constructor has already applied the list to its cells and its feature; these
    // three are the remaining objects of the publication.
    for (KRNBaseUnknown* object : {geometry.Get(), connector.Get(), port.Get()}) WithholdAll(object, publication.withhold);
    ports.push_back(port);
  }
  return ports;
}

// At the end `port` is null and the result is E_FAIL, on every further call too, as the position
// never goes back.
HRESULT ConvertedPortIterator::Next(KRNBaseUnknown*& port) {
  port = nullptr;
  if (m_Next >= m_Ports.size()) return E_FAIL;
  port = m_Ports[m_Next++].Get();
  // Get() gives a bare pointer, so the caller receives a reference of its own, which it must
  // release; the iterator keeps the one in m_Ports.
  port->AddRef();
  return S_OK;
}

}  // namespace zephost

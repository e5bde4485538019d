// Writers of the EAF body: the shared base, the product-structure writer of
// an assembly export, and the writer of one "Part" element.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "KRNBase.h"
#include "KRNFeatures.h"
#include "KRNMaterials.h"
#include "KRNPLMProducts.h"
#include "KRNPublications.h"
#include "KRNXMLDOM.h"

class ZEPKioExportContext;
class ZEPKioProductEntry;
class ZEPKioInstanceLink;
class KRNIProduct;
class ZEPKioPublicationIndex;

// The "Material" elements of one export, by simulation domain and name. The
// element only depends on these, so a later writing of the same material
// copies the first; a null element: the material had no behaviour and was
// left out.
struct ZEPKioMaterialKey {
  const void* m_Domain;
  std::string m_Name;
  bool operator==(const ZEPKioMaterialKey&) const = default;
};
struct ZEPKioMaterialKeyHash {
  size_t operator()(const ZEPKioMaterialKey& key) const {
    return std::hash<const void*>()(key.m_Domain) ^ (std::hash<std::string>()(key.m_Name) * 31u);
  }
};
struct ZEPKioWrittenMaterial {
  ZEPIMatMaterialDomain_var m_Domain;  // held, so that the key's address stays this domain's
  KRNIDOMElement_var m_Element;
};
using ZEPKioWrittenMaterials = std::unordered_map<ZEPKioMaterialKey, ZEPKioWrittenMaterial, ZEPKioMaterialKeyHash>;

class KRN_EXPORT ZEPKioEafWriter {
 public:
  explicit ZEPKioEafWriter(ZEPKioExportContext* context) : m_pExportContext(context) {}
  ZEPKioEafWriter(const ZEPKioEafWriter&) = delete;
  ZEPKioEafWriter& operator=(const ZEPKioEafWriter&) = delete;
  virtual ~ZEPKioEafWriter();

  KRNUnicodeString FormatInteger(int value);
  // The attribute set to the value as FormatInteger writes it, without a
  // string object in between (several per instance and occurrence).
  static void SetIntegerAttribute(const KRNIDOMElement_var& element, const char* name, int value);
  // "Name", "CompId", "Uid", "Tool" on the entry's element.
  void WriteComponentAttributes(ZEPKioProductEntry* entry);
  // "XForm" of the placed object relative to its context, under parent.
  void WriteXForm(KRNIMovable_var& placed, KRNIMovable_var& context, KRNIDOMElement_var& parent);
  // The twelve coefficients as "Elements" text.
  static KRNUnicodeString FormatXFormElements(const double coefficients[12]);
  // Publications read from the entry's converted file.
  void WriteV5Publications(ZEPKioProductEntry* entry);
  void WritePublications(ZEPKioProductEntry* entry, const KRNVar<KRNIProduct>& rootProduct);
  // Cells, colour and show state of one publication; true to keep it.
  bool WritePublicationGeometry(KRNIBRepAccess_var& brepAccess, KRNIDOMElement_var& publication, int kind);
  // Hangs an assembly publication under the "Instance" of the part that
  // carries the published geometry, searching from the "Assembly" element of
  // the assembly that publishes it.
  void PlaceAssemblyPublication(KRNIDOMElement_var& publication, KRNBaseUnknown_var& target,
                                const KRNUnicodeString& label, const KRNIDOMElement_var& assembly);
  // Product aliases on the published object's path, leaf first. A product
  // on the path without an alias clears `complete` (when given) and ends
  // the list there.
  KRNListValKRNUnicodeString GetPublicationPathNames(KRNIBuildPath_var& buildPath, bool* complete = nullptr);
  // The "Assembly" element with the instance's "CompId" replaces the instance.
  bool FindAssemblyElement(KRNIDOMElement_var& element, KRNIDOMDocument_var& document);
  // The instance is replaced by its "Publications" element.
  void AttachAssemblyPublication(KRNIDOMElement_var& instance, KRNIDOMElement_var& publication,
                                 const KRNUnicodeString& label);

 protected:
  // "Color" and "Alpha" of the visual properties, when given.
  void WriteColourAttributes(KRNIVisProperties_var& properties, KRNIDOMElement_var& element);
  // Makes a written "Assembly" element known to the publication lookups.
  void IndexAssemblyElement(KRNIDOMElement_var& assembly);

  ZEPKioExportContext* m_pExportContext;

 private:
  KRNIDOMElement_var FindInstanceElement(KRNIDOMElement_var& assembly, const KRNUnicodeString& uid);

  ZEPKioPublicationIndex* m_pPublicationIndex = nullptr;  // owned; made by the first indexed assembly
};

class KRN_EXPORT ZEPKioAssemblyWriter : public ZEPKioEafWriter {
 public:
  explicit ZEPKioAssemblyWriter(ZEPKioExportContext* context);
  ~ZEPKioAssemblyWriter() override;

  void WriteProductStructure(ZEPKioProductEntry* rootEntry);
  void WriteAssembly(ZEPKioProductEntry* entry, bool isRoot);
  void WriteInstanceArray(ZEPKioProductEntry* entry, KRNListValKRNBaseUnknown_var& newSubAssemblies);
  // The entry of the product an instance instantiates (registered on first meeting).
  ZEPKioProductEntry* RegisterInstance(KRNBaseUnknown_var& instance);
  void WriteOccurrenceTree(ZEPKioProductEntry* rootEntry);
  void WriteOccurrences(ZEPKioInstanceLink* link, KRNIPLMNavOccurrence* occurrence, KRNIDOMElement_var& parent);

  int m_InstanceCount;
  int m_OccurrenceCount;
  KRNListValKRNBaseUnknown_var m_PartElements;
  // The entry of each later instance of a part, in meeting order (owned by the registry).
  std::vector<ZEPKioProductEntry*> m_RepeatedParts;

 private:
  // What the first meeting of a part wrote: its "Part" element and the
  // "Material" elements it added. A later instance of the part would write
  // the same again, so it gets copies of these.
  struct WrittenPart {
    KRNIDOMElement_var m_Element;
    std::vector<KRNIDOMElement_var> m_Materials;
  };
  std::unordered_map<ZEPKioProductEntry*, WrittenPart> m_WrittenParts;
  ZEPKioWrittenMaterials m_WrittenMaterials;

  // The link each written instance got, with the instance, which is held
  // so that no other object can take its address meanwhile.
  struct InstanceLink {
    KRNIPLMNavInstance_var m_Instance;
    ZEPKioInstanceLink* m_pLink;
  };
  // Each assembly's links in the order of its instance array. An
  // occurrence's children come in that order too, so the occurrence tree
  // reads these forward instead of looking each instance up in a table
  // that the rest of the walk has pushed out of the cache.
  std::unordered_map<ZEPKioProductEntry*, std::vector<InstanceLink>> m_LinksByParent;
  // By instance, over all assemblies: made when an occurrence's child is
  // not where its order says, forgotten when an instance array is written.
  std::unordered_map<const KRNIPLMNavInstance*, ZEPKioInstanceLink*> m_LinksByInstance;
  // The link of the instance the occurrence expands, when it is one of the
  // parent's; else null. `links` are the parent's, `next` the place in
  // them where the occurrence is looked for first, moved past it when found.
  ZEPKioInstanceLink* FindLink(ZEPKioProductEntry* parent, const std::vector<InstanceLink>* links, size_t& next,
                               KRNIPLMNavOccurrence* occurrence);

  // One occurrence to expand and the "Occurrence" element written for it.
  struct OccurrenceToExpand {
    ZEPKioInstanceLink* m_pLink;
    KRNIPLMNavOccurrence_var m_Occurrence;
    KRNIDOMElement_var m_Parent;
  };
  // Writes the children of one occurrence and lists those that are
  // assemblies, to be expanded next.
  void WriteChildOccurrences(const OccurrenceToExpand& expanded, std::vector<OccurrenceToExpand>& assemblies);
  // The "Assembly" element with its "InstanceArray" and "GeometryFile";
  // lists the sub-assemblies met for the first time.
  void WriteAssemblyElement(ZEPKioProductEntry* entry, bool isRoot, KRNListValKRNBaseUnknown_var& newSubAssemblies);
};

class KRN_EXPORT ZEPKioPartWriter : public ZEPKioEafWriter {
 public:
  explicit ZEPKioPartWriter(ZEPKioExportContext* context) : ZEPKioEafWriter(context) {}
  ~ZEPKioPartWriter() override;

  void WritePart(ZEPKioProductEntry* entry);
  void WritePartGeometryFile(ZEPKioProductEntry* entry);
  void WritePartColour(KRNISpecObject_var& partFeature, ZEPKioProductEntry* entry);
  // Materials applied to the part's product, its representation and the
  // body of its first pad (ZEPKioPartMaterials.cpp); written to "Materials".
  HRESULT WriteProductMaterial(KRNIPrdObject_var& product);
  HRESULT WriteRepresentationMaterial(KRNIPrdObject_var& product);
  HRESULT WriteBodyMaterial(KRNIPrdObject_var& product);
  // The material applied to the support in the component's context; on
  // success the caller releases it.
  HRESULT FindAppliedMaterial(KRNIPLMComponent_var& component, KRNIMatNewMaterialSupport_var& support,
                              KRNIMaterialReference*& material);
  HRESULT WriteMaterial(KRNIMaterialReference* material);

  KRNListValKRNUnicodeString m_MaterialNames;
  // The "Material" elements this writer attached, in order.
  std::vector<KRNIDOMElement_var> m_AttachedMaterials;
  // When set, materials already written in this export are copied.
  ZEPKioWrittenMaterials* m_pWrittenMaterials = nullptr;
};

#include "ZEPBatchConversion.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "KRNPLMProducts.h"
#include "KRNSystem.h"
#include "ZEPHostSession.h"
#include "batch/ZEPBatchFiles.h"
#include "batch/ZEPBatchInput.h"
#include "batch/ZEPBatchReports.h"
#include "batch/ZEPConvertedDocument.h"
#include "plm/ZEPPublications.h"
#include "plm/ZEPSession.h"
#include "step/ZEPStepShapes.h"

namespace zephost::batch {

namespace {

// ---- Parameters ------------------------------------------------------------

constexpr const char* kConversionMode = "KRNDWC_ConversionMode";
constexpr const char* kTargetedVersion = "KRNDWC_TargetedVersion";
constexpr const char* kAssociativeMode = "KRNDWC_AssociativeMode";
constexpr const char* kProcessingMode = "KRNDWC_ProcessingMode";
constexpr const char* kReportDirectory = "PLMBATCH_Report_Directory";
constexpr const char* kGlobalReportName = "PLMBATCH_Report_GlobalReportName";
constexpr const char* kOverwrite = "PLMBatchFile_OVERWRITEDOCUMENT";

struct Settings {
  std::string release;
  bool overwrite = false;
  std::string reportDirectory;  // host form; empty: the current directory
  std::string reportName;
};

bool IsKnownRelease(const std::string& token) {
  // The converter writes R21 to R32; R26 and R27 were never released.
  static const std::unordered_set<std::string> releases = {
      "TALVOV5R21", "TALVOV5R22", "TALVOV5R23", "TALVOV5R24", "TALVOV5R25",
      "TALVOV5R28", "TALVOV5R29", "TALVOV5R30", "TALVOV5R31", "TALVOV5R32"};
  return releases.count(token) != 0;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

Settings CheckParameters(const BatchInput& input, const std::string& origin) {
  auto fault = [&](const std::string& what) -> BadInput { return BadInput(origin + ": " + what); };
  Settings settings;
  std::optional<std::string> mode, release;
  for (const auto& [name, values] : input.applicative) {
    if (values.size() != 1)
      throw fault("parameter " + name + " takes one value, not " + std::to_string(values.size()));
    const std::string& value = values.front();
    if (name == kConversionMode) {
      if (value != "Convert") throw fault("unknown " + name + " " + Quoted(value) + " (expected \"Convert\")");
      mode = value;
    } else if (name == kTargetedVersion) {
      if (!IsKnownRelease(value))
        throw fault("unknown " + name + " " + Quoted(value) +
                    " (expected TALVOV5R21 to TALVOV5R32, without R26 and R27)");
      release = value;
    } else if (name == kAssociativeMode) {
      if (value != "YES" && value != "NO") throw fault("unknown " + name + " " + Quoted(value) + " (expected YES or NO)");
    } else if (name == kProcessingMode) {
      if (value != "GLOBAL_PROCESSING")
        throw fault("unknown " + name + " " + Quoted(value) + " (expected \"GLOBAL_PROCESSING\")");
    } else {
      throw fault("unknown applicative parameter " + Quoted(name));
    }
  }
  if (!mode) throw fault(std::string("missing parameter ") + kConversionMode);
  if (!release) throw fault(std::string("missing parameter ") + kTargetedVersion);
  settings.release = *release;

  bool haveName = false;
  for (const auto& [name, value] : input.report) {
    if (name == kReportDirectory) {
      settings.reportDirectory = value;
    } else if (name == kGlobalReportName) {
      // A name, not a path: the reports stay in the report directory.
      if (value.empty() || value == "." || value == ".." || value.find_first_of("/\\") != std::string::npos ||
          value.find('\0') != std::string::npos)
        throw fault("parameter " + name + " " + Quoted(value) + " is not a plain file name");
      settings.reportName = value;
      haveName = true;
    } else if (name == kOverwrite) {
      if (value != "YES" && value != "NO") throw fault("unknown " + name + " " + Quoted(value) + " (expected YES or NO)");
      settings.overwrite = value == "YES";
    } else {
      throw fault("unknown report parameter " + Quoted(name));
    }
  }
  if (!haveName) throw fault(std::string("missing parameter ") + kGlobalReportName);
  if (input.selected.empty()) throw fault("no object selected");
  return settings;
}

// ---- Reading the product structure ------------------------------------------

KRNBaseUnknown_var ReferenceOf(KRNBaseUnknown* object) {
  KRNIPrdObject_var product(object);
  if (!product) return nullptr;
  void* reference = nullptr;
  if (FAILED(product->GetPrdReference(KRNBaseUnknown::ClassId(), &reference)) || reference == nullptr) return nullptr;
  return KRNBaseUnknown_var::Adopt(static_cast<KRNBaseUnknown*>(reference));
}

std::string ComponentIdentifier(KRNBaseUnknown* object) {
  KRNIPLMComponent_var component(object);
  if (!component) return std::string();
  KRNIAdpPLMIdentificator* identifier = nullptr;
  if (FAILED(component->GetAdpID(identifier)) || identifier == nullptr) return std::string();
  std::string text = identifier->GetIdentifierText().Str();
  identifier->Release();
  return text;
}

// The reference of the product's first "KRNPart" representation instance.
KRNBaseUnknown_var PartRepresentationReference(KRNBaseUnknown* product) {
  KRNIPLMRepInstances_var representations(product);
  if (!representations) return nullptr;
  KRNIPLMRepInstanceIterator_var iterator;
  if (FAILED(representations->GetRepInstances(iterator)) || !iterator) return nullptr;
  for (;;) {
    KRNBaseUnknown* next = nullptr;
    if (FAILED(iterator->Next(&next)) || next == nullptr) return nullptr;
    KRNBaseUnknown_var held = KRNBaseUnknown_var::Adopt(next);
    KRNIPrdRepInstance_var instance(next);
    if (instance && instance->GetTypeName() == "KRNPart") return ReferenceOf(next);
  }
}

int ChildCount(KRNBaseUnknown* reference) {
  KRNIPLMProducts_var products(reference);
  return products ? products->GetChildrenCount() : 0;
}

std::vector<KRNIPLMNavEntity_var> ChildInstances(KRNBaseUnknown* reference) {
  std::vector<KRNIPLMNavEntity_var> children;
  KRNIPLMNavReference_var navigation(reference);
  if (!navigation) return children;
  KRNListPtr<KRNIPLMNavEntity> listed;
  navigation->ListChildren(listed, 1, 1);
  children.reserve(static_cast<size_t>(listed.Size()));
  for (KRNIPLMNavEntity* child : listed)
    if (child != nullptr) children.push_back(KRNIPLMNavEntity_var::Adopt(child));
  return children;
}

std::optional<std::string> AliasOf(KRNBaseUnknown* object) {
  KRNIAlias_var alias(object);
  if (!alias) return std::nullopt;
  return alias->GetAlias().Str();
}

std::string InstanceIdentifier(KRNBaseUnknown* instance) {
  KRNIPLMIdentifierSet_var identifiers(instance);
  KRNUnicodeString text;
  if (identifiers) identifiers->GetIdentifierText(text);
  return text.Str();
}

// The product's display attributes joined in their order, the revision left out.
std::string DisplayName(KRNBaseUnknown* reference) {
  KRNIPLMComponent_var component(reference);
  if (!component) return std::string();
  KRNICkeObject_var object(component);
  if (!object) return std::string();
  KRNListValKRNAttributeInfos attributes;
  if (FAILED(KRNCkePLMNavPublicServices::ListFilteredAttributesFromMaskAndObject(object, 5, attributes)))
    return std::string();
  std::string name;
  for (const KRNAttributeInfos& attribute : attributes) {
    if (attribute.Name() == "revision") continue;
    KRNUnicodeString value;
    KRNCkeObjectAttrReadServices::GetValueAsString(object, attribute.Name(), value);
    name += value.Str();
  }
  return name;
}

// ---- Publications -------------------------------------------------------------

ConvertedPublication ConvertPublication(const ModelPublication& publication, const ModelPart& part) {
  ConvertedPublication converted;
  converted.name = publication.name;
  converted.dimension = publication.dimension;
  converted.cells = publication.cells;
  converted.feature = publication.feature;
  if (const ModelFeature* feature = publication.feature.empty() ? nullptr : FindModelFeature(part, publication.feature))
    converted.featureHidden = feature->hidden;
  if (publication.colour) {
    const ModelColour& c = *publication.colour;
    converted.colour = ConvertedColour{static_cast<unsigned int>(c[0]), static_cast<unsigned int>(c[1]),
                                       static_cast<unsigned int>(c[2])};
  }
  if (publication.opacity) converted.opacity = static_cast<unsigned int>(*publication.opacity);
  return converted;
}

// A product on a publication's path, as the converted document shows it:
// its alias, or none when it has no alias view.
ConvertedPathStep PathStep(KRNBaseUnknown* object) {
  std::optional<std::string> alias = AliasOf(object);
  if (alias) return ConvertedPathStep{*alias, {}};
  return ConvertedPathStep{std::string(), {KRNIAlias::ClassName()}};
}

// The publications of a product: a part's own, or an assembly's with the
// path of products from the assembly down to the part with the geometry.
std::vector<ConvertedPublication> PublicationsOf(KRNBaseUnknown* reference) {
  std::vector<ConvertedPublication> converted;
  ProductReference* product = dynamic_cast<ProductReference*>(reference);
  if (product == nullptr) return converted;
  const ModelProduct& data = product->Data();
  if (data.instances.empty()) {
    if (data.part)
      for (const ModelPublication& publication : data.part->publications)
        converted.push_back(ConvertPublication(publication, *data.part));
    return converted;
  }
  for (const ModelPublication& publication : data.publications) {
    std::vector<ProductInstance*> instances;
    ProductReference* end = FollowPublicationPath(product, publication.path, &instances);
    if (end == nullptr || !end->Data().part) continue;  // the session refuses such a model
    ConvertedPublication made = ConvertPublication(publication, *end->Data().part);
    for (ProductInstance* instance : instances) made.path.push_back(PathStep(static_cast<KRNIPrdObject*>(instance)));
    made.path.push_back(PathStep(static_cast<KRNIPrdObject*>(end)));
    converted.push_back(std::move(made));
  }
  return converted;
}

// ---- The conversion ---------------------------------------------------------

struct Node {
  KRNBaseUnknown_var reference;  // keeps the pointer of the index alive
  DocumentKind kind = DocumentKind::Part;
  std::string identifier;        // empty: not converted
  std::string name;
  std::optional<std::string> alias;
  std::string reason;            // why it is not converted
  std::string fileName;
  std::vector<ConvertedInstance> instances;
  std::vector<ConvertedPublication> publications;
};

class FileNamer {
 public:
  std::string Take(const std::string& displayName, const std::string& fallback, const char* extension) {
    KRNUnicodeString text(displayName.empty() ? fallback : displayName);
    PLMBatchInfraServices::ValidateFileName(text, 0);
    std::string base = Shortened(text.Str());
    if (base.empty()) base = "_";
    std::string candidate = base + extension;
    if (m_Used.insert(candidate).second) return candidate;
    // Same-name products: "_2", "_3", ... in walk order. The counter per
    // name keeps this linear when many products share a name.
    int& next = m_Next.try_emplace(candidate, 2).first->second;
    for (;;) {
      std::string numbered = base + "_" + std::to_string(next++) + extension;
      if (m_Used.insert(numbered).second) return numbered;
    }
  }

 private:
  // File names have a length limit (255 bytes on common file systems): keep
  // room for the suffix and extension, and cut on a character boundary.
  static std::string Shortened(std::string name) {
    constexpr size_t kMaxBytes = 200;
    if (name.size() <= kMaxBytes) return name;
    size_t cut = kMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    return name;
  }

  std::unordered_set<std::string> m_Used;
  std::unordered_map<std::string, int> m_Next;
};

class Converter {
 public:
  // The node of a reference, made (and named) at its first meeting.
  size_t NodeOf(const KRNBaseUnknown_var& reference, bool& isNew) {
    isNew = false;
    auto known = m_ByReference.find(reference.Get());
    if (known != m_ByReference.end()) return known->second;

    Node node;
    node.reference = reference;
    node.name = DisplayName(reference.Get());
    node.alias = AliasOf(reference.Get());
    if (ChildCount(reference.Get()) > 0) {
      node.kind = DocumentKind::Product;
      node.identifier = ComponentIdentifier(reference.Get());
      if (node.identifier.empty()) node.reason = "the assembly reference has no PLM identifier";
    } else {
      node.kind = DocumentKind::Part;
      KRNBaseUnknown_var representation = PartRepresentationReference(reference.Get());
      if (!representation)
        node.reason = "the part has no \"KRNPart\" representation";
      else if ((node.identifier = ComponentIdentifier(representation.Get())).empty())
        node.reason = "the part representation has no PLM identifier";
    }
    // One object, one converted document, even if several references led to it.
    if (!node.identifier.empty()) {
      auto same = m_ByIdentifier.find(node.identifier);
      if (same != m_ByIdentifier.end()) {
        m_ByReference.emplace(reference.Get(), same->second);
        return same->second;
      }
      node.fileName = m_Namer.Take(node.name, node.identifier, KindExtension(node.kind));
      node.publications = PublicationsOf(reference.Get());
      m_ByIdentifier.emplace(node.identifier, m_Nodes.size());
    }
    isNew = true;
    m_ByReference.emplace(reference.Get(), m_Nodes.size());
    m_Nodes.push_back(std::move(node));
    return m_Nodes.size() - 1;
  }

  // Depth-first from a selected product, each reference expanded once; an
  // explicit stack, since assemblies can nest deeper than the call stack.
  void Walk(const KRNBaseUnknown_var& root) {
    struct Frame {
      size_t node;
      std::vector<KRNIPLMNavEntity_var> children;
      size_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](const KRNBaseUnknown_var& reference) {
      bool isNew = false;
      size_t index = NodeOf(reference, isNew);
      if (isNew && m_Nodes[index].kind == DocumentKind::Product) {
        stack.push_back(Frame{index, ChildInstances(reference.Get())});
        m_Nodes[index].instances.reserve(stack.back().children.size());
      }
      return index;
    };
    enter(root);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.children.size()) {
        stack.pop_back();
        continue;
      }
      KRNIPLMNavEntity_var instance = frame.children[frame.next++];
      const size_t parent = frame.node;  // `frame` may move when a child is entered
      KRNBaseUnknown_var childReference = ReferenceOf(instance.Get());
      if (!childReference) continue;
      ConvertedInstance converted;
      converted.id = InstanceIdentifier(instance.Get());
      converted.alias = AliasOf(instance.Get());
      size_t child = enter(childReference);
      converted.child = m_Nodes[child].identifier;
      converted.file = m_Nodes[child].fileName;
      m_Nodes[parent].instances.push_back(std::move(converted));
    }
  }

  const std::vector<Node>& Nodes() const { return m_Nodes; }
  std::vector<Node>& Nodes() { return m_Nodes; }

 private:
  std::vector<Node> m_Nodes;  // in walk order
  std::unordered_map<KRNBaseUnknown*, size_t> m_ByReference;
  std::unordered_map<std::string, size_t> m_ByIdentifier;
  FileNamer m_Namer;
};

// The part data of a converted part that names a geometry file, or null.
const ModelPart* GeometryPart(const Node& node) {
  if (node.kind != DocumentKind::Part) return nullptr;
  auto* reference = dynamic_cast<ProductReference*>(node.reference.Get());
  if (reference == nullptr || !reference->Data().part || !reference->Data().part->geometry) return nullptr;
  return &*reference->Data().part;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  KRNUnicodeString path;
  KRNMakePath(KRNUnicodeString(directory), KRNUnicodeString(name), path);
  return path.Str();
}

// Closes the snapshot session however the conversion ends.
struct OpenSession {
  explicit OpenSession(std::shared_ptr<Session> session) { SetCurrentSession(std::move(session)); }
  ~OpenSession() { SetCurrentSession(nullptr); }
  OpenSession(const OpenSession&) = delete;
  OpenSession& operator=(const OpenSession&) = delete;
};

}  // namespace

ConversionSummary RunConversion(const std::string& inputArgument) {
  const std::string inputPath = KRNNativePath(KRNUnicodeString(inputArgument)).Str();
  if (inputPath.empty()) throw BadInput("no input file given");

  std::string inputText;
  try {
    inputText = ReadWholeFile(inputPath);
  } catch (const IoError& error) {
    throw BadInput(std::string("input file: ") + error.what());
  }
  BatchInput input;
  try {
    input = ParseBatchInputText(inputText, inputPath);
  } catch (const InputError& error) {
    throw BadInput(error.what());
  }
  const Settings settings = CheckParameters(input, inputPath);

  const std::string snapshotPath =
      input.sessionFile.front() == '/' ? input.sessionFile : FolderOf(inputPath) + input.sessionFile;
  std::shared_ptr<Session> session;
  try {
    Model model;
    {
      // The text goes before the session is built, which then reuses its memory.
      const std::string text = ReadWholeFile(snapshotPath);
      model = ParseModelText(text, snapshotPath);
    }
    session = Session::Create(std::move(model), snapshotPath);
  } catch (const IoError& error) {
    throw BadInput(std::string("session snapshot: ") + error.what());
  } catch (const std::exception& error) {
    throw BadInput(std::string("session snapshot: ") + error.what());
  }
  if (!session) throw BadInput("session snapshot: " + snapshotPath + " holds no session");
  // Part shapes the host handed over beside the snapshot; each is used only
  // while its STEP file is unchanged, and a missing or faulty cache only
  // means the files are read.
  GeometryFiles shapes;
  {
    const std::string cachePath = ShapeCachePathFor(snapshotPath);
    struct stat cacheInfo {};
    if (::stat(cachePath.c_str(), &cacheInfo) == 0) {
      try {
        shapes.UseCache(ReadWholeFile(cachePath));
      } catch (const IoError&) {
      }
    }
  }
  // The host services (display attributes, file-name rules) answer for the
  // open session, as they would in the host.
  OpenSession open(session);

  // Handed to the caller at the end rather than freed here (see ConversionSummary::state).
  struct State {
    std::shared_ptr<Session> session;
    Converter converter;
  };
  auto state = std::make_shared<State>();
  state->session = session;
  Converter& converter = state->converter;
  for (const std::string& identifier : input.selected) {
    KRNBaseUnknown_var object =
        KRNBaseUnknown_var::Adopt(FindObjectByIdentifier(*session, KRNUnicodeString(identifier)));
    if (!object) throw BadInput(inputPath + ": selected object " + Quoted(identifier) + " is not in the session snapshot");
    KRNBaseUnknown_var reference = ReferenceOf(object.Get());
    if (!reference) throw BadInput(inputPath + ": selected object " + Quoted(identifier) + " is not a product");
    converter.Walk(reference);
  }

  // The outputs: every file is staged first, and committed only when all of
  // them could be written.
  const std::string directory = settings.reportDirectory;
  const std::string nativeDirectory = directory.empty() ? std::string(".") : KRNNativePath(KRNUnicodeString(directory)).Str();
  struct stat info {};
  if (::stat(nativeDirectory.c_str(), &info) != 0) throw IoError(SystemFault("use report directory", nativeDirectory, errno));
  if (!S_ISDIR(info.st_mode)) throw IoError(SystemFault("use report directory", nativeDirectory, ENOTDIR));

  GlobalReport report;
  report.batch = input.name;
  report.release = settings.release;
  std::vector<MappingEntry> mapping;
  std::vector<std::pair<std::string, Node*>> documents;  // native path, node
  // A part whose session holds a shape gets it as a STEP file beside its
  // document: <stem>.stp for <stem>.KRNPart.
  std::unordered_map<const Node*, std::pair<std::string, const ModelPart*>> geometries;  // file name, part
  for (Node& node : converter.Nodes()) {
    ReportObject object{node.identifier, KindName(node.kind), node.name, std::string(), "Converted", node.reason};
    if (node.identifier.empty()) {
      object.status = "Skipped";
      report.objects.push_back(std::move(object));
      continue;
    }
    const std::string path = JoinPath(directory, node.fileName);
    const std::string native = KRNNativePath(KRNUnicodeString(path)).Str();
    struct stat existing {};
    if (!settings.overwrite && ::lstat(native.c_str(), &existing) == 0)
      throw IoError("cannot write " + native + ": the file exists and " + kOverwrite + " is not YES");
    if (const ModelPart* part = GeometryPart(node)) {
      const std::string name = node.fileName.substr(0, node.fileName.rfind('.')) + ".stp";
      const std::string geometryNative = KRNNativePath(KRNUnicodeString(JoinPath(directory, name))).Str();
      if (!settings.overwrite && ::lstat(geometryNative.c_str(), &existing) == 0)
        throw IoError("cannot write " + geometryNative + ": the file exists and " + kOverwrite + " is not YES");
      geometries.emplace(&node, std::make_pair(name, part));
    }
    object.file = path;
    report.objects.push_back(std::move(object));
    mapping.push_back(MappingEntry{node.identifier, {path}});
    documents.emplace_back(native, &node);
  }

  const std::string stem = JoinPath(directory, settings.reportName);
  const std::string globalPath = KRNNativePath(KRNUnicodeString(stem + ".xml")).Str();
  const std::string mappingPath = KRNNativePath(KRNUnicodeString(stem + "_Mapping.xml")).Str();
  report.mappingReport = stem + "_Mapping.xml";

  std::vector<StagedFile> staged;
  staged.reserve(documents.size() + geometries.size() + 2);
  std::string text;  // one buffer for every document
  for (const auto& [native, node] : documents) {
    auto geometry = geometries.find(node);
    if (geometry != geometries.end()) {
      const std::string& name = geometry->second.first;
      std::string stepText;
      try {
        stepText = WriteStepPartText(shapes.ShapeOf(*geometry->second.second), node->name, geometry->second.second->colour);
      } catch (const ModelError& error) {
        throw BadInput(std::string("part geometry: ") + error.what());
      } catch (const std::runtime_error& error) {
        throw IoError("cannot write " + name + ": " + error.what());
      }
      staged.emplace_back(KRNNativePath(KRNUnicodeString(JoinPath(directory, name))).Str(), stepText,
                          StagedFile::Placing::InPlaceWhenNew);
    }
    ConvertedDocument document;
    document.kind = node->kind;
    document.release = settings.release;
    document.identifier = node->identifier;
    document.name = node->name;
    document.alias = node->alias;
    if (geometry != geometries.end()) document.geometry = geometry->second.first;
    // The node's lists are not read again.
    document.instances = std::move(node->instances);
    document.publications = std::move(node->publications);
    WriteConvertedDocumentText(document, text);
    // Nobody reads a converted document before the global report is there
    // (renamed last, below): a new one needs no temporary name and rename,
    // which took a third of writing the files. It is removed again, like any
    // staged file, when the conversion fails before its commit; a document
    // that replaces one is still renamed over it.
    staged.emplace_back(native, text, StagedFile::Placing::InPlaceWhenNew);
  }
  staged.emplace_back(mappingPath, WriteMappingReportText(mapping, input.run));
  staged.emplace_back(globalPath, WriteGlobalReportText(report));
  // The global report last: its presence tells the whole conversion is there.
  for (StagedFile& file : staged) file.Commit();

  ConversionSummary summary;
  summary.converted = documents.size();
  summary.skipped = converter.Nodes().size() - documents.size();
  summary.globalReport = globalPath;
  summary.mappingReport = mappingPath;
  session.reset();
  summary.state = std::move(state);
  return summary;
}

}  // namespace zephost::batch

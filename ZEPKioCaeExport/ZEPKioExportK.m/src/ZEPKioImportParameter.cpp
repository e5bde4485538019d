// The parameter-update listener and the application of a marked parameter
// file to the model.
#include "ZEPKioImportParameter.h"

#include <ifaddrs.h>

#include <cstring>
#include <vector>

#include "KRNAssemblyUpdate.h"
#include "KRNKnowledge.h"
#include "KRNSockets.h"
#include "KRNXMLDOM.h"
#include "ZEPKioExportContext.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportToCAE.h"
#include "ZEPKioExportUtils.h"
#include "ZEPKioListenerRequest.h"
#include "ZEPKioReleaseList.h"

namespace {

const int kAttempts = 10;
const int kWaitSeconds = 2;
const char* const kReportHead = "PARAMETER_READ|\n";
const char* const kPartErrorSentence =
    "One or more parameter values are causing part's update failure. Try changing parameter value.\n";
const char* const kProductErrorSentence =
    "One or more parameter values result in product's update failure. Try changing parameter value.\n";

// Waits for the connection to become readable; false when nothing comes.
bool WaitReadable(int socket) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket, &readable);
  struct timeval wait = {kWaitSeconds, 0};
  return select(socket + 1, &readable, nullptr, nullptr, &wait) > 0;
}

// The CAE application runs on this machine: only peers with a loopback
// address or one of this machine's own addresses may change the model.
bool IsLocalPeer(int connection) {
  struct sockaddr_in peer;
  socklen_t length = sizeof peer;
  std::memset(&peer, 0, sizeof peer);
  if (getpeername(connection, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET)
    return false;
  uint32_t address = ntohl(peer.sin_addr.s_addr);
  if ((address >> 24) == 127) return true;
  struct ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return false;
  bool local = false;
  for (struct ifaddrs* i = interfaces; i != nullptr && !local; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    local = reinterpret_cast<struct sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == peer.sin_addr.s_addr;
  }
  freeifaddrs(interfaces);
  return local;
}

// Converted-file paths compare with every "/" as "\", whichever way each side was written.
KRNUnicodeString Backslashed(const KRNUnicodeString& path) {
  KRNUnicodeString converted(path);
  converted.ReplaceAll("/", "\\");
  return converted;
}

}  // namespace

int ZEPKioReadRequest(const std::function<bool()>& readable, const std::function<ssize_t(char*, size_t)>& receive,
                      std::vector<char>& buffer) {
  buffer.assign(kZEPKioRequestBufferSize, 0);
  int received = 0;
  if (!readable()) return 0;
  for (;;) {
    ssize_t got = receive(buffer.data() + received, static_cast<size_t>(kZEPKioRequestBufferSize - received));
    if (got < 0) break;
    received += static_cast<int>(got);
    if (got == 0 || received >= kZEPKioRequestBufferSize) break;
    if (!readable()) break;
  }
  return received;
}

KRNListValKRNUnicodeString ZEPKioSplitRequestLines(const char* bytes, int size) {
  KRNListValKRNUnicodeString lines;
  int lineStart = 0;
  for (int i = 0; i < size; ++i) {
    if (bytes[i] != '\n') continue;
    lines.Append(KRNUnicodeString(bytes + lineStart, static_cast<size_t>(i - lineStart)));
    lineStart = i + 1;
  }
  return lines;
}

int ZEPKioImportParameter::m_ServSocket = -1;
int ZEPKioImportParameter::m_ServPort = 3346;
int ZEPKioImportParameter::m_client_id = -1;

ZEPKioImportParameter::ZEPKioImportParameter() : KRNCommand(nullptr, nullptr) {}
ZEPKioImportParameter::ZEPKioImportParameter(ZEPKioImportParameter& other) : KRNCommand(other) {}
ZEPKioImportParameter::~ZEPKioImportParameter() = default;
ZEPKioImportParameter& ZEPKioImportParameter::operator=(const ZEPKioImportParameter& other) {
  KRNCommand::operator=(other);
  return *this;
}

void ZEPKioImportParameter::StartTALVOListening() {
  if (m_ServSocket == -1) {
    char hostAddress[16] = {0};
    ZEPKioExportUtils::GetHostAddr(hostAddress);
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr(hostAddress);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      m_ServSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (m_ServSocket == -1) continue;
      // Connections this host closed linger for a while after it (or an
      // earlier run of it) served them; they must not keep the port from
      // it. A port another program listens on stays taken.
      int reuse = 1;
      setsockopt(m_ServSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
      address.sin_port = htons(static_cast<uint16_t>(m_ServPort));
      if (bind(m_ServSocket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
          listen(m_ServSocket, 2147483647) != 0) {
        ++m_ServPort;
        closesocket(m_ServSocket);
        m_ServSocket = -1;
        continue;
      }
      KRNApplication* application = KRNApplication::MainApplication();
      if (application == nullptr) return;
      application->AddFileDescriptor(m_ServSocket, this, nullptr, &ZEPKioImportParameter::AcceptCB);
      break;
    }
  }
  KRNUnicodeString port;
  port.BuildFromNum(m_ServPort, "%d");
  ZEPKioExportUtils::ExportToCAE(KRNUnicodeString("session.setCADPortNumber(CADName='TALVO V6', Port=") + port + ")");
}

bool ZEPKioImportParameter::SendMessageW(const KRNUnicodeString& text) {
  if (m_client_id == -1) return false;
  // A peer that went away gives an error here, never a signal to the host.
  ssize_t sent = send(m_client_id, text.ConvertToChar(), static_cast<size_t>(text.GetLengthInByte()), MSG_NOSIGNAL);
  return sent >= 0;
}

void ZEPKioImportParameter::SendParameterUpdateMessage(bool success, KRNUnicodeString& name,
                                                       KRNUnicodeString& message) {
  message += name;
  message += success ? " --Updated.\n" : " --Update Failed.\n";
  SendMessageW(message);
}

void ZEPKioImportParameter::AcceptCB(KRNCommand*, int, void*) {
  if (m_ServSocket <= 0) return;
  struct sockaddr_in peer;
  socklen_t length = sizeof peer;
  int connection = accept4(m_ServSocket, reinterpret_cast<struct sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  // The previous exchange is over: release its connection.
  if (m_client_id != -1) closesocket(m_client_id);
  m_client_id = connection;
  if (m_client_id == -1) return;
  if (!IsLocalPeer(m_client_id)) {
    closesocket(m_client_id);
    m_client_id = -1;
    return;
  }

  const int client = m_client_id;
  std::vector<char> buffer;
  int received = ZEPKioReadRequest([client] { return WaitReadable(client); },
                                   [client](char* into, size_t room) { return recv(client, into, room, 0); }, buffer);
  KRNListValKRNUnicodeString lines = ZEPKioSplitRequestLines(buffer.data(), received);
  if (lines.Size() != 4 || lines[1] != "PARAMETER_READ") return;
  if (!SendMessageW("WORKING")) return;

  KRNUnicodeString parameterFile = lines[3];
  parameterFile.ReplaceAll("/", "\\");
  ParseParamFileAndUpdateParamters(parameterFile);

  ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
  ZEPKioExportType method = info.GetExportType();
  info.SetExportType(ZEPKioExportLiveLink);
  KRNIPrdObject_var root;
  ZEPKioExportUtils::GetRootProduct(root);
  if (!root) {
    info.SetExportType(method);
    return;
  }
  KRNListPtrKRNBaseUnknown toSave;
  toSave.Append(root.Get());
  KRNAdpOpenSaveServices::Save(toSave, nullptr);

  ZEPKioExportToCAE driver;
  KRNUnicodeString name = ZEPKioExportUtils::GetProductName(root);
  KRNUnicodeString reportStem = info.GetReportDir();
  KRNUnicodeString rootDir = info.GetRootDir();
  driver.ExportToCAE(root, reportStem, rootDir, name + ".eaf", name + ".par_kld", true, false);
  info.SetExportType(method);
  KRNUnicodeString eafPath = driver.GetExportContext()->m_EafPath;
  if (!eafPath.IsEmpty()) SendMessageW(eafPath);
}

void ZEPKioImportParameter::ParseParamFileAndUpdateParamters(KRNUnicodeString& path) {
  KRNIXMLDOMDocumentBuilder_var builder;
  if (FAILED(CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, builder)) || !builder) return;
  KRNListValKRNUnicodeString optionNames, optionValues;
  optionNames.Append("KRNDoValidation");
  optionValues.Append("false");
  KRNIDOMDocument_var document;
  if (FAILED(builder->Parse(path, document, optionNames, optionValues, nullptr, nullptr)) || !document) return;

  KRNIDOMNodeList_var parts = document->GetElementsByTagName("Part");
  int partCount = parts ? parts->GetLength() : 0;
  for (int i = 0; i < partCount; ++i) {
    KRNIDOMElement_var part(parts->Item(i));
    KRNUnicodeString file = part ? part->GetAttribute("File") : KRNUnicodeString();
    KRNUnicodeString name = part ? part->GetAttribute("Name") : KRNUnicodeString();
    KRNListValKRNUnicodeString names, values, units;
    KRNIDOMNodeList_var children = part ? part->GetChildNodes() : KRNIDOMNodeList_var();
    int childCount = children ? children->GetLength() : 0;
    for (int c = 0; c < childCount; ++c) {
      KRNIDOMElement_var child(children->Item(c));
      if (!child || child->GetAttribute("Modified") != "True") continue;
      names.Append(child->GetAttribute("Name"));
      values.Append(child->GetAttribute("Value"));
      units.Append(child->GetAttribute("Unit"));
    }
    if (file.EndsWith(".KRNProduct"))
      UpdateAssemblyLevelParameters(name, names, values, units);
    else
      UpdateParameters(file, name, names, values, units);
  }
}

void ZEPKioImportParameter::UpdateParameters(KRNUnicodeString& file, KRNUnicodeString& name,
                                             KRNListValKRNUnicodeString& names, KRNListValKRNUnicodeString& values,
                                             KRNListValKRNUnicodeString& units) {
  file.ReplaceAll("/", "\\");
  if (names.Size() == 0 || names.Size() != values.Size() || names.Size() != units.Size()) return;
  KRNIPrdObject_var product = GetActivePartForFile(file);
  if (!product) return;
  KRNISpecObject_var partFeature = ZEPKioExportUtils::GetPart(product);
  KRNIDescendants_var descendants(partFeature);
  if (!descendants) return;
  KRNListValKRNBaseUnknown_var parameters;
  descendants->GetAllChildren(KRNICkeParm::ClassName(), parameters);
  for (int i = 1; i <= parameters.Size(); ++i) {
    KRNICkeParm_var parameter(parameters[i]);
    if (!parameter) continue;
    KRNUnicodeString parameterName = parameter->Name();
    for (int n = 1; n <= names.Size(); ++n)
      if (names[n] == parameterName) parameter->Valuate(values[n] + units[n]);
  }
  Update(partFeature, name, false);
}

void ZEPKioImportParameter::Update(KRNISpecObject_var& part, KRNUnicodeString& name, bool quiet) {
  if (!part) return;
  KRNUnicodeString message(kReportHead);
  if (part->IsUpToDate(KRNBaseUnknown_var())) return;
  int result = 0;
  bool failed = false;
  try {
    result = part->Update(KRNBaseUnknown_var());
  } catch (const KRNError&) {
    failed = true;
    if (!quiet) message += kPartErrorSentence;
  }
  if (quiet) return;
  SendParameterUpdateMessage(!failed && result == 0, name, message);
}

void ZEPKioImportParameter::UpdateAssemblyLevelParameters(KRNUnicodeString& name, KRNListValKRNUnicodeString& names,
                                                          KRNListValKRNUnicodeString& values,
                                                          KRNListValKRNUnicodeString& units) {
  KRNUnicodeString message(kReportHead);
  KRNEditorContext context{KRNIParmPublisher_var()};
  context.SetRoot(KRNIParmPublisher_var());
  KRNIPrdObject_var root(context.GetRoot());
  if (!root) {
    SendParameterUpdateMessage(false, name, message);
    return;
  }
  KRNIPrdObject* prd = nullptr;
  root->GetPrdProduct(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&prd));
  KRNIPrdObject_var product = KRNIPrdObject_var::Adopt(prd);

  KRNIAssemblyUpdateActor_var actor;
  KRNIAssemblyUpdate_var component;
  try {
    KRNListValKRNBaseUnknown_var literals;
    context.GetLiterals(literals);
    for (int i = 1; i <= literals.Size(); ++i) {
      KRNICkeParm_var parameter(literals[i]);
      if (!parameter) continue;
      KRNUnicodeString parameterName = parameter->Name();
      for (int n = 1; n <= names.Size(); ++n)
        if (names[n] == parameterName) parameter->Valuate(values[n] + units[n]);
    }
    if (!product) {
      SendParameterUpdateMessage(false, name, message);
      return;
    }
    actor = KRNIAssemblyUpdateActor_var(product);
    if (actor) {
      KRNIAssemblyUpdate* made = nullptr;
      KRNAssemblyUpdateFactory::InstantiateUpdateComponent(made);
      component = KRNIAssemblyUpdate_var::Adopt(made);
    }
    if (actor && component) {
      component->SetActor(actor.Get(), true);
      component->Run(0);
      SendParameterUpdateMessage(true, name, message);
    } else {
      SendParameterUpdateMessage(false, name, message);
    }
  } catch (const KRNError&) {
    message += kProductErrorSentence;
    SendParameterUpdateMessage(false, name, message);
  }
}

KRNIPrdObject_var ZEPKioImportParameter::GetActivePartForFile(const KRNUnicodeString& file) {
  KRNIPrdObject_var root;
  ZEPKioExportUtils::GetRootProduct(root);
  if (!root) return root;
  KRNIPrdObject_var found = GetActivePart(root, file);
  return found ? found : root;
}

KRNIPrdObject_var ZEPKioImportParameter::GetActivePart(KRNIPrdObject_var& product, const KRNUnicodeString& file) {
  ZEPKioExportToCAE driver;
  ZEPKioExportContext* context = driver.GetExportContext();
  if (context == nullptr || context->ClassifyProduct(product) != 1) return KRNIPrdObject_var();
  KRNUnicodeString wanted = Backslashed(file);

  // Depth-first in listing order: a sub-assembly's parts are tried before
  // the sub-assembly itself. The walk keeps its own stack, since a product
  // chain may be far deeper than the call stack.
  struct Pending {
    KRNIPrdObject_var m_Assembly;  // tried once its children are; null for the starting product
    std::vector<KRNIPLMNavEntity_var> m_Children;
    size_t m_Next = 0;
  };
  auto listChildren = [](KRNIPrdObject_var& assembly) {
    KRNListPtr<KRNIPLMNavEntity> children;
    ZEPKioReleaseList<KRNIPLMNavEntity> releaseChildren(children);
    KRNIPLMNavReference_var reference(assembly);
    if (reference) reference->ListChildren(children, 1, 1);
    std::vector<KRNIPLMNavEntity_var> held;
    for (KRNIPLMNavEntity* child : children) held.push_back(KRNIPLMNavEntity_var(child));
    return held;
  };
  auto matches = [&wanted](KRNIPrdObject_var& candidate) {
    KRNIAdpPLMIdentificator* identifier = ZEPKioExportUtils::GetIdentifier(candidate);
    KRNUnicodeString path = ZEPKioExportInfo::GetInstance().GetMappedFilePath(identifier);
    if (identifier != nullptr) identifier->Release();
    return Backslashed(path) == wanted;
  };

  std::vector<Pending> pending;
  pending.push_back(Pending{KRNIPrdObject_var(), listChildren(product)});
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (top.m_Next >= top.m_Children.size()) {
      KRNIPrdObject_var assembly = top.m_Assembly;
      pending.pop_back();
      if (assembly && matches(assembly)) return assembly;
      continue;
    }
    KRNIPLMNavInstance_var instance(top.m_Children[top.m_Next++]);
    KRNIPrdObject_var prdInstance(instance);
    if (!prdInstance) continue;
    KRNIPrdObject* referenced = nullptr;
    prdInstance->GetPrdReference(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&referenced));
    KRNIPrdObject_var referenceProduct = KRNIPrdObject_var::Adopt(referenced);
    ZEPKioProductEntry* entry = context->RegisterProduct(referenceProduct);
    KRNIPrdObject_var candidate = entry->m_Product;
    if (context->ClassifyProduct(candidate) == 1) {
      pending.push_back(Pending{candidate, listChildren(candidate)});
      continue;
    }
    if (matches(candidate)) return candidate;
  }
  return KRNIPrdObject_var();
}

// The parameter-update listener and the application of a marked parameter
// file to the model.
#include "ZEPKioImportParameter.h"

#include <ifaddrs.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KRNAssemblyUpdate.h"
#include "KRNKnowledge.h"
#include "KRNSettingRepository.h"
#include "KRNSockets.h"
#include "KRNSystem.h"
#include "KRNXMLDOM.h"
#include "ZEPKioExportContext.h"
#include "ZEPKioExportInfo.h"
#include "ZEPKioExportToCAE.h"
#include "ZEPKioExportUtils.h"
#include "ZEPKioListenerRequest.h"
#include "ZEPKioReleaseList.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kAttempts = 10;
const int kWaitSeconds = 2;
const char* const kReportHead = "PARAMETER_READ|\n";
const char* const kPartErrorSentence =
    "One or more parameter values are causing part's update failure. Try changing parameter value.\n";
const char* const kProductErrorSentence =
    "One or more parameter values result in product's update failure. Try changing parameter value.\n";

// Settings of the options repository beside the stored options: the
// overall time a request may take from its first byte, and the largest
// parameter file a request may name.
const char* const kRequestTimeoutKey = "RequestTimeout";
const int kDefaultRequestTimeoutSeconds = 10;
const char* const kParameterFileLimitKey = "ParameterFileLimit";
const int kDefaultParameterFileLimitMiB = 256;

int StoredSetting(const char* key, int fallback) {
  KRNSettingRepository* repository = KRNSettingRepository::GetRepository("ZEPKioExportOptions");
  int value = fallback;
  if (repository == nullptr || !repository->IsPresent(key, "int") || repository->ReadSetting(key, &value, 1) != 1 ||
      value < 1)
    return fallback;
  return value;
}

// The second listening socket, on the loopback address, when the host
// name gives another address; -1 otherwise.
int s_LoopbackSocket = -1;
// Why the listener could not be set up; empty once it listens.
KRNUnicodeString s_ListenFailure;

// Waits at most the time for the connection to become readable; false when
// nothing comes.
bool WaitReadable(int socket, int waitMs) {
  if (waitMs < 0) waitMs = 0;
  struct pollfd readable = {socket, POLLIN, 0};
  return ::poll(&readable, 1, waitMs) > 0;
}

// A listening socket on the address and port: the descriptor, or -1 when no
// socket could be made and -2 when bind or listen failed (errno says why).
int ListenOn(in_addr_t address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) return -1;
  // Connections this host closed linger for a while after it (or an
  // earlier run of it) served them; they must not keep the port from it.
  // A port another program listens on stays taken.
  int reuse = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  struct sockaddr_in where;
  std::memset(&where, 0, sizeof where);
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = address;
  where.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&where), sizeof where) != 0 || listen(fd, 2147483647) != 0) {
    int saved = errno;
    closesocket(fd);
    errno = saved;
    return -2;
  }
  return fd;
}

KRNUnicodeString Dotted(in_addr_t address) {
  struct in_addr value;
  value.s_addr = address;
  return KRNUnicodeString(inet_ntoa(value));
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

// The products below the root by their converted files, built once for a
// request: the part lookup's walk, made a single time. Each file keeps the
// product the walk would meet first.
class PartIndex {
 public:
  explicit PartIndex(KRNIPrdObject_var& root) : m_Root(root) {
    ZEPKioExportInfo& info = ZEPKioExportInfo::GetInstance();
    // The mapping report does not change during a request: one reading.
    info.BeginMappingRun();
    Collect(root, 0, false);
    info.EndMappingRun();
  }
  // The root the index was built from: the editor's root of the request.
  const KRNIPrdObject_var& Root() const { return m_Root; }
  // The product of that converted file (backslashed), or an empty handle.
  KRNIPrdObject_var Find(const KRNUnicodeString& file) const {
    auto found = m_First.find(file.Str());
    return found == m_First.end() ? KRNIPrdObject_var() : found->second;
  }

  // A part's feature and its parameters, as the part lookup gives them: a
  // request names each part many times (once per place it is used), and
  // neither changes while the request is applied.
  struct PartParameters {
    KRNISpecObject_var feature;
    std::vector<std::pair<KRNUnicodeString, KRNICkeParm_var>> parameters;
    bool found = false;  // the feature answers its descendants
    // The changes last applied to the part when none was refused: the same
    // again on a part that is up to date changes and reports nothing. Only
    // while no root entry has run since (it may set a part's published
    // parameter).
    std::string lastApplied;
    unsigned lastRound = 0;
  };
  // A root entry ran: no part's last changes can be taken as standing.
  void ForgetApplied() { ++m_Round; }
  unsigned Round() const { return m_Round; }
  PartParameters& ParametersOf(KRNIPrdObject_var& product) {
    auto known = m_Parameters.find(product.Get());
    if (known != m_Parameters.end()) return known->second;
    PartParameters& part = m_Parameters[product.Get()];
    m_Held.push_back(product);  // the key stays this product's
    part.feature = ZEPKioExportUtils::GetPart(product);
    KRNIDescendants_var descendants(part.feature);
    if (!descendants) return part;
    part.found = true;
    KRNListValKRNBaseUnknown_var all;
    descendants->GetAllChildren(KRNICkeParm::ClassName(), all);
    for (int i = 1; i <= all.Size(); ++i) {
      KRNICkeParm_var parameter(all[i]);
      if (parameter) part.parameters.emplace_back(parameter->Name(), parameter);
    }
    return part;
  }

 private:
  // The same order as the walk of GetActivePart: depth-first, the products
  // below a sub-assembly before the sub-assembly itself. An instance whose
  // product cannot be looked up matches the empty file: at the top level the
  // walk ends there (the root answers), below it the walk of that
  // sub-assembly ends, so that no later product of it answers the empty file.
  void Collect(KRNIPrdObject_var& product, int depth, bool emptyBlocked) {
    if (Kind(product) != 1) return;
    KRNListPtr<KRNIPLMNavEntity> children;
    ZEPKioReleaseList<KRNIPLMNavEntity> releaseChildren(children);
    KRNIPLMNavReference_var reference(product);
    if (reference) reference->ListChildren(children, 1, 1);
    // The walk's registry of this level: a product stands for every later
    // one of the same product path (an empty path is never found again).
    std::unordered_map<std::string, KRNIPrdObject_var> registry;
    // Instances of one reference at this level give the same entry each
    // time; its product path is kept for the comparison below.
    std::unordered_map<const void*, std::pair<KRNIPrdObject_var, KRNUnicodeString>> candidates;
    for (KRNIPLMNavEntity* child : children) {
      KRNIPLMNavInstance_var instance(child);
      KRNIPrdObject_var prdInstance(instance);
      if (!prdInstance) continue;
      KRNIPrdObject* referenced = nullptr;
      prdInstance->GetPrdReference(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&referenced));
      KRNIPrdObject_var referenceProduct = KRNIPrdObject_var::Adopt(referenced);
      auto known = candidates.find(referenceProduct.Get());
      if (known == candidates.end()) {
        KRNUnicodeString productPath = ZEPKioExportUtils::GetProductPath(referenceProduct);
        KRNIPrdObject_var entry = referenceProduct;
        if (!productPath.IsEmpty()) entry = registry.emplace(productPath.Str(), referenceProduct).first->second;
        known = candidates.emplace(referenceProduct.Get(), std::make_pair(entry, productPath)).first;
      }
      KRNIPrdObject_var candidate = known->second.first;
      if (!candidate) {
        if (depth == 0 && !emptyBlocked) m_First.emplace(std::string(), candidate);
        emptyBlocked = true;
        continue;
      }
      // A product met before adds no first match: its file and everything
      // below it are in already (unless the empty file was barred then).
      auto walked = m_Walked.find(candidate.Get());
      if (walked != m_Walked.end() && (!walked->second || emptyBlocked)) continue;
      m_Walked[candidate.Get()] = emptyBlocked;
      const bool assembly = Kind(candidate) == 1;
      if (assembly) Collect(candidate, depth + 1, emptyBlocked);
      KRNUnicodeString path;
      if (!assembly && candidate.Get() == referenceProduct.Get()) {
        // A part's product path is the mapped file of its identifier already.
        path = Backslashed(known->second.second);
      } else {
        KRNIAdpPLMIdentificator* identifier = ZEPKioExportUtils::GetIdentifier(candidate);
        path = Backslashed(ZEPKioExportInfo::GetInstance().GetMappedFilePath(identifier));
        if (identifier != nullptr) identifier->Release();
      }
      if (!path.IsEmpty() || !emptyBlocked) m_First.emplace(path.Str(), candidate);
    }
  }

  // As the registry classifies: 1 with sub-products, else 2.
  static int Kind(KRNIPrdObject_var& product) {
    KRNIPLMProducts_var products(product);
    return products && products->GetChildrenCount() != 0 ? 1 : 2;
  }

  KRNIPrdObject_var m_Root;
  unsigned m_Round = 0;
  std::unordered_map<std::string, KRNIPrdObject_var> m_First;
  // Products walked, and whether the empty file was barred then.
  std::unordered_map<const void*, bool> m_Walked;
  std::unordered_map<const void*, PartParameters> m_Parameters;
  std::vector<KRNIPrdObject_var> m_Held;
};

// The index of the request being applied, null outside one.
std::unique_ptr<PartIndex> s_PartIndex;
bool s_IndexWanted = false;

// One request's use of the index: made on the first lookup, gone after.
class PartIndexScope {
 public:
  PartIndexScope() { s_IndexWanted = true; }
  ~PartIndexScope() {
    s_IndexWanted = false;
    s_PartIndex.reset();
  }
  PartIndexScope(const PartIndexScope&) = delete;
  PartIndexScope& operator=(const PartIndexScope&) = delete;
};

// Restores the export method whichever way the request ends.
class MethodScope {
 public:
  MethodScope() : m_Info(ZEPKioExportInfo::GetInstance()), m_Method(m_Info.GetExportType()) {
    m_Info.SetExportType(ZEPKioExportLiveLink);
  }
  ~MethodScope() { m_Info.SetExportType(m_Method); }
  MethodScope(const MethodScope&) = delete;
  MethodScope& operator=(const MethodScope&) = delete;

 private:
  ZEPKioExportInfo& m_Info;
  ZEPKioExportType m_Method;
};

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
    in_addr_t own = inet_addr(hostAddress);
    const in_addr_t loopback = htonl(INADDR_LOOPBACK);
    if (hostAddress[0] == '\0' || own == INADDR_NONE) {
      // Nothing else could reach an address the name does not give.
      char hostName[80] = {0};
      KRNGetHostName(hostName, sizeof hostName);
      hostName[sizeof hostName - 1] = '\0';
      KRNWarning("listener-on-loopback", KRNUnicodeString("the host name \"") + hostName +
                                             "\" gives no IPv4 address: the parameter listener listens on the "
                                             "loopback address 127.0.0.1 only");
      own = loopback;
    }
    // A CAE application on this machine may connect to either: the address
    // of the host name (127.0.1.1 on some systems) or the loopback address.
    const bool alsoLoopback = own != loopback;
    const int firstPort = m_ServPort;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      int listening = ListenOn(own, m_ServPort);
      KRNUnicodeString failedAddress = Dotted(own);
      if (listening == -1) {
        s_ListenFailure = KRNUnicodeString("cannot make a socket: ") + std::strerror(errno);
        continue;
      }
      int second = -1;
      if (listening >= 0 && alsoLoopback) {
        second = ListenOn(loopback, m_ServPort);
        if (second < 0) {
          int saved = errno;
          closesocket(listening);
          errno = saved;
          listening = -2;
          failedAddress = Dotted(loopback);
        }
      }
      if (listening < 0) {
        KRNUnicodeString ports, last;
        ports.BuildFromNum(firstPort, "%d");
        last.BuildFromNum(m_ServPort, "%d");
        s_ListenFailure = KRNUnicodeString("cannot listen on ") + failedAddress + " (port " + ports +
                          (firstPort == m_ServPort ? KRNUnicodeString() : KRNUnicodeString(" to ") + last) +
                          "): " + std::strerror(errno);
        ++m_ServPort;
        m_ServSocket = -1;
        continue;
      }
      m_ServSocket = listening;
      s_LoopbackSocket = second;
      s_ListenFailure = KRNUnicodeString();
      KRNApplication* application = KRNApplication::MainApplication();
      if (application == nullptr) return;
      application->AddFileDescriptor(m_ServSocket, this, nullptr, &ZEPKioImportParameter::AcceptCB);
      if (s_LoopbackSocket >= 0)
        application->AddFileDescriptor(s_LoopbackSocket, this, nullptr, &ZEPKioImportParameter::AcceptCB);
      break;
    }
  }
  KRNUnicodeString port;
  port.BuildFromNum(m_ServPort, "%d");
  ZEPKioExportUtils::ExportToCAE(KRNUnicodeString("session.setCADPortNumber(CADName='TALVO V6', Port=") + port + ")");
}

KRNUnicodeString ZEPKioImportParameter::GetListenFailure() { return s_ListenFailure; }

int ZEPKioImportParameter::GetRequestTimeout() {
  return StoredSetting(kRequestTimeoutKey, kDefaultRequestTimeoutSeconds);
}

int ZEPKioImportParameter::GetParameterFileLimit() {
  return StoredSetting(kParameterFileLimitKey, kDefaultParameterFileLimitMiB);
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

void ZEPKioImportParameter::CloseClient() {
  if (m_client_id != -1) closesocket(m_client_id);
  m_client_id = -1;
}

void ZEPKioImportParameter::SendFailureReport(const KRNUnicodeString& name, const KRNUnicodeString& sentence) {
  KRNUnicodeString message(kReportHead);
  message += sentence;
  message += "\n";
  KRNUnicodeString entry(name);
  SendParameterUpdateMessage(false, entry, message);
}

void ZEPKioImportParameter::AcceptCB(KRNCommand*, int descriptor, void*) {
  if (m_ServSocket <= 0) return;
  const int listening = descriptor >= 0 && descriptor == s_LoopbackSocket ? descriptor : m_ServSocket;
  struct sockaddr_in peer;
  socklen_t length = sizeof peer;
  int connection = accept4(listening, reinterpret_cast<struct sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  // The previous exchange is over: release its connection.
  CloseClient();
  m_client_id = connection;
  if (m_client_id == -1) return;
  if (!IsLocalPeer(m_client_id)) {
    CloseClient();
    return;
  }

  // A request ends 2 s after its last byte, and in any case within the
  // overall time from its first byte: a client that trickles bytes must not
  // hold the host's main loop.
  const int client = m_client_id;
  const auto allowed = std::chrono::seconds(GetRequestTimeout());
  bool started = false, expired = false;
  Clock::time_point deadline;
  auto readable = [&] {
    long long waitMs = kWaitSeconds * 1000LL;
    bool cut = false;  // the wait ends at the deadline
    if (started) {
      long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return !(expired = true);
      if (left < waitMs) {
        waitMs = left;
        cut = true;
      }
    }
    bool ready = WaitReadable(client, static_cast<int>(waitMs));
    if (!ready && cut) expired = true;
    return ready;
  };
  auto receive = [&](char* into, size_t room) {
    ssize_t got = recv(client, into, room, 0);
    if (got > 0 && !started) {
      started = true;
      deadline = Clock::now() + allowed;
    }
    return got;
  };
  std::vector<char> buffer;
  int received = ZEPKioReadRequest(readable, receive, buffer);
  if (expired || (started && Clock::now() > deadline)) {
    CloseClient();
    return;
  }
  KRNListValKRNUnicodeString lines = ZEPKioSplitRequestLines(buffer.data(), received);
  if (lines.Size() != 4 || lines[1] != "PARAMETER_READ") return;
  // A path cut at a NUL byte would name another file.
  if (lines[3].Str().find('\0') != std::string::npos) return;
  if (!SendMessageW("WORKING")) return;

  KRNUnicodeString parameterFile = lines[3];
  parameterFile.ReplaceAll("/", "\\");
  KRNIPrdObject_var root;
  ZEPKioExportUtils::GetRootProduct(root);
  KRNUnicodeString rootName = root ? ZEPKioExportUtils::GetProductName(root) : KRNUnicodeString();

  // Refused unread: a file past the limit would hold the host's memory and
  // main loop for as long as it takes to read. The file is measured on the
  // descriptor it is read from, so that one put in its place after the
  // check cannot be read unchecked.
  const long long limitMiB = GetParameterFileLimit();
  KRNUnicodeString native = KRNNativePath(parameterFile);
  std::string bytes;
  long long size = -1;
  const int readError = KRNReadRegularFile(native, limitMiB * 1024 * 1024, bytes, size);
  KRNUnicodeString refusal;
  if (readError == EISDIR || readError == EINVAL) {
    refusal = KRNUnicodeString("The parameter file ") + native + " is not a regular file: refused, nothing applied.";
  } else if (readError == EFBIG) {
    KRNUnicodeString sizeText, limit;
    sizeText.BuildFromNum(static_cast<double>(size), "%.0f");
    limit.BuildFromNum(static_cast<int>(limitMiB), "%d");
    refusal = KRNUnicodeString("The parameter file ") + native + " holds " + sizeText +
              " bytes, more than the limit of " + limit +
              " MiB (setting ParameterFileLimit): refused unread, nothing applied.";
  }
  if (!refusal.IsEmpty()) {
    SendFailureReport(rootName, refusal);
    CloseClient();
    return;
  }

  // A file that cannot be read applies nothing, as one that does not parse.
  if (readError == 0) ParseParamBytesAndUpdateParameters(bytes);
  if (KRNInterruptSignal() != 0) {
    // The host is ending: no save and no export that would delay it.
    SendFailureReport(rootName, "The host was interrupted while applying the parameters: nothing was saved or "
                                "exported again.");
    CloseClient();
    return;
  }

  MethodScope method;
  ZEPKioExportUtils::GetRootProduct(root);
  if (!root) return;
  rootName = ZEPKioExportUtils::GetProductName(root);
  // Without a saved model or a new export the CAE application must not
  // import a file as new: it gets what failed, and the connection ends so
  // that it need not wait for a path.
  KRNUnicodeString failure;
  ZEPKioExportToCAE driver;
  try {
    KRNListPtrKRNBaseUnknown toSave;
    toSave.Append(root.Get());
    if (FAILED(KRNAdpOpenSaveServices::Save(toSave, nullptr))) {
      failure = "The model could not be saved: the changes were not exported again.";
    } else {
      KRNUnicodeString reportStem = ZEPKioExportInfo::GetInstance().GetReportDir();
      KRNUnicodeString rootDir = ZEPKioExportInfo::GetInstance().GetRootDir();
      if (!driver.ExportToCAE(root, reportStem, rootDir, rootName + ".eaf", rootName + ".par_kld", true, false)) {
        const ZEPKioExportContext* context = driver.GetExportContext();
        if (context == nullptr || context->m_EafPath.IsEmpty())
          failure = "The export after the update failed: the conversion did not complete.";
        else if (context->m_ParamPath.IsEmpty())
          failure = KRNUnicodeString("The export after the update failed: ") + context->m_EafPath +
                    " could not be written.";
        else
          failure = KRNUnicodeString("The export after the update failed: ") + context->m_ParamPath +
                    " could not be written.";
      }
    }
  } catch (const KRNError& error) {
    failure = KRNUnicodeString("The save or the export after the update failed: ") + error.what();
  }
  if (!failure.IsEmpty()) {
    SendFailureReport(rootName, failure);
    CloseClient();
    return;
  }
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
  UpdateParametersOfDocument(document);
}

void ZEPKioImportParameter::ParseParamBytesAndUpdateParameters(std::string& bytes) {
  KRNIXMLDOMDocumentBuilder_var builder;
  if (FAILED(CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, builder)) || !builder) return;
  KRNIDOMDocument_var document;
  if (FAILED(builder->ParseFromBytes(std::move(bytes), document)) || !document) return;
  UpdateParametersOfDocument(document);
}

void ZEPKioImportParameter::UpdateParametersOfDocument(KRNIDOMDocument_var& document) {
  KRNIDOMNodeList_var parts = document->GetElementsByTagName("Part");
  int partCount = parts ? parts->GetLength() : 0;
  PartIndexScope index;
  for (int i = 0; i < partCount; ++i) {
    // SIGINT or SIGTERM: the entries left are not applied.
    if (KRNInterruptSignal() != 0) return;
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
    if (file.EndsWith(".KRNProduct")) {
      UpdateAssemblyLevelParameters(name, names, values, units);
      if (s_PartIndex) s_PartIndex->ForgetApplied();
    } else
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
  KRNUnicodeString refusals;
  if (s_PartIndex) {
    PartIndex::PartParameters& part = s_PartIndex->ParametersOf(product);
    if (!part.found) return;
    std::string changes;
    for (int n = 1; n <= names.Size(); ++n)
      changes.append(names[n].Str()).append(1, '\0').append(values[n].Str()).append(1, '\0').append(units[n].Str()).append(1, '\0');
    KRNISpecObject_var partFeature = part.feature;
    // A part named again with the same values (once per place it is used)
    // would set them, find the part up to date and send nothing.
    if (!part.lastApplied.empty() && part.lastRound == s_PartIndex->Round() && part.lastApplied == changes &&
        partFeature &&
        partFeature->IsUpToDate(KRNBaseUnknown_var()))
      return;
    for (const auto& [parameterName, parameter] : part.parameters)
      for (int n = 1; n <= names.Size(); ++n)
        if (names[n] == parameterName) Valuate(parameter, name, values[n] + units[n], refusals, false);
    Update(partFeature, name, false, refusals);
    part.lastApplied = refusals.IsEmpty() ? changes : std::string();
    part.lastRound = s_PartIndex->Round();
    return;
  }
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
      if (names[n] == parameterName) Valuate(parameter, name, values[n] + units[n], refusals, false);
  }
  Update(partFeature, name, false, refusals);
}

bool ZEPKioImportParameter::Valuate(const KRNICkeParm_var& parameter, const KRNUnicodeString& entry,
                                    const KRNUnicodeString& text, KRNUnicodeString& refusals, bool tellChange) {
  // A part tells a change by no longer being up to date; a root's literals
  // are compared as the host shows them.
  KRNUnicodeString before = tellChange ? parameter->Show() : KRNUnicodeString();
  KRNUnicodeString reason;
  if (FAILED(parameter->ValuateWithReason(text, reason))) {
    // One line per refused value: the CAE user learns which and why.
    refusals += entry + ": " + parameter->Name() + " = " + text + " refused (" +
                (reason.IsEmpty() ? KRNUnicodeString("the host refused the value") : reason) + ")\n";
    return false;
  }
  return tellChange && parameter->Show() != before;
}

void ZEPKioImportParameter::Update(KRNISpecObject_var& part, KRNUnicodeString& name, bool quiet,
                                   const KRNUnicodeString& refusals) {
  if (!part) return;
  KRNUnicodeString message(kReportHead);
  message += refusals;
  if (part->IsUpToDate(KRNBaseUnknown_var())) {
    // Nothing changed: silence, unless values were refused.
    if (!quiet && !refusals.IsEmpty()) SendParameterUpdateMessage(false, name, message);
    return;
  }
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
    KRNUnicodeString refusals;
    bool changed = false;
    for (int i = 1; i <= literals.Size(); ++i) {
      KRNICkeParm_var parameter(literals[i]);
      if (!parameter) continue;
      KRNUnicodeString parameterName = parameter->Name();
      for (int n = 1; n <= names.Size(); ++n)
        if (names[n] == parameterName && Valuate(parameter, name, values[n] + units[n], refusals, true)) changed = true;
    }
    message += refusals;
    // "--Updated." says that a value changed and the product followed.
    if (!changed) {
      if (!refusals.IsEmpty()) SendParameterUpdateMessage(false, name, message);
      return;
    }
    if (!product) {
      SendParameterUpdateMessage(false, name, message);
      return;
    }
    actor = KRNIAssemblyUpdateActor_var(product);
    if (actor) {
      KRNIAssemblyUpdate* made = nullptr;
      HRESULT instantiated = KRNAssemblyUpdateFactory::InstantiateUpdateComponent(made);
      component = KRNIAssemblyUpdate_var::Adopt(made);
      if (FAILED(instantiated)) component = KRNIAssemblyUpdate_var();
    }
    bool updated = false;
    if (actor && component && SUCCEEDED(component->SetActor(actor.Get(), true))) updated = component->Run(0) == 0;
    SendParameterUpdateMessage(updated, name, message);
  } catch (const KRNError&) {
    message += kProductErrorSentence;
    SendParameterUpdateMessage(false, name, message);
  }
}

KRNIPrdObject_var ZEPKioImportParameter::GetActivePartForFile(const KRNUnicodeString& file) {
  KRNIPrdObject_var root;
  if (s_PartIndex) {
    root = s_PartIndex->Root();
  } else {
    ZEPKioExportUtils::GetRootProduct(root);
    if (!root) return root;
  }
  KRNIPrdObject_var found;
  if (s_IndexWanted) {
    // A request names the parts many times: one walk for all its entries.
    if (!s_PartIndex) s_PartIndex = std::make_unique<PartIndex>(root);
    found = s_PartIndex->Find(Backslashed(file));
  } else {
    found = GetActivePart(root, file);
  }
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

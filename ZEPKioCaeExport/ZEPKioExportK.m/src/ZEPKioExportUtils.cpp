/*
 * Looks up what the exporter and the parameter listener need to know about products, and delivers
 * commands to the CAE application over a socket. The lookups build on each other:
 * GetProductRepresentation finds the part representation, GetPLMComponent and GetPart continue
 * from its reference, and GetIdentifier and GetProductPath continue from the component. A broken
 * link in such a chain shows as an empty handle, a null pointer or an empty string. Raw interface
 * pointers are adopted by a handle, released by hand or passed on to a caller who must release
 * them. ExportToCAE makes a new connection for each command and keeps the reason for a failed
 * connection in shared state.
 */
#include "ZEPKioExportUtils.h"

#include <cerrno>
#include <cstring>

#include "KRNSockets.h"
#include "ZEPKioExportInfo.h"

namespace {

// The display name's attribute mask and the name of the revision attribute.
const int kDisplayNameMask = 5;
const char* const kRevisionAttribute = "revision";

// Why the last command could not be delivered; empty after a delivery.
KRNUnicodeString s_ConnectionFailure;

}  // namespace

// Gives the first representation instance of type "KRNPart" and passes over other types. An
// iterator that fails or runs out ends the search with an empty handle.
KRNIPrdObject_var ZEPKioExportUtils::GetProductRepresentation(KRNIPrdObject_var& product) {
  KRNIPLMRepInstances_var repInstances(product);
  if (!repInstances) return KRNIPrdObject_var();
  KRNIPLMRepInstanceIterator_var iterator;
  if (FAILED(repInstances->GetRepInstances(iterator)) || !iterator) return KRNIPrdObject_var();
  for (;;) {
    KRNBaseUnknown* next = nullptr;
    if (FAILED(iterator->Next(&next)) || next == nullptr) break;
    // Adopting takes over the reference that Next returned, so an instance that is passed over is
    // released at the end of its turn.
    KRNBaseUnknown_var repInstance = KRNBaseUnknown_var::Adopt(next);
    KRNIPrdRepInstance_var typed(repInstance);
    if (typed && typed->GetTypeName() == "KRNPart") return KRNIPrdObject_var(repInstance);
  }
  return KRNIPrdObject_var();
}

// The caller owns the returned component and must release it, as GetIdentifier does.
KRNIPLMComponent* ZEPKioExportUtils::GetPLMComponent(KRNIPrdObject_var& product) {
  KRNIPrdObject_var representation = GetProductRepresentation(product);
  if (!representation) return nullptr;
  KRNBaseUnknown* reference = nullptr;
  representation->GetPrdReference(KRNBaseUnknown::ClassId(), reinterpret_cast<void**>(&reference));
  if (reference == nullptr) return nullptr;
  KRNIPLMComponent* component = KRNQueryInterface<KRNIPLMComponent>(reference);
  // The component holds a reference of its own, so this one is released whether or not the query
  // succeeded.
  reference->Release();
  return component;
}

// The caller must release the identifier. It is null when the product has no part representation.
KRNIAdpPLMIdentificator* ZEPKioExportUtils::GetIdentifier(KRNIPrdObject_var& product) {
  KRNIPLMComponent* component = GetPLMComponent(product);
  if (component == nullptr) return nullptr;
  KRNIAdpPLMIdentificator* identifier = nullptr;
  component->GetAdpID(identifier);
  component->Release();
  return identifier;
}

KRNUnicodeString ZEPKioExportUtils::GetProductPath(KRNIPrdObject_var& product) {
  KRNIPLMProducts_var products(product);
  // A product without the products interface counts as having no children and takes the part
  // branch.
  int childCount = products ? products->GetChildrenCount() : 0;
  KRNIAdpPLMIdentificator* identifier = nullptr;
  if (childCount != 0) {
    // An assembly maps to the converted file of its reference product.
    KRNIPrdObject* prd = nullptr;
    if (product) product->GetPrdProduct(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&prd));
    KRNIPrdObject_var prdProduct = KRNIPrdObject_var::Adopt(prd);
    KRNBaseUnknown* reference = nullptr;
    if (prdProduct) prdProduct->GetPrdReference(KRNBaseUnknown::ClassId(), reinterpret_cast<void**>(&reference));
    KRNBaseUnknown_var referenceVar = KRNBaseUnknown_var::Adopt(reference);
    KRNIPLMComponent_var component(referenceVar);
    if (component) component->GetAdpID(identifier);
  } else {
    // A part maps to the converted file of its part representation.
    identifier = GetIdentifier(product);
  }
  KRNUnicodeString path = ZEPKioExportInfo::GetInstance().GetMappedFilePath(identifier);
  // Whichever branch supplied the identifier, its reference is owned here.
  if (identifier != nullptr) identifier->Release();
  return path;
}

KRNUnicodeString ZEPKioExportUtils::GetProductName(KRNIPrdObject_var& product) {
  if (!product) return KRNUnicodeString();
  KRNIPrdObject* prd = nullptr;
  if (FAILED(product->GetPrdProduct(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&prd)))) {
    // A failed call may still have filled the pointer, and no handle has adopted it yet, so it is
    // released by hand.
    if (prd != nullptr) prd->Release();
    return KRNUnicodeString();
  }
  KRNIPrdObject_var prdProduct = KRNIPrdObject_var::Adopt(prd);
  KRNBaseUnknown* reference = nullptr;
  if (prdProduct) {
    if (FAILED(prdProduct->GetPrdReference(KRNBaseUnknown::ClassId(), reinterpret_cast<void**>(&reference)))) {
      if (reference != nullptr) reference->Release();
      return KRNUnicodeString();
    }
  }
  KRNBaseUnknown_var referenceVar = KRNBaseUnknown_var::Adopt(reference);
  // Also catches a null product from the first call, which leaves `reference` null.
  if (!referenceVar) return KRNUnicodeString();
  return GetDisplayObjectName(referenceVar.Get());
}

// Joins the values of the filtered attributes without a separator, then makes the result fit for a
// file name. With values "Wheel" and revision "A" the joined name is "WheelA", or "Wheel" when
// revisions are not appended.
KRNUnicodeString ZEPKioExportUtils::GetDisplayObjectName(KRNBaseUnknown* object) {
  KRNUnicodeString name;
  KRNIPLMComponent_var component(object);
  if (!component) return name;

  KRNIPLMSpace* space = nullptr;
  HRESULT hr = KRNPLMSpaceServices::GetResolutionSpace(0, KRNPLMSpaceServices::Krn3DSpace, space);
  bool haveSpace = SUCCEEDED(hr) && space != nullptr;
  // The space itself is not used, only whether there is one, so that is noted before the reference
  // goes.
  if (space != nullptr) space->Release();
  if (haveSpace) {
    KRNICkeObject_var ckeObject(component);
    if (!ckeObject) return KRNUnicodeString();
    KRNListValKRNAttributeInfos attributes;
    if (SUCCEEDED(KRNCkePLMNavPublicServices::ListFilteredAttributesFromMaskAndObject(ckeObject, kDisplayNameMask,
                                                                                      attributes))) {
      bool appendRevision = ZEPKioExportInfo::GetInstance().AppendRevisionId();
      for (const KRNAttributeInfos& attribute : attributes) {
        if (!appendRevision && attribute.Name() == kRevisionAttribute) continue;
        KRNUnicodeString value;
        KRNCkeObjectAttrReadServices::GetValueAsString(ckeObject, attribute.Name(), value);
        name.Append(value);
      }
      attributes.RemoveAll();
    }
  }
  return ReplaceSpecialCharacters(name);
}

// Limits the part before the last dot to 200 bytes and keeps the extension: a stem of 250 ASCII
// characters with ".eaf" becomes 204 bytes, while a stem of exactly 200 is unchanged.
KRNUnicodeString ZEPKioExportUtils::ShortenFileName(const KRNUnicodeString& name) {
  constexpr size_t kMaxStemBytes = 200;
  const std::string& text = name.Str();
  size_t dot = text.rfind('.');
  // A name with no dot, or with its sole dot in front, is all stem.
  if (dot == std::string::npos || dot == 0) dot = text.size();
  if (dot <= kMaxStemBytes) return name;
  // The loop below backs up from a UTF-8 continuation byte to its lead byte, so a character is
  // dropped whole: with a two-byte character at offsets 199 and 200 the cut moves to 199.
  size_t cut = kMaxStemBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return KRNUnicodeString(text.substr(0, cut) + text.substr(dot));
}

KRNUnicodeString ZEPKioExportUtils::ReplaceSpecialCharacters(KRNUnicodeString& text) {
  // The parameter is not const, but the work is done on a copy and the caller's text stays as it
  // was.
  KRNUnicodeString copy(text);
  PLMBatchInfraServices::ValidateFileName(copy, 0);
  // Printable ASCII only: every other byte, each byte of a non-ASCII
  // character included, becomes '_'.
  std::string narrow = copy.ConvertToChar();
  // Replacement is byte by byte, so a letter held as the two bytes C3 A9 becomes two underscores.
  for (char& c : narrow) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) c = '_';
  }
  return KRNUnicodeString(narrow);
}

// Follows the chain from representation to reference, its data, the root container and the part.
// The calls' own results are not tested; a null pointer shows up as an empty handle at the next
// check.
KRNISpecObject_var ZEPKioExportUtils::GetPart(KRNIPrdObject_var& product) {
  KRNIPrdObject_var representation = GetProductRepresentation(product);
  if (!representation) return KRNISpecObject_var();
  KRNBaseUnknown* reference = nullptr;
  representation->GetPrdReference(KRNBaseUnknown::ClassId(), reinterpret_cast<void**>(&reference));
  KRNBaseUnknown_var referenceVar = KRNBaseUnknown_var::Adopt(reference);
  KRNIPsiRepRefDataAccess_var dataAccess(referenceVar);
  if (!dataAccess) return KRNISpecObject_var();
  KRNBaseUnknown* data = nullptr;
  dataAccess->GetData(data);
  KRNBaseUnknown_var dataVar = KRNBaseUnknown_var::Adopt(data);
  KRNInit_var init(dataVar);
  if (!init) return KRNISpecObject_var();
  KRNBaseUnknown_var container = KRNBaseUnknown_var::Adopt(init->GetRootContainer(KRNIPrtContainer::ClassName()));
  KRNIPrtContainer_var partContainer(container);
  if (!partContainer) return KRNISpecObject_var();
  return partContainer->GetPart();
}

KRNISpecObject_var ZEPKioExportUtils::GetPad(KRNISpecObject_var& feature) {
  KRNIDescendants_var descendants(feature);
  if (!descendants) return KRNISpecObject_var();
  KRNListValKRNBaseUnknown_var pads;
  descendants->GetAllChildren(KRNIPad::ClassName(), pads);
  if (pads.Size() == 0) return KRNISpecObject_var();
  // These lists count from 1, so this is the first pad; the size check above keeps the index
  // valid.
  return KRNISpecObject_var(pads[1]);
}

// Without an editor `product` is left as passed in; otherwise it is replaced, possibly by an empty
// handle. The result is that of the last call made, so callers test the handle as well.
HRESULT ZEPKioExportUtils::GetRootProduct(KRNIPrdObject_var& product) {
  KRNFrmEditor* editor = KRNFrmEditor::GetCurrentEditor();
  if (editor == nullptr) return E_FAIL;
  KRNPathElement path = editor->GetUIActiveObject();
  path.InitToTopElement();
  KRNBaseUnknown* element = path.FindElement(KRNIPLMProducts::ClassId());
  if (element == nullptr) {
    product = nullptr;
    return E_FAIL;
  }
  // Stands if the element found turns out not to be a product object.
  HRESULT hr = E_FAIL;
  KRNIPrdObject_var result;
  KRNIPrdObject_var prdObject(element);
  if (prdObject) {
    KRNIPrdObject* prd = nullptr;
    hr = prdObject->GetPrdProduct(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&prd));
    KRNIPrdObject_var prdProduct = KRNIPrdObject_var::Adopt(prd);
    if (prdProduct) {
      KRNIPrdObject* reference = nullptr;
      hr = prdProduct->GetPrdReference(KRNIPrdObject::ClassId(), reinterpret_cast<void**>(&reference));
      result = KRNIPrdObject_var::Adopt(reference);
    }
  }
  product = result;
  return hr;
}

// Gives the first element from the top of the active path that is an occurrence. The caller must
// release it; on failure the output is not written.
HRESULT ZEPKioExportUtils::GetRootOccurance(KRNIPLMNavOccurrence** occurrence) {
  KRNFrmEditor* editor = KRNFrmEditor::GetCurrentEditor();
  if (editor == nullptr || occurrence == nullptr) return E_FAIL;
  KRNPathElement path = editor->GetUIActiveObject();
  path.InitToTopElement();
  for (KRNBaseUnknown* element = path.NextChildElement(); element != nullptr; element = path.NextChildElement()) {
    KRNIPLMNavOccurrence* found = KRNQueryInterface<KRNIPLMNavOccurrence>(element);
    if (found != nullptr) {
      *occurrence = found;
      return S_OK;
    }
  }
  return E_FAIL;
}

// The outcome of Send is dropped here, which is why ExportToCAE sends for itself and compares the
// counts.
void ZEPKioExportUtils::SendMessageW(const KRNUnicodeString& command, KRNSockets* socket) {
  if (socket == nullptr) return;
  const char* bytes = command.ConvertToChar();
  int count = command.GetLengthInByte();
  if (count > 0) socket->Send(bytes, count);
}

KRNUnicodeString ZEPKioExportUtils::GetConnectionFailure() { return s_ConnectionFailure; }

bool ZEPKioExportUtils::ExportToCAE(const KRNUnicodeString& command) {
  KRNSockets socket(-1, nullptr);
  char hostName[80] = {0};
  if (KRNGetHostName(hostName, sizeof hostName) != 0) {
    s_ConnectionFailure = KRNUnicodeString("the host name cannot be obtained: ") + std::strerror(errno);
    return false;
  }
  // A name that fills the buffer may arrive without a terminator.
  hostName[sizeof hostName - 1] = '\0';
  // Keeps the low 16 bits: 65537 would become port 1.
  uint16_t port = static_cast<uint16_t>(ZEPKioExportInfo::GetInstance().GetPort() & 0xFFFF);
  if (socket.Connect(port, hostName) != 0) {
    // Saved at once, because closing the socket and looking up the address may change errno.
    int reason = errno;
    socket.Close();
    // The user is told the name, the address it gave and the system's reason.
    char address[16] = {0};
    GetHostAddr(address);
    s_ConnectionFailure = KRNUnicodeString("host name ") + hostName + ", address " +
                          (address[0] != '\0' ? KRNUnicodeString(address) : KRNUnicodeString("none")) + ": " +
                          std::strerror(reason);
    return false;
  }
  // Cleared on connecting, so a false result with an empty reason means that the sending broke
  // off.
  s_ConnectionFailure = KRNUnicodeString();
  // As SendMessageW sends, but a peer that went away in the middle has not
  // got the command: that is no success.
  bool sent = true;
  for (const KRNUnicodeString& text : {command, KRNUnicodeString("END")}) {
    int count = text.GetLengthInByte();
    // One short send keeps `sent` false and skips what is left. An empty command is passed over,
    // but "END" still goes out.
    if (sent && count > 0) sent = socket.Send(text.ConvertToChar(), count) == count;
  }
  socket.Close();
  return sent;
}

// The buffer must hold 16 bytes. It is left untouched on failure, so callers zero it first and
// test its first character.
void ZEPKioExportUtils::GetHostAddr(char* address) {
  if (address == nullptr) return;
  char hostName[80] = {0};
  if (KRNGetHostName(hostName, sizeof hostName) != 0) return;
  hostName[sizeof hostName - 1] = '\0';
  struct hostent* host = gethostbyname(hostName);
  if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr)
    return;
  struct in_addr first;
  // Copied by bytes, since the list's entry need not be aligned for the structure.
  std::memcpy(&first, host->h_addr_list[0], sizeof first);
  const char* dotted = inet_ntoa(first);
  if (dotted == nullptr) return;
  // A dotted IPv4 address fits in 16 bytes with its terminator.
  std::strncpy(address, dotted, 15);
  // strncpy adds no terminator after a full 15 characters, as in 255.255.255.255.
  address[15] = '\0';
}

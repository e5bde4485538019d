/*
 * Opens converted documents and keeps them in one process-wide map keyed by native path. Open
 * takes a stamp of the file, hands back the loaded object while that stamp is unchanged, and
 * otherwise reads and parses the text into a new document that replaces the entry. A document owns
 * its parsed content and the root product, and the product only refers to that content. Locking is
 * a plain count on the document object and does not affect loading.
 */
#include "ZEPDocuments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "KRNSystem.h"
#include "batch/ZEPBatchFiles.h"
#include "doc/ZEPConvertedPorts.h"
#include "os/ZEPRegularFile.h"

namespace zephost {

// The product keeps a reference to the content, not a copy, so the content must outlive it.
ConvertedRootProduct::ConvertedRootProduct(const batch::ConvertedDocument& content) : m_Content(content) {
  for (const std::string& name : content.withhold) Withhold(name);
  m_Ports = MakeConvertedPorts(content, GetAlias().Str(), content.withhold);
}

KRNIPLMPortIterator_var ConvertedRootProduct::GetPortIterator() {
  return KRNIPLMPortIterator_var::Adopt(new ConvertedPortIterator(m_Ports));
}

namespace {

// Device and inode reveal another file put at the same path; size and modification time, down to
// the nanosecond, reveal a rewrite in place.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
};

class ConvertedDoc : public KRNDocument, public KRNIDocRoots {
  KRN_DECLARE_INTERFACE(ConvertedDoc)

 public:
  ConvertedDoc(KRNUnicodeString path, batch::ConvertedDocument content, FileStamp stamp)
      : m_Path(std::move(path)), m_Content(std::move(content)), m_Stamp(stamp) {
    // Built from the member because the parameter has been moved from. m_Root is declared after
    // m_Content, so it is released before the content it refers to.
    m_Root = KRNVar<ConvertedRootProduct>::Adopt(new ConvertedRootProduct(m_Content));
  }
  KRNUnicodeString GetPath() override { return m_Path; }
  int IsLocked() override { return m_Locks > 0 ? 1 : 0; }
  KRNListValKRNBaseUnknown_var* GiveDocRoots() override {
    auto* roots = new KRNListValKRNBaseUnknown_var();
    roots->Append(KRNBaseUnknown_var(m_Root.Get()));
    return roots;
  }
  const FileStamp& Stamp() const { return m_Stamp; }
  int m_Locks = 0;

 private:
  KRNUnicodeString m_Path;
  batch::ConvertedDocument m_Content;
  FileStamp m_Stamp;
  KRNVar<ConvertedRootProduct> m_Root;
};

std::map<std::string, KRNVar<ConvertedDoc>>& Loaded() {
  static std::map<std::string, KRNVar<ConvertedDoc>> loaded;
  return loaded;
}

// Leaves the stamp untouched on failure; a directory or a device fails like a missing path.
bool StampOf(const std::string& path, FileStamp& stamp) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.modified = info.st_mtim;
  return true;
}

}  // namespace

void CloseAllDocuments() { Loaded().clear(); }
int LoadedDocumentCount() { return static_cast<int>(Loaded().size()); }

}  // namespace zephost

HRESULT KRNDocumentServices::Open(const KRNUnicodeString& path, KRNDocument*& document, int mode) {
  using namespace zephost;
  document = nullptr;
  std::string native = KRNNativePath(path).Str();
  FileStamp stamp;
  if (native.empty()) return E_FAIL;
  if (!StampOf(native, stamp)) {
    // Missing is no news; there but no regular file is worth a word.
    RegularFile refused = OpenRegularFile(native);
    if (refused.fd >= 0) ::close(refused.fd);
    else if (refused.info.st_mode != 0) KRNWarning("unreadable-file", "cannot read " + native + ": " + refused.problem);
    return E_FAIL;
  }
  auto& loaded = Loaded();
  auto found = loaded.find(native);
  // On a mismatch the old entry stays in the map until a new parse has succeeded.
  if (found != loaded.end() && found->second->Stamp() == stamp) {
    document = found->second.Get();
    return S_OK;
  }
  try {
    // The stamp was taken before this read, so a file modified meanwhile shows a different stamp
    // at the next Open and is parsed again.
    std::string text = batch::ReadWholeFile(native);
    batch::ConvertedDocument content = batch::ParseConvertedDocumentText(text, native);
    auto opened = KRNVar<ConvertedDoc>::Adopt(new ConvertedDoc(path, std::move(content), stamp));
    document = opened.Get();
    loaded[native] = opened;
  } catch (const std::exception&) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT KRNLockDocument(KRNDocument* document) {
  // The cast yields null for a null pointer and for a document of another class, so both get
  // E_INVALIDARG.
  auto* doc = dynamic_cast<zephost::ConvertedDoc*>(document);
  if (doc == nullptr) return E_INVALIDARG;
  ++doc->m_Locks;
  return S_OK;
}

HRESULT KRNUnLockDocument(KRNDocument* document) {
  auto* doc = dynamic_cast<zephost::ConvertedDoc*>(document);
  // An unlock without a matching lock is refused, which keeps the count from going below zero.
  if (doc == nullptr || doc->m_Locks == 0) return E_INVALIDARG;
  --doc->m_Locks;
  return S_OK;
}

// The host's batch service: a batch's configuration, its input file with a
// snapshot of the open session (the conversion program's "PLM database"),
// and the reading of the mapping report the program writes.
#include "KRNPLMBatch.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "KRNSystem.h"
#include "ZEPBatchFiles.h"
#include "ZEPBatchInput.h"
#include "ZEPBatchReports.h"
#include "ZEPHostSession.h"
#include "plm/ZEPSession.h"
#include "step/ZEPStepShapes.h"

using zephost::batch::BatchInput;
using zephost::batch::MappingEntry;

namespace {

constexpr const char* kReportDirectory = "PLMBATCH_Report_Directory";
constexpr const char* kGlobalReportName = "PLMBATCH_Report_GlobalReportName";

// Parameters keep the order of their first setting; setting a name again
// replaces its value in place.
template <class Value>
class OrderedParameters {
 public:
  void Set(const std::string& name, Value value) {
    auto [found, added] = m_Index.emplace(name, m_Items.size());
    if (added)
      m_Items.emplace_back(name, std::move(value));
    else
      m_Items[found->second].second = std::move(value);
  }
  const Value* Find(const std::string& name) const {
    auto found = m_Index.find(name);
    return found == m_Index.end() ? nullptr : &m_Items[found->second].second;
  }
  const std::vector<std::pair<std::string, Value>>& Items() const { return m_Items; }

 private:
  std::vector<std::pair<std::string, Value>> m_Items;
  std::unordered_map<std::string, size_t> m_Index;
};

// A name no other writing of an input file gets: random where the system
// gives randomness, else the process, the clock and a counter.
std::string NewRunName() {
  unsigned char bytes[16] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static std::atomic<uint64_t> counter{0};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t parts[2] = {(static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1),
                         static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec)};
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(parts[i / 8] >> (8 * (i % 8)));
  }
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned char byte : bytes) {
    name += kHex[byte >> 4];
    name += kHex[byte & 0x0F];
  }
  return name;
}

}  // namespace

namespace {

// A mapping report as read, and the number of that reading.
struct ParsedReport {
  std::string run;
  std::vector<MappingEntry> entries;
  uint64_t version = 0;
};

}  // namespace

struct KRNPLMBatch::Impl {
  std::string name;
  std::string run;  // of the input file written last
  std::shared_ptr<const ParsedReport> checked;  // the report CheckMappingReport accepted last
  std::vector<KRNIAdpPLMIdentificator_var> selected;
  OrderedParameters<std::vector<std::string>> applicative;
  OrderedParameters<std::string> report;
};

KRNPLMBatch::KRNPLMBatch(const KRNUnicodeString& batchName) : m_pImpl(std::make_unique<Impl>()) {
  m_pImpl->name = batchName.Str();
}

KRNPLMBatch::~KRNPLMBatch() = default;

HRESULT KRNPLMBatch::SetSelectedObjects(const KRNListValKRNIAdpPLMIdentificator_var& objects) {
  std::vector<KRNIAdpPLMIdentificator_var> selected;
  selected.reserve(static_cast<size_t>(objects.Size()));
  for (const KRNIAdpPLMIdentificator_var& object : objects) {
    if (!object) return E_INVALIDARG;
    selected.push_back(object);
  }
  m_pImpl->selected = std::move(selected);
  return S_OK;
}

HRESULT KRNPLMBatch::SetApplicativeParameters(const KRNUnicodeString& name, const KRNListValKRNUnicodeString& values) {
  if (name.IsEmpty()) return E_INVALIDARG;
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(values.Size()));
  for (const KRNUnicodeString& value : values) texts.push_back(value.Str());
  m_pImpl->applicative.Set(name.Str(), std::move(texts));
  return S_OK;
}

HRESULT KRNPLMBatch::SetReportParameters(const KRNUnicodeString& name, const KRNUnicodeString& value) {
  if (name.IsEmpty()) return E_INVALIDARG;
  m_pImpl->report.Set(name.Str(), value.Str());
  return S_OK;
}

HRESULT KRNPLMBatch::FillXmlFile(const KRNUnicodeString& /*unused*/, const KRNUnicodeString& path) {
  if (path.IsEmpty()) return E_INVALIDARG;
  const std::string native = KRNNativePath(path).Str();
  if (native.back() == '/') return E_INVALIDARG;  // a folder, not a file
  std::shared_ptr<zephost::Session> session = zephost::GetCurrentSession();
  if (!session) return E_UNEXPECTED;

  BatchInput input;
  input.name = m_pImpl->name;
  input.run = NewRunName();
  // The snapshot sits beside the input file and is named relative to it, so
  // that the pair can be moved together.
  input.sessionFile = zephost::batch::SessionFileNameFor(native);
  const size_t slash = native.rfind('/');
  const std::string snapshotPath =
      (slash == std::string::npos ? std::string() : native.substr(0, slash + 1)) + input.sessionFile;
  for (const KRNIAdpPLMIdentificator_var& object : m_pImpl->selected)
    input.selected.push_back(object->GetIdentifierText().Str());
  input.applicative = m_pImpl->applicative.Items();
  input.report = m_pImpl->report.Items();

  try {
    zephost::batch::StagedFile snapshot(snapshotPath, zephost::SaveModelText(*session));
    // The part shapes of the STEP files the session was read from, so that
    // the conversion does not read them again; an older cache goes.
    const std::string shapesPath = zephost::ShapeCachePathFor(snapshotPath);
    std::optional<zephost::batch::StagedFile> shapes;
    if (std::string cache = zephost::ShapeCacheText(session->GetModel()); !cache.empty())
      shapes.emplace(shapesPath, std::move(cache));
    else if (::unlink(shapesPath.c_str()) != 0 && errno != ENOENT)
      throw zephost::batch::IoError("cannot remove " + shapesPath + ": " + std::strerror(errno));
    zephost::batch::StagedFile inputFile(native, zephost::batch::WriteBatchInputText(input));
    snapshot.Commit();
    if (shapes) shapes->Commit();
    inputFile.Commit();
  } catch (const zephost::batch::IoError& error) {
    std::fprintf(stderr, "error: %s\n", error.what());
    return E_ACCESSDENIED;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: cannot write the batch input file %s: %s\n", native.c_str(), error.what());
    return E_FAIL;
  }
  m_pImpl->run = input.run;
  return S_OK;
}

HRESULT KRNPLMBatch::GetReportName(KRNUnicodeString& reportStem) const {
  const std::string* directory = m_pImpl->report.Find(kReportDirectory);
  const std::string* name = m_pImpl->report.Find(kGlobalReportName);
  if (name == nullptr || name->empty()) {
    reportStem = KRNUnicodeString();
    return E_FAIL;
  }
  return KRNMakePath(directory ? KRNUnicodeString(*directory) : KRNUnicodeString(), *name, reportStem);
}

namespace {

// A parsed mapping report, valid while the file keeps the same identity,
// size and modification time. Readers go through the entries one call at a
// time, so without it reading a report of N entries would parse it N times.
struct FileStamp {
  dev_t device;
  ino_t inode;
  off_t size;
  time_t seconds;
  long nanoseconds;

  explicit FileStamp(const struct stat& info)
      : device(info.st_dev),
        inode(info.st_ino),
        size(info.st_size),
        seconds(info.st_mtim.tv_sec),
        nanoseconds(info.st_mtim.tv_nsec) {}
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct CachedReport {
  std::string path;
  FileStamp stamp;
  std::shared_ptr<const ParsedReport> report;
};

class MappingReportCache {
 public:
  // The entries of the report at that path, or null when it is missing or
  // not a mapping report.
  std::shared_ptr<const ParsedReport> Get(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto found = m_Index.find(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      Forget(found);
      return nullptr;
    }
    if (found != m_Index.end() && found->second->stamp == FileStamp(info)) {
      m_Recent.splice(m_Recent.begin(), m_Recent, found->second);
      return found->second->report;
    }
    Forget(found);
    static uint64_t readings = 0;  // under m_Mutex
    std::shared_ptr<ParsedReport> parsed = std::make_shared<ParsedReport>();
    parsed->version = ++readings;
    try {
      std::string text = zephost::batch::ReadWholeFile(path, &info);
      parsed->entries = zephost::batch::ParseMappingReportText(text, path, &parsed->run);
    } catch (const zephost::batch::IoError& error) {
      // There, but not to be read (a named pipe, a folder, no permission).
      KRNWarning("unreadable-file", error.what());
      return nullptr;
    } catch (const std::exception&) {
      return nullptr;
    }
    std::shared_ptr<const ParsedReport> entries = parsed;
    m_Recent.push_front(CachedReport{path, FileStamp(info), entries});
    m_Index.emplace(path, m_Recent.begin());
    if (m_Recent.size() > kCapacity) {
      m_Index.erase(m_Recent.back().path);
      m_Recent.pop_back();
    }
    return entries;
  }

 private:
  // A few reports at a time: the current conversion's, and perhaps the previous one.
  static constexpr size_t kCapacity = 4;
  using Position = std::list<CachedReport>::iterator;

  void Forget(std::unordered_map<std::string, Position>::iterator found) {
    if (found == m_Index.end()) return;
    m_Recent.erase(found->second);
    m_Index.erase(found);
  }

  std::mutex m_Mutex;
  std::list<CachedReport> m_Recent;  // most recently used first
  std::unordered_map<std::string, Position> m_Index;
};

MappingReportCache& Cache() {
  static MappingReportCache* cache = new MappingReportCache;  // lives to the end of the process
  return *cache;
}

}  // namespace

HRESULT KRNPLMBatch::CheckMappingReport() const {
  m_pImpl->checked.reset();
  KRNUnicodeString stem;
  if (FAILED(GetReportName(stem)) || m_pImpl->run.empty()) return E_FAIL;
  const std::string path = KRNNativePath(stem + "_Mapping.xml").Str();
  std::shared_ptr<const ParsedReport> report = Cache().Get(path);
  if (report && report->run == m_pImpl->run) {
    m_pImpl->checked = report;
    return S_OK;
  }
  std::fprintf(stderr, "error: the conversion program wrote no mapping report for this conversion: %s %s\n",
               path.c_str(),
               !report ? "is missing or unreadable"
                       : "is left from an earlier conversion (its run name is not the one of this input file)");
  return E_FAIL;
}

namespace {

HRESULT AppendEntries(const ParsedReport& report, KRNListValKRNPLMMappingEntry& entries) {
  entries.Reserve(entries.Size() + static_cast<int>(report.entries.size()));
  for (const MappingEntry& found : report.entries) {
    KRNPLMMappingEntry entry;
    entry.identifier = KRNIAdpPLMIdentificator_var::Adopt(KRNCreatePLMIdentificator(KRNUnicodeString(found.identifier)));
    if (!entry.identifier) return E_FAIL;
    entry.paths.Reserve(static_cast<int>(found.files.size()));
    for (const std::string& file : found.files) entry.paths.Append(KRNUnicodeString(file));
    entries.Append(std::move(entry));
  }
  return S_OK;
}

}  // namespace

HRESULT KRNPLMBatch::GetCheckedMappingEntries(KRNListValKRNPLMMappingEntry& entries, uint64_t& version) const {
  version = 0;
  if (!m_pImpl->checked) return E_FAIL;
  KRNListValKRNPLMMappingEntry read;
  if (FAILED(AppendEntries(*m_pImpl->checked, read))) return E_FAIL;
  entries.Append(read);
  version = m_pImpl->checked->version;
  return S_OK;
}

HRESULT KRNPLMBatchXMLToolBox::ReadPathMappingFile(const KRNUnicodeString& reportPath,
                                                   KRNListValKRNPLMMappingEntry& entries, uint64_t& version) {
  version = 0;
  if (reportPath.IsEmpty()) return E_FAIL;
  std::shared_ptr<const ParsedReport> report = Cache().Get(KRNNativePath(reportPath).Str());
  if (!report) return E_FAIL;
  KRNListValKRNPLMMappingEntry read;
  if (FAILED(AppendEntries(*report, read))) return E_FAIL;
  entries.Append(read);
  version = report->version;
  return S_OK;
}

uint64_t KRNPLMBatchXMLToolBox::GetPathMappingFileVersion(const KRNUnicodeString& reportPath) {
  if (reportPath.IsEmpty()) return 0;
  std::shared_ptr<const ParsedReport> report = Cache().Get(KRNNativePath(reportPath).Str());
  return report ? report->version : 0;
}

HRESULT KRNPLMBatchXMLToolBox::ReadQueryPathMappingFile(const KRNUnicodeString& reportPath, int32_t entry,
                                                        KRNIAdpPLMIdentificator*& identifier,
                                                        KRNListValKRNUnicodeString& paths) {
  identifier = nullptr;
  if (reportPath.IsEmpty() || entry < 1) return E_FAIL;
  std::shared_ptr<const ParsedReport> report = Cache().Get(KRNNativePath(reportPath).Str());
  if (!report || static_cast<size_t>(entry) > report->entries.size()) return E_FAIL;
  const MappingEntry& found = report->entries[static_cast<size_t>(entry) - 1];
  KRNIAdpPLMIdentificator* created = KRNCreatePLMIdentificator(KRNUnicodeString(found.identifier));
  if (created == nullptr) return E_FAIL;
  for (const std::string& file : found.files) paths.Append(KRNUnicodeString(file));
  identifier = created;
  return S_OK;
}

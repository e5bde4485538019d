// Files the host reads whole are opened without waiting and taken only when
// they are regular files: a named pipe, a folder or a device in their place
// is refused at once with its kind, never read and never waited for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "KRNDocuments.h"
#include "KRNPLMBatch.h"
#include "KRNSettingRepository.h"
#include "KRNSystem.h"
#include "KRNXMLDOM.h"
#include "ZEPCapturedWarnings.h"
#include "ZEPHostSession.h"
#include "ZEPTestSupport.h"
#include "batch/ZEPBatchFiles.h"

namespace {

namespace fs = std::filesystem;

// What the reader said: the error it gave, else the warnings it raised,
// else "read" when it took the file.
using Reader = std::function<std::string(const std::string& path)>;

std::string Warnings(bool failed, const std::vector<std::string>& warnings) {
  if (!failed) return "read";
  std::string text;
  for (const std::string& warning : warnings) text += warning;
  return text.empty() ? "failed silently" : text;
}

TEST(RegularFiles, EveryReaderRefusesWhatIsNoRegularFileAtOnce) {
  zeptest::TempDir dir;
  const std::string pipe = dir.Path() / "pipe.xml";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string folder = dir.Path() / "folder.xml";
  fs::create_directory(folder);
  const struct {
    std::string path;
    const char* kind;
  } places[] = {{pipe, "a named pipe (FIFO), not a regular file"},
                {folder, "a folder, not a regular file"},
                {"/dev/null", "a device, not a regular file"}};

  zeptest::CapturedWarnings warnings;
  // Undone however the test ends, so that later tests do not get the alarm.
  struct Restore {
    ~Restore() { ::alarm(0); }
  } restore;
  const struct {
    const char* name;
    Reader read;
  } readers[] = {
      {"model file",
       [](const std::string& path) {
         try {
           zephost::LoadModelFile(path);
         } catch (const zephost::ModelError& error) {
           return std::string(error.what());
         }
         return std::string("read");
       }},
      {"batch file (input, session snapshot, report, converted document)",
       [](const std::string& path) {
         try {
           zephost::batch::ReadWholeFile(path);
         } catch (const zephost::batch::IoError& error) {
           return std::string(error.what());
         }
         return std::string("read");
       }},
      {"XML document (parameter file)",
       [&](const std::string& path) {
         KRNIXMLDOMDocumentBuilder_var builder;
         CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, builder);
         KRNIDOMDocument_var document;
         return Warnings(FAILED(builder->Parse(path.c_str(), document, {}, {}, nullptr, nullptr)), warnings.m_Lines);
       }},
      {"mapping report",
       [&](const std::string& path) {
         KRNIAdpPLMIdentificator* identifier = nullptr;
         KRNListValKRNUnicodeString paths;
         HRESULT hr = KRNPLMBatchXMLToolBox::ReadQueryPathMappingFile(path.c_str(), 1, identifier, paths);
         if (identifier != nullptr) identifier->Release();
         return Warnings(FAILED(hr), warnings.m_Lines);
       }},
      {"converted document",
       [&](const std::string& path) {
         KRNDocument* document = nullptr;
         HRESULT hr = KRNDocumentServices::Open(path.c_str(), document);
         return Warnings(FAILED(hr), warnings.m_Lines);
       }},
  };
  // A reader that waited would end the test here instead of hanging it.
  ::alarm(20);
  for (const auto& reader : readers) {
    for (const auto& place : places) {
      warnings.m_Lines.clear();
      std::string said = reader.read(place.path);
      EXPECT_NE(said.find(place.path), std::string::npos) << reader.name << ", " << place.path << ": " << said;
      EXPECT_NE(said.find(place.kind), std::string::npos) << reader.name << ", " << place.path << ": " << said;
    }
  }

  // The settings file, read the same way: a corrupt file, the defaults.
  zeptest::TempDir settings;
  ASSERT_EQ(::mkfifo((settings.Path() / "ZEPKioFifoTest.json").c_str(), 0600), 0);
  zeptest::ScopedEnv settingsDir("ZEPKIO_SETTINGS_DIR", settings.Path().c_str());
  KRNSettingRepository::ResetAll();
  testing::internal::CaptureStderr();
  KRNSettingRepository* repository = KRNSettingRepository::GetRepository("ZEPKioFifoTest");
  std::string said = testing::internal::GetCapturedStderr();
  ASSERT_NE(repository, nullptr);
  EXPECT_NE(said.find("(a named pipe (FIFO), not a regular file)"), std::string::npos) << said;
  KRNSettingRepository::ResetAll();
}

}  // namespace

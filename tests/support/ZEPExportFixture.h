// Runs whole exports in-process on a session built for the test (the
// conversion program runs as its own process) and reads the EAF back.
#pragma once
#include <pugixml.hpp>

#include "ZEPKioExportToCAE.h"
#include "ZEPModuleFixture.h"

namespace zeptest {

class ExportTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    std::filesystem::create_directories(m_Out);
    KRNUnicodeString root(m_Out);
    Info().SetRootDir(root);
    Info().SetExportType(static_cast<ZEPKioExportType>(0));
  }
  // Exports the current session's root into the output folder; the EAF file
  // is read into m_Eaf.
  bool Export(const std::string& eafName = "out.eaf", const std::string& paramName = "out.par_kld") {
    KRNIPrdObject_var root = Root();
    bool done = ZEPKioExportToCAE::ExportToDisk(root, "", m_Out, eafName.c_str(), paramName.c_str()) == 1;
    m_Eaf.reset();
    if (done && !eafName.empty()) m_Eaf.load_file((m_Out + "/" + eafName).c_str());
    return done;
  }
  pugi::xml_node EafRoot() { return m_Eaf.document_element(); }
  pugi::xpath_node_set Select(const char* query) { return m_Eaf.select_nodes(query); }
  std::string Attr(const char* query, const char* attribute) {
    return m_Eaf.select_node(query).node().attribute(attribute).value();
  }
  // The attribute names of a node, in document order, joined by spaces.
  static std::string AttributeNames(pugi::xml_node node) {
    std::string names;
    for (pugi::xml_attribute a : node.attributes()) names += (names.empty() ? "" : " ") + std::string(a.name());
    return names;
  }
  // Values of one attribute over a node set, joined by spaces.
  static std::string Values(const pugi::xpath_node_set& nodes, const char* attribute) {
    std::string values;
    for (const pugi::xpath_node& n : nodes)
      values += (values.empty() ? "" : " ") + std::string(n.node().attribute(attribute).value());
    return values;
  }

  ScopedEnv m_Starter{"ZEPKIO_BATCH_STARTER", std::getenv("ZEPKIO_BATCH_STARTER")
                                                   ? std::string(std::getenv("ZEPKIO_BATCH_STARTER"))
                                                   : std::string(ZEPKIO_BIN_DIR) + "/KRNBatchStarter"};
  std::string m_Out = m_Dir / "out";
  pugi::xml_document m_Eaf;
};

}  // namespace zeptest

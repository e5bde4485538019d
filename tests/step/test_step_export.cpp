// The export of a STEP model through the front end and the conversion
// program: the structure in the EAF file, each part's shape as a STEP file
// beside its converted document, and bad files refused before anything is
// written.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "ZEPHostSession.h"
#include "ZEPStepTestFiles.h"
#include "ZEPTestSupport.h"
#include "step/ZEPStepModel.h"
#include "step/ZEPStepShapes.h"

namespace {

const std::string kBinDir = ZEPKIO_BIN_DIR;

class StepExport : public ::testing::Test {
 protected:
  zeptest::ProcessResult Run(std::vector<std::string> args) {
    zeptest::LoopbackPeer gone;
    const std::string closed = std::to_string(gone.Port());
    args.insert(args.begin(), kBinDir + "/zepkio-export");
    args.insert(args.end(), {"--set", "Port=" + closed});
    return zeptest::RunProcess(args, {"ZEPKIO_SETTINGS_DIR=" + m_Settings.Str(), "ZEPKIO_HOSTNAME=localhost",
                                      "ZEPKIO_BATCH_STARTER=" + kBinDir + "/KRNBatchStarter"});
  }

  zeptest::TempDir m_Settings;
  zeptest::TempDir m_Dir;
};

TEST_F(StepExport, WritesEachPartShapeBesideItsDocument) {
  {
    zeptest::StepDocument doc;
    TDF_Label plate = doc.Box("Plate", 80, 60, 10);
    doc.Colour(plate, 0.2, 0.4, 0.6);
    TDF_Label pin = doc.Cylinder("Pin", 4, 30);
    TDF_Label top = doc.Assembly("Fixture");
    doc.Component(top, plate, gp_Trsf(), "Plate.1");
    doc.Component(top, pin, zeptest::Rotation(1, 0, 0, 33, 10, 10, 10), "Pin.1");
    doc.Component(top, pin, zeptest::Rotation(0, 1, 0, 71, 70, 50, 10), "Pin.2");
    doc.Write(m_Dir / "fixture.stp");
  }
  const std::string out = m_Dir / "out";
  zeptest::ProcessResult run = Run({"export", "--model", m_Dir / "fixture.stp", "--out", out});
  ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 3) << run.err;
  // stdout holds the two paths and nothing of OCCT's.
  EXPECT_EQ(run.out, out + "/Fixture.eaf\n" + out + "/Fixture.par_kld\n");

  pugi::xml_document eaf;
  ASSERT_TRUE(eaf.load_file((out + "/Fixture.eaf").c_str()));
  EXPECT_EQ(eaf.select_nodes("//Part").size(), 3u);
  // The host handed the part shapes to the conversion beside the snapshot.
  EXPECT_TRUE(std::filesystem::exists(out + "/DWCInputFile_Session.shapes"));

  zephost::Model source = zephost::ReadStepModel(m_Dir / "fixture.stp");
  for (const char* part : {"Plate", "Pin"}) {
    const std::string document = zeptest::ReadFile(out + "/" + part + ".KRNPart");
    EXPECT_NE(document.find("geometry=\"" + std::string(part) + ".stp\""), std::string::npos) << document;
    // The written file reads back with the same cells, the part's name and colour.
    zephost::Model written = zephost::ReadStepModel(out + "/" + part + ".stp");
    ASSERT_EQ(written.products.size(), 1u);
    EXPECT_EQ(written.products[0].id, part);
    const zephost::ModelProduct* original = nullptr;
    for (const auto& product : source.products)
      if (product.id == part) original = &product;
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(written.products[0].part->features, original->part->features) << part;
    EXPECT_EQ(written.products[0].part->colour, original->part->colour) << part;
  }
  EXPECT_EQ(zephost::ReadStepModel(out + "/Plate.stp").products[0].part->colour, (zephost::ModelColour{51, 102, 153}));
}

TEST_F(StepExport, BadFilesWriteNothing) {
  zeptest::WriteFile(m_Dir / "truncated.stp", "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\nFILE_NAME('',");
  zeptest::WriteFile(m_Dir / "notes.txt", "a list of parts\n");
  for (const char* name : {"truncated.stp", "notes.txt"}) {
    const std::string out = m_Dir / (std::string("out-") + name);
    zeptest::ProcessResult run = Run({"export", "--model", m_Dir / name, "--out", out});
    EXPECT_EQ(run.exitCode, 1) << name << ": " << run.err;
    EXPECT_NE(run.err.find(m_Dir / name), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(!std::filesystem::exists(out) || std::filesystem::is_empty(out)) << name;
  }
}

}  // namespace

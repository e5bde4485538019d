// Applying a marked parameter file through the listener: which children
// apply, how an entry finds its part or the root, the reports and their two
// error sentences.
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <signal.h>

#include "KRNSystem.h"
#include "ZEPListenerFixture.h"

namespace {

using zephost::ModelBuilder;

// Every test starts with the demo model open and exported once. A test then builds its entries
// with Entry and Child, sends them with Apply and compares the reports, and reads the re-exported
// parameter file with Exported, so a check covers both what the listener says and what the model
// holds afterwards.
class UpdateTest : public zeptest::ListenerTest {
 protected:
  void SetUp() override {
    ListenerTest::SetUp();
    Prepare(zeptest::DemoBuilder());
  }
  // Opens the model and exports it once, so that the converted files and
  // their mapping exist as after the first export.
  void Prepare(const ModelBuilder& builder) {
    // A failed ASSERT_TRUE leaves only this function: a test that calls Prepare itself records the
    // failure but runs on, so its later mismatches may just follow from the missing export.
    Open(builder);
    ASSERT_TRUE(Export("Bracket_Assy.eaf", "Bracket_Assy.par_kld"));
  }
  std::string Plate() { return m_Out + "/Plate.KRNPart"; }
  std::string Assembly() { return m_Out + "/Bracket_Assy.KRNProduct"; }
  // Sends a parameter file made of the entries and gives the replies
  // between "WORKING" and the result path.
  std::string Apply(const std::string& entries) {
    // The same file is rewritten on each call, while the open model keeps what earlier calls
    // changed; tests with several Apply calls build on that.
    std::string file = m_Dir / "request.par_kld";
    zeptest::WriteFile(file, "<?xml version=\"1.0\"?>\n<Parts>\n" + entries + "</Parts>\n");
    std::string replies = Exchange(Request(file));
    // EXPECT rather than ASSERT, because the fatal form needs a function returning void. A
    // malformed reply is recorded here and still handed back.
    EXPECT_EQ(replies.rfind("WORKING", 0), 0u) << replies;
    EXPECT_TRUE(replies.size() >= Eaf().size() && replies.compare(replies.size() - Eaf().size(), Eaf().size(), Eaf()) == 0)
        << replies;
    // 7 is the length of "WORKING". A reply shorter than both frames together is returned whole,
    // since the unsigned subtraction below would wrap round. With both present, "WORKING",
    // "PARAMETER_READ|\nPlate --Updated.\n" and the path give the middle part, and "WORKING"
    // directly followed by the path gives "".
    if (replies.size() < 7 + Eaf().size()) return replies;
    return replies.substr(7, replies.size() - 7 - Eaf().size());
  }
  // The name also serves as Uid. Nothing is escaped here or in Child, so arguments must not
  // contain a double quote, "<" or "&", or the file is no longer well-formed XML.
  static std::string Entry(const std::string& name, const std::string& file, const std::string& children) {
    return "<Part Name=\"" + name + "\" Uid=\"" + name + "\" File=\"" + file + "\">" + children + "</Part>\n";
  }
  // The tag can be changed to show that the element's name plays no part in the choice; only the
  // Modified attribute decides.
  static std::string Child(const std::string& modified, const std::string& name, const std::string& value,
                           const std::string& unit, const std::string& tag = "Parameter") {
    return "<" + tag + " Modified=\"" + modified + "\" Name=\"" + name + "\" Value=\"" + value + "\" Unit=\"" + unit +
           "\"/>";
  }
  // Value followed by unit of a parameter in the re-exported parameter file.
  std::string Exported(const std::string& part, const std::string& name) {
    // The file is loaded afresh on every call, so the result is that of the latest export. A
    // missing file, part or parameter gives "", because pugixml's null nodes and attributes read
    // as empty text; a parameter without a unit gives the bare value, such as "6".
    pugi::xml_document document;
    document.load_file((m_Out + "/Bracket_Assy.par_kld").c_str());
    std::string query = "/Parts/Part[@Name='" + part + "']/Parameter[@Name='" + name + "']";
    pugi::xml_node found = document.select_node(query.c_str()).node();
    return std::string(found.attribute("Value").value()) + found.attribute("Unit").value();
  }
};

TEST_F(UpdateTest, OnlyChildrenMarkedTrueApplyWithValueAndUnitJoined) {
  // Five children, two of which apply: thickness goes from 10 to 12 and the hole count becomes 6
  // despite its odd tag. Lower-case "true" does not count as marked, so the width stays at 80mm,
  // and the comment node is passed over.
  std::string reports = Apply(Entry("Plate", Plate(),
                                    Child("True", "KLD_Thickness", "12", "mm") + Child("true", "KLD_Width", "99", "mm") +
                                        Child("False", "KLD_Angle", "45", "deg") +
                                        Child("True", "KLD_HoleCount", "6", "", "AnyName") + "<!-- note -->"));
  EXPECT_EQ(reports, "PARAMETER_READ|\nPlate --Updated.\n");
  EXPECT_EQ(Exported("Plate", "KLD_Thickness"), "12mm");
  EXPECT_EQ(Exported("Plate", "KLD_Width"), "80mm");
  EXPECT_EQ(Exported("Plate", "KLD_Angle"), "30deg");
  EXPECT_EQ(Exported("Plate", "KLD_HoleCount"), "6");
}

TEST_F(UpdateTest, EntriesWithoutMarkedChildrenChangeNothingAndSendNothing) {
  EXPECT_EQ(Apply(Entry("Plate", Plate(), Child("False", "KLD_Thickness", "12", "mm")) +
                  Entry("Pin", m_Out + "/Pin.KRNPart", Child("False", "KLD_Length", "50", "mm"))),
            "");
  EXPECT_EQ(Exported("Plate", "KLD_Thickness"), "10mm");
}

TEST_F(UpdateTest, FileSelectsThePartWhicheverSlashesItIsWrittenWith) {
  std::string backslashed = zeptest::ReplaceAll(m_Out + "/Pin.KRNPart", "/", "\\");
  EXPECT_EQ(Apply(Entry("Pin", backslashed, Child("True", "KLD_Length", "55", "mm"))),
            "PARAMETER_READ|\nPin --Updated.\n");
  EXPECT_EQ(Exported("Pin", "KLD_Length"), "55mm");
  EXPECT_EQ(Exported("Plate", "KLD_Thickness"), "10mm");
}

TEST_F(UpdateTest, UnknownFileFallsBackToTheRootAndAnAssemblyRootSendsNothing) {
  // The second path is the assembly's own with ".old" appended, so a match on the beginning of a
  // path is not enough. Both entries are named Plate, yet the plate keeps its 10mm: the name does
  // not select a part.
  EXPECT_EQ(Apply(Entry("Plate", "/nowhere/Plate.KRNPart", Child("True", "KLD_Thickness", "12", "mm")) +
                  Entry("Plate", Assembly() + ".old", Child("True", "KLD_Thickness", "13", "mm"))),
            "");
  EXPECT_EQ(Exported("Plate", "KLD_Thickness"), "10mm");
}

TEST_F(UpdateTest, SinglePartRootTakesTheEntryOfAnUnknownFile) {
  ModelBuilder b;
  b.DefaultUnits();
  b.Product("Bracket_Assy").PartParameter("KLD_Side", "LENGTH", 10);
  Prepare(b);
  // The report carries the entry's name, Solo, although the product that was changed is
  // Bracket_Assy.
  EXPECT_EQ(Apply(Entry("Solo", "/nowhere", Child("True", "KLD_Side", "25", "mm"))),
            "PARAMETER_READ|\nSolo --Updated.\n");
}

TEST_F(UpdateTest, AssemblyEntryIsReportedUpdatedOnlyWhenAValueChanged) {
  EXPECT_EQ(Apply(Entry("Bracket_Assy", Assembly(), "")), "");
  EXPECT_EQ(Apply(Entry("Bracket_Assy", Assembly(), Child("True", "KLD_BoltCount", "6", ""))),
            "PARAMETER_READ|\nBracket_Assy --Updated.\n");
  EXPECT_EQ(Exported("Bracket_Assy", "KLD_BoltCount"), "6");
  // The same value as in the call before: the assembly already holds 6, so nothing changes and
  // nothing is reported.
  EXPECT_EQ(Apply(Entry("Bracket_Assy", Assembly(), Child("True", "KLD_BoltCount", "6", ""))), "");
}

TEST_F(UpdateTest, FailuresAreReportedWithTheirOwnSentence) {
  struct Case {
    // An empty string means that this side gets no fault. "fails" yields only the closing line,
    // while "raises" puts an explanatory sentence before it.
    const char* partFault;
    const char* productFault;
    std::string entry;
    std::string report;
  } cases[] = {
      {"fails", "", Entry("Plate", Plate(), Child("True", "KLD_Thickness", "12", "mm")),
       "PARAMETER_READ|\nPlate --Update Failed.\n"},
      {"raises", "", Entry("Plate", Plate(), Child("True", "KLD_Thickness", "12", "mm")),
       "PARAMETER_READ|\nOne or more parameter values are causing part's update failure. Try changing parameter "
       "value.\nPlate --Update Failed.\n"},
      {"", "raises", Entry("Bracket_Assy", Assembly(), Child("True", "KLD_BoltCount", "7", "")),
       "PARAMETER_READ|\nOne or more parameter values result in product's update failure. Try changing parameter "
       "value.\nBracket_Assy --Update Failed.\n"},
      // The assembly update's result counts as the part update's does.
      {"", "fails", Entry("Bracket_Assy", Assembly(), Child("True", "KLD_BoltCount", "7", "")),
       "PARAMETER_READ|\nBracket_Assy --Update Failed.\n"},
  };
  for (const Case& c : cases) {
    // A new model for each case, so that neither the fault nor the value set by one case reaches
    // the next.
    ModelBuilder b = zeptest::DemoBuilder();
    if (*c.partFault) b.Product("Plate").PartUpdate(c.partFault);
    if (*c.productFault) b.Product("Bracket_Assy").ProductUpdate(c.productFault);
    Prepare(b);
    EXPECT_EQ(Apply(c.entry), c.report);
  }
}

TEST_F(UpdateTest, EachRefusedValueGetsALineAndAnEntryWithoutChangeIsNotUpdated) {
  const std::string head = "PARAMETER_READ|\n";
  struct Case {
    std::string entry;
    std::string report;
  } cases[] = {
      // Every value refused: the entry failed, whatever else it held.
      {Entry("Plate", Plate(),
             Child("True", "KLD_Thickness", "60", "mm") + Child("True", "KLD_Thickness", "thick", "") +
                 Child("True", "KLD_Angle", "3", "mm") + Child("True", "KLD_HoleCount", "2.5", "") +
                 Child("True", "KLD_Through", "maybe", "") + Child("True", "KLD_Width", "80", "mm")),
       head + "Plate: KLD_Thickness = 60mm refused (above the maximum 50mm)\n" +
           "Plate: KLD_Thickness = thick refused (not a number)\n" +
           "Plate: KLD_Angle = 3mm refused (the unit \"mm\" does not fit a ANGLE parameter)\n" +
           "Plate: KLD_HoleCount = 2.5 refused (not a whole number)\n" +
           "Plate: KLD_Through = maybe refused (neither true nor false)\nPlate --Update Failed.\n"},
      // One value taken, one refused: updated, with the refusal said.
      {Entry("Plate", Plate(), Child("True", "KLD_Thickness", "1", "mm") + Child("True", "KLD_Width", "90", "mm")),
       head + "Plate: KLD_Thickness = 1mm refused (below the minimum 2mm)\nPlate --Updated.\n"},
      {Entry("Bracket_Assy", Assembly(), Child("True", "Bracket_KLD_Gap", "-1", "mm")),
       head + "Bracket_Assy: Bracket_KLD_Gap = -1mm refused (below the minimum 0mm)\nBracket_Assy --Update Failed.\n"},
  };
  // The cases run on one model in order. The first leaves the width at 80mm, which is why its
  // unmarked success counts as no change; the second raises it to 90mm. The refused thicknesses 60
  // and 1 leave 10mm in place, and the refused gap leaves 1.5mm.
  for (const Case& c : cases) EXPECT_EQ(Apply(c.entry), c.report);
  EXPECT_EQ(Exported("Plate", "KLD_Thickness"), "10mm");
  EXPECT_EQ(Exported("Plate", "KLD_Width"), "90mm");
  EXPECT_EQ(Exported("Bracket_Assy", "Bracket_KLD_Gap"), "1.5mm");
}

TEST_F(UpdateTest, PartNamedAgainIsAppliedAgainOnlyWhenThatChangesIt) {
  auto plate = [this](const char* value) { return Entry("Plate", Plate(), Child("True", "KLD_Thickness", value, "mm")); };
  const std::string updated = "PARAMETER_READ|\nPlate --Updated.\n";
  // The plate starts at 10mm: the first entry makes it 12, the second finds 12 and stays silent,
  // so one report comes back.
  EXPECT_EQ(Apply(plate("12") + plate("12")), updated);
  // From 12mm each of the three entries changes the value, to 14, 16 and 14 again, so each sends
  // its own report with its own header line.
  EXPECT_EQ(Apply(plate("14") + plate("16") + plate("14")), updated + updated + updated);
  EXPECT_EQ(Exported("Plate", "KLD_Thickness"), "14mm");
}

// Raises the host error for a failed save, as a host whose save service
// raises would.
void RaiseOnSaveFailure(const char* rule, const KRNUnicodeString& text, void*) {
  // Only the failed save is turned into an exception; a warning under another rule returns without
  // effect.
  if (std::string(rule) == "save-failed") throw KRNError(KRNUnicodeString("disk gone: ") + text);
}

TEST_F(UpdateTest, FailedSaveOrExportIsReportedAndEndsTheReplyWithoutAPath) {
  const std::string head = "PARAMETER_READ|\n";
  const std::string change = Entry("Plate", Plate(), Child("True", "KLD_Thickness", "12", "mm"));
  struct Case {
    const char* what;
    std::string report;
  } cases[] = {
      {"save", head + "The model could not be saved: the changes were not exported again.\nBracket_Assy --Update Failed.\n"},
      {"save raises", head + "The save or the export after the update failed: disk gone: cannot save the session to " +
                          m_Dir / "gone/session.json"},
      {"conversion", head + "The export after the update failed: the conversion did not complete.\nBracket_Assy --Update "
                            "Failed.\n"},
      {"eaf", head + "The export after the update failed: " + Eaf() + " could not be written.\nBracket_Assy --Update "
                     "Failed.\n"},
  };
  for (const Case& c : cases) {
    Prepare(zeptest::DemoBuilder());
    // Set to 2 so that the check at the end of the round can tell that the method was restored on
    // the failure paths too.
    Info().SetExportType(static_cast<ZEPKioExportType>(2));
    std::string what = c.what;
    // The prefix matches both "save" and "save raises": both point the session at a folder that
    // this test does not create, and the second also installs the throwing sink.
    if (what.rfind("save", 0) == 0) zephost::SetDatabaseFile(m_Dir / "gone/session.json");
    if (what == "save raises") KRNSetWarningSink(&RaiseOnSaveFailure, nullptr);
    std::optional<zeptest::ScopedEnv> starter;
    if (what == "conversion") starter.emplace("ZEPKIO_BATCH_STARTER", (m_Dir / "no-such-program").c_str());
    if (what == "eaf") {
      // The earlier export left a regular file under this name, and a directory cannot be created
      // until it is gone.
      std::filesystem::remove(Eaf());
      std::filesystem::create_directory(Eaf());  // a folder where the EAF file goes
    }
    // Apply is not used here, since it expects the reply to end with the result path, which these
    // failures leave out.
    zeptest::WriteFile(m_Dir / "request.par_kld", "<Parts>" + change + "</Parts>");
    int client = Connect();
    SendAll(client, Request(m_Dir / "request.par_kld"));
    ::shutdown(client, SHUT_WR);
    Serve();
    std::string replies = Replies(client);
    // The sink, the session file and the blocked result path are put back before the next round,
    // whose Prepare has to export again.
    KRNSetWarningSink(nullptr, nullptr);
    zephost::SetDatabaseFile(m_Dir / "session.json");
    std::filesystem::remove(Eaf());

    // Only the beginning is compared, because the "save raises" report stops at the file path and
    // leaves the rest of that line open; the ending is checked separately below.
    EXPECT_EQ(replies.rfind("WORKINGPARAMETER_READ|\nPlate --Updated.\n" + c.report, 0), 0u) << what << ": " << replies;
    // No path follows: the CAE application imports nothing as new.
    const std::string last = "Bracket_Assy --Update Failed.\n";
    EXPECT_TRUE(replies.size() > last.size() && replies.compare(replies.size() - last.size(), last.size(), last) == 0)
        << what << ": " << replies;
    char byte;
    // With MSG_DONTWAIT, 0 means an orderly end of the connection; one still open without data
    // would give -1.
    EXPECT_EQ(::recv(client, &byte, 1, MSG_DONTWAIT), 0) << what << ": the host closes the connection";
    ::close(client);
    EXPECT_EQ(Info().GetExportType(), 2) << what;
  }
}

TEST_F(UpdateTest, InterruptionStopsBetweenEntriesWithoutSavingOrExporting) {
  // Removed first, so that finding the file afterwards could only mean that the request saved the
  // session.
  std::filesystem::remove(m_Dir / "session.json");
  // Requested before the listener runs, so it is already pending at the first entry: the reply has
  // no "Plate --Updated." line.
  KRNRequestInterrupt(SIGTERM);
  std::string file = m_Dir / "request.par_kld";
  zeptest::WriteFile(file, "<Parts>" + Entry("Plate", Plate(), Child("True", "KLD_Thickness", "12", "mm")) + "</Parts>");
  std::string replies = Exchange(Request(file));
  // Cleared before the checks, because the process goes on to run other tests against the same
  // host.
  KRNClearInterrupt();
  EXPECT_EQ(replies, "WORKINGPARAMETER_READ|\nThe host was interrupted while applying the parameters: nothing was "
                     "saved or exported again.\nBracket_Assy --Update Failed.\n");
  EXPECT_FALSE(std::filesystem::exists(m_Dir / "session.json"));
  EXPECT_EQ(Exported("Plate", "KLD_Thickness"), "10mm");
}

}  // namespace

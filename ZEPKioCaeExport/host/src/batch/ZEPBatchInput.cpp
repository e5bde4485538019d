// Batch input file:
//
//   <PLMBatch format="1" name="DownwardCompatibility">
//     <Session file="DWCInputFile_Session.json"/>
//     <SelectedObjects><Object identifier="prd:Bracket_Assy"/></SelectedObjects>
//     <ApplicativeParameters>
//       <Parameter name="KRNDWC_ConversionMode"><Value value="Convert"/></Parameter>
//     </ApplicativeParameters>
//     <ReportParameters><Parameter name="PLMBATCH_Report_Directory" value="/w"/></ReportParameters>
//   </PLMBatch>
//
// Every text is an attribute value, so that blanks and line breaks in a
// value come back as they were. Anything else in the file is refused.
#include "ZEPBatchInput.h"

#include <functional>
#include <pugixml.hpp>
#include <sstream>
#include <unordered_set>

namespace zephost::batch {

namespace {

constexpr const char* kRoot = "PLMBatch";
constexpr int kFormat = 1;

// Carries the origin so that a fault names the file, the place and the cause, as in "in.xml:
// PLMBatch/Session: missing attribute "file"".
class Reader {
 public:
  explicit Reader(std::string origin) : m_Origin(std::move(origin)) {}

  // Being noreturn, it lets callers run straight on after a failed check with no else or return.
  [[noreturn]] void Fault(const std::string& place, const std::string& what) const {
    throw InputError(m_Origin + ": " + place + ": " + what);
  }

  // The element's attributes must be among `allowed`.
  void CheckAttributes(const pugi::xml_node& node, const std::string& place,
                       std::initializer_list<const char*> allowed) const {
    for (const pugi::xml_attribute& attribute : node.attributes()) {
      bool known = false;
      for (const char* name : allowed) known = known || std::string_view(attribute.name()) == name;
      if (!known) Fault(place, std::string("unknown attribute \"") + attribute.name() + "\"");
    }
  }

  // A missing attribute and an empty one are separate faults: pugixml's null handle tests false,
  // while value="" gives a real attribute with empty text. The batch name and parameter values may
  // be empty; the format, session file, identifiers and parameter names may not.
  std::string Required(const pugi::xml_node& node, const std::string& place, const char* name,
                       bool mayBeEmpty) const {
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) Fault(place, std::string("missing attribute \"") + name + "\"");
    std::string value = attribute.value();
    if (!mayBeEmpty && value.empty()) Fault(place, std::string("empty attribute \"") + name + "\"");
    return value;
  }

  // Only elements (and comments) below a batch element.
  void ForEachChild(const pugi::xml_node& node, const std::string& place, const char* expected,
                    const std::function<void(const pugi::xml_node&, const std::string&)>& take) const {
    // Counts elements from 1, with comments left out, so the second Object is reported as
    // PLMBatch/SelectedObjects/Object[2] whatever comment stands between the two.
    int position = 0;
    for (const pugi::xml_node& child : node.children()) {
      if (child.type() == pugi::node_comment) continue;
      // Indentation does not end up here, since pugixml's default parsing drops text made only of
      // blanks.
      if (child.type() != pugi::node_element) Fault(place, "unexpected text");
      ++position;
      std::string childPlace = place + "/" + child.name() + "[" + std::to_string(position) + "]";
      if (std::string_view(child.name()) != expected)
        Fault(childPlace, std::string("unexpected element (expected ") + expected + ")");
      take(child, childPlace);
    }
  }

 private:
  std::string m_Origin;
};

}  // namespace

// Nothing is checked while writing. The parser refuses an empty session file, an empty identifier
// and a parameter name repeated within its section, so the caller has to keep these out for the
// text to be readable again.
std::string WriteBatchInputText(const BatchInput& input) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child(kRoot);
  root.append_attribute("format") = kFormat;
  root.append_attribute("name") = input.name.c_str();
  if (!input.run.empty()) root.append_attribute("run") = input.run.c_str();
  root.append_child("Session").append_attribute("file") = input.sessionFile.c_str();
  // Added even with nothing selected, because the parser insists on this element; an empty one
  // reads back as an empty selection.
  pugi::xml_node selected = root.append_child("SelectedObjects");
  for (const std::string& identifier : input.selected)
    selected.append_child("Object").append_attribute("identifier") = identifier.c_str();
  pugi::xml_node applicative = root.append_child("ApplicativeParameters");
  for (const auto& [name, values] : input.applicative) {
    pugi::xml_node parameter = applicative.append_child("Parameter");
    parameter.append_attribute("name") = name.c_str();
    // One Value element per value keeps the order and tells a parameter with no values (a bare
    // Parameter) from one whose single value is empty.
    for (const std::string& value : values) parameter.append_child("Value").append_attribute("value") = value.c_str();
  }
  pugi::xml_node report = root.append_child("ReportParameters");
  for (const auto& [name, value] : input.report) {
    pugi::xml_node parameter = report.append_child("Parameter");
    parameter.append_attribute("name") = name.c_str();
    parameter.append_attribute("value") = value.c_str();
  }
  std::ostringstream text;
  document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

// Walks the root's children once and fills the input in file order. Sections may come in any
// order, so the four flags record what was seen: a repeat fails at once, a missing required one
// after the loop.
BatchInput ParseBatchInputText(const std::string& text, const std::string& origin) {
  Reader reader(origin);
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed)
    throw InputError(origin + ": not a well-formed XML file (" + parsed.description() + " at byte " +
                     std::to_string(parsed.offset) + ")");
  pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != kRoot) throw InputError(origin + ": not a batch input file (no " + kRoot + " root)");
  const std::string place = kRoot;
  reader.CheckAttributes(root, place, {"format", "name", "run"});
  // Compared as text, so "1" passes while "01" or "1.0" is refused.
  if (reader.Required(root, place, "format", false) != std::to_string(kFormat))
    reader.Fault(place, std::string("unsupported format \"") + root.attribute("format").value() + "\" (expected 1)");

  BatchInput input;
  input.name = reader.Required(root, place, "name", true);
  // A missing run reads as empty text, which is also the value for none.
  input.run = root.attribute("run").value();
  bool haveSession = false, haveSelection = false, haveApplicative = false, haveReport = false;
  for (const pugi::xml_node& section : root.children()) {
    if (section.type() == pugi::node_comment) continue;
    if (section.type() != pugi::node_element) reader.Fault(place, "unexpected text");
    const std::string name = section.name();
    const std::string sectionPlace = place + "/" + name;
    // Called first in its branch, before content is taken: a second SelectedObjects would
    // otherwise add its objects to those of the first.
    auto once = [&](bool& seen) {
      if (seen) reader.Fault(sectionPlace, "given twice");
      seen = true;
    };
    if (name == "Session") {
      once(haveSession);
      reader.CheckAttributes(section, sectionPlace, {"file"});
      input.sessionFile = reader.Required(section, sectionPlace, "file", false);
      if (section.first_child()) reader.Fault(sectionPlace, "unexpected content");
    } else if (name == "SelectedObjects") {
      once(haveSelection);
      reader.CheckAttributes(section, sectionPlace, {});
      reader.ForEachChild(section, sectionPlace, "Object", [&](const pugi::xml_node& object, const std::string& at) {
        reader.CheckAttributes(object, at, {"identifier"});
        input.selected.push_back(reader.Required(object, at, "identifier", false));
      });
    } else if (name == "ApplicativeParameters" || name == "ReportParameters") {
      const bool applicative = name == "ApplicativeParameters";
      once(applicative ? haveApplicative : haveReport);
      reader.CheckAttributes(section, sectionPlace, {});
      // Fresh for each section: a name may stand in both ApplicativeParameters and
      // ReportParameters, but not twice in one. The set keeps its own copy, so moving
      // parameterName into the input later leaves the check intact.
      std::unordered_set<std::string> names;
      reader.ForEachChild(section, sectionPlace, "Parameter", [&](const pugi::xml_node& parameter, const std::string& at) {
        std::string parameterName = reader.Required(parameter, at, "name", false);
        if (!names.insert(parameterName).second) reader.Fault(at, "parameter \"" + parameterName + "\" given twice");
        if (applicative) {
          reader.CheckAttributes(parameter, at, {"name"});
          std::vector<std::string> values;
          reader.ForEachChild(parameter, at, "Value", [&](const pugi::xml_node& value, const std::string& valueAt) {
            reader.CheckAttributes(value, valueAt, {"value"});
            values.push_back(reader.Required(value, valueAt, "value", true));
          });
          input.applicative.emplace_back(std::move(parameterName), std::move(values));
        } else {
          reader.CheckAttributes(parameter, at, {"name", "value"});
          if (parameter.first_child()) reader.Fault(at, "unexpected content");
          input.report.emplace_back(std::move(parameterName), reader.Required(parameter, at, "value", true));
        }
      });
    } else {
      reader.Fault(sectionPlace, "unknown element");
    }
  }
  // The two parameter sections are optional and leave empty lists when absent.
  if (!haveSession) reader.Fault(place, "missing element \"Session\"");
  if (!haveSelection) reader.Fault(place, "missing element \"SelectedObjects\"");
  return input;
}

std::string SessionFileNameFor(const std::string& inputPath) {
  // The folder goes first, so a dot in a folder name is not taken for the extension: "/w.d/in"
  // gives "in_Session.json". The result has no folder, which as a session file means the input
  // file's own.
  size_t slash = inputPath.rfind('/');
  std::string name = slash == std::string::npos ? inputPath : inputPath.substr(slash + 1);
  size_t dot = name.rfind('.');
  // Only the last extension is cut: "a.b.xml" becomes "a.b_Session.json". A leading dot is part of
  // the name, so ".batch" becomes ".batch_Session.json".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + "_Session.json";
}

}  // namespace zephost::batch

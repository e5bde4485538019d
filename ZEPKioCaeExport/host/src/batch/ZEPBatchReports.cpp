/*
 * Turns the mapping and global reports into XML text and reads the mapping report back. Each
 * writer first puts the text together by hand; if a value needs escaping, it drops that attempt
 * and builds the same elements as a pugixml document. The two forms have to agree, so a change to
 * an element, an attribute or their order belongs in both. The mapping parser throws InputError at
 * the first fault and returns no partial list.
 */
#include "ZEPBatchReports.h"

#include <pugixml.hpp>
#include <sstream>

#include "ZEPBatchInput.h"
#include "ZEPPlainXml.h"

namespace zephost::batch {

namespace {

constexpr const char* kMappingRoot = "MappingReport";
constexpr const char* kGlobalRoot = "GlobalReport";

std::string Save(const pugi::xml_document& document) {
  std::ostringstream text;
  document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return text.str();
}

// The same text as the pugixml document below, straight into a string;
// false when a value needs escaping (see ZEPPlainXml.h).
bool WriteMappingPlain(const std::vector<MappingEntry>& entries, const std::string& run, std::string& out) {
  PlainXml xml(out, 64 + entries.size() * 200);
  xml << "<MappingReport format=\"1\"";
  if (!run.empty()) xml.Attribute(" run=\"", run);
  // pugixml closes an element without children in its own tag, so the hand-written text has to do
  // the same here and for an entry without files.
  if (entries.empty()) {
    xml << " />\n";
    return xml.Plain();
  }
  xml << ">\n";
  for (const MappingEntry& entry : entries) {
    xml << "  <Entry";
    xml.Attribute(" identifier=\"", entry.identifier);
    if (entry.files.empty()) {
      xml << " />\n";
      continue;
    }
    xml << ">\n";
    for (const std::string& file : entry.files) {
      xml << "    <File";
      xml.Attribute(" path=\"", file);
      xml << " />\n";
    }
    xml << "  </Entry>\n";
  }
  xml << "</MappingReport>\n";
  // Known only once all values have gone through; on false the text in out is of no use and the
  // caller leaves it.
  return xml.Plain();
}

// Takes the counts from the caller so that both forms of the report show the same numbers. An
// object's file and reason are left out when empty, again as in the document form.
bool WriteGlobalPlain(const GlobalReport& report, size_t converted, size_t skipped, std::string& out) {
  PlainXml xml(out, 512 + report.objects.size() * 300);
  xml << "<GlobalReport format=\"1\"";
  xml.Attribute(" batch=\"", report.batch);
  xml.Attribute(" release=\"", report.release);
  xml << " status=\"Success\"";
  xml.Attribute(" mapping=\"", report.mappingReport);
  xml.NumberAttribute(" converted=\"", static_cast<unsigned long long>(converted));
  xml.NumberAttribute(" skipped=\"", static_cast<unsigned long long>(skipped));
  if (report.objects.empty()) {
    xml << " />\n";
    return xml.Plain();
  }
  xml << ">\n";
  for (const ReportObject& object : report.objects) {
    xml << "  <Object";
    xml.Attribute(" identifier=\"", object.identifier);
    xml.Attribute(" kind=\"", object.kind);
    xml.Attribute(" name=\"", object.name);
    xml.Attribute(" status=\"", object.status);
    if (!object.file.empty()) xml.Attribute(" file=\"", object.file);
    if (!object.reason.empty()) xml.Attribute(" reason=\"", object.reason);
    xml << " />\n";
  }
  xml << "</GlobalReport>\n";
  return xml.Plain();
}

}  // namespace

std::string WriteMappingReportText(const std::vector<MappingEntry>& entries, const std::string& run) {
  std::string text;
  // A file path with an ampersand in it, for example, needs escaping and so goes through pugixml.
  if (WriteMappingPlain(entries, run, text)) return text;
  pugi::xml_document document;
  pugi::xml_node root = document.append_child(kMappingRoot);
  root.append_attribute("format") = 1;
  if (!run.empty()) root.append_attribute("run") = run.c_str();
  for (const MappingEntry& entry : entries) {
    pugi::xml_node element = root.append_child("Entry");
    element.append_attribute("identifier") = entry.identifier.c_str();
    for (const std::string& file : entry.files) element.append_child("File").append_attribute("path") = file.c_str();
  }
  return Save(document);
}

// Less strict than the batch input: attributes it does not know are ignored, and a repeated
// identifier gives a second entry, in file order.
std::vector<MappingEntry> ParseMappingReportText(const std::string& text, const std::string& origin,
                                                 std::string* run) {
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) throw InputError(origin + ": not a well-formed XML file (" + parsed.description() + ")");
  pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != kMappingRoot) throw InputError(origin + ": not a mapping report");
  // A missing format reads as empty text and is refused here too.
  if (std::string_view(root.attribute("format").value()) != "1")
    throw InputError(origin + ": unsupported mapping report format \"" + root.attribute("format").value() + "\"");
  // Set before the entries are checked, so the caller's run may be filled in even when a later
  // entry throws.
  if (run != nullptr) *run = root.attribute("run").value();
  std::vector<MappingEntry> entries;
  int position = 0;
  for (const pugi::xml_node& element : root.children()) {
    if (element.type() == pugi::node_comment) continue;
    ++position;
    const std::string place = origin + ": entry " + std::to_string(position);
    if (element.type() != pugi::node_element || std::string_view(element.name()) != "Entry")
      throw InputError(place + ": not an Entry element");
    MappingEntry entry;
    entry.identifier = element.attribute("identifier").value();
    if (entry.identifier.empty()) throw InputError(place + ": no identifier");
    for (const pugi::xml_node& file : element.children()) {
      if (file.type() == pugi::node_comment) continue;
      // The path must be there but may be empty; an Entry with no File at all is valid and gives
      // an empty list.
      if (file.type() != pugi::node_element || std::string_view(file.name()) != "File" || !file.attribute("path"))
        throw InputError(place + ": not a File element with a path");
      entry.files.emplace_back(file.attribute("path").value());
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string WriteGlobalReportText(const GlobalReport& report) {
  size_t converted = 0, skipped = 0;
  // Picks the counter, then raises it. Only the exact status Converted counts as converted: with
  // Converted, Skipped and an empty status the result is 1 and 2, and the sum is the number of
  // objects.
  for (const ReportObject& object : report.objects) (object.status == "Converted" ? converted : skipped)++;
  std::string text;
  if (WriteGlobalPlain(report, converted, skipped, text)) return text;
  pugi::xml_document document;
  pugi::xml_node root = document.append_child(kGlobalRoot);
  root.append_attribute("format") = 1;
  root.append_attribute("batch") = report.batch.c_str();
  root.append_attribute("release") = report.release.c_str();
  // Fixed text: skipped objects show in the counts and in their own status, not here.
  root.append_attribute("status") = "Success";
  root.append_attribute("mapping") = report.mappingReport.c_str();
  root.append_attribute("converted") = static_cast<unsigned long long>(converted);
  root.append_attribute("skipped") = static_cast<unsigned long long>(skipped);
  for (const ReportObject& object : report.objects) {
    pugi::xml_node element = root.append_child("Object");
    element.append_attribute("identifier") = object.identifier.c_str();
    element.append_attribute("kind") = object.kind.c_str();
    element.append_attribute("name") = object.name.c_str();
    element.append_attribute("status") = object.status.c_str();
    if (!object.file.empty()) element.append_attribute("file") = object.file.c_str();
    if (!object.reason.empty()) element.append_attribute("reason") = object.reason.c_str();
  }
  return Save(document);
}

}  // namespace zephost::batch

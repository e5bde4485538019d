// XML writing and parsing: layout, options, atomic replacement of files,
// round trips, failures and hostile input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "KRNXMLDOM.h"
#include "ZEPFaultSupport.h"
#include "xml/ZEPXmlChars.h"

namespace fs = std::filesystem;

namespace {

using zeptest::InChild;
using zeptest::Listing;
using zeptest::ReadFile;
using zeptest::WriteFile;

// Checks writing and parsing against real files in a temporary folder that each test gets for
// itself. Trees come from the fixture's makers or from literal XML, go through the builder to a
// file or a string, and are compared as text or parsed again. Failure tests start from an existing
// file or a filled handle, so they can show that a failed write keeps the old content and a failed
// parse clears the document. Some writes run through InChild, as they change limits or the user of
// the process.
constexpr const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Gives each test a fresh builder and its own folder, so the folder listings below can be compared
// exactly.
class XmlIo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, m_Builder), S_OK);
    // mkdtemp replaces the trailing X characters in place, so the pattern has to be a writable
    // string and holds the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "zepkio-xml-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_Dir = pattern;
  }
  // A test that stops early can leave its folder read-only, which would block deletion, so owner
  // rights are added back first. The error codes are ignored to keep cleanup from throwing.
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(m_Dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const auto& entry : fs::recursive_directory_iterator(m_Dir, ignored))
      if (entry.is_directory(ignored)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_Dir, ignored);
  }

  // <root a="1"><child b="2"/><child><leaf/></child></root>
  KRNIDOMDocument_var Sample() {
    // Written with default options, this tree gives exactly kSampleText, so the two must be
    // changed together.
    KRNIDOMDocument_var document;
    EXPECT_EQ(m_Builder->CreateDocument(document), S_OK);
    KRNIDOMElement_var root = document->CreateElement("root");
    root->SetAttribute("a", "1");
    KRNIDOMElement_var first = document->CreateElement("child");
    first->SetAttribute("b", "2");
    KRNIDOMElement_var second = document->CreateElement("child");
    // The nested leaf gives the sample a second level of indentation, which the option tests need
    // to show that the indent is repeated per level.
    second->AppendChild(document->CreateElement("leaf"));
    root->AppendChild(first);
    root->AppendChild(second);
    document->AppendChild(root);
    return document;
  }
  // A document of `count` elements under one root.
  KRNIDOMDocument_var Wide(int count) {
    KRNIDOMDocument_var document;
    EXPECT_EQ(m_Builder->CreateDocument(document), S_OK);
    KRNIDOMElement_var root = document->CreateElement("root");
    document->AppendChild(root);
    for (int i = 0; i < count; ++i) root->AppendChild(document->CreateElement("element"));
    return document;
  }
  std::string ToText(const KRNIDOMDocument_var& document) {
    KRNUnicodeString text;
    EXPECT_EQ(m_Builder->WriteToBuffer(document, text, {}, {}), S_OK);
    return text.Str();
  }
  static KRNListValKRNUnicodeString List(std::initializer_list<const char*> items) {
    KRNListValKRNUnicodeString list;
    for (const char* item : items) list.Append(item);
    return list;
  }

  KRNIXMLDOMDocumentBuilder_var m_Builder;
  fs::path m_Dir;
};

const char kSampleText[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<root a=\"1\">\n"
    "  <child b=\"2\" />\n"
    "  <child>\n"
    "    <leaf />\n"
    "  </child>\n"
    "</root>\n";

TEST_F(XmlIo, IndentationOptions) {
  KRNIDOMDocument_var document = Sample();
  struct Case {
    KRNListValKRNUnicodeString names, values;
    std::string indent;
  };
  const Case cases[] = {
      {{}, {}, "  "},
      {List({"KRNIndentation", "KRNIndentationCharacter"}), List({"2", " "}), "  "},
      {List({"KRNIndentation", "KRNIndentationCharacter"}), List({"1", "\t"}), "\t"},
      {List({"KRNIndentation"}), List({"4"}), "    "},
      {List({"SomethingElse"}), List({"x"}), "  "},
  };
  // The expected text is derived from kSampleText by exchanging each two-space unit for the case's
  // indent. This works only while the sample has no double spaces apart from its indentation.
  for (const Case& c : cases) {
    KRNUnicodeString text;
    ASSERT_EQ(m_Builder->WriteToBuffer(document, text, c.names, c.values), S_OK);
    std::string expected = kSampleText;
    // The search resumes behind the inserted indent, or a four-space indent would be matched again
    // without end. The leaf line, with two units, gets eight spaces that way.
    for (size_t at = expected.find("  "); at != std::string::npos; at = expected.find("  ", at + c.indent.size()))
      expected.replace(at, 2, c.indent);
    EXPECT_EQ(text.Str(), expected) << c.indent.size();
  }
  // A width of 0 removes the indentation but keeps one tag per line.
  KRNUnicodeString flat;
  ASSERT_EQ(m_Builder->WriteToBuffer(document, flat, List({"KRNIndentation"}), List({"0"})), S_OK);
  EXPECT_EQ(flat.Str(), std::string(kDeclaration) +
                            "<root a=\"1\">\n<child b=\"2\" />\n<child>\n<leaf />\n</child>\n</root>\n");

  const fs::path target = m_Dir / "sample.xml";
  ASSERT_EQ(m_Builder->WriteToFile(document, target.c_str(), List({"KRNIndentation", "KRNIndentationCharacter"}),
                                   List({"2", " "})),
            S_OK);
  EXPECT_EQ(ReadFile(target), kSampleText);
}

TEST_F(XmlIo, BadArgumentsAreRefused) {
  KRNIDOMDocument_var document = Sample();
  const fs::path target = m_Dir / "out.xml";
  KRNUnicodeString text;
  EXPECT_EQ(m_Builder->WriteToFile(nullptr, target.c_str(), {}, {}), E_INVALIDARG);
  EXPECT_EQ(m_Builder->WriteToBuffer(nullptr, text, {}, {}), E_INVALIDARG);
  EXPECT_EQ(m_Builder->WriteToFile(document, "", {}, {}), E_INVALIDARG);
  // The pairs cover a name without its value, widths that are negative, not numeric, empty or too
  // large, and indentation characters that are not accepted. An unknown name, by contrast, is
  // ignored, as IndentationOptions shows.
  const std::pair<KRNListValKRNUnicodeString, KRNListValKRNUnicodeString> bad[] = {
      {List({"KRNIndentation"}), {}},
      {List({"KRNIndentation"}), List({"-1"})},
      {List({"KRNIndentation"}), List({"two"})},
      {List({"KRNIndentation"}), List({""})},
      {List({"KRNIndentation"}), List({"100000"})},
      {List({"KRNIndentationCharacter"}), List({"x"})},
      {List({"KRNIndentationCharacter"}), List({""})},
  };
  for (const auto& [names, values] : bad) {
    EXPECT_EQ(m_Builder->WriteToFile(document, target.c_str(), names, values), E_INVALIDARG);
    EXPECT_EQ(m_Builder->WriteToBuffer(document, text, names, values), E_INVALIDARG);
  }
  EXPECT_FALSE(fs::exists(target));
  // The handle starts with a document, so the last check proves that the refused call emptied it.
  KRNIDOMDocument_var parsed = document;
  // The file does not exist either, yet the result is E_INVALIDARG: the unpaired option decides,
  // not the file.
  EXPECT_EQ(m_Builder->Parse(target.c_str(), parsed, List({"KRNDoValidation"}), {}), E_INVALIDARG);
  EXPECT_FALSE(parsed);
}

TEST_F(XmlIo, FailedWritesLeaveTheOldFile) {
  const fs::path target = m_Dir / "keep.xml";
  WriteFile(target, "old");
  // Each child takes 14 bytes with its indent and line break, so the text has about 28000 bytes
  // and is sure to pass the 1000-byte limit below.
  KRNIDOMDocument_var document = Wide(2000);

  HRESULT missing = m_Builder->WriteToFile(document, (m_Dir / "no-such-folder" / "x.xml").c_str(), {}, {});
  // File errors come back as 0x80070000 with errno in the low bits; ENOENT is 2 on Linux, which
  // gives 0x80070002.
  EXPECT_EQ(missing, static_cast<HRESULT>(0x80070000 | ENOENT));
  HRESULT onDirectory = m_Builder->WriteToFile(document, m_Dir.c_str(), {}, {});
  EXPECT_TRUE(FAILED(onDirectory));

  // Over the size limit: the write fails part way.
  int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // By default SIGXFSZ ends a process that writes past this limit. With the signal ignored, the
    // write fails with EFBIG instead, which is the path to be tested.
    rlimit limit{1000, 1000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    return m_Builder->WriteToFile(document, target.c_str(), {}, {}) == static_cast<HRESULT>(0x80070000 | EFBIG);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(target), "old");

  // A read-only folder, written by an unprivileged user (root ignores modes).
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  // Without write permission on the folder no file can be created or renamed in it, even where the
  // target file itself could be written.
  fs::permissions(m_Dir, readOnly);
  status = InChild([&] {
    // The group goes first, because once the user id is given up the process may no longer change
    // its group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return false;
    return m_Builder->WriteToFile(document, target.c_str(), {}, {}) == static_cast<HRESULT>(0x80070000 | EACCES);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(target), "old");
  // The exact listing shows that none of the failed writes left a temporary file behind.
  EXPECT_EQ(Listing(m_Dir), std::vector<std::string>{"keep.xml"});
  // The folder must be writable again for the good write that follows.
  fs::permissions(m_Dir, fs::perms::owner_all);

  // And a good write replaces it whole.
  ASSERT_EQ(m_Builder->WriteToFile(document, target.c_str(), {}, {}), S_OK);
  EXPECT_EQ(ReadFile(target), ToText(document));
  EXPECT_EQ(Listing(m_Dir), std::vector<std::string>{"keep.xml"});
}

TEST_F(XmlIo, ParseRoundTrip) {
  KRNIDOMDocument_var document = Sample();
  KRNIDOMElement_var leaf = document->GetElementsByTagName("leaf")->Item(0);
  // Tab, line feed and carriage return have to be written as character references, because an XML
  // parser turns them into spaces when they stand literally in an attribute. The last two bytes
  // are an accented letter in UTF-8.
  leaf->SetAttribute("text", "<&>\"' \t\n\r caf\xC3\xA9");
  fs::create_directory(m_Dir / "sub");
  // Backslashes separate directories too.
  const std::string path = m_Dir.string() + "\\sub\\doc.xml";
  ASSERT_EQ(m_Builder->WriteToFile(document, path.c_str(), {}, {}), S_OK);
  ASSERT_TRUE(fs::exists(m_Dir / "sub" / "doc.xml"));

  KRNIDOMDocument_var parsed;
  ASSERT_EQ(m_Builder->Parse(path.c_str(), parsed, List({"KRNDoValidation"}), List({"false"}), nullptr, nullptr), S_OK);
  ASSERT_TRUE(parsed);
  // Comparing written texts covers names, attributes, order and nesting in one step; the decoded
  // attribute is checked separately below.
  EXPECT_EQ(ToText(parsed), ToText(document));
  KRNIDOMElement_var parsedLeaf = parsed->GetElementsByTagName("leaf")->Item(0);
  EXPECT_EQ(parsedLeaf->GetAttribute("text"), "<&>\"' \t\n\r caf\xC3\xA9");
  EXPECT_EQ(parsed->GetDocumentElement()->GetChildNodes()->GetLength(), 2);  // layout text is not kept

  // A parsed document takes new elements like a built one.
  KRNIDOMElement_var added = parsed->CreateElement("added");
  parsed->GetDocumentElement()->AppendChild(added);
  KRNIDOMDocument_var again;
  ASSERT_EQ(m_Builder->ParseFromBuffer(ToText(parsed), again), S_OK);
  EXPECT_EQ(again->GetElementsByTagName("added")->GetLength(), 1);

  // Text in mixed content survives exactly.
  ASSERT_EQ(m_Builder->ParseFromBuffer("<p>a <b>bold</b> c</p>", parsed), S_OK);
  // The writer must add no indentation inside p, since spaces there would become part of its text
  // and fail the comparisons below.
  ASSERT_EQ(m_Builder->ParseFromBuffer(ToText(parsed), again), S_OK);
  KRNIDOMNodeList_var children = again->GetDocumentElement()->GetChildNodes();
  ASSERT_EQ(children->GetLength(), 3);
  EXPECT_EQ(children->Item(0)->GetNodeValue(), "a ");
  EXPECT_EQ(children->Item(1)->GetChildNodes()->Item(0)->GetNodeValue(), "bold");
  EXPECT_EQ(children->Item(2)->GetNodeValue(), " c");
}

TEST_F(XmlIo, UnusableInputGivesFailureAndNoDocument) {
  WriteFile(m_Dir / "empty.xml", "");
  WriteFile(m_Dir / "broken.xml", "<a><b></a>");
  std::string manyAttributes = "<r><a";
  // The names n0 to n39 are distinct and n7 is then repeated, so a duplicate must also be found in
  // a long attribute list, not just in the short one above.
  for (int i = 0; i < 40; ++i) manyAttributes += " n" + std::to_string(i) + "='v'";
  manyAttributes += " n7='again'/></r>";
  const std::string badTexts[] = {"",         "   ",      "<a><b></a>",       "<a",          "<a/><b/>",
                                  "text<a/>", "<a/>tail", "<a x='1' x='2'/>", manyAttributes};
  for (const std::string& text : badTexts) {
    KRNIDOMDocument_var document;
    // Starting with a real document makes the empty handle afterwards meaningful: a failed parse
    // must not leave the caller with the old tree.
    ASSERT_EQ(m_Builder->CreateDocument(document), S_OK);
    EXPECT_TRUE(FAILED(m_Builder->ParseFromBuffer(text.c_str(), document))) << text;
    EXPECT_FALSE(document) << text;
  }
  // The folder itself is in the list because it exists and can be opened, but cannot be read as a
  // file.
  const fs::path badFiles[] = {m_Dir / "missing.xml", m_Dir, m_Dir / "empty.xml", m_Dir / "broken.xml"};
  for (const fs::path& file : badFiles) {
    KRNIDOMDocument_var document;
    ASSERT_EQ(m_Builder->CreateDocument(document), S_OK);
    EXPECT_TRUE(FAILED(m_Builder->Parse(file.c_str(), document, {}, {}))) << file;
    EXPECT_FALSE(document) << file;
  }
  KRNIDOMDocument_var document;
  // A missing file is told apart from bad content by its errno, here ENOENT in the low bits.
  EXPECT_EQ(m_Builder->Parse((m_Dir / "missing.xml").c_str(), document, {}, {}),
            static_cast<HRESULT>(0x80070000 | ENOENT));
}

TEST_F(XmlIo, NothingOutsideTheFileIsLoadedNorEntitiesExpanded) {
  WriteFile(m_Dir / "secret.txt", "SECRET");
  WriteFile(m_Dir / "evil.dtd", "<!ENTITY inside \"FROM-DTD\">");
  const std::string secret = (m_Dir / "secret.txt").string(), dtd = (m_Dir / "evil.dtd").string();
  // The four texts try an external entity by URL and by plain path, an external DTD, and a
  // parameter entity that pulls the DTD in from the internal subset.
  const std::string hostile[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r a='&x;'>&x;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r a='&x;'>&x;</r>",
      "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r a='&inside;'>&inside;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r a='&inside;'>&inside;</r>",
  };
  for (const std::string& text : hostile) {
    const fs::path file = m_Dir / "hostile.xml";
    // The text is parsed from a file in the same folder as the files it names, so those exist and
    // are readable if the parser should try to load them.
    WriteFile(file, text);
    KRNIDOMDocument_var document;
    if (FAILED(m_Builder->Parse(file.c_str(), document, {}, {}))) continue;  // refusing is fine too
    std::string out = ToText(document);
    EXPECT_EQ(out.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(out.find("FROM-DTD"), std::string::npos) << text;
    // The document type must not be written out again either, or a later reader could still act on
    // its entities.
    EXPECT_EQ(out.find("DOCTYPE"), std::string::npos) << text;
  }

  // Nested entities: each level would multiply the text tenfold.
  std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  // Each level refers ten times to the one before, so lol9 would stand for 10^9 copies of a
  // three-letter text, about 3 GB.
  for (int level = 1; level <= 9; ++level) {
    laughs += "<!ENTITY lol" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) laughs += "&lol" + (level == 1 ? std::string() : std::to_string(level - 1)) + ";";
    laughs += "\">";
  }
  laughs += "]><lolz a='&lol9;'>&lol9;</lolz>";
  KRNIDOMDocument_var document;
  if (SUCCEEDED(m_Builder->ParseFromBuffer(laughs, document))) {
    KRNIDOMElement_var root = document->GetDocumentElement();
    // The unexpanded reference takes 6 bytes, so a limit of 16 leaves room for it but not for even
    // one level of ten copies.
    EXPECT_LE(root->GetAttribute("a").GetLengthInByte(), 16);
    EXPECT_LE(root->GetChildNodes()->Item(0)->GetNodeValue().GetLengthInByte(), 16);
    EXPECT_LT(ToText(document).size(), 200u);
  }

  // The predefined entities and character references are expanded.
  ASSERT_EQ(m_Builder->ParseFromBuffer("<r a='&lt;&#65;&#x42;'>&amp;&quot;&apos;&gt;</r>", document), S_OK);
  EXPECT_EQ(document->GetDocumentElement()->GetAttribute("a"), "<AB");
  EXPECT_EQ(document->GetDocumentElement()->GetChildNodes()->Item(0)->GetNodeValue(), "&\"'>");
}

TEST_F(XmlIo, DeeplyNestedDocuments) {
  // At this depth, code that recurses once per level risks exhausting the stack, so parsing,
  // searching, writing and freeing are all put to the test.
  constexpr int kDepth = 100000;
  std::string text;
  text.reserve(kDepth * 7 + 16);
  for (int i = 0; i < kDepth; ++i) text += "<e>";
  for (int i = 0; i < kDepth; ++i) text += "</e>";
  KRNIDOMDocument_var document;
  ASSERT_EQ(m_Builder->ParseFromBuffer(text, document), S_OK);
  EXPECT_EQ(document->GetElementsByTagName("e")->GetLength(), kDepth);
  KRNUnicodeString flat;
  ASSERT_EQ(m_Builder->WriteToBuffer(document, flat, List({"KRNIndentation"}), List({"0"})), S_OK);
  // Each outer element takes 4 bytes to open and 5 to close, line breaks included, and the
  // innermost takes 6 as an empty tag. With the 39-byte declaration that makes 39 + 9 * 99999 + 6
  // = 900036. The subtraction drops the terminating null.
  EXPECT_EQ(flat.GetLengthInByte(), static_cast<int>(sizeof kDeclaration - 1) + 9 * (kDepth - 1) + 6);

  // Built through the interface as well: moves check for cycles along the depth.
  KRNIDOMDocument_var built;
  ASSERT_EQ(m_Builder->CreateDocument(built), S_OK);
  KRNIDOMElement_var parent = built->CreateElement("e");
  built->AppendChild(parent);
  // Counting starts at 1 because the root is already there. Each append goes one level deeper, so
  // a check that climbs to the root gets longer with every step.
  for (int i = 1; i < 10000; ++i) {
    KRNIDOMElement_var child = built->CreateElement("e");
    ASSERT_TRUE(parent->AppendChild(child));
    parent = child;
  }
  EXPECT_EQ(built->GetElementsByTagName("e")->GetLength(), 10000);
  // The cycle shows only at the top of the chain, 9999 parents above the deepest element.
  EXPECT_FALSE(parent->AppendChild(built->GetDocumentElement()));
}

// Characters XML 1.0 cannot carry, found wherever they stand in a text
// (the scan reads eight bytes at a time), and their neighbours that it can.
TEST(XmlChars, ForbiddenCharactersAreFoundAtAnyPlace) {
  // After three control characters come U+FFFE and U+FFFF, then U+D800 and U+DFFF, the ends of the
  // surrogate range, in UTF-8 form.
  const std::string forbidden[] = {"\x01", "\x07", "\x1F", "\xEF\xBF\xBE", "\xEF\xBF\xBF", "\xED\xA0\x80", "\xED\xBF\xBF"};
  // These sit right beside the forbidden ones: U+FFFD lies just below U+FFFE, while U+D7FF and
  // U+E000 enclose the surrogates. A scan that tests only the lead byte would reject them.
  const std::string allowed[] = {"\t", "\n", "\r", " ", "\x7F", "\xEF\xBF\xBD", "\xED\x9F\xBF", "\xEE\x80\x80",
                                 "\xF0\x9F\x98\x80", "caf\xC3\xA9"};
  // Offsets 0 to 17 pass through two whole blocks of eight and into a third. At offset 7 a
  // three-byte sequence starts in one block and ends in the next.
  for (std::size_t at = 0; at <= 17; ++at) {
    for (const std::string& c : forbidden) {
      std::string text = std::string(at, 'a') + c + std::string(9, 'b');
      EXPECT_EQ(zephost::xml::FindNonXmlCharacter(text), at) << at;
      // Cutting after one byte keeps a control character whole, so it is still found, but leaves
      // just the lead byte of a longer sequence, which must not be reported.
      EXPECT_EQ(zephost::xml::FindNonXmlCharacter(text.substr(0, at + 1)), c.size() == 1 ? at : std::string::npos)
          << "a sequence cut short is not that character";
    }
    for (const std::string& c : allowed)
      EXPECT_EQ(zephost::xml::FindNonXmlCharacter(std::string(at, 'a') + c + std::string(9, 'b')), std::string::npos) << at;
  }
  // The second argument is the byte offset of the character, as FindNonXmlCharacter returns it.
  EXPECT_EQ(zephost::xml::DescribeCharacter("ab\x07", 2), "U+0007");
  EXPECT_EQ(zephost::xml::DescribeCharacter("\xEF\xBF\xBE", 0), "U+FFFE");
  EXPECT_EQ(zephost::xml::DescribeCharacter("\xED\xA0\x80", 0), "U+D800");
}

// A document holding such a character is not written: the write fails and
// says what and where, and no file is made or replaced.
TEST_F(XmlIo, TextsXmlCannotCarryFailTheWrite) {
  // Each case builds its document when called, so the fixture's builder is ready by then and no
  // tree is shared between cases.
  struct Case {
    const char* name;
    std::function<KRNIDOMDocument_var()> make;
    const char* fault;  // empty: the document is written
  } cases[] = {
      {"Attribute",
       [this] {
         KRNIDOMDocument_var d = Sample();
         KRNIDOMElement_var(d->GetElementsByTagName("leaf")->Item(0))->SetAttribute("Name", "bell\x07");
         return d;
       },
       "the attribute \"Name\" of element \"leaf\" holds U+0007"},
      {"NonCharacter",
       [this] {
         KRNIDOMDocument_var d = Sample();
         d->GetDocumentElement()->SetAttribute(KRNUnicodeString("unit"), KRNUnicodeString("mm\xEF\xBF\xBF"));
         return d;
       },
       "the attribute \"unit\" of element \"root\" holds U+FFFF"},
      {"CopyOfADetachedSource",
       [this] {
         KRNIDOMDocument_var d = Sample();
         KRNIDOMElement_var source = d->CreateElement("part");
         source->SetAttribute("id", "\x1B[31m");
         // Only the copy enters the tree, while its source stays detached. The fault must
         // therefore be found through the copy, whatever it shares with the source.
         KRNIDOMElement_var copy(source->CloneNode(1));
         d->GetDocumentElement()->AppendChild(copy);
         return d;
       },
       "the attribute \"id\" of element \"part\" holds U+001B"},
      {"ParsedReference",
       [this] {
         KRNIDOMDocument_var d;
         // The parser accepts the reference and yields U+0008, so this character arrives through
         // parsing, not SetAttribute, and only the write refuses it.
         EXPECT_EQ(m_Builder->ParseFromBuffer("<r><p a=\"1\">x&#x8;y</p></r>", d), S_OK);
         return d;
       },
       "the text of element \"p\" holds U+0008"},
      {"DetachedElementIsNotWritten",
       [this] {
         KRNIDOMDocument_var d = Sample();
         // The element is never appended, so its bad value is not part of what gets written and
         // must not fail the write.
         d->CreateElement("loose")->SetAttribute("a", "\x07");
         return d;
       },
       ""},
      {"ValueReplaced",
       [this] {
         KRNIDOMDocument_var d = Sample();
         d->GetDocumentElement()->SetAttribute("a", "\x07");
         // The second call replaces the bad value. A fault noted at the first call must not
         // outlast it.
         d->GetDocumentElement()->SetAttribute("a", "1");
         return d;
       },
       ""},
      {"ParsedWithoutFault",
       [this] {
         KRNIDOMDocument_var d;
         // Tab, line feed and carriage return are the control characters below U+0020 that XML 1.0
         // allows, so references to them cause no fault.
         EXPECT_EQ(m_Builder->ParseFromBuffer("<r a=\"&#9;&#10;&#13;\">caf\xC3\xA9</r>", d), S_OK);
         return d;
       },
       ""},
  };
  const fs::path target = m_Dir / "out.xml";
  for (const Case& c : cases) {
    // The old content is put back for each case, since a case without a fault replaces the file.
    WriteFile(target, "old");
    KRNIDOMDocument_var document = c.make();
    ASSERT_TRUE(document) << c.name;
    // The capture spans both writes, so a document without a fault must keep both of them silent.
    testing::internal::CaptureStderr();
    HRESULT toFile = m_Builder->WriteToFile(document, target.c_str(), {}, {});
    KRNUnicodeString text;
    HRESULT toBuffer = m_Builder->WriteToBuffer(document, text, {}, {});
    std::string said = testing::internal::GetCapturedStderr();
    // An empty fault marks a document that can be written: the file and the buffer must then hold
    // the same text.
    if (*c.fault == '\0') {
      EXPECT_EQ(toFile, S_OK) << c.name;
      EXPECT_EQ(toBuffer, S_OK) << c.name;
      EXPECT_EQ(ReadFile(target), text.Str()) << c.name;
      EXPECT_EQ(said, "") << c.name;
      continue;
    }
    EXPECT_EQ(toFile, E_FAIL) << c.name;
    EXPECT_EQ(toBuffer, E_FAIL) << c.name;
    EXPECT_EQ(ReadFile(target), "old") << c.name;
    EXPECT_EQ(Listing(m_Dir), std::vector<std::string>{"out.xml"}) << c.name;
    // The text looked for contains the target path, so it is the message of the file write that is
    // checked, with the place and the code point of the fault.
    EXPECT_NE(said.find("cannot write " + target.string() + ": " + c.fault), std::string::npos)
        << c.name << ": " << said;
  }
}

}  // namespace

// Deep copies of elements are copy-on-write. Whatever happens to a copy, to
// its source or to anything inside either, the document must read and write
// exactly as if every copy had been made in full at once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KRNXMLDOM.h"

namespace {

// Builds the same small document twice, once with a copy made by CloneNode and once with that copy
// built node by node, applies one change to both and expects the same written text. The other
// tests look at copies directly: what they answer when read, what happens when a copy nested in a
// copied source gains content, and how copies are laid out beside text. Nodes are reached through
// handles kept from building or by position among their parent's children, so the order of
// appending matters throughout.
KRNIXMLDOMDocumentBuilder_var Builder() {
  KRNIXMLDOMDocumentBuilder_var builder;
  EXPECT_EQ(CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, builder), S_OK);
  return builder;
}

KRNIDOMDocument_var NewDocument() {
  KRNIDOMDocument_var document;
  EXPECT_EQ(Builder()->CreateDocument(document), S_OK);
  return document;
}

// Options travel as two parallel lists, so a name and its value must be appended at the same
// position. The defaults indent by two spaces a level.
std::string Write(const KRNIDOMDocument_var& document, const char* indentation = "2", const char* character = " ") {
  KRNUnicodeString text;
  KRNListValKRNUnicodeString names;
  KRNListValKRNUnicodeString values;
  names.Append("KRNIndentation");
  names.Append("KRNIndentationCharacter");
  values.Append(indentation);
  values.Append(character);
  EXPECT_EQ(Builder()->WriteToBuffer(document, text, names, values), S_OK);
  return text.Str();
}

// The index counts all child nodes, text included, and the node found there has to be an element.
KRNIDOMElement_var Child(const KRNIDOMNode_var& node, int index) { return KRNIDOMElement_var(node->GetChildNodes()->Item(index)); }

// <s k="v&quot;"><a n="1"><b /></a><c /></s>, detached.
KRNIDOMElement_var MakeSource(KRNIDOMDocument_var& document) {
  KRNIDOMElement_var source = document->CreateElement("s");
  // The value holds a quote, a less-than sign, an ampersand and a tab, so the comparisons also
  // cover how special characters are written in a copy.
  source->SetAttribute("k", "v\"<&\t");
  KRNIDOMElement_var a = document->CreateElement("a");
  a->SetAttribute("n", "1");
  a->AppendChild(document->CreateElement("b"));
  source->AppendChild(a);
  source->AppendChild(document->CreateElement("c"));
  return source;
}

// The handles a case acts on: the root, the source and its copy.
struct Scene {
  KRNIDOMDocument_var document;
  KRNIDOMElement_var root;
  KRNIDOMElement_var source;
  KRNIDOMElement_var copy;
};

// Builds the root with the source appended, then the copy: by CloneNode, or
// (for the expectation) built again in full.
Scene MakeScene(bool cloned) {
  // The root's children end up as source at 0 and copy at 1; what a case appends starts at 2.
  Scene scene;
  scene.document = NewDocument();
  scene.root = scene.document->CreateElement("r");
  scene.root->SetAttribute("t", "x>y'z\n");
  scene.document->AppendChild(scene.root);
  scene.source = MakeSource(scene.document);
  scene.root->AppendChild(scene.source);
  // Both branches give equal trees in the same place, so a difference in the output can only come
  // from cloning.
  scene.copy = cloned ? KRNIDOMElement_var(scene.source->CloneNode(1)) : MakeSource(scene.document);
  scene.root->AppendChild(scene.copy);
  return scene;
}

// The action runs once on the cloned scene and once on the full one, so it must reach its nodes
// only through the Scene it is given.
struct Case {
  const char* name;
  std::function<void(Scene&)> act;
};

TEST(XmlClones, EveryChangeReadsAndWritesAsAFullCopy) {
  const std::vector<Case> cases = {
      {"nothing changes", [](Scene&) {}},
      {"the source's attribute", [](Scene& s) { s.source->SetAttribute("k", "new"); }},
      {"the copy's attribute", [](Scene& s) { s.copy->SetAttribute("k", "new"); }},
      {"an attribute inside the source", [](Scene& s) { Child(s.source, 0)->SetAttribute("n", "2"); }},
      {"an attribute inside the copy", [](Scene& s) { Child(s.copy, 0)->SetAttribute("n", "2"); }},
      {"a child appended to the source", [](Scene& s) { s.source->AppendChild(s.document->CreateElement("d")); }},
      {"a child appended to the copy", [](Scene& s) { s.copy->AppendChild(s.document->CreateElement("d")); }},
      {"a deep child appended inside the source",
       [](Scene& s) { Child(Child(s.source, 0), 0)->AppendChild(s.document->CreateElement("d")); }},
      {"a child moved out of the source", [](Scene& s) { s.root->AppendChild(Child(s.source, 0)); }},
      {"a child moved out of the copy", [](Scene& s) { s.root->AppendChild(Child(s.copy, 1)); }},
      {"the copy moved into its source", [](Scene& s) { Child(s.source, 0)->AppendChild(s.copy); }},
      {"the source moved into its copy", [](Scene& s) { s.copy->AppendChild(s.source); }},
      {"copies of the copy, one changed",
       [](Scene& s) {
         // The three new copies take root positions 2, 3 and 4, so the change below hits the
         // middle one. The source changes last, and neither the first copy nor the copies made
         // from it may show that.
         for (int i = 0; i < 3; ++i) s.root->AppendChild(KRNIDOMElement_var(s.copy->CloneNode(1)));
         Child(s.root, 3)->SetAttribute("k", "third");
         s.source->SetAttribute("k", "source");
       }},
      {"a copy of a part of the source, the source changed",
       [](Scene& s) {
         // The source's first child now has a copy of its own besides the one within the whole
         // copy; a change to its inner element must reach neither.
         s.root->AppendChild(KRNIDOMElement_var(Child(s.source, 0)->CloneNode(1)));
         Child(Child(s.source, 0), 0)->SetAttribute("m", "changed");
       }},
      {"a source holding a copy, copied and its inner source changed",
       [](Scene& s) {
         // The holder goes to root position 2 and its copies to 3 and 4. The source then gains a
         // child that none of the copies may show, and the attribute set last belongs to the
         // element inside the second holder copy alone.
         KRNIDOMElement_var holder = s.document->CreateElement("h");
         holder->AppendChild(KRNIDOMElement_var(s.source->CloneNode(1)));
         s.root->AppendChild(holder);
         s.root->AppendChild(KRNIDOMElement_var(holder->CloneNode(1)));
         s.root->AppendChild(KRNIDOMElement_var(holder->CloneNode(1)));
         s.source->AppendChild(s.document->CreateElement("late"));
         Child(Child(s.root, 4), 0)->SetAttribute("k", "inner");
       }},
      {"a copy of a detached source",
       [](Scene& s) {
         // This source is never put in the document, so its later change must not appear in the
         // output, while its copy must be written with the old value.
         KRNIDOMElement_var loose = MakeSource(s.document);
         KRNIDOMElement_var copy(loose->CloneNode(1));
         s.root->AppendChild(copy);
         loose->SetAttribute("k", "loose only");
       }},
      {"an element changed, moved into the source and changed again",
       [](Scene& s) {
         // The element ends up inside a part of the source that was copied earlier. The copy must
         // not gain it, and the handle must still act on the moved element.
         KRNIDOMElement_var e = s.document->CreateElement("e");
         s.root->AppendChild(e);
         e->SetAttribute("v", "1");
         Child(s.source, 0)->AppendChild(e);
         e->SetAttribute("v", "2");
         e->AppendChild(s.document->CreateElement("f"));
       }},
      {"the source searched, then changed",
       [](Scene& s) {
         // A search makes copies real, so this change meets a source that has already been walked.
         // The count is 1 because the copy lies beside the source, not under it.
         EXPECT_EQ(s.source->GetElementsByTagName("b")->GetLength(), 1);
         Child(Child(s.source, 0), 0)->SetAttribute("m", "after");
       }},
      {"the copy searched, then changed",
       [](Scene& s) {
         // One match comes from the source and one from the copy; the attribute then goes on the
         // copy's element only.
         EXPECT_EQ(s.root->GetElementsByTagName("b")->GetLength(), 2);
         KRNIDOMElement_var(s.copy->GetElementsByTagName("b")->Item(0))->SetAttribute("z", "1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both scenes are built anew for each case because the actions alter them.
    Scene lazy = MakeScene(true);
    Scene full = MakeScene(false);
    c.act(lazy);
    c.act(full);
    // Writing comes before the search below, while copies may still be lazy; searching first would
    // leave that way of writing untested. Each indentation setting is compared because it changes
    // the layout.
    EXPECT_EQ(Write(lazy.document), Write(full.document));
    EXPECT_EQ(Write(lazy.document, "0"), Write(full.document, "0"));
    EXPECT_EQ(Write(lazy.document, "1", "\t"), Write(full.document, "1", "\t"));
    // Read back: the same again once every copy is real (a search makes them so).
    EXPECT_EQ(lazy.root->GetElementsByTagName("*")->GetLength(), full.root->GetElementsByTagName("*")->GetLength());
    EXPECT_EQ(Write(lazy.document), Write(full.document));
  }
}

TEST(XmlClones, CopyAnswersAsItsSourceWithoutChangingIt) {
  Scene scene = MakeScene(true);
  EXPECT_EQ(scene.copy->GetTagName(), "s");
  EXPECT_EQ(scene.copy->GetAttribute("k"), "v\"<&\t");
  EXPECT_EQ(scene.copy->HasAttribute("k"), 1);
  EXPECT_EQ(scene.copy->HasAttribute("n"), 0);
  // A shallow clone of a copy takes the attributes but none of the two children.
  KRNIDOMElement_var shallow(scene.copy->CloneNode(0));
  EXPECT_EQ(shallow->GetAttribute("k"), "v\"<&\t");
  EXPECT_EQ(shallow->GetChildNodes()->GetLength(), 0);

  // The copy's own children are new nodes: changing them leaves the source be.
  KRNIDOMNodeList_var children = scene.copy->GetChildNodes();
  // An assertion that stops the test, since the lines below use the first item.
  ASSERT_EQ(children->GetLength(), 2);
  KRNIDOMElement_var(children->Item(0))->SetAttribute("n", "copy");
  EXPECT_EQ(Child(scene.source, 0)->GetAttribute("n"), "1");
  EXPECT_EQ(KRNIDOMElement_var(children->Item(0)->GetParentNode())->GetTagName(), "s");
}

TEST(XmlClones, ContentACopyInsideASourceGetsLaterStaysOutOfTheSourcesCopies) {
  KRNIDOMDocument_var document = NewDocument();
  KRNIDOMElement_var root = document->CreateElement("r");
  document->AppendChild(root);
  KRNIDOMElement_var inner = document->CreateElement("t");
  inner->AppendChild(document->CreateElement("u"));
  KRNIDOMElement_var source = document->CreateElement("s");
  // The source holds a copy before it is copied itself, so the second s contains a copy of a copy.
  source->AppendChild(KRNIDOMElement_var(inner->CloneNode(1)));
  root->AppendChild(source);
  root->AppendChild(KRNIDOMElement_var(source->CloneNode(1)));
  // Reading the inner copy gives it content of its own, inside the copied
  // source; a change there is the source's alone.
  Child(Child(source, 0), 0)->SetAttribute("x", "1");
  // Only the first s shows x on its inner element; the second still has it bare.
  EXPECT_EQ(Write(document), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <s>\n    <t>\n      <u x=\"1\" />\n"
                             "    </t>\n  </s>\n  <s>\n    <t>\n      <u />\n    </t>\n  </s>\n</r>\n");
}

TEST(XmlClones, ElementWithTextAmongItsChildrenWritesAsAFullCopy) {
  // Text beside a copy changes pugixml's layout; the writer makes copies real there.
  const char* text = "<r>lead<a x=\"1\"><b>in</b></a>tail</r>";
  KRNIDOMDocument_var parsed;
  ASSERT_EQ(Builder()->ParseFromBuffer(text, parsed), S_OK);
  KRNIDOMElement_var root = parsed->GetDocumentElement();
  // The text "lead" is the root's first child, so the element is found by tag name and not by
  // position 0.
  KRNIDOMElement_var a(root->GetElementsByTagName("a")->Item(0));
  root->AppendChild(KRNIDOMElement_var(a->CloneNode(1)));
  a->SetAttribute("x", "2");
  // The root's children stay in line with its text, while b, with no text beside it inside a, gets
  // its own indented line. The copy keeps x as "1" although its source now has "2".
  EXPECT_EQ(Write(parsed), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<r>lead<a x=\"2\">\n    <b>in</b>\n  </a>tail<a x=\"1\">\n    <b>in</b>\n  </a>\n</r>\n");

  KRNIDOMDocument_var again;
  ASSERT_EQ(Builder()->ParseFromBuffer(text, again), S_OK);
  KRNIDOMElement_var b(again->GetElementsByTagName("b")->Item(0));
  again->GetDocumentElement()->AppendChild(KRNIDOMElement_var(b->CloneNode(1)));
  // The same element is laid out in two ways: indented inside a, in line where its copy follows
  // the root's text.
  EXPECT_EQ(Write(again), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<r>lead<a x=\"1\">\n    <b>in</b>\n  </a>tail<b>in</b>\n</r>\n");
}

}  // namespace

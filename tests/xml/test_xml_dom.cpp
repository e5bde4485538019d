// XML document tree: builder, detached elements, moves, attributes, searches,
// node kinds and handles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KRNXMLDOM.h"

namespace {

// Exercises the DOM through its public handles: trees are built or parsed, changed, and then
// checked by their node lists, attributes or written text. The helpers fix the common path, in
// which a builder makes a document, the document makes elements, and these count as part of the
// tree once they are appended. Many checks concern refusals, where a call must give an empty
// handle and leave the tree as it was. Expected texts include the declaration and the default
// two-space layout.
KRNIXMLDOMDocumentBuilder_var MakeBuilder() {
  KRNIXMLDOMDocumentBuilder_var builder;
  EXPECT_EQ(CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, builder), S_OK);
  return builder;
}

KRNIDOMDocument_var NewDocument(const KRNIXMLDOMDocumentBuilder_var& builder) {
  KRNIDOMDocument_var document;
  EXPECT_EQ(builder->CreateDocument(document), S_OK);
  return document;
}

// Empty option lists ask for the default layout, which the expected texts in these tests rely on.
std::string Write(const KRNIXMLDOMDocumentBuilder_var& builder, const KRNIDOMDocument_var& document) {
  KRNUnicodeString text;
  EXPECT_EQ(builder->WriteToBuffer(document, text, {}, {}), S_OK);
  return text.Str();
}

// Tag names of the nodes of a list, "#text" and the like for other nodes.
std::vector<std::string> Names(const KRNIDOMNodeList_var& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list->GetLength(); ++i) names.push_back(list->Item(i)->GetNodeName().Str());
  return names;
}

using Strings = std::vector<std::string>;

TEST(XmlBuilder, KnownClassIdGivesBuilderOthersFail) {
  KRNIXMLDOMDocumentBuilder_var builder = MakeBuilder();
  ASSERT_TRUE(builder);
  KRNIDOMDocument_var document = NewDocument(builder);
  ASSERT_TRUE(document);
  EXPECT_FALSE(document->GetDocumentElement());
  EXPECT_EQ(document->GetChildNodes()->GetLength(), 0);
  EXPECT_EQ(document->GetNodeType(), KRNIDOMNode::DOCUMENT_NODE);

  // An id built apart from the CLSID_XML4C_DOM constant must work too, so callers need not use
  // that very object.
  const KRNCLSID copy = {"XML4C_DOM"};
  EXPECT_EQ(CreateKRNIXMLDOMDocumentBuilder(copy, builder), S_OK);
  EXPECT_TRUE(builder);
  for (const KRNCLSID& other : {KRNCLSID{"XML4C_SAX"}, KRNCLSID{""}, KRNCLSID{nullptr}}) {
    // The handle starts out holding a builder, so the check for an empty one shows that a failed
    // call clears it, not just that it was never set.
    KRNIXMLDOMDocumentBuilder_var none = MakeBuilder();
    EXPECT_TRUE(FAILED(CreateKRNIXMLDOMDocumentBuilder(other, none)));
    EXPECT_FALSE(none);
  }
}

TEST(XmlTree, DetachedElementIsNeitherWrittenNorFound) {
  KRNIXMLDOMDocumentBuilder_var builder = MakeBuilder();
  KRNIDOMDocument_var document = NewDocument(builder);
  KRNIDOMElement_var loose = document->CreateElement("item");
  ASSERT_TRUE(loose);
  KRNIDOMElement_var inner = document->CreateElement("item");
  // Nesting one detached item in another lets the searches below tell the two scopes apart: 0 hits
  // from the document, 1 from the outer element, which does not count itself.
  loose->AppendChild(inner);
  EXPECT_FALSE(loose->GetParentNode());
  EXPECT_EQ(loose->GetOwnerDocument(), document);
  EXPECT_FALSE(document->GetDocumentElement());
  EXPECT_EQ(document->GetChildNodes()->GetLength(), 0);
  EXPECT_EQ(document->GetElementsByTagName("item")->GetLength(), 0);
  EXPECT_EQ(loose->GetElementsByTagName("item")->GetLength(), 1);  // its own subtree is searchable

  KRNIDOMElement_var root = document->CreateElement("root");
  // A successful append returns the appended node, and handles compare equal when they stand for
  // the same node.
  EXPECT_EQ(document->AppendChild(root), root);
  EXPECT_EQ(document->GetDocumentElement()->GetTagName(), "root");
  EXPECT_EQ(Names(document->GetChildNodes()), Strings{"root"});
  // The wildcard finds only the root, although the document has made three elements by now; the
  // two detached ones do not count.
  EXPECT_EQ(document->GetElementsByTagName("*")->GetLength(), 1);
  EXPECT_EQ(Write(builder, document), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root />\n");
  // The root's parent is the document node, whereas a detached element has no parent at all.
  KRNIDOMNode_var parent = root->GetParentNode();
  EXPECT_EQ(parent->GetNodeType(), KRNIDOMNode::DOCUMENT_NODE);
}

TEST(XmlTree, AppendMovesAndRefusesWhatCannotBe) {
  KRNIXMLDOMDocumentBuilder_var builder = MakeBuilder();
  KRNIDOMDocument_var document = NewDocument(builder);
  KRNIDOMElement_var root = document->CreateElement("r");
  document->AppendChild(root);
  KRNIDOMElement_var a = document->CreateElement("a"), b = document->CreateElement("b"), c = document->CreateElement("c");
  for (auto* e : {&a, &b, &c}) EXPECT_EQ(root->AppendChild(*e), *e);
  EXPECT_EQ(Names(root->GetChildNodes()), (Strings{"a", "b", "c"}));

  root->AppendChild(a);  // an existing child goes to the end
  EXPECT_EQ(Names(root->GetChildNodes()), (Strings{"b", "c", "a"}));
  b->AppendChild(a);  // moved under another parent, not copied
  EXPECT_EQ(Names(root->GetChildNodes()), (Strings{"b", "c"}));
  EXPECT_EQ(KRNIDOMElement_var(a->GetParentNode())->GetTagName(), "b");
  // A single hit shows that the move took the element out of its old place instead of leaving a
  // second one there.
  EXPECT_EQ(document->GetElementsByTagName("a")->GetLength(), 1);

  KRNIDOMDocument_var other = NewDocument(builder);
  KRNIDOMElement_var foreign = other->CreateElement("f");
  // Elements belong to the document that made them, and another document's tree does not take them
  // in. The foreign element stays detached, as checked below.
  EXPECT_FALSE(root->AppendChild(foreign));
  EXPECT_FALSE(root->AppendChild(nullptr));
  EXPECT_FALSE(a->AppendChild(root));                               // into its own subtree
  // A document holds one root element. Appending the present root again is no second root, so the
  // next line succeeds.
  EXPECT_FALSE(document->AppendChild(document->CreateElement("x")));  // a second root
  EXPECT_TRUE(document->AppendChild(root));                         // the root itself is fine
  EXPECT_FALSE(foreign->GetParentNode());
  // The text also shows that the refused appends left no trace: neither f nor x appears, and a is
  // still under b.
  EXPECT_EQ(Write(builder, document),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<r>\n  <b>\n    <a />\n  </b>\n  <c />\n</r>\n");
}

TEST(XmlTree, CloneIsDetachedCopyDeepOrShallow) {
  KRNIXMLDOMDocumentBuilder_var builder = MakeBuilder();
  KRNIDOMDocument_var document = NewDocument(builder);
  KRNIDOMElement_var root = document->CreateElement("r");
  document->AppendChild(root);
  KRNIDOMElement_var part = document->CreateElement("p");
  part->SetAttribute("n", "1");
  part->SetAttribute("m", "a&b");
  part->AppendChild(document->CreateElement("q"));
  root->AppendChild(part);

  // A non-zero argument copies the whole subtree, while 0 copies the element and its attributes
  // without children.
  KRNIDOMElement_var deep(part->CloneNode(1));
  KRNIDOMElement_var shallow(part->CloneNode(0));
  ASSERT_TRUE(deep);
  ASSERT_TRUE(shallow);
  EXPECT_FALSE(deep->GetParentNode());  // detached until appended
  EXPECT_EQ(document->GetElementsByTagName("p")->GetLength(), 1);
  // A document node cannot be cloned, and the result is an empty handle.
  EXPECT_FALSE(document->CloneNode(1));

  // The copy is independent of the original.
  deep->SetAttribute("n", "2");
  EXPECT_EQ(part->GetAttribute("n"), "1");
  root->AppendChild(deep);
  root->AppendChild(shallow);
  // The deep copy differs only in n, set to 2 after cloning. The shallow one keeps n and m but
  // lacks q, so it is written as an empty element.
  EXPECT_EQ(Write(builder, document),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<r>\n  <p n=\"1\" m=\"a&amp;b\">\n    <q />\n  </p>\n"
            "  <p n=\"2\" m=\"a&amp;b\">\n    <q />\n  </p>\n"
            "  <p n=\"1\" m=\"a&amp;b\" />\n</r>\n");
}

TEST(XmlTree, AttributesKeepFirstOrderAndReplaceInPlace) {
  KRNIXMLDOMDocumentBuilder_var builder = MakeBuilder();
  KRNIDOMDocument_var document = NewDocument(builder);
  KRNIDOMElement_var e = document->CreateElement("e");
  document->AppendChild(e);
  e->SetAttribute("z", "1");
  e->SetAttribute("a", "2");
  // Setting z again changes the value but not the position, so z is still written before a.
  e->SetAttribute("z", "3 <&\"'>");
  EXPECT_EQ(e->GetAttribute("z"), "3 <&\"'>");
  EXPECT_EQ(e->GetAttribute("missing"), "");
  EXPECT_EQ(e->HasAttribute("a"), 1);
  EXPECT_EQ(e->HasAttribute("missing"), 0);
  // In a double-quoted value the writer escapes the less-than sign, the ampersand and the double
  // quote, and leaves the apostrophe and the greater-than sign as they are.
  EXPECT_NE(Write(builder, document).find("<e z=\"3 &lt;&amp;&quot;'>\" a=\"2\" />"), std::string::npos);

  // Bad names are reported in two ways: SetAttribute throws KRNError, while CreateElement returns
  // an empty handle. Callers have to handle both.
  EXPECT_THROW(e->SetAttribute("bad name", "v"), KRNError);
  EXPECT_THROW(e->SetAttribute("", "v"), KRNError);
  for (const char* bad : {"", "1x", "a b", "a<b", "-x"}) EXPECT_FALSE(document->CreateElement(bad)) << bad;
}

TEST(XmlTree, ElementsByTagNameInDocumentOrder) {
  KRNIXMLDOMDocumentBuilder_var builder = MakeBuilder();
  KRNIDOMDocument_var document;
  ASSERT_EQ(builder->ParseFromBuffer("<r><p id='1'><p id='2'/><q/></p><q><p id='3'><p id='4'/></p></q><p id='5'/></r>",
                                     document),
            S_OK);
  auto ids = [](const KRNIDOMNodeList_var& list) {
    std::string out;
    for (int i = 0; i < list->GetLength(); ++i) out += KRNIDOMElement_var(list->Item(i))->GetAttribute("id").Str();
    return out;
  };
  // Document order is depth first: 2 is found inside 1 before the search goes on to 3, 4 and 5.
  EXPECT_EQ(ids(document->GetElementsByTagName("p")), "12345");
  // The eight are r, five p and two q.
  EXPECT_EQ(document->GetElementsByTagName("*")->GetLength(), 8);
  EXPECT_EQ(document->GetElementsByTagName("none")->GetLength(), 0);
  // Item 1 is the second q in document order, the one holding 3 and 4; the first is the empty q
  // inside 1.
  KRNIDOMElement_var q = document->GetElementsByTagName("q")->Item(1);
  EXPECT_EQ(ids(q->GetElementsByTagName("p")), "34");
  KRNIDOMElement_var p3 = q->GetElementsByTagName("p")->Item(0);
  EXPECT_EQ(ids(p3->GetElementsByTagName("p")), "4");  // descendants only, not itself
}

TEST(XmlTree, NodeKindsViewsAndSharedNodes) {
  KRNIXMLDOMDocumentBuilder_var builder = MakeBuilder();
  KRNIDOMDocument_var document;
  ASSERT_EQ(builder->ParseFromBuffer("<r>one<e/><!--note--><![CDATA[a<b]]>\n  <e/></r>", document), S_OK);
  KRNIDOMNodeList_var children = document->GetDocumentElement()->GetChildNodes();
  // The whitespace-only text before the second <e/> is not kept.
  EXPECT_EQ(Names(children), (Strings{"#text", "e", "#comment", "#cdata-section", "e"}));
  struct Expected {
    int type;
    const char* value;
    bool element;
  };
  const Expected expected[] = {{KRNIDOMNode::TEXT_NODE, "one", false},
                               {KRNIDOMNode::ELEMENT_NODE, "", true},
                               {KRNIDOMNode::COMMENT_NODE, "note", false},
                               {KRNIDOMNode::CDATA_SECTION_NODE, "a<b", false},
                               {KRNIDOMNode::ELEMENT_NODE, "", true}};
  for (int i = 0; i < 5; ++i) {
    KRNIDOMNode_var node = children->Item(i);
    EXPECT_EQ(node->GetNodeType(), expected[i].type) << i;
    EXPECT_EQ(node->GetNodeValue(), expected[i].value) << i;
    // Converting a node handle to an element handle checks the node's kind and gives an empty
    // handle for text, comments and CDATA.
    EXPECT_EQ(static_cast<bool>(KRNIDOMElement_var(node)), expected[i].element) << i;
    EXPECT_FALSE(KRNIDOMDocument_var(node));
    EXPECT_EQ(node->GetOwnerDocument(), document);
  }
  // Indexes outside 0 to 4 give an empty handle, not an error.
  EXPECT_FALSE(children->Item(-1));
  EXPECT_FALSE(children->Item(5));
  EXPECT_FALSE(KRNIDOMElement_var(document));
  EXPECT_FALSE(document->GetOwnerDocument());
  EXPECT_FALSE(children->Item(0)->AppendChild(document->CreateElement("x")));  // text takes no children

  // Two handles of one node act on the same node.
  KRNIDOMElement_var first = document->GetDocumentElement(), second = document->GetDocumentElement();
  first->SetAttribute("k", "v");
  EXPECT_EQ(second->GetAttribute("k"), "v");
  KRNIDOMElement_var e = children->Item(1);
  // The first e moves from index 1 to the end, so index 4 is an e and the count stays 5. The
  // change is made through one handle and read through the other.
  second->AppendChild(e);
  EXPECT_EQ(first->GetChildNodes()->Item(4)->GetNodeName(), "e");
  EXPECT_EQ(first->GetChildNodes()->GetLength(), 5);
}

TEST(XmlTree, HandlesKeepTheDocumentAlive) {
  KRNIXMLDOMDocumentBuilder_var builder = MakeBuilder();
  KRNIDOMNodeList_var list;
  KRNIDOMElement_var loose;
  {
    // The document's own handle ends with this scope. Afterwards only the list and the detached
    // element are left to keep the tree alive, and both must still reach it.
    KRNIDOMDocument_var document = NewDocument(builder);
    KRNIDOMElement_var root = document->CreateElement("r");
    document->AppendChild(root);
    root->AppendChild(document->CreateElement("c"));
    list = document->GetElementsByTagName("c");
    loose = document->CreateElement("loose");
  }
  EXPECT_EQ(list->Item(0)->GetNodeName(), "c");
  // Even an element that was never appended leads back to its document, and from there to the
  // root.
  EXPECT_EQ(loose->GetOwnerDocument()->GetDocumentElement()->GetTagName(), "r");
}

}  // namespace

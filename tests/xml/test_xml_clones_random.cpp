// Random sequences of document operations, copies among them, checked
// against a plain model of the tree in which every copy is made in full: the
// answers along the way and the written text must be the model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "KRNXMLDOM.h"

namespace {

// Applies random operations in step to the DOM and to an index-based tree, over 500 seeded runs of
// 80 steps. Each entry of the handle list pairs a DOM element with its model index, and that
// pairing is what lets answers be compared as the run goes on. After the steps, the model is
// rebuilt as a pugixml document and printed, and the builder's text must equal it. The root has to
// be created first, because index 0 stands for it in the append guard and in the final text.
struct ModelNode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<int> children;
  int parent = -1;
};

// Nodes are named by their index and never erased, so an index stays valid for the model's
// lifetime. References into m_Nodes do not: Create may move the whole vector.
class Model {
 public:
  int Create(const std::string& name) {
    m_Nodes.push_back(ModelNode{name, {}, {}, -1});
    return static_cast<int>(m_Nodes.size()) - 1;
  }
  void Set(int node, const std::string& name, const std::string& value) {
    for (auto& attribute : m_Nodes[node].attributes)
      if (attribute.first == name) {
        attribute.second = value;
        return;
      }
    m_Nodes[node].attributes.emplace_back(name, value);
  }
  std::string Get(int node, const std::string& name) const {
    for (const auto& attribute : m_Nodes[node].attributes)
      if (attribute.first == name) return attribute.second;
    return "";
  }
  // False where the DOM refuses: into itself or its own subtree.
  bool Append(int parent, int child) {
    // The climb starts at the parent itself, so appending a node to itself is refused as well. It
    // runs before anything is unlinked, which leaves the tree unchanged on refusal.
    for (int above = parent; above != -1; above = m_Nodes[above].parent)
      if (above == child) return false;
    // Unlinking comes before the push, so appending a node to its present parent moves it to the
    // end: a, b, c becomes b, c, a.
    if (int old = m_Nodes[child].parent; old != -1) {
      std::vector<int>& siblings = m_Nodes[old].children;
      siblings.erase(std::find(siblings.begin(), siblings.end(), child));
    }
    m_Nodes[parent].children.push_back(child);
    m_Nodes[child].parent = parent;
    return true;
  }
  int Copy(int node, bool deep) {
    int copy = Create(m_Nodes[node].name);
    m_Nodes[copy].attributes = m_Nodes[node].attributes;
    if (deep) {
      // The list is copied because the recursive Copy calls Create, which can reallocate m_Nodes
      // and would leave a reference to the children dangling.
      const std::vector<int> children = m_Nodes[node].children;
      for (int child : children) Append(copy, Copy(child, true));
    }
    return copy;
  }
  int CountBelow(int node, const std::string& name) const {
    int count = 0;
    for (int child : m_Nodes[node].children) count += (m_Nodes[child].name == name) + CountBelow(child, name);
    return count;
  }
  const ModelNode& operator[](int node) const { return m_Nodes[node]; }
  // The tree below node as pugixml would hold it, made in full.
  void Build(int node, pugi::xml_node parent) const {
    pugi::xml_node element = parent.append_child(m_Nodes[node].name.c_str());
    for (const auto& [name, value] : m_Nodes[node].attributes)
      element.append_attribute(name.c_str()).set_value(value.c_str());
    for (int child : m_Nodes[node].children) Build(child, element);
  }

 private:
  std::vector<ModelNode> m_Nodes;
};

class StringOut final : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
  std::string text;
};

std::string ModelText(const Model& model, int root) {
  pugi::xml_document document;
  model.Build(root, document);
  StringOut out;
  // Printing one element writes no XML declaration, so the model's text starts with the line the
  // builder is expected to write.
  out.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  document.first_child().print(out, "  ", pugi::format_indent, pugi::encoding_utf8, 0);
  return out.text;
}

std::string DomText(const KRNIXMLDOMDocumentBuilder_var& builder, const KRNIDOMDocument_var& document) {
  KRNUnicodeString text;
  EXPECT_EQ(builder->WriteToBuffer(document, text, {}, {}), S_OK);
  return text.Str();
}

TEST(XmlClonesRandom, SequencesAnswerAndWriteAsTheirFullModel) {
  const char* const names[] = {"a", "b", "c"};
  const char* const values[] = {"1", "x y", "<&\">'", "\t", ""};
  KRNIXMLDOMDocumentBuilder_var builder;
  ASSERT_EQ(CreateKRNIXMLDOMDocumentBuilder(CLSID_XML4C_DOM, builder), S_OK);
  for (unsigned seed = 1; seed <= 500; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A fixed seed repeats the same sequence, so a failure can be replayed from the seed in the
    // trace. The plain remainder in pick keeps the draws independent of how a standard library
    // implements its distributions.
    std::mt19937 random(seed);
    auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
    KRNIDOMDocument_var document;
    ASSERT_EQ(builder->CreateDocument(document), S_OK);
    Model model;
    std::vector<std::pair<KRNIDOMElement_var, int>> handles;
    handles.emplace_back(document->CreateElement("r"), model.Create("r"));
    document->AppendChild(handles[0].first);

    // Recent handles are picked more often, so that copies of elements that
    // hold copies, and changes to both, come up.
    auto pickHandle = [&] {
      // With 10 handles, half of the draws fall on indexes 6 to 9 and the other half on the full
      // range 0 to 9.
      size_t recent = std::min<size_t>(handles.size(), 4);
      return pick(2) == 0 ? handles.size() - 1 - pick(recent) : pick(handles.size());
    };
    for (int step = 0; step < 80; ++step) {
      // These are references into handles, so an emplace_back may leave them dangling. The cases
      // below finish with them, or copy them, before they add a handle.
      auto& [element, node] = handles[pickHandle()];
      switch (pick(8)) {
        case 0: {
          std::string name = names[pick(3)];
          handles.emplace_back(document->CreateElement(name.c_str()), model.Create(name));
          break;
        }
        case 1: {
          std::string name = names[pick(3)], value = values[pick(5)];
          element->SetAttribute(name.c_str(), value.c_str());
          model.Set(node, name, value);
          break;
        }
        case 2:
        case 3: {
          // The pair is copied here, and it may be the same entry as the target; both sides must
          // then refuse the append.
          auto [child, childNode] = handles[pickHandle()];
          if (childNode == 0) break;  // the root stays the document's
          bool appended = static_cast<bool>(element->AppendChild(child));
          ASSERT_EQ(appended, model.Append(node, childNode)) << "step " << step;
          break;
        }
        case 4:
        case 5: {
          bool deep = pick(4) != 0;
          KRNIDOMElement_var copy(element->CloneNode(deep ? 1 : 0));
          ASSERT_TRUE(copy);
          int copied = model.Copy(node, deep);
          handles.emplace_back(copy, copied);
          break;
        }
        case 6: {
          // The loop below adds handles repeatedly, so the element and its index are copied out
          // first.
          KRNIDOMElement_var held = element;
          int heldNode = node;
          KRNIDOMNodeList_var children = held->GetChildNodes();
          ASSERT_EQ(children->GetLength(), static_cast<int>(model[heldNode].children.size())) << "step " << step;
          // Children are matched to model indexes by position. A node can gain several handles
          // this way, so later steps also reach it through different ones.
          for (int i = 0; i < children->GetLength(); ++i)
            handles.emplace_back(KRNIDOMElement_var(children->Item(i)), model[heldNode].children[static_cast<size_t>(i)]);
          break;
        }
        // Only the draw 7 lands here, as 0 to 6 have their own cases.
        default: {
          std::string name = names[pick(3)];
          EXPECT_EQ(element->GetAttribute(name.c_str()), model.Get(node, name)) << "step " << step;
          // Searching on a quarter of these steps lets copies go through longer runs of changes
          // before a search touches them.
          if (pick(4) == 0) {
            EXPECT_EQ(element->GetElementsByTagName(name.c_str())->GetLength(), model.CountBelow(node, name))
                << "step " << step;
          }
        }
      }
    }
    const std::string expected = ModelText(model, 0);
    EXPECT_EQ(DomText(builder, document), expected);
    // Once every copy is real (a search makes them so) the text stays the same.
    handles[0].first->GetElementsByTagName("*");
    EXPECT_EQ(DomText(builder, document), expected);
  }
}

}  // namespace

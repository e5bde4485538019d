// Model files: JSON text <-> model description, and the file operations of
// the host's control surface.
//
// The text is parsed with Boost.JSON's event parser into a compact node
// array of our own rather than into boost::json::value: that way a key given
// twice in one object is seen (and refused) instead of silently replaced, and
// every real number is read from its own text with correct rounding, so a
// written file reads back to the same bits.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/json/basic_parser_impl.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_set>

#include "ZEPHostSession.h"
#include "os/ZEPAtomicFile.h"
#include "plm/ZEPJsonWriting.h"
#include "plm/ZEPModel.h"
#include "plm/ZEPSession.h"
#include "material/ZEPMaterialJson.h"
#include "os/ZEPRegularFile.h"
#include "xml/ZEPXmlChars.h"
#include "step/ZEPStepModel.h"

namespace zephost {

namespace {

namespace json = boost::json;

// Nesting of a model file is shallow; anything deeper is no model file, and
// the limit keeps a hostile file from exhausting the stack.
constexpr std::size_t kMaxDepth = 64;

// One JSON value. Which member of the union holds depends on kind: Int uses i, UInt u, Double d,
// while String, Array and Object use range; Bool keeps its value in boolean and Null has none.
// Reader::Tree() casts Kind to JsonTree::Kind by number, so the two enums must keep the same
// order.
struct JNode {
  enum Kind : uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };
  Kind kind = Null;
  bool boolean = false;
  // An array element and the top-level value have offset 0 and length 0 here, which reads as an
  // empty key.
  uint32_t keyOffset = 0;  // member key (NodeBuilder::Text)
  uint32_t keyLength = 0;
  // Positions are 32-bit offsets and indexes rather than pointers, so they stay right when the
  // node array or the pool is moved as it grows. ParseModelText limits the text size so that they
  // fit.
  union {
    int64_t i;
    uint64_t u;
    double d;
    struct {
      uint32_t first;  // String: text offset (NodeBuilder::Text); Array/Object: first child node
      uint32_t count;  // String: byte count; Array/Object: child count
    } range;
  } v{};
};

// Boost.JSON event handler building the node array. Children of a container
// are stored contiguously once the container closes.
class NodeBuilder {
 public:
  // Boost.JSON's parser reads these four limits from its handler. The largest value switches them
  // off, leaving the text size and the nesting depth as the bounds that ParseModelText sets.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // Finished nodes, children before their container, so the top-level value comes last. Only nodes
  // whose container has closed are here; the others wait in m_Stack.
  std::vector<JNode> nodes;
  // Holds the decoded text of strings and keys that contain an escape or arrive in pieces, one
  // after the other with no separators.
  std::string pool;

  // Valid only once on_document_end has run, since that appends the top-level value.
  // ParseModelText checks that the array is not empty before a Reader calls this.
  const JNode& Root() const { return nodes.back(); }

  // The text being parsed. A string or key found whole in it is referred to
  // where it stands (no copy); the pool holds the others (escaped ones), at
  // offsets counted past the end of the text.
  void SetInput(const char* text, std::size_t size) {
    // Must be called before parsing, and the text must outlive this object, because Text() returns
    // views straight into it.
    m_Input = text;
    m_InputSize = size;
  }
  // One offset range covers two buffers. With a text of 100 bytes, offset 40 is byte 40 of the
  // text and offset 105 is byte 5 of the pool. The view lasts as long as the buffer it points
  // into, so a view of the pool must not be kept while parsing still appends to it.
  std::string_view Text(uint32_t offset, uint32_t length) const {
    if (offset < m_InputSize) return std::string_view(m_Input + offset, length);
    return std::string_view(pool.data() + (offset - m_InputSize), length);
  }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) {
    // After a complete document the stack holds just the top-level value, which belongs to no
    // container and so was not moved to the array by Close().
    if (m_Stack.size() == 1) nodes.push_back(m_Stack.back());
    return true;
  }
  bool on_object_begin(json::error_code&) { return Open(); }
  bool on_object_end(std::size_t n, json::error_code& ec) { return Close(JNode::Object, n, ec); }
  bool on_array_begin(json::error_code&) { return Open(); }
  bool on_array_end(std::size_t n, json::error_code& ec) { return Close(JNode::Array, n, ec); }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    Piece(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    // The key waits in these two fields until its value arrives: Push() attaches it to a plain
    // value, Open() puts it aside when the value is a container.
    Whole(s, m_KeyOffset, m_KeyLength);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    Piece(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    JNode node;
    node.kind = JNode::String;
    Whole(s, node.v.range.first, node.v.range.count);
    return Push(node);
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    // Gathers the digits for on_double, which reads them again from their text. The integer events
    // get a value that is exact already, so they only empty the buffer for the next number.
    m_Number.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t i, json::string_view, json::error_code&) {
    m_Number.clear();
    JNode node;
    node.kind = JNode::Int;
    node.v.i = i;
    return Push(node);
  }
  // The parser raises this only for integers above the int64 range, such as 9223372036854775808.
  // Reader::Integer relies on that: it refuses a UInt node as out of range without looking at its
  // value.
  bool on_uint64(uint64_t u, json::string_view, json::error_code&) {
    m_Number.clear();
    JNode node;
    node.kind = JNode::UInt;
    node.v.u = u;
    return Push(node);
  }
  bool on_double(double d, json::string_view s, json::error_code&) {
    // A number given in one piece is read where it stands.
    if (!m_Number.empty()) m_Number.append(s.data(), s.size());
    // The whole number, either the gathered pieces with the last one appended or the single piece
    // in place.
    std::string_view digits = m_Number.empty() ? std::string_view(s.data(), s.size()) : std::string_view(m_Number);
    double exact = 0;
    // from_chars rounds to the nearest double, which the parser's own conversion need not do. The
    // result is used only when it took in the whole text without an error.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), exact);
    // Out of range: keep the parser's value (an infinity, or a tiny one).
    if (error == std::errc() && end == digits.data() + digits.size()) d = exact;
    m_Number.clear();
    JNode node;
    node.kind = JNode::Double;
    node.v.d = d;
    return Push(node);
  }
  bool on_bool(bool b, json::error_code&) {
    JNode node;
    node.kind = JNode::Bool;
    node.boolean = b;
    return Push(node);
  }
  bool on_null(json::error_code&) { return Push(JNode()); }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  // Puts the container's own key aside, because the members inside it use the same two fields.
  // Clearing them also gives the elements of an array an empty key. Close() takes the key back, so
  // the two calls must pair up, as the parser's begin and end events do.
  bool Open() {
    m_Keys.emplace_back(m_KeyOffset, m_KeyLength);
    m_KeyOffset = m_KeyLength = 0;
    return true;
  }
  // The last n values on the stack are the children of the container that ends here; they move to
  // the array as one run. For {"a": [1, 2]} the numbers become nodes 0 and 1, the array (first 0,
  // count 2, key "a") becomes node 2 when the object closes, and the object becomes node 3 at the
  // end of the document.
  bool Close(JNode::Kind kind, std::size_t n, json::error_code& ec) {
    // Keeps the index of the first child and of those after it within 32 bits; beyond that the
    // parse stops with an error instead of wrapping round.
    if (nodes.size() + n >= std::numeric_limits<uint32_t>::max()) {
      ec = json::error::exception;
      return false;
    }
    JNode node;
    node.kind = kind;
    node.v.range.first = static_cast<uint32_t>(nodes.size());
    node.v.range.count = static_cast<uint32_t>(n);
    // The nodes are copied before the stack is cut. Ranges inside them stay right, because they
    // point to grandchildren that were already placed in the array.
    nodes.insert(nodes.end(), m_Stack.end() - static_cast<std::ptrdiff_t>(n), m_Stack.end());
    m_Stack.resize(m_Stack.size() - n);
    // The container's key comes back before Push(), which takes whatever key is pending. Without
    // this the container would be stored with an empty key.
    std::tie(m_KeyOffset, m_KeyLength) = m_Keys.back();
    m_Keys.pop_back();
    return Push(node);
  }
  // Attaches the pending key and clears it, so that a key is used by one value only. The node
  // stays on the stack until its container closes.
  bool Push(JNode node) {
    node.keyOffset = m_KeyOffset;
    node.keyLength = m_KeyLength;
    m_KeyOffset = m_KeyLength = 0;
    m_Stack.push_back(node);
    return true;
  }
  void Piece(json::string_view s) {
    // Only the first piece notes where the text begins in the pool; later ones append behind it.
    if (!m_InPiece) {
      m_PieceStart = pool.size();
      m_InPiece = true;
    }
    pool.append(s.data(), s.size());
  }
  void EndPiece(uint32_t& offset, uint32_t& length) {
    if (!m_InPiece) m_PieceStart = pool.size();
    m_InPiece = false;
    // Counting past the end of the text is what lets Text() tell the two buffers apart. The sum
    // fits in 32 bits: the text is below half of that range, and decoded strings take no more
    // bytes than their escaped form.
    offset = static_cast<uint32_t>(m_InputSize + m_PieceStart);
    length = static_cast<uint32_t>(pool.size() - m_PieceStart);
  }
  // The last piece of a string or key: the whole of it when no piece came before.
  void Whole(json::string_view s, uint32_t& offset, uint32_t& length) {
    // The parser may hand over characters from a buffer of its own, as it does for escaped
    // strings. Comparing pointers into different arrays with <= is unspecified, while
    // std::less_equal gives a total order.
    const std::less_equal<const char*> atOrBefore;
    // If a piece came earlier, the start of the string is already in the pool, so the last piece
    // must go there too even when it stands in the input itself.
    if (!m_InPiece && atOrBefore(m_Input, s.data()) && atOrBefore(s.data() + s.size(), m_Input + m_InputSize)) {
      offset = static_cast<uint32_t>(s.data() - m_Input);
      length = static_cast<uint32_t>(s.size());
      return;
    }
    Piece(s);
    EndPiece(offset, length);
  }

  // Values whose container is still open, in text order. The children of an inner container lie
  // above those of the outer one, which is why Close() can take them from the top.
  std::vector<JNode> m_Stack;
  // One entry for each container that is open now: the key it had in its own parent.
  std::vector<std::pair<uint32_t, uint32_t>> m_Keys;
  std::string m_Number;
  const char* m_Input = nullptr;
  std::size_t m_InputSize = 0;
  std::size_t m_PieceStart = 0;
  bool m_InPiece = false;
  // The key read last and not yet given to a value; both are zero when there is none.
  uint32_t m_KeyOffset = 0;
  uint32_t m_KeyLength = 0;
};

// A place in the file, for messages: a chain up to the top level, rendered
// only when a message needs it.
struct Place {
  // Points to the caller's own Place, usually a local variable, so a Place must not outlive the
  // one it was made from. Making one costs no allocation, which matters since the reader makes
  // them for fields that turn out to be fine.
  const Place* parent = nullptr;
  std::string_view field;     // ".field"
  std::size_t index = 0;      // "[index]"
  std::string_view key;       // "[\"key\"]"
  enum Kind { Top, Field, Index, Key } kind = Top;

  // These three keep a view of the name or key and the address of this object, without copying
  // either.
  Place Member(std::string_view name) const { return Place{this, name, 0, {}, Field}; }
  Place Element(std::size_t i) const { return Place{this, {}, i, {}, Index}; }
  Place Keyed(std::string_view k) const { return Place{this, {}, 0, k, Key}; }

  // Gives, for example, products[2].instances[0].id, or occurrences["Plate.1"].hidden. The chain
  // runs from the innermost place outwards, so it is collected first and then written in reverse.
  // The top place adds no text of its own.
  std::string Render() const {
    std::vector<const Place*> chain;
    for (const Place* p = this; p != nullptr && p->kind != Top; p = p->parent) chain.push_back(p);
    if (chain.empty()) return "top level";
    std::string text;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Place* p = *it;
      if (p->kind == Field) {
        // The dot separates a field from what precedes it; an index or a quoted key attaches
        // directly.
        if (!text.empty()) text += '.';
        text += p->field;
      } else if (p->kind == Index) {
        text += "[" + std::to_string(p->index) + "]";
      } else {
        text += "[\"";
        text += p->key;
        text += "\"]";
      }
    }
    return text;
  }
};

// Turns the node array into a Model in one walk from the top. The first fault throws a ModelError
// that names the origin and the place, so a caller gets either a complete Model or none. It checks
// the form of the text: fields, kinds and ranges. It does not look up whether a name given in one
// place, such as the "of" of an instance, exists elsewhere.
class Reader {
 public:
  Reader(const NodeBuilder& dom, const std::string& origin) : m_Dom(dom), m_Origin(origin) {}

  Model Read() {
    Place top;
    const JNode& root = m_Dom.Root();
    Expect(root, JNode::Object, top, "an object");
    // The format first: a file of another format is refused as such, not
    // for the fields this version does not know.
    Place formatPlace = top.Member("format");
    // This looks for the first "format" only. A second one is found by Members() below, which goes
    // over the same object again.
    const JNode* formatNode = nullptr;
    for (uint32_t i = 0; i < root.v.range.count && formatNode == nullptr; ++i)
      if (Key(Child(root, i)) == "format") formatNode = &Child(root, i);
    if (formatNode == nullptr) Fail(formatPlace, "missing required field");
    int64_t format = Integer(*formatNode, formatPlace);
    if (format != 1) Fail(formatPlace, "unsupported format " + std::to_string(format) + " (this host reads format 1)");
    // The results stand in the order of the names, so f[0] is the format already read, f[1] the
    // root, and so on. The indexes used below depend on that order.
    auto f = Members<6>(root, top, {"format", "root", "units", "products", "occurrences", "materials"});
    Model model;
    model.format = 1;
    if (f[1] == nullptr) Fail(top.Member("root"), "missing required field");
    model.root = String(*f[1], top.Member("root"));
    if (f[2] != nullptr) model.units = Units(*f[2], top.Member("units"));
    if (f[3] == nullptr) Fail(top.Member("products"), "missing required field");
    Place productsPlace = top.Member("products");
    Expect(*f[3], JNode::Array, productsPlace, "an array");
    model.products.reserve(f[3]->v.range.count);
    for (uint32_t i = 0; i < f[3]->v.range.count; ++i)
      model.products.push_back(Product(Child(*f[3], i), productsPlace.Element(i)));
    if (f[4] != nullptr) Occurrences(*f[4], top.Member("occurrences"), model);
    // The materials have a reader of their own that works on a JsonTree, so the section is copied
    // into one first.
    if (f[5] != nullptr) model.materials = ReadMaterials(Tree(*f[5]), m_Origin);
    return model;
  }

 private:
  // Being marked noreturn, it can end a function that must return a value, as in Integer() and
  // Number().
  [[noreturn]] void Fail(const Place& place, const std::string& fault) const {
    throw ModelError(m_Origin + ": " + place.Render() + ": " + fault);
  }

  std::string_view Text(uint32_t offset, uint32_t length) const { return m_Dom.Text(offset, length); }
  std::string_view Key(const JNode& node) const { return Text(node.keyOffset, node.keyLength); }
  // Does no checks: the container must be an Array or Object node and i must be below its count.
  // On a String node the range is a text offset, and the index would be meaningless.
  const JNode& Child(const JNode& container, uint32_t i) const { return m_Dom.nodes[container.v.range.first + i]; }

  // A subtree as a JSON tree, for the sections read elsewhere (materials).
  JsonTree Tree(const JNode& node) const {
    JsonTree tree;
    // A conversion by number, right only while JNode::Kind and JsonTree::Kind list their values in
    // the same order.
    tree.kind = static_cast<JsonTree::Kind>(node.kind);
    switch (node.kind) {
      case JNode::Bool: tree.boolean = node.boolean; break;
      case JNode::Int: tree.integer = node.v.i; break;
      case JNode::UInt: tree.unsigned_ = node.v.u; break;
      case JNode::Double: tree.real = node.v.d; break;
      case JNode::String: tree.text = Text(node.v.range.first, node.v.range.count); break;
      case JNode::Array:
      case JNode::Object:
        tree.items.reserve(node.v.range.count);
        for (uint32_t i = 0; i < node.v.range.count; ++i) {
          const JNode& child = Child(node, i);
          // For an object the keys run parallel to the items, keys[i] naming items[i]; for an
          // array they stay empty. The recursion goes no deeper than the nesting limit given to
          // the parser.
          if (node.kind == JNode::Object) tree.keys.emplace_back(Key(child));
          tree.items.push_back(Tree(child));
        }
        break;
      case JNode::Null: break;
    }
    return tree;
  }

  static const char* KindName(JNode::Kind kind) {
    switch (kind) {
      case JNode::Null: return "null";
      case JNode::Bool: return "a boolean";
      case JNode::Int:
      case JNode::UInt:
      case JNode::Double: return "a number";
      case JNode::String: return "a string";
      case JNode::Array: return "an array";
      case JNode::Object: return "an object";
    }
    return "a value";
  }

  // The check that comes before a node's range or value is read. `what` carries its own article,
  // since it is put directly after "expected".
  void Expect(const JNode& node, JNode::Kind kind, const Place& place, const char* what) const {
    if (node.kind != kind) Fail(place, std::string("expected ") + what + ", found " + KindName(node.kind));
  }

  // The members of an object among the known field names, each at most once.
  template <std::size_t N>
  std::array<const JNode*, N> Members(const JNode& object, const Place& place,
                                      const std::array<std::string_view, N>& names) const {
    // Gives one pointer per name, in the order of the names, and null for a field that is absent;
    // whether it was required is for the caller to decide. N must equal the number of names
    // listed: a larger N would leave empty names at the end, and an empty key in the file would
    // then be accepted as known.
    std::array<const JNode*, N> found{};
    for (uint32_t i = 0; i < object.v.range.count; ++i) {
      const JNode& member = Child(object, i);
      std::string_view key = Key(member);
      std::size_t k = 0;
      while (k < N && key != names[k]) ++k;
      if (k == N) {
        // The list of known names is built only once a field has failed to match, so a good file
        // does not pay for it.
        std::string known;
        for (std::string_view name : names) {
          if (!known.empty()) known += ", ";
          known += name;
        }
        Fail(place.Member(key), "unknown field (known fields here: " + known + ")");
      }
      // This works because the node array keeps both members of a repeated key. The pointer stored
      // for the first one shows that the field was seen.
      if (found[k] != nullptr) Fail(place.Member(key), "field given twice");
      found[k] = &member;
    }
    return found;
  }

  // Every text of a model may end up in an XML file, so none may hold a
  // character that XML cannot carry.
  std::string String(const JNode& node, const Place& place) const {
    // Returns a copy, so the model does not depend on the file's text; LoadModelFile frees that
    // text before it builds the session.
    Expect(node, JNode::String, place, "a string");
    std::string_view text = Text(node.v.range.first, node.v.range.count);
    std::size_t at = xml::FindNonXmlCharacter(text);
    if (at != std::string_view::npos)
      Fail(place, "holds " + xml::DescribeCharacter(text, at) + ", a character that XML cannot carry");
    return std::string(text);
  }

  bool Bool(const JNode& node, const Place& place) const {
    Expect(node, JNode::Bool, place, "a boolean");
    return node.boolean;
  }

  // Accepts only numbers written as integers: 2 passes, while 2.0 and 2e0 arrive as Double and are
  // refused. The checks in between serve to give the most fitting message.
  int64_t Integer(const JNode& node, const Place& place) const {
    if (node.kind == JNode::Int) return node.v.i;
    if (node.kind == JNode::UInt) Fail(place, "integer out of range");
    // The parser turns integers beyond even the uint64 range into reals. A whole value of at least
    // 2^63 is therefore reported as out of range: 1e30 gives that message, 1.5 gives "found a real
    // number".
    if (node.kind == JNode::Double && node.v.d == std::floor(node.v.d) && std::fabs(node.v.d) >= 0x1p63)
      Fail(place, "integer out of range");
    if (node.kind == JNode::Double) Fail(place, "expected an integer, found a real number");
    Fail(place, std::string("expected an integer, found ") + KindName(node.kind));
  }

  // Takes integers as well as reals, so a file may say 5 where a length of 5.0 is meant. An
  // integer above 2^53 may be rounded to the nearest double.
  double Number(const JNode& node, const Place& place) const {
    switch (node.kind) {
      case JNode::Int: return static_cast<double>(node.v.i);
      case JNode::UInt: return static_cast<double>(node.v.u);
      case JNode::Double: return node.v.d;
      default: Fail(place, std::string("expected a number, found ") + KindName(node.kind));
    }
  }

  Placement ReadPlacement(const JNode& node, const Place& place) const {
    // A move by 10 along X without rotation is [1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 0, 0]: entries 0 to
    // 8 hold the matrix, 9 to 11 the translation.
    if (node.kind != JNode::Array || node.v.range.count != 12)
      Fail(place, "expected an array of twelve numbers (the 3x3 matrix column by column, then the translation)");
    Placement placement{};
    for (uint32_t i = 0; i < 12; ++i) {
      placement[i] = Number(Child(node, i), place.Element(i));
      // A number too large for a double, such as 1e999, reaches this point as the infinity that
      // on_double kept.
      if (!std::isfinite(placement[i])) Fail(place.Element(i), "not a finite number");
    }
    return placement;
  }

  // The names are taken as they are; a name that matches no interface is not refused here.
  std::vector<std::string> Withhold(const JNode& node, const Place& place) const {
    Expect(node, JNode::Array, place, "an array of interface names");
    std::vector<std::string> names;
    names.reserve(node.v.range.count);
    for (uint32_t i = 0; i < node.v.range.count; ++i) names.push_back(String(Child(node, i), place.Element(i)));
    return names;
  }

  ModelUnits Units(const JNode& node, const Place& place) const {
    Expect(node, JNode::Object, place, "an object");
    auto f = Members<5>(node, place, {"length", "density", "pressure", "temperature", "angle"});
    // The field list above, these names and the slots below must stay in the same order, since one
    // index k runs through all three.
    static const char* const names[5] = {"length", "density", "pressure", "temperature", "angle"};
    ModelUnits units;
    std::optional<ModelUnit>* slots[5] = {&units.length, &units.density, &units.pressure, &units.temperature,
                                          &units.angle};
    for (int k = 0; k < 5; ++k) {
      // A unit left out stays unset, which is not the same as a unit with empty names. WriteUnit
      // skips it in turn.
      if (f[k] == nullptr) continue;
      Place unitPlace = place.Member(names[k]);
      Expect(*f[k], JNode::Object, unitPlace, "an object");
      auto u = Members<2>(*f[k], unitPlace, {"name", "symbol"});
      if (u[0] == nullptr) Fail(unitPlace.Member("name"), "missing required field");
      if (u[1] == nullptr) Fail(unitPlace.Member("symbol"), "missing required field");
      *slots[k] = ModelUnit{String(*u[0], unitPlace.Member("name")), String(*u[1], unitPlace.Member("symbol"))};
    }
    return units;
  }

  ModelProduct Product(const JNode& node, const Place& place) const {
    Expect(node, JNode::Object, place, "an object");
    // The indexes f[0] to f[10] follow this list. A new field is best added at the end, with the
    // count raised by one; put in the middle, it would shift the meaning of the indexes after it.
    auto f = Members<11>(node, place, {"id", "attributes", "alias", "instances", "part", "representations", "withhold",
                                      "literals", "update", "material", "publications"});
    ModelProduct product;
    if (f[0] == nullptr) Fail(place.Member("id"), "missing required field");
    product.id = String(*f[0], place.Member("id"));
    // A missing list and an empty one differ: without the field product.attributes stays unset,
    // with [] it is set to a list of no attributes. The writer keeps that difference.
    if (f[1] != nullptr) {
      Place attributesPlace = place.Member("attributes");
      Expect(*f[1], JNode::Array, attributesPlace, "an array of [name, value] pairs");
      std::vector<ModelAttribute> attributes;
      attributes.reserve(f[1]->v.range.count);
      for (uint32_t i = 0; i < f[1]->v.range.count; ++i) {
        const JNode& pair = Child(*f[1], i);
        Place pairPlace = attributesPlace.Element(i);
        // The length is tested here because the two Child() calls below do not check it.
        if (pair.kind != JNode::Array || pair.v.range.count != 2)
          Fail(pairPlace, "expected a [name, value] pair of strings");
        attributes.push_back(
            ModelAttribute{String(Child(pair, 0), pairPlace.Element(0)), String(Child(pair, 1), pairPlace.Element(1))});
      }
      product.attributes = std::move(attributes);
    }
    if (f[2] != nullptr) product.alias = String(*f[2], place.Member("alias"));
    if (f[3] != nullptr) {
      Place instancesPlace = place.Member("instances");
      Expect(*f[3], JNode::Array, instancesPlace, "an array");
      product.instances.reserve(f[3]->v.range.count);
      for (uint32_t i = 0; i < f[3]->v.range.count; ++i)
        product.instances.push_back(Instance(Child(*f[3], i), instancesPlace.Element(i)));
    }
    // The mere presence of the field makes the product a part, so "part": {} is a part with
    // default values. Each field left out keeps what ModelPart starts with.
    if (f[4] != nullptr) {
      Place partPlace = place.Member("part");
      Expect(*f[4], JNode::Object, partPlace, "an object");
      auto p = Members<14>(*f[4], partPlace,
                           {"version", "feature", "withhold", "features", "parameters", "relations", "update", "material",
                            "publications", "mainBody", "colour", "opacity", "geometry", "shape"});
      ModelPart part;
      if (p[0] != nullptr) {
        int64_t version = Integer(*p[0], partPlace.Member("version"));
        // Compared while still 64 bits wide, before the cast to int, so that a value such as
        // 4294967297 is refused instead of turning into 1. Zero is accepted.
        if (version < 0 || version > std::numeric_limits<int>::max())
          Fail(partPlace.Member("version"), "must be an integer from 0 to " +
                                                std::to_string(std::numeric_limits<int>::max()));
        part.version = static_cast<int>(version);
      }
      if (p[1] != nullptr) part.feature = Bool(*p[1], partPlace.Member("feature"));
      if (p[2] != nullptr) part.withhold = Withhold(*p[2], partPlace.Member("withhold"));
      if (p[3] != nullptr) part.features = Features(*p[3], partPlace.Member("features"));
      if (p[4] != nullptr) part.parameters = Parameters(*p[4], partPlace.Member("parameters"));
      if (p[5] != nullptr) part.relations = Relations(*p[5], partPlace.Member("relations"));
      if (p[6] != nullptr) part.update = UpdateFault(*p[6], partPlace.Member("update"));
      if (p[7] != nullptr) part.material = String(*p[7], partPlace.Member("material"));
      if (p[8] != nullptr) part.publications = Publications(*p[8], partPlace.Member("publications"));
      if (p[9] != nullptr) part.mainBody = String(*p[9], partPlace.Member("mainBody"));
      if (p[10] != nullptr) part.colour = Colour(*p[10], partPlace.Member("colour"));
      if (p[11] != nullptr) part.opacity = Component(*p[11], partPlace.Member("opacity"));
      if (p[12] != nullptr) part.geometry = String(*p[12], partPlace.Member("geometry"));
      if (p[13] != nullptr) {
        // A shape is a name inside the geometry file, so it makes no sense on its own. The fault
        // is placed at "shape", the field that was given.
        if (p[12] == nullptr) Fail(partPlace.Member("shape"), "names a product of the geometry file, which is not given");
        part.shape = String(*p[13], partPlace.Member("shape"));
      }
      product.part = std::move(part);
    }
    if (f[5] != nullptr) {
      Place repsPlace = place.Member("representations");
      Expect(*f[5], JNode::Array, repsPlace, "an array");
      // Collected in a local list and then assigned, so that an empty array still sets
      // product.representations. An absent field leaves it unset, and the two are kept apart.
      std::vector<ModelRepresentation> representations;
      for (uint32_t i = 0; i < f[5]->v.range.count; ++i) {
        const JNode& rep = Child(*f[5], i);
        Place repPlace = repsPlace.Element(i);
        Expect(rep, JNode::Object, repPlace, "an object");
        auto r = Members<3>(rep, repPlace, {"type", "withhold", "reference"});
        ModelRepresentation representation;
        if (r[0] == nullptr) Fail(repPlace.Member("type"), "missing required field");
        representation.type = String(*r[0], repPlace.Member("type"));
        if (r[1] != nullptr) representation.withhold = Withhold(*r[1], repPlace.Member("withhold"));
        if (r[2] != nullptr) {
          Place refPlace = repPlace.Member("reference");
          Expect(*r[2], JNode::Object, refPlace, "an object");
          // The reference has a single field. An empty object is accepted and gives the same model
          // as no reference at all, so the writer leaves it out in that case.
          auto ref = Members<1>(*r[2], refPlace, {"withhold"});
          if (ref[0] != nullptr) representation.referenceWithhold = Withhold(*ref[0], refPlace.Member("withhold"));
        }
        representations.push_back(std::move(representation));
      }
      product.representations = std::move(representations);
    }
    if (f[6] != nullptr) product.withhold = Withhold(*f[6], place.Member("withhold"));
    if (f[7] != nullptr) product.literals = Literals(*f[7], place.Member("literals"));
    if (f[8] != nullptr) product.update = UpdateFault(*f[8], place.Member("update"));
    if (f[9] != nullptr) product.material = String(*f[9], place.Member("material"));
    if (f[10] != nullptr) product.publications = Publications(*f[10], place.Member("publications"));
    return product;
  }

  // Recursion follows the nesting of the text, which the parser has bounded.
  std::vector<ModelFeature> Features(const JNode& node, const Place& place) const {
    Expect(node, JNode::Array, place, "an array of features");
    std::vector<ModelFeature> features;
    features.reserve(node.v.range.count);
    for (uint32_t i = 0; i < node.v.range.count; ++i) features.push_back(Feature(Child(node, i), place.Element(i)));
    return features;
  }

  ModelFeature Feature(const JNode& node, const Place& place) const {
    Expect(node, JNode::Object, place, "an object");
    // As in Product(), the indexes f[0] to f[9] follow the order of this list. Only "id" and
    // "type" are required.
    auto f = Members<10>(node, place, {"id", "type", "name", "withhold", "children", "parameters", "geometry", "results",
                                       "material", "hidden"});
    ModelFeature feature;
    if (f[0] == nullptr) Fail(place.Member("id"), "missing required field");
    feature.id = String(*f[0], place.Member("id"));
    if (f[1] == nullptr) Fail(place.Member("type"), "missing required field");
    feature.type = String(*f[1], place.Member("type"));
    if (f[2] != nullptr) feature.name = String(*f[2], place.Member("name"));
    if (f[3] != nullptr) feature.withhold = Withhold(*f[3], place.Member("withhold"));
    // Features() and Feature() call each other down the tree, and the Place chain grows along with
    // them: a fault deep down reads like products[0].part.features[1].children[0].id.
    if (f[4] != nullptr) feature.children = Features(*f[4], place.Member("children"));
    if (f[5] != nullptr) feature.parameters = Parameters(*f[5], place.Member("parameters"));
    if (f[6] != nullptr) feature.geometry = Geometry(*f[6], place.Member("geometry"));
    if (f[7] != nullptr) {
      Place resultsPlace = place.Member("results");
      Expect(*f[7], JNode::Array, resultsPlace, "an array of results");
      // Result() returns an empty optional for null, and that entry is kept, so the positions of
      // the results after it do not shift.
      for (uint32_t i = 0; i < f[7]->v.range.count; ++i)
        feature.results.push_back(Result(Child(*f[7], i), resultsPlace.Element(i)));
    }
    if (f[8] != nullptr) feature.material = String(*f[8], place.Member("material"));
    if (f[9] != nullptr) feature.hidden = Bool(*f[9], place.Member("hidden"));
    return feature;
  }

  // Knowledgeware and geometry.
  ModelParameter Parameter(const JNode& node, const Place& place) const {
    Expect(node, JNode::Object, place, "an object");
    auto f = Members<6>(node, place, {"name", "type", "value", "min", "max", "withhold"});
    ModelParameter parameter;
    if (f[0] == nullptr) Fail(place.Member("name"), "missing required field");
    parameter.name = String(*f[0], place.Member("name"));
    if (f[1] == nullptr) Fail(place.Member("type"), "missing required field");
    parameter.type = String(*f[1], place.Member("type"));
    if (f[2] == nullptr) Fail(place.Member("value"), "missing required field");
    // The type decides what kind of value is accepted, so it has to be read first. "Boolean" needs
    // true or false, "String" a text, and any other type name a number. Thus "value": "5" is
    // refused unless the type is "String".
    if (parameter.type == "Boolean")
      parameter.boolean = Bool(*f[2], place.Member("value"));
    else if (parameter.type == "String")
      parameter.text = String(*f[2], place.Member("value"));
    else
      parameter.number = Number(*f[2], place.Member("value"));
    // The limits are numbers whatever the type is, and they are not compared here with each other
    // or with the value.
    if (f[3] != nullptr) parameter.min = Number(*f[3], place.Member("min"));
    if (f[4] != nullptr) parameter.max = Number(*f[4], place.Member("max"));
    if (f[5] != nullptr) parameter.withhold = Withhold(*f[5], place.Member("withhold"));
    return parameter;
  }

  std::vector<ModelParameter> Parameters(const JNode& node, const Place& place) const {
    Expect(node, JNode::Array, place, "an array of parameters");
    std::vector<ModelParameter> parameters;
    parameters.reserve(node.v.range.count);
    for (uint32_t i = 0; i < node.v.range.count; ++i) parameters.push_back(Parameter(Child(node, i), place.Element(i)));
    return parameters;
  }

  std::vector<std::string> Names(const JNode& node, const Place& place) const {
    Expect(node, JNode::Array, place, "an array of parameter names");
    std::vector<std::string> names;
    for (uint32_t i = 0; i < node.v.range.count; ++i) names.push_back(String(Child(node, i), place.Element(i)));
    return names;
  }

  int32_t Int32(const JNode& node, const Place& place) const {
    int64_t value = Integer(node, place);
    // Tested on the 64-bit value before the cast, which would otherwise cut off the upper bits:
    // 4294967297 would become tag 1.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
      Fail(place, "must be an integer of 32 bits");
    return static_cast<int32_t>(value);
  }

  // Negative tags and repeated ones pass; the only demand made here is that each fits in 32 bits.
  std::vector<int32_t> Tags(const JNode& node, const Place& place) const {
    Expect(node, JNode::Array, place, "an array of tags");
    std::vector<int32_t> tags;
    tags.reserve(node.v.range.count);
    for (uint32_t i = 0; i < node.v.range.count; ++i) tags.push_back(Int32(Child(node, i), place.Element(i)));
    return tags;
  }

  // The "faces", "edges" and "vertices" members; true when one was given.
  bool Cells(const JNode* const faces[3], const Place& place, ModelCells& cells) const {
    // The caller passes the start of its own field array, so its list of names must begin with
    // faces, edges, vertices in this order, as those in Geometry() and Result() do.
    static const char* const names[3] = {"faces", "edges", "vertices"};
    std::vector<int32_t>* lists[3] = {&cells.faces, &cells.edges, &cells.vertices};
    bool given = false;
    for (int k = 0; k < 3; ++k) {
      if (faces[k] == nullptr) continue;
      *lists[k] = Tags(*faces[k], place.Member(names[k]));
      // Set for an empty list too: "faces": [] counts as given, and Result() depends on that.
      given = true;
    }
    return given;
  }

  ModelGeometry Geometry(const JNode& node, const Place& place) const {
    Expect(node, JNode::Object, place, "an object");
    auto f = Members<4>(node, place, {"faces", "edges", "vertices", "solid"});
    ModelGeometry geometry;
    // The return value is not needed here: geometry without any list is simply geometry without
    // cells.
    Cells(f.data(), place, geometry.cells);
    if (f[3] != nullptr) geometry.solid = Int32(*f[3], place.Member("solid"));
    return geometry;
  }

  std::optional<ModelResult> Result(const JNode& node, const Place& place) const {
    // A null stands for an empty entry in a body's results. It must be accepted before the check
    // for an object, which would refuse it.
    if (node.kind == JNode::Null) return std::nullopt;
    Expect(node, JNode::Object, place, "an object or null");
    auto f = Members<6>(node, place, {"faces", "edges", "vertices", "kind", "solid", "withhold"});
    ModelResult result;
    ModelCells cells;
    // The cells stay unset when none of the three lists was given, but become a set, empty value
    // for "faces": []. WriteCells() writes the latter out again so that the difference survives a
    // save.
    if (Cells(f.data(), place, cells)) result.cells = std::move(cells);
    if (f[3] != nullptr) result.kind = String(*f[3], place.Member("kind"));
    if (f[4] != nullptr) result.solid = Int32(*f[4], place.Member("solid"));
    if (f[5] != nullptr) result.withhold = Withhold(*f[5], place.Member("withhold"));
    return result;
  }

  // Publications and colours.
  int Component(const JNode& node, const Place& place) const {
    // Shared by the colour parts and the opacities. The range is tested before the value is
    // narrowed to int.
    int64_t value = Integer(node, place);
    if (value < 0 || value > 255) Fail(place, "must be an integer from 0 to 255");
    return static_cast<int>(value);
  }

  ModelColour Colour(const JNode& node, const Place& place) const {
    if (node.kind != JNode::Array || node.v.range.count != 3)
      Fail(place, "expected an array of three integers from 0 to 255 (red, green, blue)");
    ModelColour colour{};
    for (uint32_t i = 0; i < 3; ++i) colour[i] = Component(Child(node, i), place.Element(i));
    return colour;
  }

  std::vector<ModelPublication> Publications(const JNode& node, const Place& place) const {
    Expect(node, JNode::Array, place, "an array of publications");
    std::vector<ModelPublication> publications;
    publications.reserve(node.v.range.count);
    for (uint32_t i = 0; i < node.v.range.count; ++i) {
      const JNode& entry = Child(node, i);
      Place entryPlace = place.Element(i);
      Expect(entry, JNode::Object, entryPlace, "an object");
      // Parts and assemblies share this reader, so "path" is accepted for both. Fields f[1] to
      // f[3] are the three cell lists, which the loop below reaches as f[1 + k].
      auto f = Members<8>(entry, entryPlace, {"name", "faces", "edges", "vertices", "feature", "colour", "opacity", "path"});
      ModelPublication publication;
      if (f[0] == nullptr) Fail(entryPlace.Member("name"), "missing required field");
      publication.name = String(*f[0], entryPlace.Member("name"));
      if (publication.name.empty()) Fail(entryPlace.Member("name"), "empty publication name");
      static const char* const cellNames[3] = {"faces", "edges", "vertices"};
      static const int dimensions[3] = {2, 1, 0};
      // The index of the list found so far, or -1. Just one of the three may be present: with both
      // faces and edges the fault is placed at edges and names faces as given already. An empty
      // list counts as given.
      int given = -1;
      for (int k = 0; k < 3; ++k) {
        if (f[1 + k] == nullptr) continue;
        if (given >= 0)
          Fail(entryPlace.Member(cellNames[k]), std::string("a publication names cells of one dimension; ") +
                                                    cellNames[given] + " are given already");
        given = k;
        // The field name carries the dimension: faces 2, edges 1, vertices 0. WritePublication()
        // turns it back into a name.
        publication.dimension = dimensions[k];
        publication.cells = Tags(*f[1 + k], entryPlace.Member(cellNames[k]));
      }
      if (given < 0) Fail(entryPlace, "missing the published cells (one of faces, edges, vertices)");
      if (f[4] != nullptr) publication.feature = String(*f[4], entryPlace.Member("feature"));
      if (f[5] != nullptr) publication.colour = Colour(*f[5], entryPlace.Member("colour"));
      if (f[6] != nullptr) publication.opacity = Component(*f[6], entryPlace.Member("opacity"));
      if (f[7] != nullptr) publication.path = String(*f[7], entryPlace.Member("path"));
      publications.push_back(std::move(publication));
    }
    return publications;
  }

  std::vector<ModelRelation> Relations(const JNode& node, const Place& place) const {
    Expect(node, JNode::Array, place, "an array of relations");
    std::vector<ModelRelation> relations;
    for (uint32_t i = 0; i < node.v.range.count; ++i) {
      const JNode& entry = Child(node, i);
      Place entryPlace = place.Element(i);
      Expect(entry, JNode::Object, entryPlace, "an object");
      auto f = Members<5>(entry, entryPlace, {"inputs", "outputs", "scale", "active", "withhold"});
      ModelRelation relation;
      // Both lists must be present, though either may be empty. The names in them are not matched
      // with parameters here.
      if (f[0] == nullptr) Fail(entryPlace.Member("inputs"), "missing required field");
      relation.inputs = Names(*f[0], entryPlace.Member("inputs"));
      if (f[1] == nullptr) Fail(entryPlace.Member("outputs"), "missing required field");
      relation.outputs = Names(*f[1], entryPlace.Member("outputs"));
      if (f[2] != nullptr) relation.scale = Number(*f[2], entryPlace.Member("scale"));
      if (f[3] != nullptr) relation.active = Bool(*f[3], entryPlace.Member("active"));
      if (f[4] != nullptr) relation.withhold = Withhold(*f[4], entryPlace.Member("withhold"));
      relations.push_back(std::move(relation));
    }
    return relations;
  }

  std::vector<ModelLiteral> Literals(const JNode& node, const Place& place) const {
    Expect(node, JNode::Array, place, "an array of parameters and relative names");
    std::vector<ModelLiteral> literals;
    for (uint32_t i = 0; i < node.v.range.count; ++i) {
      const JNode& entry = Child(node, i);
      ModelLiteral literal;
      // The kind of the entry decides: a string is the relative name of a published parameter, an
      // object is a parameter of the product's own. One of the two members of the literal gets
      // filled, and WriteLiteral() tells them apart by whether `parameter` is set.
      if (entry.kind == JNode::String) {
        literal.published = String(entry, place.Element(i));
        if (literal.published.empty()) Fail(place.Element(i), "empty relative name");
      } else {
        if (entry.kind != JNode::Object)
          Fail(place.Element(i), std::string("expected a parameter or a relative name, found ") + KindName(entry.kind));
        literal.parameter = Parameter(entry, place.Element(i));
      }
      literals.push_back(std::move(literal));
    }
    return literals;
  }

  std::string UpdateFault(const JNode& node, const Place& place) const {
    std::string fault = String(node, place);
    // An update without a fault is expressed by leaving the field out, which keeps the member
    // empty. An empty string in the file is therefore refused like any other word.
    if (fault != "fails" && fault != "raises") Fail(place, "expected \"fails\" or \"raises\"");
    return fault;
  }

  ModelInstance Instance(const JNode& node, const Place& place) const {
    Expect(node, JNode::Object, place, "an object");
    auto f = Members<6>(node, place, {"id", "of", "alias", "placement", "hidden", "withhold"});
    ModelInstance instance;
    if (f[0] == nullptr) Fail(place.Member("id"), "missing required field");
    instance.id = String(*f[0], place.Member("id"));
    if (f[1] == nullptr) Fail(place.Member("of"), "missing required field");
    instance.of = String(*f[1], place.Member("of"));
    if (f[2] != nullptr) instance.alias = String(*f[2], place.Member("alias"));
    // Without this field the placement stays as ModelInstance sets it; the writer in turn omits a
    // placement equal to the identity.
    if (f[3] != nullptr) instance.placement = ReadPlacement(*f[3], place.Member("placement"));
    if (f[4] != nullptr) instance.hidden = Bool(*f[4], place.Member("hidden"));
    if (f[5] != nullptr) instance.withhold = Withhold(*f[5], place.Member("withhold"));
    return instance;
  }

  void Occurrences(const JNode& node, const Place& place, Model& model) const {
    Expect(node, JNode::Object, place, "an object keyed by occurrence paths");
    // The keys of this object are data, not field names, so Members() cannot find repeats and this
    // set does it instead. Its views point into the parsed text or the pool, both of which outlive
    // this call.
    std::unordered_set<std::string_view> paths;
    paths.reserve(node.v.range.count);
    model.occurrences.reserve(node.v.range.count);
    for (uint32_t i = 0; i < node.v.range.count; ++i) {
      const JNode& entry = Child(node, i);
      std::string_view path = Key(entry);
      // Checked before the path is used in a Place, because a message would then repeat the bad
      // character. The entry is named by its number instead.
      if (std::size_t at = xml::FindNonXmlCharacter(path); at != std::string_view::npos)
        Fail(place, "the occurrence path of entry " + std::to_string(i) + " holds " + xml::DescribeCharacter(path, at) +
                        ", a character that XML cannot carry");
      Place entryPlace = place.Keyed(path);
      if (!paths.insert(path).second) Fail(entryPlace, "occurrence path given twice");
      Expect(entry, JNode::Object, entryPlace, "an object");
      auto f = Members<4>(entry, entryPlace, {"alias", "hidden", "placement", "withhold"});
      ModelOccurrence occurrence;
      if (f[0] != nullptr) occurrence.alias = String(*f[0], entryPlace.Member("alias"));
      if (f[1] != nullptr) occurrence.hidden = Bool(*f[1], entryPlace.Member("hidden"));
      if (f[2] != nullptr) occurrence.placement = ReadPlacement(*f[2], entryPlace.Member("placement"));
      if (f[3] != nullptr) occurrence.withhold = Withhold(*f[3], entryPlace.Member("withhold"));
      // Appended in file order, so a model that is loaded and saved keeps its occurrences in the
      // same sequence.
      model.occurrences.emplace_back(std::string(path), std::move(occurrence));
    }
  }

  // Both are references: the parser and the origin text must live as long as the Reader.
  // ParseModelText uses it as a temporary within one statement.
  const NodeBuilder& m_Dom;
  const std::string& m_Origin;
};

std::string LineAndColumn(const std::string& text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1);
}

// ------------------------------------------------------------------ writing

using jsontext::WriteNames;
using jsontext::WriteNumber;

// The shared writer appends byte by byte; a text that needs no escape
// (nearly every one) goes in as one piece, the same bytes.
void WriteString(std::string& out, std::string_view text) {
  // The cast matters where char is signed: without it the bytes of a UTF-8 character, being 0x80
  // or more, would count as negative and send the text down the slow path.
  for (char c : text)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return jsontext::WriteString(out, text);
  out += '"';
  out.append(text);
  out += '"';
}

void WritePlacement(std::string& out, const Placement& placement) {
  out += '[';
  for (std::size_t i = 0; i < placement.size(); ++i) {
    if (i) out += ", ";
    WriteNumber(out, placement[i]);
  }
  out += ']';
}

// Writes `"key": ` after the separator of the previous member: members of a
// one-line object (no indent) are separated by ", ", others each start a new
// line with the indent.
class Members {
 public:
  // Despite its name, the indent includes the line break: "\n  " puts each member on a line of its
  // own, and "" keeps the object on one line. The class writes no braces; the caller does.
  Members(std::string& out, std::string indent) : m_Out(out), m_Separator(std::move(indent)) {}
  // `key` is one of the format's field names: nothing in it to escape.
  std::string& Key(std::string_view key) {
    if (m_Separator.empty()) {
      // The count tells the first member, which gets no comma. Each object needs its own Members
      // for that reason, even though nested ones append to the same string.
      if (m_Count++ > 0) m_Out.append(", ", 2);
    } else {
      if (m_Count++ > 0) m_Out += ',';
      m_Out.append(m_Separator);
    }
    m_Out += '"';
    m_Out.append(key);
    m_Out.append("\": ", 3);
    // Returning the output lets the caller append the value directly behind the key. That value
    // must be complete before the next call of Key().
    return m_Out;
  }

 private:
  std::string& m_Out;
  std::string m_Separator;
  int m_Count = 0;
};

// Like the other writers, it leaves out what the reader would fill in anyway: no alias, the
// identity placement, not hidden, nothing withheld. That keeps files short and loads back to the
// same values.
void WriteInstance(std::string& out, const ModelInstance& instance) {
  out += '{';
  Members m(out, "");
  WriteString(m.Key("id"), instance.id);
  WriteString(m.Key("of"), instance.of);
  if (instance.alias) WriteString(m.Key("alias"), *instance.alias);
  if (instance.placement != kIdentityPlacement) WritePlacement(m.Key("placement"), instance.placement);
  if (instance.hidden) m.Key("hidden") += "true";
  if (!instance.withhold.empty()) WriteNames(m.Key("withhold"), instance.withhold);
  out += '}';
}

// Knowledgeware and geometry. A list of parameters, relations or literals
// has each item on a line of its own, one level in.
template <class T, class Write>
void WriteLines(std::string& out, const std::vector<T>& items, const std::string& indent, Write write) {
  // Meant for lists with at least one item, and its callers test for that first. `indent` is the
  // indent of the line that holds the key: items go two spaces further in and the closing bracket
  // returns to it.
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '\n';
    out += indent;
    out += "  ";
    write(out, items[i]);
  }
  out += '\n';
  out += indent;
  out += ']';
}

void WriteParameter(std::string& out, const ModelParameter& parameter) {
  out += '{';
  Members m(out, "");
  WriteString(m.Key("name"), parameter.name);
  WriteString(m.Key("type"), parameter.type);
  std::string& value = m.Key("value");
  // The same choice by type as in Reader::Parameter(), and the two have to stay in step: a value
  // written as another kind would be refused on loading.
  if (parameter.type == "Boolean")
    value += parameter.boolean ? "true" : "false";
  else if (parameter.type == "String")
    WriteString(value, parameter.text);
  else
    WriteNumber(value, parameter.number);
  if (parameter.min) WriteNumber(m.Key("min"), *parameter.min);
  if (parameter.max) WriteNumber(m.Key("max"), *parameter.max);
  if (!parameter.withhold.empty()) WriteNames(m.Key("withhold"), parameter.withhold);
  out += '}';
}

void WriteTags(std::string& out, const std::vector<int32_t>& tags) {
  out += '[';
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) out += ", ";
    // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room and its error code needs no test.
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, tags[i]).ptr);
  }
  out += ']';
}

// `given`: cells stated even when there are none.
void WriteCells(Members& m, const ModelCells& cells, bool given) {
  // With `given` set and no cells of any dimension, "faces": [] is written, so that the reader
  // sees a list that was given. If there are edges only, they show this by themselves and no empty
  // faces appear.
  if (!cells.faces.empty() || (given && cells.Empty())) WriteTags(m.Key("faces"), cells.faces);
  if (!cells.edges.empty()) WriteTags(m.Key("edges"), cells.edges);
  if (!cells.vertices.empty()) WriteTags(m.Key("vertices"), cells.vertices);
}

void WriteResult(std::string& out, const std::optional<ModelResult>& result) {
  // Keeps the place of an empty entry in the list; the reader turns null back into one.
  if (!result) {
    out += "null";
    return;
  }
  out += '{';
  Members m(out, "");
  if (result->kind != "Solid") WriteString(m.Key("kind"), result->kind);
  if (result->solid != 0) m.Key("solid") += std::to_string(result->solid);
  // A result whose cells are unset writes no list at all, which is different from one with a set
  // but empty list.
  if (result->cells) WriteCells(m, *result->cells, true);
  if (!result->withhold.empty()) WriteNames(m.Key("withhold"), result->withhold);
  out += '}';
}

void WriteColour(std::string& out, const ModelColour& colour) {
  out += '[' + std::to_string(colour[0]) + ", " + std::to_string(colour[1]) + ", " + std::to_string(colour[2]) + ']';
}

void WritePublication(std::string& out, const ModelPublication& publication) {
  out += '{';
  Members m(out, "");
  WriteString(m.Key("name"), publication.name);
  if (!publication.path.empty()) WriteString(m.Key("path"), publication.path);
  // Any dimension other than 1 or 0 is written as faces. The list is written even when it is
  // empty, because the reader refuses a publication without one.
  const char* cells = publication.dimension == 1 ? "edges" : publication.dimension == 0 ? "vertices" : "faces";
  WriteTags(m.Key(cells), publication.cells);
  if (!publication.feature.empty()) WriteString(m.Key("feature"), publication.feature);
  if (publication.colour) WriteColour(m.Key("colour"), *publication.colour);
  if (publication.opacity) m.Key("opacity") += std::to_string(*publication.opacity);
  out += '}';
}

void WriteRelation(std::string& out, const ModelRelation& relation) {
  out += '{';
  Members m(out, "");
  WriteNames(m.Key("inputs"), relation.inputs);
  WriteNames(m.Key("outputs"), relation.outputs);
  // A relation with scale 1 that is active needs neither field; these are the values the reader
  // leaves in place when they are missing.
  if (relation.scale != 1) WriteNumber(m.Key("scale"), relation.scale);
  if (!relation.active) m.Key("active") += "false";
  if (!relation.withhold.empty()) WriteNames(m.Key("withhold"), relation.withhold);
  out += '}';
}

void WriteLiteral(std::string& out, const ModelLiteral& literal) {
  if (literal.parameter)
    WriteParameter(out, *literal.parameter);
  else
    WriteString(out, literal.published);
}

// A feature on one line, or, with children, its children below it one more
// level in, each on a line of its own.
void WriteFeatures(std::string& out, const std::vector<ModelFeature>& features, const std::string& indent);

void WriteFeature(std::string& out, const ModelFeature& feature, const std::string& indent) {
  out += '{';
  Members m(out, "");
  WriteString(m.Key("id"), feature.id);
  WriteString(m.Key("type"), feature.type);
  if (feature.name) WriteString(m.Key("name"), *feature.name);
  if (!feature.withhold.empty()) WriteNames(m.Key("withhold"), feature.withhold);
  if (feature.material) WriteString(m.Key("material"), *feature.material);
  if (feature.hidden) m.Key("hidden") += "true";
  if (feature.geometry) {
    // `o` is the same string as `out`, as Key() returns the one it was given, so the writes
    // through either name follow each other in the order of the calls.
    std::string& o = m.Key("geometry");
    o += '{';
    Members g(o, "");
    // Passes false, since the "geometry" object itself shows that there is geometry: without cells
    // it is written as {} and read back the same.
    WriteCells(g, feature.geometry->cells, false);
    if (feature.geometry->solid != 0) g.Key("solid") += std::to_string(feature.geometry->solid);
    o += '}';
  }
  if (!feature.parameters.empty()) WriteLines(m.Key("parameters"), feature.parameters, indent, WriteParameter);
  if (!feature.results.empty()) {
    std::string& o = m.Key("results");
    o += '[';
    for (std::size_t i = 0; i < feature.results.size(); ++i) {
      if (i) o += ", ";
      WriteResult(o, feature.results[i]);
    }
    o += ']';
  }
  if (!feature.children.empty()) {
    m.Key("children") += '[';
    // The children go two spaces further in than this feature, and their list closes on a line at
    // this feature's own indent. Each level of the tree thus adds two spaces.
    WriteFeatures(out, feature.children, indent + "  ");
    out += '\n';
    out += indent;
    out += ']';
  }
  out += '}';
}

// Starts each feature on a new line but writes neither the brackets around the list nor the last
// line break; these are left to the callers.
void WriteFeatures(std::string& out, const std::vector<ModelFeature>& features, const std::string& indent) {
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (i) out += ',';
    out += '\n';
    out += indent;
    WriteFeature(out, features[i], indent);
  }
}

// A product written over several lines: an assembly, a part with a tree,
// parameters or relations, a product with literals.
bool NeedsLines(const ModelProduct& product) {
  // Each list that is written with an indent has to be tested here. A product for which this is
  // false gets an empty indent, and such a list would then start at the left margin.
  if (!product.instances.empty() || !product.literals.empty() || !product.publications.empty()) return true;
  return product.part && (!product.part->features.empty() || !product.part->parameters.empty() ||
                          !product.part->relations.empty() || !product.part->publications.empty());
}

// `indent` is that of the product's member lines; only a product written
// over several lines (NeedsLines) needs it.
void WriteProductFields(Members& m, std::string& out, const ModelProduct& product, const std::string& indent) {
  // Writes the fields of a product except its instances, which WriteModelText() adds after them.
  // `m` must write to `out`, since both are used in turn here.
  WriteString(m.Key("id"), product.id);
  // Written even when the list is empty, as [] means something else than no field: the reader
  // leaves the attributes unset only without it.
  if (product.attributes) {
    std::string& o = m.Key("attributes");
    o += '[';
    for (std::size_t i = 0; i < product.attributes->size(); ++i) {
      if (i) o += ", ";
      o += '[';
      WriteString(o, (*product.attributes)[i].name);
      o += ", ";
      WriteString(o, (*product.attributes)[i].value);
      o += ']';
    }
    o += ']';
  }
  if (product.alias) WriteString(m.Key("alias"), *product.alias);
  if (!product.withhold.empty()) WriteNames(m.Key("withhold"), product.withhold);
  if (product.material) WriteString(m.Key("material"), *product.material);
  if (product.part) {
    std::string& o = m.Key("part");
    o += '{';
    Members p(o, "");
    // A part with default values comes out as {}. The braces must be written all the same, because
    // the field's presence is what makes the product a part.
    if (product.part->version != 1) p.Key("version") += std::to_string(product.part->version);
    if (!product.part->feature) p.Key("feature") += "false";
    if (!product.part->withhold.empty()) WriteNames(p.Key("withhold"), product.part->withhold);
    if (product.part->material) WriteString(p.Key("material"), *product.part->material);
    if (!product.part->update.empty()) WriteString(p.Key("update"), product.part->update);
    if (product.part->mainBody) WriteString(p.Key("mainBody"), *product.part->mainBody);
    if (product.part->colour) WriteColour(p.Key("colour"), *product.part->colour);
    if (product.part->opacity) p.Key("opacity") += std::to_string(*product.part->opacity);
    if (product.part->geometry) WriteString(p.Key("geometry"), *product.part->geometry);
    if (product.part->shape) WriteString(p.Key("shape"), *product.part->shape);
    if (!product.part->parameters.empty())
      WriteLines(p.Key("parameters"), product.part->parameters, indent, WriteParameter);
    if (!product.part->features.empty()) {
      p.Key("features") += '[';
      // The features stand two spaces further in than the member lines. As with WriteLines(), the
      // closing bracket goes back to the indent of the line that holds the key.
      WriteFeatures(o, product.part->features, indent + "  ");
      o += '\n';
      o += indent;
      o += ']';
    }
    if (!product.part->relations.empty())
      WriteLines(p.Key("relations"), product.part->relations, indent, WriteRelation);
    if (!product.part->publications.empty())
      WriteLines(p.Key("publications"), product.part->publications, indent, WritePublication);
    o += '}';
  }
  if (product.representations) {
    std::string& o = m.Key("representations");
    o += '[';
    for (std::size_t i = 0; i < product.representations->size(); ++i) {
      const ModelRepresentation& rep = (*product.representations)[i];
      if (i) o += ", ";
      o += '{';
      Members r(o, "");
      WriteString(r.Key("type"), rep.type);
      if (!rep.withhold.empty()) WriteNames(r.Key("withhold"), rep.withhold);
      // The reference is written only when it withholds something, with its one field put together
      // by hand.
      if (!rep.referenceWithhold.empty()) {
        std::string& ro = r.Key("reference");
        ro += "{\"withhold\": ";
        WriteNames(ro, rep.referenceWithhold);
        ro += '}';
      }
      o += '}';
    }
    o += ']';
  }
  if (!product.update.empty()) WriteString(m.Key("update"), product.update);
  if (!product.literals.empty()) WriteLines(m.Key("literals"), product.literals, indent, WriteLiteral);
  if (!product.publications.empty())
    WriteLines(m.Key("publications"), product.publications, indent, WritePublication);
}

void WriteUnit(Members& m, const char* key, const std::optional<ModelUnit>& unit) {
  if (!unit) return;
  std::string& o = m.Key(key);
  o += "{\"name\": ";
  WriteString(o, unit->name);
  o += ", \"symbol\": ";
  WriteString(o, unit->symbol);
  o += '}';
}

}  // namespace

// Runs in two stages: the parser checks the JSON syntax and fills the node array, then a Reader
// checks the fields and builds the Model. Syntax faults are therefore reported by line and column,
// the others by field place. `origin` only serves as the start of the messages.
Model ParseModelText(const std::string& text, const std::string& origin) {
  // Offsets are 32 bits wide and run over the text and then the pool. As decoded strings cannot
  // exceed the text, half of the range for the text leaves enough for both.
  if (text.size() >= std::numeric_limits<uint32_t>::max() / 2)
    throw ModelError(origin + ": top level: the file is too large for a model file");
  json::parse_options options;
  options.max_depth = kMaxDepth;
  json::basic_parser<NodeBuilder> parser(options);
  // Has to come before write_some(), since the events compare the strings they are given with this
  // range.
  parser.handler().SetInput(text.data(), text.size());
  // A value takes at least two bytes of text with its separator: room for
  // that many nodes up front, so that the array is never copied as it grows
  // (those copies were most of the loader's page faults). Only the pages
  // the nodes fill are ever touched.
  try {
    parser.handler().nodes.reserve(text.size() / 2 + 1);
  } catch (const std::bad_alloc&) {
    // Not that much address space at once: the array grows as it goes.
  }
  json::error_code ec;
  // The first argument says that no more text follows, so a document cut short is an error rather
  // than a request for more. The return value is the number of bytes taken in, which gives the
  // position for the message.
  std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    std::string fault = ec == json::error::too_deep
                            ? "nested deeper than " + std::to_string(kMaxDepth) + " levels"
                            : "not valid JSON (" + ec.message() + ")";
    throw ModelError(origin + ": " + LineAndColumn(text, consumed) + ": " + fault);
  }
  // The parser stops behind the first complete value. Only blanks, tabs and line ends may follow
  // it; a second document, say, is reported at its first character.
  std::size_t rest = text.find_first_not_of(" \t\r\n", consumed);
  if (rest != std::string::npos)
    throw ModelError(origin + ": " + LineAndColumn(text, rest) + ": text after the end of the JSON document");
  const NodeBuilder& dom = parser.handler();
  // Reader::Read() starts from Root(), which takes the last node and so needs at least one.
  if (dom.nodes.empty()) throw ModelError(origin + ": top level: empty document");
  return Reader(dom, origin).Read();
}

std::string WriteModelText(const Model& model) {
  std::string out;
  // About what a product of a generated model takes; pages beyond the text are never touched.
  out.reserve(256 + model.products.size() * 1600);
  out += '{';
  // The separators grow with the level: two spaces for top-level members, four for units and
  // products, six for the members of a product, eight for its instances.
  Members top(out, "\n  ");
  top.Key("format") += std::to_string(model.format);
  WriteString(top.Key("root"), model.root);
  const ModelUnits& units = model.units;
  // An empty "units" object would read back the same, so it is left out when no unit is set.
  if (units.length || units.density || units.pressure || units.temperature || units.angle) {
    top.Key("units") += '{';
    Members u(out, "\n    ");
    WriteUnit(u, "length", units.length);
    WriteUnit(u, "density", units.density);
    WriteUnit(u, "pressure", units.pressure);
    WriteUnit(u, "temperature", units.temperature);
    WriteUnit(u, "angle", units.angle);
    out += "\n  }";
  }
  top.Key("products") += '[';
  for (std::size_t i = 0; i < model.products.size(); ++i) {
    const ModelProduct& product = model.products[i];
    if (i) out += ',';
    out += "\n    {";
    // A simple product takes a single line. It gets empty separators and an empty indent, which is
    // fine because none of its fields uses one.
    if (!NeedsLines(product)) {
      Members p(out, "");
      WriteProductFields(p, out, product, "");
      out += '}';
      continue;
    }
    Members p(out, "\n      ");
    WriteProductFields(p, out, product, "      ");
    if (product.instances.empty()) {
      out += "\n    }";
      continue;
    }
    // The instances come last, behind the fields that WriteProductFields() wrote. The same Members
    // object goes on, so the comma before this key comes out right.
    p.Key("instances") += '[';
    for (std::size_t j = 0; j < product.instances.size(); ++j) {
      if (j) out += ',';
      out += "\n        ";
      WriteInstance(out, product.instances[j]);
    }
    out += "\n      ]\n    }";
  }
  // An empty list closes on the same line as [], otherwise the bracket stands on a line of its
  // own.
  out += model.products.empty() ? "]" : "\n  ]";
  if (!model.occurrences.empty()) {
    top.Key("occurrences") += '{';
    for (std::size_t k = 0; k < model.occurrences.size(); ++k) {
      const auto& [path, occurrence] = model.occurrences[k];
      if (k) out += ',';
      out += "\n    ";
      // The path is data and may need escapes, so it goes through WriteString(). Members::Key()
      // writes its key as it is and suits field names only.
      WriteString(out, path);
      out += ": {";
      Members o(out, "");
      if (occurrence.alias) WriteString(o.Key("alias"), *occurrence.alias);
      // Unlike the flag of an instance this one has three states: unset leaves the instance's own
      // setting alone, while false is an override and has to be written.
      if (occurrence.hidden) o.Key("hidden") += *occurrence.hidden ? "true" : "false";
      if (occurrence.placement) WritePlacement(o.Key("placement"), *occurrence.placement);
      if (!occurrence.withhold.empty()) WriteNames(o.Key("withhold"), occurrence.withhold);
      out += '}';
    }
    out += "\n  }";
  }
  if (!model.materials.empty()) WriteMaterials(top.Key("materials"), model.materials, "  ");
  out += "\n}\n";
  return out;
}

// ------------------------------------------------------ control surface

std::shared_ptr<Session> LoadModelText(const std::string& text, const std::string& origin) {
  // The model goes straight to Session::Create, without the LoadGeometrySession step that
  // LoadModelFile takes.
  return Session::Create(ParseModelText(text, origin), origin);
}

std::shared_ptr<Session> LoadModelFile(const std::string& path) {
  std::string text;
  try {
    // A read fault comes as a runtime_error that is turned into a ModelError with the path in
    // front, so that it looks like the other faults of loading.
    text = ReadRegularFile(path);
  } catch (const std::runtime_error& error) {
    throw ModelError(path + ": " + error.what());
  }
  // The content tells the kind of file, whatever its name.
  if (LooksLikeStep(text)) return LoadStepSession(path, text);
  // A quick look at the first character that is not blank. A file of neither kind gets a message
  // that names both formats, where the parser would only report a JSON syntax error. It also
  // refuses JSON whose top level is not an object.
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || text[first] != '{')
    throw ModelError(path + ": neither a JSON model (which starts with '{') nor a STEP file (which starts with "
                            "\"ISO-10303-21;\")");
  Model model = ParseModelText(text, path);
  // Swapping with an empty string gives the memory back, which clear() need not do. It is possible
  // because the reader copied the texts into the model.
  std::string().swap(text);  // not needed while the session is built
  return LoadGeometrySession(std::move(model), path);
}

std::string SaveModelText(const Session& session) { return WriteModelText(session.GetModel()); }

void SaveModelFile(const Session& session, const std::string& path) {
  // The complete text is made before the file is touched, so a fault while writing the description
  // leaves the file as it was. WriteFileAtomically returns 0 on success and otherwise an error
  // number, which strerror turns into words.
  std::string text = SaveModelText(session);
  // A reader never sees half a file and a failed write leaves the old one.
  if (int error = WriteFileAtomically(path, text))
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

}  // namespace zephost

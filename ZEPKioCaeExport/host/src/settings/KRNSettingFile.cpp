// Settings file format (one file per repository, <settings dir>/<name>.json):
//
//   {
//     "format": 1,
//     "values": {
//       "Port": {"type": "int", "value": [49182]},
//       "rootDir": {"type": "KRNUnicodeString", "value": "/x"}
//     }
//   }
//
// "int" values are arrays of 32-bit signed integers; "KRNUnicodeString"
// values are texts. Texts are written byte for byte, and the reader accepts
// bytes that are not valid UTF-8, so every host text comes back unchanged.
// A file that departs from this in any way (another format number, an
// unknown member, a value of the wrong JSON type, an int out of range) is
// corrupt as a whole: nothing of it is half-taken.
#include "KRNSettingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>
#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <stdexcept>

#include "os/ZEPAtomicFile.h"
#include "os/ZEPRegularFile.h"

namespace json = boost::json;

namespace zephost::settings {

namespace {

constexpr std::int64_t kFormat = 1;
constexpr const char* kIntType = "int";
constexpr const char* kTextType = "KRNUnicodeString";
// The format nests four levels; anything much deeper is not a settings file.
constexpr std::size_t kMaxDepth = 16;

[[noreturn]] void Fault(const std::string& what) { throw std::runtime_error(what); }

int ToInt(const json::value& number, const std::string& key) {
  if (number.is_int64()) {
    std::int64_t v = number.get_int64();
    if (v >= INT_MIN && v <= INT_MAX) return static_cast<int>(v);
  } else if (number.is_uint64()) {
    if (number.get_uint64() <= static_cast<std::uint64_t>(INT_MAX)) return static_cast<int>(number.get_uint64());
  } else {
    Fault("value of \"" + key + "\" holds something other than an integer");
  }
  Fault("value of \"" + key + "\" holds an integer out of range");
}

Value DecodeEntry(const std::string& key, const json::value& entry) {
  if (!entry.is_object()) Fault("entry \"" + key + "\" is not an object");
  const json::object& fields = entry.get_object();
  for (const auto& field : fields)
    if (field.key() != "type" && field.key() != "value")
      Fault("entry \"" + key + "\" has an unknown member \"" + std::string(field.key()) + "\"");
  const json::value* type = fields.if_contains("type");
  const json::value* value = fields.if_contains("value");
  if (!type || !type->is_string()) Fault("entry \"" + key + "\" has no type");
  if (!value) Fault("entry \"" + key + "\" has no value");
  if (type->get_string() == kIntType) {
    if (!value->is_array()) Fault("value of \"" + key + "\" is not an array");
    std::vector<int> ints;
    ints.reserve(value->get_array().size());
    for (const json::value& number : value->get_array()) ints.push_back(ToInt(number, key));
    return ints;
  }
  if (type->get_string() == kTextType) {
    if (!value->is_string()) Fault("value of \"" + key + "\" is not a text");
    return std::string(value->get_string());
  }
  Fault("entry \"" + key + "\" has the unknown type \"" + std::string(type->get_string()) + "\"");
}

int ReadWhole(int fd, std::string& bytes) {
  char chunk[65536];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<size_t>(got));
    } else if (got == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

// Boost.JSON's event parser building the value tree as json::parse does,
// and watching the keys of each object on the way: the tree keeps one
// member per key and would hide the repetition. One pass over the text.
class KeyWatcher {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  json::value_stack values;
  std::vector<std::string> duplicates;

  bool on_document_begin(json::error_code&) {
    values.reset();
    return true;
  }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    m_Objects.push_back(Object{m_Depth, m_LastKey, {}});
    ++m_Depth;
    return true;
  }
  bool on_object_end(std::size_t n, json::error_code&) {
    values.push_object(n);
    m_Objects.pop_back();
    --m_Depth;
    return true;
  }
  bool on_array_begin(json::error_code&) {
    ++m_Depth;
    return true;
  }
  bool on_array_end(std::size_t n, json::error_code&) {
    values.push_array(n);
    --m_Depth;
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    values.push_chars(s);
    m_Key.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    values.push_key(s);
    m_Key.append(s.data(), s.size());
    Object& object = m_Objects.back();
    if (!object.keys.insert(m_Key).second) Note(object, m_Key);
    m_LastKey = std::move(m_Key);
    m_Key.clear();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    values.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    values.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    values.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    values.push_uint64(u);
    return true;
  }
  bool on_double(double d, json::string_view, json::error_code&) {
    values.push_double(d);
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    values.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    values.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  struct Object {
    std::size_t depth;     // 0 for the top level
    std::string key;       // the key it is the value of
    std::set<std::string> keys;
  };

  void Note(const Object& object, const std::string& key) {
    std::string name = "\"" + key + "\"";
    // Named as the format places them: the top level, the settings in
    // "values", the members of one setting.
    if (object.depth == 1) name = "setting " + name;
    else if (object.depth == 2) name += " of setting \"" + object.key + "\"";
    else if (object.depth > 2) name += " (nested " + std::to_string(object.depth) + " levels deep)";
    for (const std::string& known : duplicates)
      if (known == name) return;
    duplicates.push_back(std::move(name));
  }

  std::vector<Object> m_Objects;
  std::size_t m_Depth = 0;
  std::string m_Key;
  std::string m_LastKey;
};

// The text's JSON value and its repeated keys; throws naming the fault.
json::value Parse(const std::string& text, std::vector<std::string>* duplicates) {
  json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;
  json::basic_parser<KeyWatcher> parser(options);
  boost::system::error_code error;
  std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (!error && used < text.size()) error = json::error::extra_data;
  if (error) Fault("not JSON: " + error.message());
  if (duplicates != nullptr) *duplicates = std::move(parser.handler().duplicates);
  return parser.handler().values.release();
}

}  // namespace

Values DecodeSettings(const std::string& text, std::vector<std::string>* duplicateKeys) {
  json::value root = Parse(text, duplicateKeys);
  if (!root.is_object()) Fault("not a JSON object");
  const json::object& top = root.get_object();
  for (const auto& member : top)
    if (member.key() != "format" && member.key() != "values")
      Fault("unknown member \"" + std::string(member.key()) + "\"");
  const json::value* format = top.if_contains("format");
  if (!format || !(format->is_int64() || format->is_uint64())) Fault("no format number");
  if (!(format->is_int64() && format->get_int64() == kFormat))
    Fault("format " + json::serialize(*format) + " is not 1");
  const json::value* values = top.if_contains("values");
  if (!values || !values->is_object()) Fault("no \"values\" object");
  Values decoded;
  for (const auto& entry : values->get_object()) {
    std::string key(entry.key());
    decoded[key] = DecodeEntry(key, entry.value());
  }
  return decoded;
}

std::string EncodeSettings(const Values& values) {
  // One entry a line, so that a person can read and compare the file.
  std::string out = "{\n  \"format\": 1,\n  \"values\": {";
  bool first = true;
  for (const auto& [key, value] : values) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    out += json::serialize(json::string(key));
    out += ": {\"type\": ";
    if (const auto* ints = std::get_if<std::vector<int>>(&value)) {
      out += "\"int\", \"value\": [";
      for (size_t i = 0; i < ints->size(); ++i) {
        if (i) out += ", ";
        out += std::to_string((*ints)[i]);
      }
      out += "]}";
    } else {
      out += "\"KRNUnicodeString\", \"value\": ";
      out += json::serialize(json::string(std::get<std::string>(value)));
      out += "}";
    }
  }
  out += first ? "}\n}\n" : "\n  }\n}\n";
  return out;
}

LoadResult LoadSettingFile(const std::string& path) {
  LoadResult result;
  RegularFile file = OpenRegularFile(path);
  // No file yet, also when a folder on the way does not exist.
  if (file.fd < 0 && (file.error == ENOENT || file.error == ENOTDIR)) return result;
  std::string bytes;
  std::string problem = file.problem;
  if (file.fd >= 0) {
    if (int error = ReadWhole(file.fd, bytes); error != 0) problem = std::strerror(error);
    ::close(file.fd);
  }
  if (!problem.empty()) {
    result.state = LoadResult::State::Corrupt;
    result.problem = problem;
    return result;
  }
  try {
    result.values = DecodeSettings(bytes, &result.duplicateKeys);
    result.state = LoadResult::State::Loaded;
  } catch (const std::exception& fault) {
    result.values.clear();
    result.duplicateKeys.clear();
    result.state = LoadResult::State::Corrupt;
    result.problem = fault.what();
  }
  return result;
}

int MakeDirectories(const std::string& directory, unsigned mode) {
  if (directory.empty()) return ENOENT;
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
  std::string parent = FolderOf(directory);
  if (parent != directory && parent != "." && parent != "/") {
    int error = MakeDirectories(parent, mode);
    if (error != 0) return error;
  }
  if (::mkdir(directory.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return errno;
  return 0;
}

int WriteFileAtomically(const std::string& path, const std::string& bytes) {
  // Readable by its owner only, as the settings folder is.
  return zephost::WriteFileAtomically(path, bytes, 0600);
}

int KeepCorruptCopy(const std::string& path) {
  std::string kept = path + ".corrupt";
  // A second name for the same bytes, then renamed over an older copy: the
  // file itself never leaves its place.
  std::string link = path + ".corrupt.tmp" + std::to_string(::getpid());
  ::unlink(link.c_str());
  if (::link(path.c_str(), link.c_str()) == 0) {
    if (::rename(link.c_str(), kept.c_str()) == 0) return 0;
    int error = errno;
    ::unlink(link.c_str());
    return error;
  }
  if (errno == ENOENT) return 0;
  // A file system without hard links: move the bytes aside instead; the
  // save that follows puts the new file in place.
  if (::rename(path.c_str(), kept.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

}  // namespace zephost::settings

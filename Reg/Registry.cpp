// The Registry object's members over the registry stand-in. Every key it opens is closed when the
// member returns, also when a read raises an error; a value that cannot be read is Empty rather
// than an error, and a number stored in fewer bytes than its type is read zero-filled,
// little-endian.
#include "Registry.h"

#include <memory>
#include <vector>

#include "registry.h"

namespace reg {

using automation::Args;
using automation::ComError;
using automation::DispatchTable;
using automation::Variant;
using automation::VarType;

namespace {

constexpr uint32_t kReadRights = registry::KEY_QUERY_VALUE | registry::KEY_ENUMERATE_SUB_KEYS;

// Closes the key it holds when it goes out of scope, also when a read raises an error.
struct OpenKey {
  registry::HKEY key = nullptr;
  ~OpenKey() {
    if (key) registry::RegCloseKey(key);
  }
};

uint32_t rootOrDefault(int32_t root) {
  return root == 0 ? registry::HKEY_LOCAL_MACHINE : static_cast<uint32_t>(root);
}

[[noreturn]] void raise(const std::string& description) {
  throw ComError(kError, kSource, description);
}

// Opens a key for reading, raising the object's error when it cannot be opened.
void openForReading(uint32_t root, const std::string& path, OpenKey& out) {
  long r = registry::RegOpenKeyEx(root, path, 0, kReadRights, &out.key);
  if (r == registry::ERROR_ACCESS_DENIED) raise("Access denied to " + path + ".");
  if (r != registry::ERROR_SUCCESS) raise("Unable to open " + path + ".");
}

// Little-endian bytes, zero-filled beyond those stored, as a number.
uint32_t littleEndian(const std::vector<uint8_t>& b) {
  uint32_t n = 0;
  for (size_t i = 0; i < b.size() && i < 4; ++i) n |= static_cast<uint32_t>(b[i]) << (8 * i);
  return n;
}

// The content of one value; every failure gives Empty, never an error.
Variant readValue(registry::HKEY key, const std::string& name) {
  uint32_t type = 0, size = 0;
  if (registry::RegQueryValueEx(key, name, &type, nullptr, &size) != registry::ERROR_SUCCESS)
    return {};
  std::vector<uint8_t> buf;
  switch (type) {
    case registry::REG_SZ: {
      if (size == 0) return {};
      uint32_t capacity = size;
      if (registry::RegQueryValueEx(key, name, &type, &buf, &capacity) != registry::ERROR_SUCCESS ||
          buf.empty())
        return {};
      return Variant(std::string(buf.begin(), buf.end() - 1));
    }
    case registry::REG_BINARY: {
      if (size < 1 || size > 4) return {};
      uint32_t capacity = size <= 2 ? 2 : 4;
      if (registry::RegQueryValueEx(key, name, &type, &buf, &capacity) != registry::ERROR_SUCCESS)
        return {};
      uint32_t n = littleEndian(buf);
      if (size <= 2) return Variant(static_cast<int16_t>(n));
      return Variant(static_cast<int32_t>(n));
    }
    case registry::REG_DWORD: {
      uint32_t capacity = 4;
      if (registry::RegQueryValueEx(key, name, &type, &buf, &capacity) != registry::ERROR_SUCCESS)
        return {};
      return Variant(static_cast<int32_t>(littleEndian(buf)));
    }
    default:
      return Variant("???");
  }
}

}  // namespace

Registry::Registry() : root_(registry::HKEY_LOCAL_MACHINE) {}

void Registry::setRoot(int32_t root) {
  uint32_t r = rootOrDefault(root);
  if (r < registry::HKEY_CLASSES_ROOT || r > registry::HKEY_DYN_DATA) raise("Bad root value.");
  root_ = r;
  setPath("");
}

void Registry::EnumerateLevel(const std::string& Path, const std::string& selection) {
  // Emptied directly rather than item by item, so a list of any length can be emptied.
  subkeys_.Clear();
  values_.Clear();
  if (Path.empty())
    path_ = selection;
  else if (selection.empty())
    path_ = Path;
  else
    path_ = Path + "\\" + selection;

  OpenKey key;
  openForReading(root_, path_, key);

  registry::KeyInfo info;
  uint32_t count = registry::RegQueryInfoKey(key.key, &info) == registry::ERROR_SUCCESS ? info.values : 0;

  std::string name;
  for (uint32_t i = 0; registry::RegEnumKey(key.key, i, &name, 260) == registry::ERROR_SUCCESS; ++i)
    subkeys_.Add(Variant(name));

  // The real names, so that each content is read under its own name.
  std::vector<std::string> names;
  std::vector<std::shared_ptr<reg::Value>> read;
  for (uint32_t i = 0; i < count; ++i) {
    auto value = std::make_shared<reg::Value>();
    name.clear();
    uint32_t length = 127;
    long r = registry::RegEnumValue(key.key, i, &name, &length, nullptr, nullptr);
    if (r != registry::ERROR_SUCCESS && r != 122)
      throw ComError(static_cast<int32_t>(r), kSource, "Application-defined or object-defined error");
    value->setName(name.empty() ? "<NO NAME>" : name);
    values_.Add(Variant(value));
    names.push_back(name);
    read.push_back(value);
  }
  for (size_t i = 0; i < read.size(); ++i) read[i]->setVar(readValue(key.key, names[i]));
}

int32_t Registry::NodeCount() const { return subkeys_.Count(); }

std::string Registry::Node(int32_t i) const { return subkeys_.Item(i).toString(); }

int32_t Registry::ValueCount() const { return values_.Count(); }

reg::Value& Registry::valueAt(int32_t i) const {
  return static_cast<reg::Value&>(*values_.Item(i).toObject());
}

std::string Registry::Value(int32_t i) const { return valueAt(i).Var().toString(); }

std::string Registry::Name(int32_t i) const { return valueAt(i).Name(); }

Variant Registry::GetValue(int32_t Root, const std::string& Path, const std::string& ValueName) {
  OpenKey key;
  openForReading(rootOrDefault(Root), Path, key);
  return readValue(key.key, ValueName);
}

void Registry::SetValue(int32_t Root, const std::string& Path, const std::string& ValueName,
                        Variant& ValueSetting) {
  // A key that does not open leaves a null key, and the write on it fails.
  OpenKey key;
  registry::RegOpenKeyEx(rootOrDefault(Root), Path, 0, registry::KEY_ALL_ACCESS, &key.key);

  uint32_t type;
  std::vector<uint8_t> data;
  switch (ValueSetting.type()) {
    case VarType::String: {
      const std::string& s = *ValueSetting.get<std::string>();
      type = registry::REG_SZ;
      data.assign(s.begin(), s.end());
      data.push_back(0);
      break;
    }
    case VarType::Long: {
      uint32_t n = static_cast<uint32_t>(*ValueSetting.get<int32_t>());
      type = registry::REG_DWORD;
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(n >> (8 * i)));
      break;
    }
    case VarType::Integer: {
      uint16_t n = static_cast<uint16_t>(*ValueSetting.get<int16_t>());
      type = registry::REG_BINARY;
      data = {static_cast<uint8_t>(n & 0xff), static_cast<uint8_t>(n >> 8)};
      break;
    }
    default:
      raise("Unknown type passed to modify " + ValueName + ".");
  }
  long r = registry::RegSetValueEx(key.key, ValueName, type, data.data(),
                                   static_cast<uint32_t>(data.size()));
  if (r == registry::ERROR_ACCESS_DENIED) raise("Access denied to " + ValueName + ".");
  if (r != registry::ERROR_SUCCESS) raise("Unable to modify " + ValueName + ".");
}

const DispatchTable& Registry::dispatch() const {
  static const DispatchTable table =
      DispatchTable::of<Registry>()
          .get("Root", [](Registry& o, Args&) { return Variant(o.Root()); })
          .put("Root", [](Registry& o, Args& a) { o.setRoot(a.value().toLong()); return Variant(); })
          .method("EnumerateLevel",
                  [](Registry& o, Args& a) { o.EnumerateLevel(a.str(0), a.str(1)); return Variant(); })
          .get("NodeCount", [](Registry& o, Args&) { return Variant(o.NodeCount()); })
          .get("Node", [](Registry& o, Args& a) { return Variant(o.Node(a.lng(0))); })
          .get("Path", [](Registry& o, Args&) { return Variant(o.Path()); })
          .put("Path", [](Registry& o, Args& a) { o.setPath(a.value().toString()); return Variant(); })
          .get("ValueCount", [](Registry& o, Args&) { return Variant(o.ValueCount()); })
          .get("Value", [](Registry& o, Args& a) { return Variant(o.Value(a.lng(0))); })
          .get("Name", [](Registry& o, Args& a) { return Variant(o.Name(a.lng(0))); })
          .method("GetValue",
                  [](Registry& o, Args& a) { return o.GetValue(a.lng(0), a.str(1), a.str(2)); })
          .method("SetValue", [](Registry& o, Args& a) {
            o.SetValue(a.lng(0), a.str(1), a.str(2), a.at(3));
            return Variant();
          });
  return table;
}

namespace {
const automation::ClassRegistration registration(kProgId,
                                                 [] { return std::make_shared<Registry>(); });
}

}  // namespace reg

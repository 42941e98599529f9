// The Registry object: one registry key below a root, with the names of its subkeys and its values
// read on request, and single values read or written anywhere. Created in process by the ProgID
// "RegInProcessDLL.Registry". Errors are ComErrors with the number 0x80040005 and the source
// "Reg.Dll", except those of the lists (a missing item) and of a failed value-name enumeration
// (the registry's result as the number).
#pragma once

#include <cstdint>
#include <string>

#include "Value.h"
#include "automation.h"

namespace reg {

constexpr const char* kProgId = "RegInProcessDLL.Registry";
constexpr int32_t kError = automation::objectError(5);
constexpr const char* kSource = "Reg.Dll";

class Registry : public automation::Object {
 public:
  Registry();

  // 0 (taken as HKEY_LOCAL_MACHINE) or a predefined root handle; then reads the root key itself.
  int32_t Root() const { return static_cast<int32_t>(root_); }
  void setRoot(int32_t root);

  // Reads the key `Path`\`selection` (either may be empty) into the two lists.
  void EnumerateLevel(const std::string& Path, const std::string& selection);

  int32_t NodeCount() const;
  std::string Node(int32_t i) const;  // 1-based

  const std::string& Path() const { return path_; }
  void setPath(const std::string& path) { EnumerateLevel(path, ""); }

  int32_t ValueCount() const;
  std::string Value(int32_t i) const;  // the i-th value's content as text
  std::string Name(int32_t i) const;   // the i-th value's name

  // Reads or writes one value of any key; the object's own key and lists do not change.
  automation::Variant GetValue(int32_t Root, const std::string& Path, const std::string& ValueName);
  void SetValue(int32_t Root, const std::string& Path, const std::string& ValueName,
                automation::Variant& ValueSetting);

  std::string className() const override { return "Registry"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  reg::Value& valueAt(int32_t i) const;

  uint32_t root_;
  std::string path_;
  automation::Collection subkeys_;  // strings
  automation::Collection values_;   // Value objects
};

}  // namespace reg

// One value of a registry key as the Registry object read it: its name and its content. Lives in
// the Registry object's value list; never created by clients.
#pragma once

#include <string>

#include "automation.h"

namespace reg {

class Value : public automation::Object {
 public:
  // "<NO NAME>" for the key's unnamed value.
  const std::string& Name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  // Empty, an Integer, a Long or a String (see Registry's reading of a value).
  const automation::Variant& Var() const { return var_; }
  void setVar(automation::Variant var) { var_ = std::move(var); }

  std::string className() const override { return "Value"; }

 protected:
  const automation::DispatchTable& dispatch() const override;

 private:
  std::string name_;
  automation::Variant var_;
};

}  // namespace reg

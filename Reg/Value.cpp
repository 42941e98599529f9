// The members a client reaches on one value of the Registry object's list by name: its name and its
// content, read and written as the object stored them.
#include "Value.h"

namespace reg {

using automation::Args;
using automation::DispatchTable;
using automation::Variant;

const DispatchTable& Value::dispatch() const {
  static const DispatchTable table =
      DispatchTable::of<Value>()
          .get("Name", [](Value& v, Args&) { return Variant(v.Name()); })
          .put("Name", [](Value& v, Args& a) { v.setName(a.value().toString()); return Variant(); })
          .get("Var", [](Value& v, Args&) { return v.Var(); })
          .put("Var", [](Value& v, Args& a) { v.setVar(a.value()); return Variant(); });
  return table;
}

}  // namespace reg

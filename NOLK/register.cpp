// The library's classes, creatable by ProgID as soon as the library is loaded.
#include "nolk.h"

namespace nolk {

// Only the first call registers anything: the static flag makes later calls return at once, and
// the load-time initializer below makes that first call.
void registerClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  // Each class is registered under kProgIdPrefix plus its name, and its factory makes a new shared
  // object on each creation.
  auto reg = [](const char* name, automation::Factory f) {
    automation::registerClass(std::string(kProgIdPrefix) + name, std::move(f));
  };
  reg("Nolk", [] { return std::make_shared<Nolk>(); });
  reg("Dats", [] { return std::make_shared<Dats>(); });
  reg("Dat", [] { return std::make_shared<Dat>(); });
  reg("Flds", [] { return std::make_shared<Flds>(); });
  reg("Fld", [] { return std::make_shared<Fld>(); });
  reg("Layout", [] { return std::make_shared<Layout>(); });
  reg("Codes", [] { return std::make_shared<Codes>(); });
  reg("Docs", [] { return std::make_shared<Docs>(); });
  reg("Doc", [] { return std::make_shared<Doc>(); });
}

namespace {
// The comma expression runs registerClasses during static initialization, so the classes are
// creatable once the library is loaded.
const bool registered = (registerClasses(), true);
}

}  // namespace nolk

// The viewer windows' openers, installed.
#include "Viewers.h"

#include "Openers.h"
#include "RTChild.h"

namespace nolk2 {

// Installs only the two text-file openers; every other opener keeps its not-available message.
void installViewers() {
  WindowOpeners& o = windowOpeners();
  o.NewRTChild = [](const std::string& file, QWidget* owner) -> QWidget* { return RTFSupport::NewRTChild(file, owner); };
  o.OpenRTChild = [](const std::string& file, QWidget* owner) -> QWidget* {
    return RTFSupport::OpenRTChild(file, owner);
  };
}

}  // namespace nolk2

// The openers, and what a command says while its window is not part of the program.
#include "Openers.h"

#include "prompt.h"

namespace nolk2 {
namespace {

// Used by every opener that has nothing installed: it tells the user, as information, that the
// feature is not available.
void notYet(const char* what) {
  prompt::message(std::string(what) + " is not available in this version of the program.",
                  prompt::Icon::Information);
}

}  // namespace

// A function-local static, so all callers share one table, made on first use. Its members stay
// empty until some installer, such as installViewers, fills them.
WindowOpeners& windowOpeners() {
  static WindowOpeners openers;
  return openers;
}

// Each opener calls the installed function when there is one. Otherwise it says the feature is not
// available and returns null, so callers must handle a null window.
QWidget* OpenDatChild(const std::string& dat, SetChild* setWindow, const std::string& fieldSearch,
                      const std::string& codeSearch) {
  if (auto& f = windowOpeners().OpenDatChild) return f(dat, setWindow, fieldSearch, codeSearch);
  notYet("Browsing data");
  return nullptr;
}

QWidget* OpenLVWChild(const std::string& doc, SetChild* setWindow, const std::string& words) {
  if (auto& f = windowOpeners().OpenLVWChild) return f(doc, setWindow, words);
  notYet("Reading documents");
  return nullptr;
}

QWidget* NewRTChild(const std::string& file, QWidget* owner) {
  if (auto& f = windowOpeners().NewRTChild) return f(file, owner);
  notYet("Editing text files");
  return nullptr;
}

QWidget* OpenRTChild(const std::string& file, QWidget* owner) {
  if (auto& f = windowOpeners().OpenRTChild) return f(file, owner);
  notYet("Editing text files");
  return nullptr;
}

void PickDBTable() {
  // PickDBTable yields no window: the installed function is called for its effect, and the message
  // is the only fallback.
  if (auto& f = windowOpeners().PickDBTable) return f();
  notYet("Viewing exported data base tables");
}

QWidget* OpenDBChild(const std::string& directory, const std::string& stem, const std::string& ext,
                     const std::string& table) {
  if (auto& f = windowOpeners().OpenDBChild) return f(directory, stem, ext, table);
  notYet("Viewing exported data base tables");
  return nullptr;
}

QWidget* OpenTabChild(const std::string& dat, SetChild* setWindow) {
  // An empty dat name returns null before the table is looked at, with no message.
  if (dat.empty()) return nullptr;
  if (auto& f = windowOpeners().OpenTabChild) return f(dat, setWindow);
  notYet("Tabulating data");
  return nullptr;
}

QWidget* OpenASCXChild(SetChild* setWindow, const std::string& dat) {
  if (dat.empty()) return nullptr;
  if (auto& f = windowOpeners().OpenASCXChild) return f(setWindow, dat);
  notYet("Exporting data as text");
  return nullptr;
}

QWidget* OpenDBXChild(SetChild* setWindow, const std::string& dat) {
  if (dat.empty()) return nullptr;
  if (auto& f = windowOpeners().OpenDBXChild) return f(setWindow, dat);
  notYet("Exporting data to a data base");
  return nullptr;
}

// Like PickDBTable, this opens nothing that is returned; without an installed function it only
// shows the message.
void OutputOptions(SetChild* setWindow) {
  if (auto& f = windowOpeners().OutputOptions) return f(setWindow);
  notYet("Extracting data");
}

}  // namespace nolk2

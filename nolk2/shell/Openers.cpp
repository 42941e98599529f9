// The openers, and what a command says while its window is not part of the program.
#include "Openers.h"

#include "SetChild.h"
#include "prompt.h"

namespace nolk2 {
namespace {

void notYet(const char* what) {
  prompt::message(std::string(what) + " is not available in this version of the program.",
                  prompt::Icon::Information);
}

// The set window records every window opened from its set.
QWidget* recorded(QWidget* window, SetChild* setWindow, std::vector<QPointer<QWidget>> SetChild::*list) {
  if (window && setWindow) (setWindow->*list).push_back(window);
  return window;
}

}  // namespace

WindowOpeners& windowOpeners() {
  static WindowOpeners openers;
  return openers;
}

QWidget* OpenDatChild(const std::string& dat, SetChild* setWindow, const std::string& fieldSearch,
                      const std::string& codeSearch) {
  if (auto& f = windowOpeners().OpenDatChild) return recorded(f(dat, setWindow, fieldSearch, codeSearch), setWindow, &SetChild::DatChildren);
  notYet("Browsing data");
  return nullptr;
}

QWidget* OpenLVWChild(const std::string& doc, SetChild* setWindow, const std::string& words) {
  if (auto& f = windowOpeners().OpenLVWChild) return recorded(f(doc, setWindow, words), setWindow, &SetChild::LVWChildren);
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
  if (dat.empty()) return nullptr;
  if (auto& f = windowOpeners().OpenTabChild) return recorded(f(dat, setWindow), setWindow, &SetChild::TabChildren);
  notYet("Tabulating data");
  return nullptr;
}

QWidget* OpenASCXChild(SetChild* setWindow, const std::string& dat) {
  if (dat.empty()) return nullptr;
  if (auto& f = windowOpeners().OpenASCXChild) return recorded(f(setWindow, dat), setWindow, &SetChild::ASCXChildren);
  notYet("Exporting data as text");
  return nullptr;
}

QWidget* OpenDBXChild(SetChild* setWindow, const std::string& dat) {
  if (dat.empty()) return nullptr;
  if (auto& f = windowOpeners().OpenDBXChild) return recorded(f(setWindow, dat), setWindow, &SetChild::DBXChildren);
  notYet("Exporting data to a data base");
  return nullptr;
}

void OutputOptions(SetChild* setWindow) {
  if (auto& f = windowOpeners().OutputOptions) return f(setWindow);
  notYet("Extracting data");
}

}  // namespace nolk2

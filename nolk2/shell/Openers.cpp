// The openers of the viewer and work windows, kept in a table the program fills when it starts, so
// the set window and the searches reach the windows without linking them (a test fills only what it
// needs; an opener not installed opens nothing). Every dat, document, table and export window
// opened from a set is recorded in that set window's lists, which its close walks.
#include "Openers.h"

#include "SetChild.h"

namespace nolk2 {
namespace {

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
  return nullptr;
}

QWidget* OpenLVWChild(const std::string& doc, SetChild* setWindow, const std::string& words) {
  if (auto& f = windowOpeners().OpenLVWChild) return recorded(f(doc, setWindow, words), setWindow, &SetChild::LVWChildren);
  return nullptr;
}

QWidget* NewRTChild(const std::string& file, QWidget* owner) {
  if (auto& f = windowOpeners().NewRTChild) return f(file, owner);
  return nullptr;
}

QWidget* OpenRTChild(const std::string& file, QWidget* owner) {
  if (auto& f = windowOpeners().OpenRTChild) return f(file, owner);
  return nullptr;
}

void PickDBTable() {
  if (auto& f = windowOpeners().PickDBTable) return f();
}

QWidget* OpenDBChild(const std::string& directory, const std::string& stem, const std::string& ext,
                     const std::string& table) {
  if (auto& f = windowOpeners().OpenDBChild) return f(directory, stem, ext, table);
  return nullptr;
}

QWidget* OpenTabChild(const std::string& dat, SetChild* setWindow) {
  if (dat.empty()) return nullptr;
  if (auto& f = windowOpeners().OpenTabChild) return recorded(f(dat, setWindow), setWindow, &SetChild::TabChildren);
  return nullptr;
}

QWidget* OpenASCXChild(SetChild* setWindow, const std::string& dat) {
  if (dat.empty()) return nullptr;
  if (auto& f = windowOpeners().OpenASCXChild) return recorded(f(setWindow, dat), setWindow, &SetChild::ASCXChildren);
  return nullptr;
}

QWidget* OpenDBXChild(SetChild* setWindow, const std::string& dat) {
  if (dat.empty()) return nullptr;
  if (auto& f = windowOpeners().OpenDBXChild) return recorded(f(setWindow, dat), setWindow, &SetChild::DBXChildren);
  return nullptr;
}

void OutputOptions(SetChild* setWindow) {
  if (auto& f = windowOpeners().OutputOptions) return f(setWindow);
}

}  // namespace nolk2

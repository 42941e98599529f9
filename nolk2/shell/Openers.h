// The openers of the windows that the set window, the frame's menus and the searches open: dat and
// document windows, text windows, exported tables, table and export windows and the extraction
// dialog. A window opened for a set is recorded in the set window's collection of its kind here,
// so an opener only makes and shows its window. The program installs every window's opener at
// start-up (installViewers); tests install recording openers, and an opener that is not installed
// opens nothing.
#pragma once

#include <QWidget>

#include <functional>
#include <string>

namespace nolk2 {

class SetChild;

struct WindowOpeners {
  // A dat window for the dat of the set window's set, searching its field labels or code labels
  // for the words given ("" for no search).
  std::function<QWidget*(const std::string& dat, SetChild* setWindow, const std::string& fieldSearch,
                         const std::string& codeSearch)>
      OpenDatChild;
  // A document window for the document, finding the words given ("" for none).
  std::function<QWidget*(const std::string& doc, SetChild* setWindow, const std::string& words)> OpenLVWChild;
  // A text window for a new file or for an existing one; owner is the table window that owns it.
  std::function<QWidget*(const std::string& file, QWidget* owner)> NewRTChild;
  std::function<QWidget*(const std::string& file, QWidget* owner)> OpenRTChild;
  // The exported-table picker and the exported-table window.
  std::function<void()> PickDBTable;
  std::function<QWidget*(const std::string& directory, const std::string& stem, const std::string& ext,
                         const std::string& table)>
      OpenDBChild;
  // Table and export windows for a dat of the set window's set, and the extraction dialog.
  std::function<QWidget*(const std::string& dat, SetChild* setWindow)> OpenTabChild;
  std::function<QWidget*(SetChild* setWindow, const std::string& dat)> OpenASCXChild;
  std::function<QWidget*(SetChild* setWindow, const std::string& dat)> OpenDBXChild;
  std::function<void(SetChild* setWindow)> OutputOptions;
};

// The installed openers.
WindowOpeners& windowOpeners();

QWidget* OpenDatChild(const std::string& dat, SetChild* setWindow, const std::string& fieldSearch,
                      const std::string& codeSearch);
QWidget* OpenLVWChild(const std::string& doc, SetChild* setWindow, const std::string& words);
QWidget* NewRTChild(const std::string& file, QWidget* owner);
QWidget* OpenRTChild(const std::string& file, QWidget* owner);
void PickDBTable();
QWidget* OpenDBChild(const std::string& directory, const std::string& stem, const std::string& ext,
                     const std::string& table);
// These do nothing when dat is "".
QWidget* OpenTabChild(const std::string& dat, SetChild* setWindow);
QWidget* OpenASCXChild(SetChild* setWindow, const std::string& dat);
QWidget* OpenDBXChild(SetChild* setWindow, const std::string& dat);
void OutputOptions(SetChild* setWindow);

}  // namespace nolk2

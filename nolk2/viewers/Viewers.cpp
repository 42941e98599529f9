// The program's window openers, installed into its table of openers when it starts (dat, document,
// text, exported-table, table and export windows, and the extraction dialog), so the set window and
// the searches open them without linking them.
#include "Viewers.h"

#include "DBChild.h"
#include "DatChild.h"
#include "ExportChild.h"
#include "LVWChild.h"
#include "Openers.h"
#include "OutputOptions.h"
#include "RTChild.h"
#include "TabChild.h"

namespace nolk2 {

void installViewers() {
  WindowOpeners& o = windowOpeners();
  o.NewRTChild = [](const std::string& file, QWidget* owner) -> QWidget* { return RTFSupport::NewRTChild(file, owner); };
  o.OpenRTChild = [](const std::string& file, QWidget* owner) -> QWidget* {
    return RTFSupport::OpenRTChild(file, owner);
  };
  o.OpenDatChild = [](const std::string& dat, SetChild* setWindow, const std::string& fieldSearch,
                      const std::string& codeSearch) -> QWidget* {
    return DatSupport::OpenDatChild(dat, setWindow, fieldSearch, codeSearch);
  };
  o.OpenLVWChild = [](const std::string& doc, SetChild* setWindow, const std::string& words) -> QWidget* {
    return LVWSupport::OpenLVWChild(doc, setWindow, words);
  };
  o.PickDBTable = [] { DBSupport::PickDBTable(); };
  o.OpenTabChild = [](const std::string& dat, SetChild* setWindow) -> QWidget* {
    return TabSupport::OpenTabChild(dat, setWindow);
  };
  o.OutputOptions = [](SetChild* setWindow) { ShowOutputOptions(setWindow); };
  o.OpenASCXChild = [](SetChild* setWindow, const std::string& dat) -> QWidget* {
    return ExportSupport::OpenASCXChild(setWindow, dat);
  };
  o.OpenDBXChild = [](SetChild* setWindow, const std::string& dat) -> QWidget* {
    return ExportSupport::OpenDBXChild(setWindow, dat);
  };
  o.OpenDBChild = [](const std::string& directory, const std::string& stem, const std::string& ext,
                     const std::string& table) -> QWidget* { return DBSupport::OpenDBChild(directory, stem, ext, table); };
}

}  // namespace nolk2

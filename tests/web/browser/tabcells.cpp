// tabcells <set file> <dat> <weight or ""> <selection or ""> <expression>: builds one table with
// the Tab control, as the desktop windows do, and prints its cells as JSON, one object a line:
// {"row":r,"col":c,"number":v} for a number cell, {"row":r,"col":c,"text":"..."} for a text cell,
// {"row":r,"col":c,"deleted":true} for a retracted one. The browser test compares the page's cells
// with these. Exit 1 with a message on standard error when the set, dat, weight or table fails.
#include <cstdio>
#include <string>

#include <QObject>

#include <nlohmann/json.hpp>

#include "automation.h"
#include "nolk32.h"
#include "tabctl.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: tabcells <set file> <dat> <weight> <selection> <expression>\n");
    return 2;
  }
  NolkSet* set = NOLKOpen(argv[1], "SrFrIrArMrRr", 0, 0);
  if (!set) {
    std::fprintf(stderr, "tabcells: cannot open %s\n", argv[1]);
    return 1;
  }
  int32_t usage = automation::registerUsage(automation::HandleKind::Set, set);
  int status = 0;
  {
    auto tab = tabctl::makeTab();
    // Set texts are Windows-1252; a byte that is not UTF-8 is replaced rather than refused.
    auto out = [](const nlohmann::json& j) {
      std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    };
    QObject::connect(tab.get(), &tabctl::Tab::TextCell,
                     [&](int32_t r, int32_t c, const std::string& t, const std::string&) {
                       out({{"row", r}, {"col", c}, {"text", t}});
                     });
    QObject::connect(tab.get(), &tabctl::Tab::NumberCell,
                     [&](int32_t r, int32_t c, double v, const std::string&) {
                       out({{"row", r}, {"col", c}, {"number", v}});
                     });
    QObject::connect(tab.get(), &tabctl::Tab::CellDeleted,
                     [&](int32_t r, int32_t c) { out({{"row", r}, {"col", c}, {"deleted", true}}); });
    try {
      tab->Use(usage, argv[2]);
      if (*argv[3]) tab->setWeight(argv[3]);
      if (*argv[4]) tab->setSelection(argv[4]);
      if (!tab->Build(argv[5], 1, 1)) {
        std::fprintf(stderr, "tabcells: %s\n",
                     tab->ParseError().empty() ? tab->BuildError().c_str() : tab->ParseError().c_str());
        status = 1;
      }
    } catch (const automation::ComError& e) {
      std::fprintf(stderr, "tabcells: %s\n", e.description().c_str());
      status = 1;
    }
    tab->Unbind();
  }
  automation::unregisterUsage(usage);
  NOLKClose(set);
  return status;
}

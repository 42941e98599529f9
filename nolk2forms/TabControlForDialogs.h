// The table dialogs' view of a Tab control.
#pragma once

#include "TableDialogs.h"
#include "tabctl.h"

namespace nolk2 {

// Adapts a tabctl::Tab to the TableDialogTab interface used by the table dialogs. Every call
// except StatisticFields forwards unchanged to the referenced tab.
class TabControlForDialogs : public TableDialogTab {
 public:
  explicit TabControlForDialogs(tabctl::Tab& tab) : tab_(tab) {}
  bool HasWeights() override { return tab_.HasWeights(); }
  bool RatesArePossible() override { return tab_.RatesArePossible(); }
  std::string Weight() override { return tab_.Weight(); }
  void setWeight(const std::string& name) override { tab_.setWeight(name); }
  int32_t DatUsage() override { return tab_.DatUsage(); }
  std::string DatName() override { return tab_.DatName(); }
  bool Parse(const std::string& text) override { return tab_.Parse(text); }
  std::string ParseError() override { return tab_.ParseError(); }
  int32_t ParseErrorOffset() override { return tab_.ParseErrorOffset(); }
  // Joins each statistic field's name and label with one space, so field "AGE" labelled "Age"
  // gives "AGE Age". The generation dialog reads these entries back with EntryName and EntryLabel.
  std::vector<std::string> StatisticFields() override {
    std::vector<std::string> out;
    for (int32_t i = 0, n = tab_.StatisticFieldCount(); i < n; ++i)
      out.push_back(tab_.IthStatisticField(i) + " " + tab_.IthStatisticFieldLabel(i));
    return out;
  }

 private:
  // Held by reference, so the tab must outlive this adapter.
  tabctl::Tab& tab_;
};

}  // namespace nolk2

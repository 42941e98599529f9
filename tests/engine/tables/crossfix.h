// What the cross counts' tests share: the categories of the generated survey's variables and the
// query that a table's cell stands for.
#pragma once

#include <string>
#include <vector>

namespace crossfix {

// The categories of each variable (a null text: a category nobody counts).
inline std::vector<std::vector<const char*>> variableTexts() {
  std::vector<std::vector<const char*>> v(7);
  v[0] = {"SEX=1", "SEX=2"};
  static std::vector<std::string> ages;
  if (ages.empty())
    for (int a = 0; a < 100; ++a) ages.push_back("AGE=" + std::to_string(a));
  for (int a = 0; a < 100; ++a) v[1].push_back(a == 50 ? nullptr : ages[size_t(a)].c_str());
  v[2] = {"STATE=CA", "STATE=NY", "STATE=TX", "STATE=OR", "STATE=WA"};
  v[3] = {"NAME='san jose'", "NAME='new york'", "NAME=austin", "NAME=PORTLAND", "NAME=seattle",
          "NAME='sacramento city hall'"};
  v[4] = {"REGION=1", "REGION=2", "REGION=3", "REGION=4", "REGION=5"};  // every occurrence
  v[5] = {"AGE<30", "AGE:20 to 60", "AGE>=50 or SEX=2"};               // overlapping
  v[6] = {"REGION[2]=1", "REGION[2]=2", "REGION[2]=3", "REGION[2]=4", "REGION[2]=5"};
  return v;
}

// The query of a table's cell: the selection and the cell's categories, the last variable turning
// fastest; `counted` false where one of them is a category nobody counts.
inline std::string cellQuery(const char* selection, const std::vector<std::vector<const char*>>& texts,
                      const std::vector<int32_t>& which, size_t cell, bool& counted) {
  std::string text = *selection ? std::string("(") + selection + ")" : "";
  size_t rest = cell;
  std::vector<std::string> parts(which.size());
  for (size_t m = which.size(); m-- > 0;) {
    const auto& cats = texts[size_t(which[m])];
    const char* c = cats[rest % cats.size()];
    rest /= cats.size();
    if (!c) counted = false;
    else parts[m] = std::string("(") + c + ")";
  }
  for (const std::string& p : parts) text += (text.empty() ? "" : " and ") + p;
  return text;
}

}  // namespace crossfix

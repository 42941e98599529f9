// Recodes of a table request: a field's codes put into groups ("Young" = 1|2, "Older" = 3|4), each
// group a category of a new variable that rows, columns and pages name as they name a field.
// Groups may overlap and need not take every code; the recode's Total is all selected records.
//
// A request names its recodes by names of its own; the Tab control is given them under names the
// server makes (RCD1, RCD2, ...; never a field's), in a recode file the server writes from codes
// the field has, so nothing of the request's text reaches the table language.
//
// Disclosure control: a recode's category is a sum of its base field's codes. Beside the table the
// server counts the same table with each recode's base field in its place (and in the classes of
// the selection's fields), and a category's cell is hidden when any code of the base field, along
// that cell's line, holds 1 to minimum - 1 records: then no difference of two groups, of a group
// and the Total, or of one recode and another ever isolates a small group.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sets.h"

namespace tabctl {
class Tab;
}

namespace web {

struct RecodeGroup {
  std::string label;               // UTF-8, as the answer shows it
  std::vector<std::string> codes;  // codes of the base field, as the codes route lists them
};

struct Recode {
  std::string name, field, label;
  std::vector<RecodeGroup> groups;
};

// The request's "recodes" (absent: none); throws ApiError (400) naming what is wrong.
std::vector<Recode> readRecodes(const nlohmann::json& body);
// The recode as the answer and the cache key write it.
nlohmann::json recodeJson(const Recode& recode);
// The recode of that name, ignoring case; null when none.
const Recode* findRecode(const std::vector<Recode>& recodes, const std::string& name);

// A recode checked against its dat: its base field known, tabulable, with codes; each group's codes
// the field's. `asField` stands for it where the table names a variable (its name the engine's).
struct CheckedRecode {
  const Recode* recode = nullptr;
  const FieldInfo* base = nullptr;
  FieldInfo asField;
  std::vector<Code> categories;               // one per group, labelled
  std::vector<std::vector<size_t>> members;   // per group, indexes into the base field's codes
  std::vector<std::string> conditions;        // per group, its codes as the set holds them: "1|2"
};

// Checks the request's recodes (engine lock held); throws ApiError (400, 403 for a field the set
// keeps out of tables, 404 for an unknown field or code).
std::vector<CheckedRecode> checkRecodes(OpenSet& set, const DatInfo& dat, const std::vector<Recode>& recodes,
                                        const SetRules& rules);

// The recode file the Tab control reads.
std::string recodeFileText(const std::vector<CheckedRecode>& recodes);

// The recodes attached to the control for one build, released when it ends (engine lock held).
class AttachedRecodes {
 public:
  AttachedRecodes(tabctl::Tab& tab, const std::vector<CheckedRecode>& recodes);
  ~AttachedRecodes();
  AttachedRecodes(const AttachedRecodes&) = delete;
  AttachedRecodes& operator=(const AttachedRecodes&) = delete;

 private:
  tabctl::Tab* tab_ = nullptr;
};

// One dimension of a table (pages, rows or columns): its variables, each a field or a recode.
struct DimensionVariable {
  const FieldInfo* field = nullptr;         // the variable as the table names it
  const CheckedRecode* recode = nullptr;    // when it is a recode
  size_t categories = 0;                    // codes, or groups
  size_t baseCodes = 0;                     // the base field's codes (the field's own when no recode)
};

// The records of each category cell's base codes along its line, as disclosure control takes them
// (see the top of this file). `base` holds the counts of the table with every recode replaced by
// its base field, in each of `classes` classes of the selection's fields (outermost), with the
// same totals; `pages`, `rows` and `columns` describe the table's dimensions (pages have no
// total). Appends to `atoms[cell]` for every cell of the table that lies in a recode's category.
void recodeAtoms(const std::vector<DimensionVariable>& pages, const std::vector<DimensionVariable>& rows,
                 const std::vector<DimensionVariable>& columns, bool totals, int64_t classes,
                 const std::vector<int64_t>& base, std::vector<std::vector<int64_t>>& atoms);

}  // namespace web

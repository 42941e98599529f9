// The table service: a table request (fields of rows, columns and pages, the statistic, a
// selection, the weight) checked against the set's rules, turned into a Tab control expression,
// built, and passed through disclosure control before any number is put into the answer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "recodes.h"
#include "sets.h"

namespace web {

struct TableRequest {
  std::string dat;
  std::vector<std::string> rows, columns, pages;
  std::string statistic = "count";  // count, percent, mean, sum
  std::string field;                // of mean and sum
  std::string percent = "row";      // row, column
  bool totals = true;
  std::string selection, weight, design;
  std::string errors;  // "", se or moe
  std::vector<Recode> recodes;  // named by rows, columns and pages as fields are
};

// Reads the JSON body; throws ApiError (400) naming a wrong parameter.
TableRequest readTableRequest(const nlohmann::json& body);
// The same request written in one order, the key of the answer cache.
std::string canonical(const TableRequest& request);

// What a running build looks at: a stop asked (cancel) or the time bound passed stops it.
struct Progress {
  std::atomic<bool> cancel{false};
  std::atomic<int32_t> done{0}, cells{0};
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool stopped() const { return cancel.load() || std::chrono::steady_clock::now() > deadline; }
};

// A number with the decimals given, its thousands separated by commas when asked; "" for one that
// is not finite.
std::string fixedText(double v, int decimals, bool thousands);

// Builds the table (taking the engine lock itself for the set's codes, then a builder of the set);
// throws ApiError for a refusal, a bound passed,
// a stop, or the Tab control's own error.
nlohmann::json buildTable(Library& library, OpenSet& set, const TableRequest& request, int64_t maxCells,
                          Progress& progress);

}  // namespace web

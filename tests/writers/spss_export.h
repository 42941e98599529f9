// Exports fields of a dat with the Exp control and writes the SPSS program for the data file, as
// the ASCII export does: what the tests that run PSPP on our output start from.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "expctl.h"
#include "writers.h"

namespace spssexport {

// Exports `fields` (a projection's field list, "ID,SEX,INC") of a dat to `target` with the Exp
// control and writes the SPSS program beside it (with value labels when `labels`); false when
// either fails.
inline bool exportWithProgram(int32_t usage, const char* dat, const std::string& fields, const std::string& target,
                              const std::string& setPath, bool labels) {
  expctl::Exp exp;
  exp.Use(usage, dat);
  exp.setProjection("_recordend=\"\\r\\n\"; << " + fields + ";");
  exp.NumbersAsRead = true;
  if (!exp.Export(target, exp.ExportSource())) return false;
  nolkascx::WriterRun run;
  nolkascx::ExportWindow window;
  window.exp = &exp;
  nolkascx::BuildColumnLayout(window);
  run.windows = {window};
  run.ExportTarget = target;
  run.SetPath = setPath;
  run.choices.SPSSInput = true;
  run.choices.SPSSLabels = labels;
  const bool written = nolkascx::WriteSpssProgram(run);
  EXPECT_EQ(run.error, "");
  return written;
}

}  // namespace spssexport

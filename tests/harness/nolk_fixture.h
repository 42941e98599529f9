// A test set open through the object library with its first dat used, the dialog state and the
// tokenizer fresh (so test order never leaks into LastSearch) and prompts scripted: the base of the
// selection-dialog and assistant tests. `Data` writes the set (a member `path`).
#pragma once

#include <memory>
#include <string>

#include "Usage.h"
#include "automation.h"
#include "forms_harness.h"
#include "harness.h"
#include "nolk.h"
#include "nolk32.h"
#include "shell.h"

namespace harness {

template <class Data>
class OpenNolkSet : public ::testing::Test {
 protected:
  void SetUp() override {
    qtApp();
    nolk::resetDialogState();
    nolk::resetBStrTok();
    set = std::make_shared<nolk::Nolk>();
    set->Use(data.path, 0);
    ASSERT_NE(set->Usage(), 0);
    person = std::make_shared<nolk::Dat>();
    person->Use(set->Usage(), 0);
    fields = std::make_shared<automation::Collection>();
  }

  int32_t datUsage() const { return person->Usage(); }
  NolkDat* dat() const { return automation::handleOf<NolkDat>(datUsage(), automation::HandleKind::Dat); }

  Data data;
  ScriptedSink prompts;
  std::shared_ptr<nolk::Nolk> set;
  std::shared_ptr<nolk::Dat> person;  // the set's first dat
  nolk::Collection fields;
  nolk::Usage usage;
};

}  // namespace harness

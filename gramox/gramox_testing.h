// Test-only: hooks into Gramox's process-wide state. Not part of the library's interface; no
// product code calls them.
#pragma once

namespace gramox::testing {
// Takes the parser tables away (false) or gives them back, as if they could not be loaded.
void setTablesAvailable(bool yes);
}  // namespace gramox::testing

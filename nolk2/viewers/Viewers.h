// Puts the viewer windows (text windows; dat, document and exported-table windows) into the program: installs
// their openers, which the frame, the set window and the searches call.
#pragma once

namespace nolk2 {

void installViewers();

}  // namespace nolk2

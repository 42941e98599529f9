// The engine's messages, by id.
#include "engine.h"

namespace nolk {

// Each entry pairs a message id with its text, under the name strings and "nolk32"; ids rise from
// 64 to 8496 with gaps. Texts holding %s or %c are printf-style formats, so the caller must pass
// one string or character for each placeholder (177 takes a character, then a string). Several
// texts appear under two ids (177 and 241, 178 and 242, 208 and 256, 304 and 416), so editing one
// leaves its twin unchanged. Entries such as 240, 272 and 304 hold file extensions rather than
// sentences.
NOLK_STRING_TABLE(strings, "nolk32",
                  {64, "In get_set: cannot open %s"},
                  {96, "in get_set: unable to allocate memory...terminating load"},
                  {112, "in get_set: error reading set."},
                  {176, "Can't find the .AUX file component for this set...terminating open."},
                  {177, "%c doesn't have the %s CD-ROM inserted...would you like to insert it and continue?"},
                  {178, "Press OK when CD-ROM is inserted."},
                  {208, "Cannot open file=%s"},
                  {224, "No set pointer"},
                  {240, ".AUX"},
                  {241, "%c doesn't have the %s CD-ROM inserted...would you like to insert it and continue?"},
                  {242, "Press OK when CD-ROM is inserted."},
                  {256, "Cannot open file=%s"},
                  {272, ".IDF"},
                  {304, ".MAP"},
                  {320, "%s.SET"},
                  {368, "Unable to open the .IDF component file for this set."},
                  {400, "Unable to open the .IDR file component for this set."},
                  {416, ".MAP"},
                  {560, "Cannot open %s"},
                  {576, "Write failing for set %s"},
                  {736, "in %s: unknown type"},
                  {1264, "Unable to read alternate missing value from .FDC file"},
                  {8368, "nolk.sys"},
                  {8400, "Locating dependent weight group in .FDC file didn't work!"},
                  {8416, "Unable to read dependent weight group field name from .FDC file!"},
                  {8432, "Dependent weight group field name not in this file!"},
                  {8480, "Series of field names could not be created...file or memory error."},
                  {8496, "Series of field names could not be created...disk may be full."});

}  // namespace nolk

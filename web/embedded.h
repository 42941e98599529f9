// The files built into the program: web/pages/ and Chart.js, by URL path. The table ends with a
// null path.
#pragma once

#include <cstddef>

namespace web {

struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  size_t size;
};

extern const EmbeddedFile kEmbedded[];

}  // namespace web

// Fault injection for the utilities' tests, loaded into a utility's process with LD_PRELOAD: the
// first time the program writes a large piece of output (its first gathered megabyte), the file
// named by NOLK_CUT_FILE is cut to NOLK_CUT_SIZE bytes, as a removed disc or a file replaced on a
// share cuts a file under a running program.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  using Real = size_t (*)(const void*, size_t, size_t, FILE*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fwrite"));
  static bool cut = false;
  if (!cut && size * count >= 65536) {
    cut = true;
    const char* path = std::getenv("NOLK_CUT_FILE");
    const char* bytes = std::getenv("NOLK_CUT_SIZE");
    if (path && bytes && ::truncate(path, std::atoll(bytes)) != 0) std::abort();
  }
  return real(data, size, count, stream);
}

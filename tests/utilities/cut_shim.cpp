// Fault injection for the utilities' tests, loaded into a utility's process with LD_PRELOAD: the
// first time the program writes a large piece of output (its first gathered megabyte, through
// write or fwrite), the file named by NOLK_CUT_FILE is cut to NOLK_CUT_SIZE bytes, as a removed
// disc or a file replaced on a share cuts a file under a running program.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
void cutOnce(size_t bytes) {
  static bool cut = false;
  if (cut || bytes < 65536) return;
  cut = true;
  const char* path = std::getenv("NOLK_CUT_FILE");
  const char* size = std::getenv("NOLK_CUT_SIZE");
  if (path && size && ::truncate(path, std::atoll(size)) != 0) std::abort();
}
}  // namespace

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  using Real = size_t (*)(const void*, size_t, size_t, FILE*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fwrite"));
  cutOnce(size * count);
  return real(data, size, count, stream);
}

extern "C" ssize_t write(int fd, const void* data, size_t n) {
  using Real = ssize_t (*)(int, const void*, size_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "write"));
  cutOnce(n);
  return real(fd, data, n);
}

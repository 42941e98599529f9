/*
 * Implements memory files: a growable heap block with a position, read and written through the wm
 * calls and copied to and from disk files. Every write path ends in wmwrites, which grows the
 * block through seekTo and reallocate, and every read path ends in wmreads or wmgetc. Disk input
 * goes through openInput and readAll, and disk output goes through writeAll or a replacement file.
 * Any error ends in fail with an id from the string table. The I/O table exposes the same calls
 * behind untyped handles, so callers can use memory files where the table is accepted.
 */
#include "memra2.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fylo2.h"

namespace memra2 {

NOLK_STRING_TABLE(strings, "memra2",
                  {0, "bad permission byte"},
                  {1, "could not allocate memory file"},
                  {16, "bad file pointer"},
                  {32, "specified seek pointer is past the end of file"},
                  {48, "unable to re-allocate memory"},
                  {64, "requested write to file is incomplete"},
                  {80, "bad seek parameter"},
                  {96, "bad io mode"},
                  {112, "unable to resize"},
                  {128, "input file not found"},
                  {144, "bad file read"},
                  {160, "unable to create file"},
                  {176, "unable to write to file"},
                  {208, "unable to seek in wmio function"},
                  {224, "unable to allocate work memory"});

namespace {

// Every error path ends here with one of the ids in the table above.
[[noreturn]] void fail(int id) {
  fundo2::w(1, fundo2::loadstat(&strings, id));
  std::abort();  // not reached: a fatal message never returns
}

// Closes a descriptor when it goes out of scope, so a fatal message raised in a test (where the
// fatal ending throws) leaves no descriptor behind.
struct Descriptor {
  // Set to -1 to hand the descriptor on without closing it.
  int fd;
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// Sets the block to `size` bytes. New bytes are zeroed so nothing of the heap's old contents ever
// reaches a saved image. Growth by appends reserves room ahead (`exact` false), so a memory file
// filled a byte at a time is not copied at every byte; at least one byte stays allocated.
bool reallocate(MemFile* f, int64_t size, bool exact) {
  // Sizes are kept in int32_t fields, so anything outside 0..INT32_MAX is refused here, and the
  // callers turn that into a fatal message.
  if (size < 0 || size > INT32_MAX) return false;
  if (exact || size > f->capacity) {
    int64_t room = size;
    // For example, appending one byte to a full block of capacity 128 asks for 129 but reserves
    // 256, so the next 127 appends need no realloc. An exact request also shrinks the block.
    if (!exact && room < int64_t(f->capacity) * 2) room = int64_t(f->capacity) * 2;
    if (room > INT32_MAX) room = INT32_MAX;
    if (room < 1) room = 1;
    char* data = static_cast<char*>(std::realloc(f->data, std::size_t(room)));
    if (!data) return false;
    f->data = data;
    f->capacity = int32_t(room);
  }
  if (size > f->size) std::memset(f->data + f->size, 0, std::size_t(size - f->size));
  f->size = int32_t(size);
  return true;
}

MemFile* create(const char* name, int32_t initialSize) {
  if (initialSize <= 0) initialSize = 128;
  MemFile* f = static_cast<MemFile*>(std::calloc(1, sizeof(MemFile)));
  // The MemFile record is zero-filled by calloc, so a name shorter than 16 bytes ends up
  // terminated.
  char* data = static_cast<char*>(std::calloc(std::size_t(initialSize), 1));
  if (!f || !data) {
    std::free(f);
    std::free(data);
    fail(1);
  }
  f->data = data;
  f->size = initialSize;
  f->capacity = initialSize;
  f->position = 0;
  if (name) std::memcpy(f->name, name, strnlen(name, sizeof f->name));
  return f;
}

bool writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns zero is taken as failure, so the loop cannot spin forever.
    if (n <= 0) return false;
    data += n;
    length -= std::size_t(n);
  }
  return true;
}

// Reads exactly `length` bytes; false on an error or an early end.
bool readAll(int fd, char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::read(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= std::size_t(n);
  }
  return true;
}

// Opens a disk file for reading and finds how many bytes to take from `offset` on (at most `n`
// when `limited`); the descriptor is left at the offset.
int openInput(const char* name, int32_t offset, bool limited, int32_t n, int32_t* bytes) {
  int fd = name ? ::open(name, O_RDONLY) : -1;
  if (fd < 0) fail(128);
  Descriptor guard(fd);
  off_t length = ::lseek(fd, 0, SEEK_END);
  // The file length is taken before seeking to the offset, and a failed seek is fatal.
  if (length < 0 || offset < 0 || ::lseek(fd, offset, SEEK_SET) != offset) fail(208);
  int64_t available = int64_t(length) - offset;
  if (available < 0) available = 0;
  if (available > INT32_MAX) available = INT32_MAX;
  // For example, with a 100-byte file and offset 30, n 50 gives 50 bytes, n 200 gives 70, and a
  // negative n gives none.
  if (limited && n >= 0 && n < available) available = n;
  if (limited && n < 0) available = 0;
  *bytes = int32_t(available);
  // On success the guard gives up the descriptor so the caller's own Descriptor closes it. On a
  // fatal message before this point, the guard closes it.
  guard.fd = -1;
  return fd;
}

int input(const char* name, const char* mode, MemFile* f, bool limited, int32_t n,
          int32_t offset) {
  if (!f) fail(16);
  int32_t bytes = 0;
  Descriptor fd(openInput(name, offset, limited, n, &bytes));
  char kind = mode ? mode[0] : 0;
  // Mode a reads the disk bytes in at the current position, growing the block only as far as
  // needed. The position itself is not moved.
  if (kind == 'a') {
    int32_t at = f->position;
    if (int64_t(at) + bytes > f->size && !reallocate(f, int64_t(at) + bytes, true)) fail(112);
    if (!readAll(fd.fd, f->data + at, std::size_t(bytes))) fail(144);
  } else if (kind == 'r') {
    // Mode r makes the block exactly the file's size and rewinds to its start.
    if (bytes != f->size && !reallocate(f, bytes, true)) fail(112);
    if (!readAll(fd.fd, f->data, std::size_t(bytes))) fail(144);
    f->position = 0;
  } else {
    fail(96);
  }
  if (f->position > f->size) f->position = f->size;
  return 1;
}

// Moves the position to `target`, growing the block to target + 1 when the target is at or beyond
// its end.
void seekTo(MemFile* f, int64_t target) {
  if (target < 0) fail(80);
  // Seeking to 10 in a 4-byte file leaves an 11-byte block with bytes 4 to 10 zeroed.
  if (target >= f->size && !reallocate(f, target + 1, false)) fail(48);
  f->position = int32_t(target);
}

// The I/O table's entries take untyped handles.
MemFile* handle(void* h) { return static_cast<MemFile*>(h); }

// Each lambda only casts the handle and forwards it to the matching wm call.
const IoTable table = [] {
  IoTable t{};
  t.close = [](void* h) { wmclose(handle(h)); };
  t.getc = [](void* h) { return wmgetc(handle(h)); };
  t.filelength = [](void* h) { return wmlength(handle(h)); };
  t.open = [](const char* name, const char* mode) -> void* { return wmopen(name, mode); };
  t.openb = [](const char* name, const char* mode, int32_t size) -> void* {
    return wmopenb(name, mode, size);
  };
  t.putc = [](int c, void* h) { return wmputc(c, handle(h)); };
  t.read = [](void* b, int32_t size, int32_t count, void* h) {
    return wmread(b, size, count, handle(h));
  };
  t.seek = [](void* h, int32_t offset, int origin) {
    return wmseek(handle(h), offset, int16_t(origin));
  };
  t.tell = [](void* h) { return wmtell(handle(h)); };
  t.write = [](const void* b, int32_t size, int32_t count, void* h) {
    return wmwrite(b, size, count, handle(h));
  };
  t.reads = [](void* h, void* b, int32_t length, int32_t position) {
    return wmreads(handle(h), b, length, position);
  };
  t.writes = [](void* h, const void* b, int32_t length, int32_t position) {
    return wmwrites(handle(h), b, length, position);
  };
  return t;
}();

// A modifiable copy, handed out by wmiodef when no table is passed.
IoTable ownTable = table;

}  // namespace

MemFile* wmopenb(const char* name, const char* mode, int32_t initialSize) {
  // A null or empty mode is accepted. Any character other than w or + is fatal.
  for (const char* p = mode ? mode : ""; *p; ++p)
    if (*p != 'w' && *p != '+') fail(0);
  return create(name, initialSize);
}

MemFile* wmopen(const char* name, const char* mode) { return wmopenb(name, mode, 512); }

// Unlike wmopenb, this takes no mode and does no checking.
MemFile* wmopenbh(const char* name, int32_t initialSize) { return create(name, initialSize); }

void wmclose(MemFile* f) {
  if (!f) return;
  std::free(f->data);
  std::free(f);
}

int32_t wmreads(MemFile* f, void* destination, int32_t length, int32_t position) {
  if (!f) fail(16);
  // A position of -1 means the current position. An explicit one must lie inside the block, even
  // when length is 0.
  if (position != -1) {
    if (position < 0 || position >= f->size) fail(32);
    f->position = position;
  }
  if (length <= 0) return 0;
  // Near the end, fewer bytes than asked are copied, and the count copied is returned.
  int32_t available = f->size - f->position;
  if (available < 0) available = 0;
  int32_t n = available < length ? available : length;
  if (n > 0) std::memcpy(destination, f->data + f->position, std::size_t(n));
  f->position += n;
  return n;
}

int32_t wmwrites(MemFile* f, const void* source, int32_t length, int32_t position) {
  if (!f) fail(16);
  if (length < 0) return 0;
  int64_t at = position == -1 ? f->position : position;
  if (at < 0) fail(80);
  int64_t end = at + length;
  // The block grows to one byte past the written range. For example, writing 4 bytes at 6 into an
  // 8-byte file gives an 11-byte block and leaves the position at 10.
  if (end > f->size) seekTo(f, end);
  if (length > 0) std::memcpy(f->data + at, source, std::size_t(length));
  f->position = int32_t(end);
  return length;
}

int32_t wmread(void* destination, int32_t size, int32_t count, MemFile* f) {
  if (size <= 0 || count <= 0) return 0;
  int64_t total = int64_t(size) * count;
  if (total > INT32_MAX) total = INT32_MAX;
  int32_t n = wmreads(f, destination, int32_t(total), -1);
  // Whole items are counted with a partial last item rounded up. For example, 10 bytes with size 4
  // count as 3 items.
  return n <= 0 ? 0 : int32_t((n + int64_t(size) - 1) / size);
}

int32_t wmwrite(const void* source, int32_t size, int32_t count, MemFile* f) {
  if (size <= 0 || count <= 0) return 0;
  int64_t total = int64_t(size) * count;
  if (total > INT32_MAX) fail(64);
  int32_t n = wmwrites(f, source, int32_t(total), -1);
  int32_t items = n / size;
  if (n > 0 && items != count) fail(64);
  return items;
}

int wmgetc(MemFile* f) {
  // Returns 0 both at the end of the block and for a stored zero byte.
  if (!f || f->position < 0 || f->position >= f->size) return 0;
  return static_cast<unsigned char>(f->data[f->position++]);
}

int wmputc(int character, MemFile* f) {
  if (!f) return 0;
  char c = char(character);
  if (wmwrites(f, &c, 1, -1) != 1) return 0;
  return static_cast<unsigned char>(c);
}

int16_t wmputs(const char* text, MemFile* f) {
  if (!f || !text || !*text) return -1;
  const char* lf = std::strchr(text, '\n');
  // Only the text before the first line feed is written, and the rest is dropped. The line feed
  // becomes CR LF, which counts as one in the returned total.
  int32_t length = lf ? int32_t(lf - text) : int32_t(std::strlen(text));
  int32_t written = wmwrites(f, text, length, -1);
  if (lf) {
    written += wmwrites(f, "\r\n", 2, -1) == 2 ? 1 : 0;
  }
  return written > 0 ? int16_t(written) : int16_t(-1);
}

int32_t wmgets(char* buffer, int32_t size, MemFile* f) {
  if (!f || !buffer || size <= 0) return 0;
  int32_t n = 0;
  while (n < size - 1) {
    int c = wmgetc(f);
    // Because wmgetc also returns 0 for a zero byte, a zero byte ends the line just as the end of
    // the block does.
    if (c == 0) break;
    if (c == '\n') break;
    // A carriage return is stored as a terminator. For example, "ab\r\n" fills the buffer with
    // "ab" and two zeros and returns 3.
    buffer[n++] = c == '\r' ? 0 : char(c);
  }
  buffer[n] = 0;
  return n;
}

int wmgetbstr(MemFile* f, char* buffer, uint16_t n, int32_t position) {
  if (!f) fail(16);
  if (position == -1) position = f->position;
  if (position < 0 || position >= f->size) fail(32);
  bool shortCopy = int64_t(position) + n > f->size;
  int32_t count = shortCopy ? f->size - position : n;
  const char* from = f->data + position;
  int32_t i = 0;
  // Bytes are copied up to the first zero byte, and the rest of the count is zero-filled. The
  // buffer gets no terminator beyond the count copied.
  for (; i < count && from[i]; ++i) buffer[i] = from[i];
  for (; i < count; ++i) buffer[i] = 0;
  f->position = shortCopy ? f->size - 1 : position + n;
  return 1;
}

int32_t wmgetlong(MemFile* f, int32_t position) {
  if (!f) fail(16);
  if (position == -1) position = f->position;
  if (position < 0 || position >= f->size) fail(32);
  f->position = position;
  // With fewer than 4 bytes left, this returns 0 and leaves the position at the requested offset.
  if (f->size - position < 4) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(f->data + position);
  // The 4 bytes are read little-endian, whatever the host's byte order.
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  f->position += 4;
  return int32_t(v);
}

// This is the same 32-bit little-endian read as wmgetlong.
int32_t wmgetint(MemFile* f, int32_t position) { return wmgetlong(f, position); }

int wmseek(MemFile* f, int32_t offset, int16_t origin) {
  if (!f) return 0;
  int64_t base;
  // Origins 0, 1 and 2 count from the start, the position and the end. Any other origin is fatal,
  // so base is always set before use.
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = f->position; break;
    case 2: base = f->size; break;
    default: fail(80);
  }
  seekTo(f, base + offset);
  return 1;
}

int32_t wmtell(MemFile* f) { return f ? f->position : -1; }

// The pointer is into the block itself, so any call that grows or resizes the block may move it.
char* wmtellptr(MemFile* f) { return f ? f->data + f->position : nullptr; }

int32_t wmlength(MemFile* f) {
  if (!f) fail(16);
  return f->size;
}

int wmresize(MemFile* f, int32_t size) {
  if (!f) return 0;
  if (!reallocate(f, size, true)) fail(112);
  // The position is clamped to the last byte of the new size.
  if (f->position > f->size - 1) f->position = f->size - 1;
  if (f->position < 0) f->position = 0;
  return 1;
}

int wmfinput(const char* name, const char* mode, MemFile* f) {
  return input(name, mode, f, false, 0, 0);
}

int wmfinputnfrom(const char* name, const char* mode, MemFile* f, int32_t n, int32_t offset) {
  return input(name, mode, f, true, n, offset);
}

MemFile* wmfmcopy(const char* name, int32_t n, int32_t offset) {
  int32_t bytes = 0;
  // An n of 0 takes everything from the offset to the end of the file. When the file ends before n
  // bytes, that is fatal.
  Descriptor fd(openInput(name, offset, n != 0, n, &bytes));
  if (n > bytes) fail(144);  // the file ends before the bytes asked for
  MemFile* f = wmopenbh(name, bytes);
  if (bytes > 0 && !readAll(fd.fd, f->data, std::size_t(bytes))) {
    wmclose(f);
    fail(144);
  }
  return f;
}

int wmfoutput(const char* name, const char* mode, MemFile* f) {
  if (!f) fail(16);
  char kind = mode ? mode[0] : 0;
  if (kind == 'a') {
    // The file must already exist, since it is opened without O_CREAT. The whole block is appended
    // to its end.
    Descriptor fd(name ? ::open(name, O_RDWR) : -1);
    if (fd.fd < 0 || ::lseek(fd.fd, 0, SEEK_END) < 0) fail(176);
    if (!writeAll(fd.fd, f->data, std::size_t(f->size))) fail(176);
    return 1;
  }
  if (kind != 'r') fail(96);
  if (!name || !*name) fail(160);
  // A whole file written anew goes to a temporary file beside it first and replaces the old one
  // only when complete, so a failed write never leaves a half-written file under the name.
  fylo2::Replacement out;
  if (!out.open(name)) fail(160);
  if (!out.write(f->data, std::size_t(f->size)) || !out.commit()) fail(176);
  return 1;
}

int32_t wmfmsave(MemFile* f, const char* name, int32_t offset) {
  if (!f) fail(16);
  if (!name) fail(160);
  off_t end = 0;
  int fdRaw;
  // An existing file is opened without truncation, so its bytes outside the written range are
  // kept. A missing one is created with owner-only permissions.
  if (::access(name, F_OK) == 0) {
    fdRaw = ::open(name, O_RDWR);
    if (fdRaw < 0) fail(176);
    end = ::lseek(fdRaw, 0, SEEK_END);
  } else {
    fdRaw = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fdRaw < 0) fail(160);
  }
  Descriptor fd(fdRaw);
  if (end < 0) fail(208);
  off_t at = 0;
  // An offset of -1 writes at the start of the file. An offset past the end first pads the file
  // with zeros.
  if (offset != -1) {
    if (offset < 0) fail(208);
    if (offset > end) {
      std::size_t pad = std::size_t(offset - end + 1);
      char* zeros = static_cast<char*>(std::calloc(pad, 1));
      if (!zeros) fail(224);
      bool written = writeAll(fd.fd, zeros, pad);
      std::free(zeros);
      if (!written) fail(176);
    }
    at = offset;
  }
  if (::lseek(fd.fd, at, SEEK_SET) != at) fail(208);
  if (!writeAll(fd.fd, f->data, std::size_t(f->size))) fail(176);
  off_t after = ::lseek(fd.fd, 0, SEEK_CUR);
  if (after < 0 || after > INT32_MAX) fail(208);
  // The return value is the file offset just past the bytes written.
  return int32_t(after);
}

IoTable* wmiodef(IoTable* t) {
  // With no table given, the caller receives the module's own copy. Otherwise the caller's table
  // is filled in and returned.
  if (!t) return &ownTable;
  *t = table;
  return t;
}

}  // namespace memra2

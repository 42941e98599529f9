// Buffered files: opening by mode letters, positioned reads through the read-ahead buffer, writes,
// character and line I/O, and the I/O function table for disk files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "fylo2.h"
#include "prompt.h"

namespace fylo2 {

NOLK_STRING_TABLE(strings, "fylo2",
                  {16, "unable to assign buffer to read/write file"},
                  {32, "bad permission byte"},
                  {64, "could not allocate memory for managing a file"},
                  {80, "unable to open %s"},
                  {128, "bad file pointer"});

static_assert(std::is_standard_layout_v<File>, "a handle is a plain record");
static_assert(offsetof(File, path) == 0, "a handle points to its path");

namespace {

// The system's text for the last error, in an information box; never fatal.
void systemError(int error) {
  prompt::message(std::strerror(error), prompt::Icon::Information, prompt::Buttons::OK,
                  std::string("GetLastError"));
}

// Moves up to `length` bytes by repeated calls of `some(count, done)` (a read or a write of up to
// `count` bytes after the `done` already moved), retrying an interrupted call; fewer bytes only
// where the file ends, -1 on a failing call.
template <typename Some>
long ioLoop(long length, Some some) {
  long done = 0;
  while (done < length) {
    ssize_t n = some(size_t(length - done), done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Reads up to `length` bytes at the system file pointer; -1 on a failing call.
long readAll(int fd, unsigned char* destination, long length) {
  return ioLoop(length, [=](size_t count, long done) { return ::read(fd, destination + done, count); });
}

long writeAll(int fd, const unsigned char* source, long length) {
  long done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, source + done, size_t(length - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done ? done : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return done;
}

int32_t lengthOf(int fd) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
  return int32_t(uint32_t(uint64_t(st.st_size)));  // the low 32 bits
}

// One buffer-full from the file position; the fill is the bytes read.
int32_t refill(File* f) {
  f->bufferPosition = 0;
  f->bufferFill = 0;
  long n = readAllAt(f->fd, f->buffer, f->bufferSize, off_t(uint32_t(f->position)));
  f->seekBehind = true;
  if (n < 0) {
    systemError(errno);
    return 0;
  }
  f->bufferFill = int32_t(n);
  f->position += int32_t(n);
  return int32_t(n);
}

// Copies what the buffer holds, up to `wanted` bytes.
int32_t takeFromBuffer(File* f, unsigned char* destination, int32_t wanted) {
  int32_t n = f->bufferFill - f->bufferPosition;
  if (n > wanted) n = wanted;
  if (n <= 0) return 0;
  std::memcpy(destination, f->buffer + f->bufferPosition, size_t(n));
  f->bufferPosition += n;
  return n;
}

int32_t refillAndCopy(File* f, unsigned char* destination, int32_t delivered, int32_t length) {
  while (delivered < length) {
    if (refill(f) == 0) return delivered;
    delivered += takeFromBuffer(f, destination + delivered, length - delivered);
  }
  return delivered;
}

[[noreturn]] void fatalId(int id) {
  fundo2::w(1, fundo2::loadstat(&strings, id));
  std::abort();  // not reached: a fatal message does not return
}

[[noreturn]] void cannotOpen(const char* name) {
  fundo2::wf(1, fundo2::loadstat(&strings, 80), name);
  std::abort();
}

}  // namespace

long readAllAt(int fd, unsigned char* destination, long length, off_t at) {
  return ioLoop(length, [=](size_t count, long done) {
    return ::pread(fd, destination + done, count, at + done);
  });
}

bool writeAllAt(int fd, const unsigned char* source, long length, off_t at) {
  return ioLoop(length, [=](size_t count, long done) {
    return ::pwrite(fd, source + done, count, at + done);
  }) == length;
}

File* wfopenb(const char* name, const char* mode, int32_t bufferSize) {
  uint32_t access = 0;
  uint32_t attributes = 0;
  bool create = false;
  if (bufferSize < 0) bufferSize = 0;
  for (const char* p = mode ? mode : ""; *p; ++p) {
    switch (*p) {
      case '+':
        create = true;
        break;
      case 'r':
        access |= kRead;
        break;
      case 'w':
        access |= kRead | kWrite;
        if (bufferSize != 0) fatalId(16);
        break;
      case 'x':
        access |= kRead | kWrite;
        if (bufferSize != 0) fatalId(16);
        create = true;
        attributes |= kTemporary;
        break;
      default:
        fatalId(32);
    }
  }
  if (!(access & kRead)) bufferSize = 0;

  // The buffer lives in the same allocation, just after the handle.
  File* f = static_cast<File*>(std::calloc(1, sizeof(File) + size_t(bufferSize)));
  if (!f) fatalId(64);
  f->fd = -1;
  f->buffer = bufferSize ? reinterpret_cast<unsigned char*>(f + 1) : nullptr;

  char opened[kPathMax];
  if (!name) {
    const char* temporary = wffulltempname(nullptr, 1);
    if (!temporary) {
      std::free(f);
      const char* dir = std::getenv("TMPDIR");
      cannotOpen(dir && *dir ? dir : "/tmp");
    }
    std::strcpy(opened, temporary);
    attributes |= kTemporary;
    create = true;
  } else if (std::strlen(name) >= sizeof opened) {
    std::free(f);
    cannotOpen(name);  // would not fit the handle's path
  } else {
    // The name as asked for: a created file keeps it, an existing one not there under it is
    // looked for ignoring case below.
    std::strcpy(opened, name);
  }

  int flags = O_CLOEXEC;
  mode_t permissions = (attributes & kTemporary) ? 0600 : 0666;
  if (access == 0) {
    // No access: the file is there (created when asked for) but can be neither read nor written.
    if (create) {
      int c = ::open(opened, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions);
      if (c >= 0) ::close(c);
    }
    flags |= O_PATH;
  } else {
    flags |= (access & kWrite) ? O_RDWR : O_RDONLY;
    if (create) flags |= O_CREAT | O_TRUNC;
  }
  int fd = ::open(opened, flags, permissions);
  // An existing file is opened as named when it is there; the case-insensitive match, which
  // costs a system call even then, only when it is not.
  if (fd < 0 && errno == ENOENT && !create && resolveExisting(name, opened, sizeof opened))
    fd = ::open(opened, flags, permissions);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    if (!name) ::unlink(opened);
    std::free(f);
    cannotOpen(name ? name : opened);
  }

  f->fd = fd;
  f->length = int32_t(uint32_t(uint64_t(st.st_size)));  // the low 32 bits, as lengthOf
  f->bufferSize = bufferSize;
  f->access = access;
  f->attributes = attributes;
  std::strcpy(f->path, opened);
  if ((access & kRead) && bufferSize) {
    f->bufferPosition = 0;
    long n = readAll(fd, f->buffer, bufferSize);
    if (n < 0) {
      systemError(errno);
      n = 0;
    }
    f->bufferFill = int32_t(n);
    f->position += int32_t(n);
  }
  return f;
}

File* wfopen(const char* name, const char* mode) {
  return wfopenb(name, mode, mode && std::strchr(mode, 'r') ? 4096 : 0);
}

void wfclose(File* file) {
  if (!file) return;
  if (file->fd >= 0) ::close(file->fd);
  if (file->attributes & kTemporary) ::unlink(file->path);
  std::free(file);
}

int32_t wfreads(File* f, void* destination, int32_t length, int32_t position) {
  if (!f) fatalId(128);
  if (length <= 0) return 0;
  auto* out = static_cast<unsigned char*>(destination);
  if (!f->buffer) {
    if (position == -1) {
      if (lengthOf(f->fd) == f->position) return 0;
    } else {
      f->position = position;
    }
    errno = 0;
    long n = readAllAt(f->fd, out, length, off_t(uint32_t(f->position)));
    f->seekBehind = true;
    if (n <= 0) {
      // Nothing at all past the end is no failing call: the box names that, not "Success".
      systemError(n < 0 ? errno : ENODATA);
      return 0;
    }
    f->position += int32_t(n);
    return int32_t(n);
  }
  if (position != -1) {
    // The buffer holds the bytes just before the file position: a read that starts among them
    // takes them with no system call and goes on, as a sequential read would, from the position.
    int64_t start = int64_t(f->position) - f->bufferFill;
    if (position >= start && position <= int64_t(f->position)) {
      f->bufferPosition = int32_t(position - start);
      int32_t delivered = takeFromBuffer(f, out, length);
      return delivered == length ? delivered : refillAndCopy(f, out, delivered, length);
    }
    f->position = position;
    return refillAndCopy(f, out, 0, length);
  }
  if (f->bufferPosition >= f->bufferFill && lengthOf(f->fd) == f->position) return 0;
  if (f->bufferFill - f->bufferPosition >= length) return takeFromBuffer(f, out, length);
  int32_t delivered = takeFromBuffer(f, out, length);
  if (lengthOf(f->fd) == f->position) return delivered;
  return refillAndCopy(f, out, delivered, length);
}

int32_t wfwrites(File* f, const void* source, int32_t length, int32_t position) {
  if (!f) fatalId(128);
  if (length <= 0) return 0;
  off_t at = position == -1 ? ::lseek(f->fd, 0, SEEK_END)
                            : ::lseek(f->fd, off_t(uint32_t(position)), SEEK_SET);
  if (at < 0) return 0;
  f->seekBehind = false;
  long n = writeAll(f->fd, static_cast<const unsigned char*>(source), length);
  if (n <= 0) return 0;
  f->position += int32_t(n);
  return int32_t(n);
}

namespace {
// size x count as a byte length, with the count cut so the product stays in 32 bits.
int32_t itemBytes(int32_t size, int32_t count) {
  if (size <= 0 || count <= 0) return 0;
  if (count > INT32_MAX / size) count = INT32_MAX / size;
  return size * count;
}
}  // namespace

int32_t wfread(void* destination, int32_t size, int32_t count, File* file) {
  int32_t bytes = itemBytes(size, count);
  if (bytes == 0) return 0;
  return wfreads(file, destination, bytes, -1) / size;
}

int32_t wfwrite(const void* source, int32_t size, int32_t count, File* file) {
  int32_t bytes = itemBytes(size, count);
  if (bytes == 0) return 0;
  return wfwrites(file, source, bytes, -1) / size;
}

int wfgetc(File* file) {
  if (!file) return 0;
  unsigned char c = 0;
  return wfreads(file, &c, 1, -1) == 1 ? c : 0;
}

char wfgetch(File* file) { return char(wfgetc(file)); }

int wfputc(int character, File* file) {
  if (!file) return 0;
  unsigned char c = static_cast<unsigned char>(character);
  return wfwrites(file, &c, 1, -1) == 1 ? character : 0;
}

int16_t wfputs(const char* text, File* file) {
  if (!file || !text || !*text) return -1;
  const char* lf = std::strchr(text, '\n');
  int32_t before = int32_t(lf ? lf - text : int32_t(std::strlen(text)));
  int32_t written = before ? wfwrites(file, text, before, -1) : 0;
  if (written == before && lf && wfwrites(file, "\r\n", 2, -1) == 2) ++written;
  if (written == 0) return -1;
  return int16_t(written > SHRT_MAX ? SHRT_MAX : written);
}

int32_t wfgets(char* buffer, int32_t size, File* file) {
  if (!file || !buffer || size <= 0) return 0;
  int32_t n = 0;
  while (n < size - 1) {
    bool exhausted = file->bufferPosition >= file->bufferFill && lengthOf(file->fd) == file->position;
    if (exhausted) break;
    unsigned char c;
    if (wfreads(file, &c, 1, -1) != 1) break;
    buffer[n++] = char(c);
    if (n >= 2 && buffer[n - 2] == '\r' && buffer[n - 1] == '\n') break;
  }
  buffer[n] = 0;
  return n;
}

int wfseek(File* file, int32_t offset, int origin) {
  if (!file) return 0;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return 0;
  // Reads go by position without moving the system's offset: a relative seek counts from where
  // they left the handle, as it would had they moved it.
  if (whence == SEEK_CUR && file->seekBehind) ::lseek(file->fd, off_t(uint32_t(file->position)), SEEK_SET);
  file->seekBehind = false;
  off_t at = ::lseek(file->fd, off_t(offset), whence);
  if (at < 0) return 0;
  file->position = int32_t(uint32_t(uint64_t(at)));
  if (file->buffer) refill(file);
  return 1;
}

int32_t wftell(File* file) { return file ? file->position : -1; }

int32_t wfilelength(File* file) {
  if (!file) {
    fundo2::m(fundo2::loadstat(&strings, 128));
    return 0;
  }
  // A handle that cannot write keeps the length it was opened with: readers check every record
  // against it, and a system call each time would cost more than the read. A handle that writes
  // sees its own growth.
  return (file->access & kWrite) ? lengthOf(file->fd) : file->length;
}

char* wfname(File* file) { return file ? file->path : nullptr; }

int32_t hFileLength(int systemHandle) { return lengthOf(systemHandle); }

int FileHasCRLF(const char* name, int32_t n) {
  if (n <= 0 || n == INT32_MAX) return 0;
  File* f = wfopenb(name, "r", n + 1);
  char* bytes = static_cast<char*>(std::malloc(size_t(n)));
  if (!bytes) {
    wfclose(f);
    return 0;
  }
  int32_t got = wfreads(f, bytes, n, -1);
  wfclose(f);
  int found = 0;
  for (int32_t i = 0; i + 1 < got && !found; ++i) found = bytes[i] == '\r' && bytes[i + 1] == '\n';
  std::free(bytes);
  return found;
}

int FileIsAscii(const char* name, int32_t n) {
  if (n > 32766) n = 32766;
  if (n <= 0) return 1;
  File* f = wfopenb(name, "r", n + 1);
  unsigned char* bytes = static_cast<unsigned char*>(std::malloc(size_t(n)));
  if (!bytes) {
    wfclose(f);
    return 1;
  }
  int32_t got = wfreads(f, bytes, n, -1);
  wfclose(f);
  int ascii = 1;
  for (int32_t i = 0; i < got && ascii; ++i) {
    unsigned char c = bytes[i];
    ascii = (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  }
  std::free(bytes);
  return ascii;
}

// ---------------------------------------------------------------------------------------------
// The I/O function table: the table's entries take untyped handles.

namespace {

File* fileOf(void* handle) { return static_cast<File*>(handle); }

void ioClose(void* h) { wfclose(fileOf(h)); }
int ioGetc(void* h) { return wfgetc(fileOf(h)); }
int32_t ioLength(void* h) { return wfilelength(fileOf(h)); }
void* ioOpen(const char* name, const char* mode) { return wfopen(name, mode); }
void* ioOpenb(const char* name, const char* mode, int32_t size) { return wfopenb(name, mode, size); }
int ioPutc(int c, void* h) { return wfputc(c, fileOf(h)); }
int32_t ioRead(void* b, int32_t size, int32_t count, void* h) { return wfread(b, size, count, fileOf(h)); }
int ioSeek(void* h, int32_t offset, int origin) { return wfseek(fileOf(h), offset, origin); }
int32_t ioTell(void* h) { return wftell(fileOf(h)); }
int32_t ioWrite(const void* b, int32_t size, int32_t count, void* h) {
  return wfwrite(b, size, count, fileOf(h));
}
int32_t ioReads(void* h, void* b, int32_t length, int32_t position) {
  return wfreads(fileOf(h), b, length, position);
}
int32_t ioWrites(void* h, const void* b, int32_t length, int32_t position) {
  return wfwrites(fileOf(h), b, length, position);
}

// Constant-initialized, so a caller's static initializer may already ask for it.
IoTable table = {
    .unused0 = nullptr,
    .unused1 = nullptr,
    .unused2 = nullptr,
    .unused3 = nullptr,
    .exists = wfexists,
    .close = ioClose,
    .getc = ioGetc,
    .filelength = ioLength,
    .open = ioOpen,
    .openb = ioOpenb,
    .putc = ioPutc,
    .read = ioRead,
    .remove = wfremove,
    .seek = ioSeek,
    .tell = ioTell,
    .write = ioWrite,
    .unused16 = nullptr,
    .unused17 = nullptr,
    .reads = ioReads,
    .unused19 = nullptr,
    .tempname = wftempname,
    .unused21 = nullptr,
    .writes = ioWrites,
};

}  // namespace

IoTable* wfiodef(IoTable* destination) {
  if (!destination) return &table;
  *destination = table;
  return destination;
}

}  // namespace fylo2

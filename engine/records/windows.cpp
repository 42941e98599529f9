// The record reader's windows on its files, and the buffers they and the reader's blocks are made
// of. A window holds bytes of one read-only file from a place in it, read in again only when what
// is asked for lies outside it; it grows while reading goes forward. Every window checks what is
// asked for against the file's size taken at the open first, so a damaged count or offset never
// reads outside the file, and a file cut since the open fails the reads that reach past its new
// end. Reads go by positioned system reads where the engine reads through Fylo2's own I/O table,
// through the table otherwise (a test's table sees every read). Nothing is mapped into memory.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <new>
#include <vector>

#include "records/reader.h"

namespace nolk {

IoTable& io() {
  static IoTable table = *fylo2::wfiodef(nullptr);
  return table;
}

namespace {

int32_t lengthOf(fylo2::File* file) { return io().filelength(file); }

}  // namespace

int32_t readBytes(fylo2::File* file, int64_t position, char* to, int32_t length) {
  if (io().reads != fylo2::wfiodef(nullptr)->reads || file->fd < 0)
    return std::max(0, io().reads(file, to, length, int32_t(position)));
  int32_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(file->fd, to + done, size_t(length - done), off_t(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += int32_t(n);
  }
  return done;
}

namespace {

// Buffers of readers closed, kept for the readers opened after them in the process: giving a
// buffer's pages back to the system at a close and having new ones zeroed for the next reader
// costs more, on some systems, than reading a window of records. At most kSpareBuffers are kept,
// none larger than kSpareBytes.
constexpr size_t kSpareBuffers = 4;
constexpr size_t kSpareBytes = size_t(1) << 20;

struct Spares {
  std::mutex lock;
  std::vector<std::vector<char>> kept;
};

Spares& spares() {
  // Never destroyed: a dat closed while the process ends may still give its buffers back.
  static Spares* s = new Spares;
  return *s;
}

}  // namespace

std::vector<char> takeBuffer(size_t bytes) {
  std::vector<char> buffer;
  {
    Spares& s = spares();
    std::lock_guard<std::mutex> hold(s.lock);
    auto best = s.kept.end();
    for (auto k = s.kept.begin(); k != s.kept.end(); ++k)
      if (k->capacity() >= bytes && (best == s.kept.end() || k->capacity() < best->capacity()))
        best = k;
    if (best != s.kept.end()) {
      buffer = std::move(*best);
      s.kept.erase(best);
    }
  }
  buffer.clear();
  buffer.reserve(bytes);
  return buffer;
}

void lengthen(std::vector<char>& buffer, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const uintptr_t page = uintptr_t(std::max(4096L, sysconf(_SC_PAGESIZE)));
  if (bytes > buffer.size()) {
    // Both pages at the ends hold bytes of the buffer, so the whole range is the buffer's memory.
    const uintptr_t from = uintptr_t(buffer.data() + buffer.size()) & ~(page - 1);
    const uintptr_t to = (uintptr_t(buffer.data() + bytes) + page - 1) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  }
#endif
  buffer.resize(bytes);
}

void keepBuffer(std::vector<char>& buffer) {
  std::vector<char> gone = std::move(buffer);
  buffer = std::vector<char>();
  if (gone.capacity() == 0 || gone.capacity() > kSpareBytes) return;
  Spares& s = spares();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.kept.size() >= kSpareBuffers) return;
  try {
    s.kept.push_back(std::move(gone));
  } catch (const std::bad_alloc&) {
  }
}

const char* windowAt(Window& w, int64_t position, int32_t length) {
  if (!w.file || position < 0 || length < 0) return nullptr;
  if (position > w.size || length > w.size - position) return nullptr;
  if (position >= w.start && position + length <= w.start + w.fill)
    return w.bytes.data() + (position - w.start);
  // Going forward (the bytes begin inside the window or within a page after it, as the offsets of
  // the first records of blocks one after another do) doubles the next window; elsewhere a window
  // starts at a page, which costs a read no longer than a block's.
  const bool forward =
      w.fill > 0 && position >= w.start && position <= w.start + w.fill + kFirstWindowBytes;
  w.span = forward ? std::min(w.span * 2, kWindowBytes) : kFirstWindowBytes;
  const int32_t want =
      int32_t(std::min<int64_t>(std::max(length, w.span), w.size - position));
  w.fill = 0;
  if (w.bytes.size() < size_t(want) + kWindowSpare) {
    try {
      // Room for the largest window at once, so that a window that grows is never moved.
      if (w.bytes.capacity() < size_t(want) + kWindowSpare) {
        std::vector<char> room = takeBuffer(size_t(std::max(want, kWindowBytes)) + kWindowSpare);
        keepBuffer(w.bytes);
        w.bytes = std::move(room);
      }
      lengthen(w.bytes, size_t(want) + kWindowSpare);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  // A file cut since the open still gives the bytes asked for that it holds: the window then ends
  // at the cut, whatever its size.
  const int32_t got = want > 0 ? readBytes(w.file, position, w.bytes.data(), want) : 0;
  if (got < length) return nullptr;
  w.start = position;
  w.fill = got;
  return w.bytes.data();
}

bool openWindow(Window& w, fylo2::File* file) {
  w.file = file;
  w.size = file ? lengthOf(file) : 0;
  return file != nullptr;
}

void closeWindow(Window& w) {
  fylo2::wfclose(w.file);
  w.file = nullptr;
  keepBuffer(w.bytes);
}

}  // namespace nolk

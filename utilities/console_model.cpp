// The console's text buffer and view. Display lines lie one after another in one buffer, each
// ended by a NUL; the cursor's line is the last one. Room is made by dropping whole lines from the
// top in one move, never line by line.
#include "console_model.h"

#include <algorithm>
#include <cstring>

namespace console {
namespace {

constexpr int32_t kLineWidth = 127;
constexpr int32_t kThumb = 10000;   // scroll table entry: take the request's thumb position
constexpr int32_t kIgnore = 10001;  // scroll table entry: ignore the request

}  // namespace

Model::Model(unsigned requestedSize) {
  unsigned size = requestedSize == 0 ? 8192 : requestedSize <= 4096 ? 4096 : requestedSize;
  buffer_.assign(size, 0);
  const int32_t h[9] = {-1, 1, -1, 1, kThumb, kThumb, -kLineWidth, kLineWidth, kIgnore};
  const int32_t v[9] = {-1, 1, -1, 1, kThumb, kThumb, -1, 1, kIgnore};
  std::copy(h, h + 9, hTable_);
  std::copy(v, v + 9, vTable_);
  clear();
}

void Model::clear() {
  std::fill(buffer_.begin(), buffer_.end(), 0);
  fill_ = cursor_ = logicalStart_ = lastLineStart_ = firstLinePos_ = 1;
  column_ = lineCount_ = firstLine_ = firstColumn_ = 0;
  discarded_ = 0;
  rewound_ = viewMoved_ = false;
  ringWrite_ = ringRead_ = 0;
}

// Stores one byte at the cursor. The room rule counts characters, not the NULs that close wrapped
// lines, so a last check keeps even those inside the buffer.
void Model::store(char c) {
  if (cursor_ + 2 >= buffer_.size()) makeRoom(1);
  buffer_[cursor_++] = c;
  fill_ = std::max(fill_, cursor_);
}

void Model::newDisplayLine() {
  store(0);
  lastLineStart_ = cursor_;
  ++lineCount_;
  column_ = 0;
}

void Model::backspace() {
  if (cursor_ <= logicalStart_) return;
  buffer_[--cursor_] = 0;
  if (fill_ > 1) --fill_;
  if (column_ > 0) --column_;
}

void Model::write(const char* text, std::size_t count) {
  viewMoved_ = false;
  if (fill_ + count + 1 >= buffer_.size()) makeRoom(count);
  for (std::size_t k = 0; k < count; ++k) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    switch (c) {
      case 7:
        if (beep) beep();
        break;
      case 8:
        backspace();
        break;
      case 9:
        do {
          if (fill_ + 2 >= buffer_.size()) makeRoom(1);
          if (column_ >= kLineWidth) newDisplayLine();
          store(' ');
          ++column_;
        } while (column_ % 8 != 0);
        break;
      case 10:
        store(0);
        logicalStart_ = lastLineStart_ = cursor_;
        ++lineCount_;
        column_ = 0;
        break;
      case 13:
        cursor_ = logicalStart_;
        column_ = 0;
        rewound_ = true;
        break;
      case 27:
        while (cursor_ > logicalStart_) backspace();
        break;
      default:
        if (c < 28 || c == 255) break;
        if (column_ >= kLineWidth) newDisplayLine();
        store(char(c));
        ++column_;
        break;
    }
  }
  if (cursor_ >= fill_) {
    fill_ = cursor_;
    buffer_[cursor_] = 0;
  }
  follow();
}

// Drops whole display lines from the top: at least n brought up to whole eighths of the buffer.
void Model::makeRoom(std::size_t n) {
  const std::size_t chunk = buffer_.size() / 8;
  const std::size_t target = chunk * ((chunk + std::max<std::size_t>(n, 1) - 1) / chunk);
  unsigned p = 1;
  int32_t lines = 0;
  while (p - 1 < target && p < lastLineStart_) {
    p += unsigned(std::strlen(buffer_.data() + p)) + 1;
    ++lines;
  }
  const unsigned dropped = p - 1;
  if (dropped == 0) return;
  const unsigned moved = fill_ >= p ? fill_ - p + 1 : 0;
  std::memmove(buffer_.data() + 1, buffer_.data() + p, moved);
  std::fill(buffer_.begin() + 1 + moved, buffer_.end(), 0);
  auto down = [&](unsigned& pos) { pos = pos > dropped ? pos - dropped : 1; };
  down(fill_);
  down(cursor_);
  down(logicalStart_);
  down(lastLineStart_);
  lineCount_ -= lines;
  discarded_ += lines;
  // A view that lay among the dropped lines restarts at the first line.
  if (firstLinePos_ <= dropped || firstLine_ < lines) {
    firstLinePos_ = 1;
    firstLine_ = 0;
  } else {
    firstLinePos_ -= dropped;
    firstLine_ -= lines;
  }
}

unsigned Model::positionOfLine(int32_t number) const {
  unsigned p = 1;
  for (int32_t k = 0; k < number && p < lastLineStart_; ++k)
    p += unsigned(std::strlen(buffer_.data() + p)) + 1;
  return p;
}

void Model::follow() {
  if (lineCount_ > firstLine_ + visibleRows_) {
    firstLine_ = std::max(0, lineCount_ - (visibleRows_ + 1) / 2);
    firstLinePos_ = positionOfLine(firstLine_);
    viewMoved_ = true;
  }
  if (column_ < firstColumn_ || column_ > firstColumn_ + visibleColumns_) {
    firstColumn_ = std::clamp(column_ - (visibleColumns_ + 1) / 2, 0, kLineWidth - 1);
    viewMoved_ = true;
  }
}

std::string Model::line(int32_t number) const {
  if (number < 0 || number > lineCount_) return {};
  return std::string(buffer_.data() + positionOfLine(number));
}

std::vector<std::string> Model::lines() const {
  std::vector<std::string> out;
  for (unsigned p = 1; p <= lastLineStart_;) {
    out.emplace_back(buffer_.data() + p);
    p += unsigned(out.back().size()) + 1;
  }
  return out;
}

void Model::resize(int clientWidth, int clientHeight, int charWidth, int lineHeight,
                   int vScrollWidth, int hScrollHeight) {
  visibleColumns_ = std::max(0, (clientWidth - vScrollWidth) / std::max(1, charWidth));
  visibleRows_ = std::max(0, (clientHeight - hScrollHeight) / std::max(1, lineHeight));
  hTable_[PageUp] = -(visibleColumns_ / 2);
  hTable_[PageDown] = visibleColumns_ / 2;
  vTable_[PageUp] = 1 - visibleRows_;
  vTable_[PageDown] = visibleRows_ - 1;
}

bool Model::scroll(bool vertical, int code, int thumb) {
  if (!displayUpdates || code < 0 || code > 8) return false;
  const int32_t step = (vertical ? vTable_ : hTable_)[code];
  if (step == kIgnore) return false;
  int32_t& first = vertical ? firstLine_ : firstColumn_;
  int32_t wanted = step == kThumb ? thumb - 1 : first + step;
  wanted = vertical ? std::clamp(wanted, 0, lineCount_) : std::clamp(wanted, 0, kLineWidth - 1);
  if (wanted == first) return false;
  first = wanted;
  if (vertical) firstLinePos_ = positionOfLine(first);
  return true;
}

bool Model::pushKey(unsigned char c) {
  uint16_t next = uint16_t((ringWrite_ + 1) % 256);
  if (next == ringRead_) {
    if (beep) beep();
    return false;
  }
  ringWrite_ = next;
  ring_[ringWrite_] = c;
  return true;
}

int Model::popKey() {
  if (!hasKey()) return -1;
  ringRead_ = uint16_t((ringRead_ + 1) % 256);
  return ring_[ringRead_];
}

std::string Model::savedText(const std::string& caption) const {
  std::string out = caption.substr(0, 124) + "\r\n\r\n";
  for (const std::string& l : lines()) out += l + "\r\n";
  return out;
}

}  // namespace console

// The text of a console window, without the window: one fixed buffer of NUL-terminated display
// lines (at most 127 characters each) that written characters are interpreted into, the view's
// first line and column with their scroll rules, and the ring of typed keys. The Qt window paints
// from it and feeds it keys and scroll requests; tests drive it directly.
//
// Guarantees: nothing is ever stored outside the buffer (when a call would not fit, the oldest
// whole lines are dropped, an eighth of the buffer at a time); the first byte of the buffer is
// always NUL and the text starts after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace console {

// Scroll request codes, as the window system numbers them.
enum ScrollCode { LineUp, LineDown, PageUp, PageDown, ThumbPosition, ThumbTrack, Top, Bottom, EndScroll };

class Model {
 public:
  // A requested size of 0 gives 8192 bytes, one up to 4096 gives 4096; the window asks for 32760.
  explicit Model(unsigned requestedSize = 32760);

  // Interprets `count` characters (bell, backspace, tab, line feed, carriage return, escape;
  // 28-254 stored; the rest ignored) and moves the view to follow the cursor.
  void write(const char* text, std::size_t count);
  void write(const std::string& text) { write(text.data(), text.size()); }

  // Empties the buffer, the ring and the view.
  void clear();

  // Called for a bell character and for a key that finds the ring full.
  std::function<void()> beep;

  // Display lines from the buffer start to the cursor's line.
  std::vector<std::string> lines() const;
  std::string line(int32_t number) const;  // "" beyond the last line

  // The client area, in pixels, and the font and scroll-bar sizes: sets the visible rows and
  // columns and the page steps of the scroll tables.
  void resize(int clientWidth, int clientHeight, int charWidth, int lineHeight, int vScrollWidth,
              int hScrollHeight);

  // A scroll request; true when the view moved. Ignored while display updates are off.
  bool scroll(bool vertical, int code, int thumb = 0);

  // Keyboard ring: false (and a beep) when 255 keys already wait.
  bool pushKey(unsigned char c);
  bool hasKey() const { return ringWrite_ != ringRead_; }
  int popKey();  // -1 when empty

  // The saved console text: the caption (at most 124 characters), a blank line, then every display
  // line up to the cursor's line, each ended by CR LF.
  std::string savedText(const std::string& caption) const;

  // State the window and the tests read.
  unsigned size() const { return unsigned(buffer_.size()); }
  unsigned fill() const { return fill_; }
  unsigned cursor() const { return cursor_; }
  int32_t column() const { return column_; }
  int32_t lineCount() const { return lineCount_; }
  int32_t firstVisibleLine() const { return firstLine_; }
  int32_t firstVisibleColumn() const { return firstColumn_; }
  int32_t visibleRows() const { return visibleRows_; }
  int32_t visibleColumns() const { return visibleColumns_; }
  int32_t discardedLines() const { return discarded_; }
  bool rewound() const { return rewound_; }
  bool viewMoved() const { return viewMoved_; }  // by the last write
  const int32_t* scrollTable(bool vertical) const { return vertical ? vTable_ : hTable_; }
  const char* buffer() const { return buffer_.data(); }

  bool echo = true;
  bool displayUpdates = true;

 private:
  void store(char c);
  void newDisplayLine();
  void backspace();
  void makeRoom(std::size_t n);
  void follow();
  unsigned positionOfLine(int32_t number) const;

  std::vector<char> buffer_;
  unsigned fill_ = 1, cursor_ = 1, logicalStart_ = 1, lastLineStart_ = 1, firstLinePos_ = 1;
  int32_t column_ = 0, lineCount_ = 0, firstLine_ = 0, firstColumn_ = 0;
  int32_t visibleColumns_ = 80, visibleRows_ = 25;
  int32_t discarded_ = 0;
  bool rewound_ = false, viewMoved_ = false;
  int32_t hTable_[9], vTable_[9];
  unsigned char ring_[256] = {};
  uint16_t ringWrite_ = 0, ringRead_ = 0;
};

}  // namespace console

// The document viewer (see LvwCtrl.h). While bound, 1 <= top line <= max(1, line count); no line
// outside 1 .. line count and no page outside 1 .. page count is ever asked of the engine.
#include "LvwCtrl.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QScrollBar>

#include <algorithm>
#include <cstring>

#include "forms.h"
#include "fundo2.h"
#include "nolk32.h"

namespace controls {

namespace {
// The widest line the horizontal bar reaches right after binding (before a paint measured lines).
constexpr int kBoundRange = 256;

// ASCII letters and digits only; any byte above 127 counts as neither, so a double-clicked word
// stops at an accented character.
bool letterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
// Tells whether the character just left of a row's visible text continues a word cut by the left
// edge.
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The c != 0 test is needed because strchr finds the string's terminator when asked for 0. Period,
// comma and hyphen are not delimiters, so they stay inside a word.
bool delimiter(char c) {
  return c != 0 && (std::strchr(" ()[]{}<>@#$%^&*/+=~|?;:!\n\t\f\"'", c) != nullptr);
}

// Creates a control for the ProgID. The QPointer lets the deleter see whether the widget still
// exists when the last reference goes.
const automation::ClassRegistration registration("LVW.LvwCtrl.1", [] {
  auto* control = new LvwCtrl;
  QPointer<LvwCtrl> guard(control);
  // A control put on a form belongs to the form; one that never was is deleted with its last
  // reference.
  return std::shared_ptr<LvwCtrl>(control, [guard](LvwCtrl*) {
    // A control that was already deleted leaves guard null, and one with a parent is left to it,
    // so the control is never deleted twice.
    if (guard && !guard->parent()) delete guard.data();
  });
});
}  // namespace

LvwCtrl::LvwCtrl(QWidget* parent) : ViewerCtrl(parent) {}

// Drops the document's usage before closing it, the reverse of the order setDocName registers them
// in.
LvwCtrl::~LvwCtrl() {
  if (doc_) {
    automation::unregisterUsage(docUsage_);
    NOLKDocClose(doc_);
  }
}

// ---------------------------------------------------------------------------------------------
// Binding

void LvwCtrl::setDocName(const std::string& name) {
  if (setUsage_ == 0)
    throw automation::ComError(2, "Lvw", "SetUsage must be set before Doc Name is presented for opening.");
  // A usage that names no set gives null here and so ends in error 3, like a failed open.
  NolkSet* set = automation::handleOf<NolkSet>(setUsage_, automation::HandleKind::Set);
  NolkDoc* doc = set ? NOLKDocOpen(set, name.c_str()) : nullptr;
  // The new document is opened before the old one is closed, so a failure leaves the earlier
  // binding whole.
  if (!doc) throw automation::ComError(3, "Lvw", "Unable to open Doc.");
  // A second binding replaces the first; its document is closed.
  if (doc_) {
    automation::unregisterUsage(docUsage_);
    NOLKDocClose(doc_);
  }
  doc_ = doc;
  docUsage_ = automation::registerUsage(automation::HandleKind::Document, doc);
  tokens_ = NOLKDocTokens(doc);
  setHorizontalMax(kBoundRange);
  // The range starts at 1 so scroll bar positions are line numbers; max(1, …) keeps the range
  // valid for a document of no lines.
  verticalScrollBar()->setRange(1, std::max(1, NOLKDocLineCount(doc)));
  docName_ = name;
  // Keeps the old top line where it fits. For example, top 500 on a new 120-line document becomes
  // 120, and the initial 0 becomes 1.
  top_ = std::clamp(top_, 1, std::max(1, NOLKDocLineCount(doc)));
}

// If setDocName throws, the new set usage stays stored and the exception reaches the caller. On
// success the document's usage number is returned.
int32_t LvwCtrl::Use(int32_t NolkUsage, const std::string& DocName) {
  setUsage_ = NolkUsage;
  setDocName(DocName);
  return docUsage_;
}

int32_t LvwCtrl::Lines() { return doc_ ? NOLKDocLineCount(doc_) : 0; }

// An unbound control answers the literal "DocLabel". Trailing blanks are trimmed, so "Q3 REPORT
// " gives "Q3 REPORT", and a null label gives "".
std::string LvwCtrl::DocLabel() {
  if (!doc_) return "DocLabel";
  const char* label = NOLKDocLabel(doc_);
  std::string t = label ? label : "";
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::string LvwCtrl::rowText(int32_t row) {
  if (!doc_ || row < 1 || row > Lines()) return {};
  const char* line = NOLKDocLine(doc_, row);
  return line ? line : "";
}

// ---------------------------------------------------------------------------------------------
// Moves

void LvwCtrl::setLine(int32_t v) {
  // Unlike moveTo this rejects an out-of-range value rather than clamping it, and it repaints and
  // fires the moved event itself instead of calling showTop.
  if (!doc_ || v < 1 || v > Lines()) return;
  top_ = v;
  viewport()->update();
  fireMoved();
}

void LvwCtrl::moveTo(int32_t line) {
  // Clamps into the document, so 0 becomes 1 and 999 on a 120-line document becomes 120. Unbound,
  // it becomes 1.
  top_ = std::clamp(line, 1, std::max(1, Lines()));
  showTop();
}

void LvwCtrl::MoveUp() {
  if (top_ > 1) moveTo(top_ - 1);
}

void LvwCtrl::MoveDown() {
  if (doc_ && top_ < Lines()) moveTo(top_ + 1);
}

// Keeps one line of overlap. Top 10 with 25 rows shown goes to 34, and with 1 row shown it goes to
// 11, never past the last line.
void LvwCtrl::MoveScreenDown() {
  // With a single row shown the screen still moves one line.
  if (doc_) moveTo(std::min(Lines(), top_ + std::max(rowsShown_ - 1, 1)));
}

void LvwCtrl::MoveScreenUp() {
  if (!doc_) return;
  // Top 34 with 25 rows goes back to 10. With at most one row shown v equals top_, and the next
  // line steps one line back instead.
  int32_t v = std::max(1, top_ - rowsShown_ + 1);
  if (v == top_) v = std::max(1, v - 1);
  moveTo(v);
}

int32_t LvwCtrl::pageCount() { return doc_ ? NOLKDocPageCount(doc_) : 0; }

int32_t LvwCtrl::pageOf(int32_t line) {
  const int32_t count = pageCount();
  int32_t p = 0;
  for (int32_t q = 1; q <= count; ++q) {
    const int32_t t = NOLKDocTOPLine(doc_, int16_t(q));
    if (t == 0 || t > line) break;
    p = q;
  }
  return p;
}

void LvwCtrl::MovePageDown() {
  if (!doc_) return;
  const int32_t p = pageOf(top_);
  if (p < pageCount()) {
    const int32_t t = NOLKDocTOPLine(doc_, int16_t(p + 1));
    if (t != 0) moveTo(t);
  }
}

void LvwCtrl::MovePageUp() {
  if (!doc_) return;
  const int32_t p = pageOf(top_);
  if (p < 1) return;
  const int32_t t = NOLKDocTOPLine(doc_, int16_t(p));
  if (t != 0 && t < top_) {
    moveTo(t);  // inside a page: to its first line
  } else if (p > 1) {
    const int32_t u = NOLKDocTOPLine(doc_, int16_t(p - 1));
    if (u != 0) moveTo(u);
  }
}

void LvwCtrl::MoveTop() { moveTo(1); }

void LvwCtrl::MoveBottom() {
  // Puts the last line at the top of the viewport, so it is the only row painted.
  if (doc_) moveTo(Lines());
}

// The vertical range is 1 .. line count, so the thumb position is taken as a line number; moveTo
// still clamps it.
void LvwCtrl::thumbTo(int32_t position) { moveTo(position); }

// ---------------------------------------------------------------------------------------------
// Search

int32_t LvwCtrl::Search(const std::string& s) {
  if (!doc_) return 0;
  // firstFound_ and lastFound_ bound the walk that OfCount follows. They are zeroed when nothing
  // is found, which makes FirstFoundLine and LastFoundLine answer 0. The search text is kept even
  // then.
  const int32_t n = NOLKDocSearch(doc_, s.c_str(), 1, 0);
  if (n != 0) {
    lastFound_ = NOLKDocLastLN(doc_);
    firstFound_ = NOLKDocFirstLN(doc_);
  } else {
    firstFound_ = lastFound_ = 0;
  }
  searchText_ = s;
  return n;
}

int32_t LvwCtrl::Found() { return doc_ ? NOLKDocFoundCount(doc_) : 0; }

int32_t LvwCtrl::FirstFoundLine() {
  // Reads the first found line from the engine again and sets OfCount to 1. Nothing is asked of
  // the engine unless the last search found something, and the view does not move.
  if (doc_ && firstFound_ != 0) {
    firstFound_ = NOLKDocFirstLN(doc_);
    ofCount_ = 1;
    return firstFound_;
  }
  ofCount_ = 0;
  return 0;
}

int32_t LvwCtrl::LastFoundLine() {
  // Sets OfCount to the number found, the position of the last found line among them.
  if (doc_ && lastFound_ != 0) {
    lastFound_ = NOLKDocLastLN(doc_);
    ofCount_ = NOLKDocFoundCount(doc_);
    return lastFound_;
  }
  ofCount_ = 0;
  return 0;
}

int32_t LvwCtrl::NextFoundLine() {
  if (!doc_) {
    ofCount_ = 0;
    return 0;
  }
  // Running off the end moves the view to the bottom and leaves OfCount as it was. If the engine
  // answers 9 after first 5 and last 14, OfCount goes from 1 to 2.
  const int32_t r = NOLKDocNextLN(doc_);
  if (r == 0) {
    MoveBottom();
    return 0;
  }
  if (firstFound_ < r && r <= lastFound_) ++ofCount_;
  return r;
}

int32_t LvwCtrl::PrevFoundLine() {
  if (!doc_) {
    ofCount_ = 0;
    return 0;
  }
  // At the first found line the count is not lowered again, because r equal to lastFound_ is
  // excluded and firstFound_ is included.
  const int32_t r = NOLKDocPrevLN(doc_);
  if (r == 0) {
    MoveTop();
    return 0;
  }
  if (firstFound_ <= r && r < lastFound_) --ofCount_;
  return r;
}

// ---------------------------------------------------------------------------------------------
// Painting and the outlined words

std::vector<LvwCtrl::Box> LvwCtrl::outlinedWords(const std::string& shown, char leftOfShown) const {
  std::vector<Box> boxes;
  // Without search tokens no row gets outlines.
  if (!tokens_ || tokens_->count <= 0 || !tokens_->words) return boxes;
  const std::string lower = fundo2::lower(shown);
  const int n = int(lower.size());
  int i = 0;
  // Splits the text at delimiters and drops one trailing period, comma or hyphen, so "cost," gives
  // a box over "cost". Runs of only hyphens or only dots are skipped.
  while (i < n) {
    while (i < n && delimiter(lower[size_t(i)])) ++i;
    const int start = i;
    while (i < n && !delimiter(lower[size_t(i)])) ++i;
    std::string word = lower.substr(size_t(start), size_t(i - start));
    if (!word.empty() && (word.back() == '.' || word.back() == ',' || word.back() == '-')) word.pop_back();
    if (word.empty() || word.find_first_not_of('-') == std::string::npos ||
        word.find_first_not_of('.') == std::string::npos)
      continue;
    // A word cut by the left edge is not the word the search found.
    if (start == 0 && letter(leftOfShown)) continue;
    // Each matching token adds its own box, so a word two tokens match is outlined twice. Types 1
    // and 2 match through fundo2's lstrwcrd and lstregexp when they return 0; any other type
    // matches nothing.
    for (int32_t k = 0; k < tokens_->count; ++k) {
      const NolkDocToken& t = tokens_->words[k];
      if (!t.word) continue;
      const bool match = t.type == 0   ? std::strcmp(t.word, word.c_str()) == 0
                         : t.type == 1 ? fundo2::lstrwcrd(t.word, word.c_str()) == 0
                         : t.type == 2 ? fundo2::lstregexp(t.word, word.c_str()) == 0
                                       : false;
      if (match) boxes.push_back({start, int(word.size())});
    }
  }
  return boxes;
}

// Rows are drawn from the top line until the lines or the viewport height run out. The horizontal
// maximum follows the longest line among the rows painted, in bytes.
void LvwCtrl::paintRows(QPainter& painter) {
  const QRect area = viewport()->rect();
  painter.fillRect(area, oleColour(back_));
  if (!doc_) {
    setHorizontalMax(0);
    return;
  }
  painter.setBackgroundMode(Qt::TransparentMode);
  const QPen boxPen(Qt::red, 2, Qt::DotLine);
  const int32_t lines = Lines();
  const bool searched = tokens_ && tokens_->count > 0;
  int longest = 0;
  int y = 0;
  int32_t rows = 0;
  for (int32_t i = top_; i <= lines && y < area.height(); ++i) {
    const std::string text = rowText(i);
    // measureRow is called once, before the first row is drawn.
    if (rows == 0) measureRow();
    longest = std::max(longest, int(text.size()));
    // offset_ is the first visible column. A row no longer than it draws no text but still takes a
    // row's height.
    if (int64_t(text.size()) > offset_) {
      const char left = offset_ > 0 ? text[size_t(offset_ - 1)] : 0;
      const std::string part = text.substr(size_t(offset_));
      const QString shown = forms::fromCp1252(part);
      painter.drawText(QRect(0, y, area.width(), rowHeight_), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
      if (!sel_.empty()) paintSelection(painter, i, shown, y, -1);
      // Outlines are drawn on found lines and also on the line after a found line.
      if (searched && (NOLKDocLineIsFound(doc_, i) || (i > 1 && NOLKDocLineIsFound(doc_, i - 1)))) {
        painter.save();
        painter.setPen(boxPen);
        for (const Box& b : outlinedWords(part, left)) {
          // CP1252 maps each byte to one character, so byte positions in part index shown
          // directly. The box is closed by returning to its first corner.
          const int x0 = extent(shown, b.start);
          const int w = extent(shown.mid(b.start), b.length);
          painter.drawPolyline(QPolygon({QPoint(x0, y), QPoint(x0 + w, y), QPoint(x0 + w, y + rowHeight_),
                                         QPoint(x0, y + rowHeight_), QPoint(x0, y)}));
        }
        painter.restore();
      }
    }
    y += rowHeight_;
    ++rows;
  }
  finishPaint(rows);
  setHorizontalMax(longest);
}

// Gives the 1-based column whose character covers x. For example, with offset 10, 8-pixel
// characters and x 20, extent(3) = 24 exceeds 20, giving 13. Past the text's end it gives length +
// 1, and a row ending before the offset gives 0.
int32_t LvwCtrl::columnAt(const std::string& text, int x) {
  const int64_t len = int64_t(text.size());
  if (len <= offset_) return 0;
  const QString shown = visible(text);
  const int v = int(len - offset_);
  for (int i = 1; i <= v; ++i)
    if (extent(shown, i) > x) return offset_ + i;
  return offset_ + v + 1;
}

// ---------------------------------------------------------------------------------------------
// The word under a double click

std::string LvwCtrl::WordAtDblClick() {
  // sel_.left is the clicked 1-based column. For "net total 45" clicked at column 6, start walks
  // back to index 4 and end forward to 9, giving "total" and a selection of columns 5..9.
  if (!drawn_ || !doc_ || sel_.top == 0 || sel_.top < 1 || sel_.top > Lines()) return {};
  const std::string s = rowText(sel_.top);
  const int32_t c = sel_.left;
  const int32_t len = int32_t(s.size());
  if (s.empty() || c > len || c < 1) return {};
  int32_t start;
  if (letterOrDigit(s[size_t(c - 1)])) {
    start = c - 1;
    while (start > 0 && letterOrDigit(s[size_t(start - 1)])) --start;
  } else {
    // A click on a non-word character takes the word after it. If that is only one character and
    // it is neither a letter nor a digit, nothing is returned.
    start = c;
  }
  int32_t end = c;
  while (end < len && letterOrDigit(s[size_t(end)])) ++end;
  std::string word =
      start < len ? fundo2::trim(s.substr(size_t(start), size_t(std::max(1, end - start)))) : std::string();
  if (word.size() == 1 && !letterOrDigit(word[0])) return {};
  sel_.left = start + 1;
  sel_.right = start + int32_t(word.size());
  viewport()->update();
  fireSelected();
  return word;
}

// ---------------------------------------------------------------------------------------------
// Printing by events

int32_t LvwCtrl::Pages() { return doc_ ? std::max(1, pageCount()) : 0; }

std::string LvwCtrl::pageText(int32_t p) {
  if (!doc_) return {};
  const int32_t count = pageCount();
  const int32_t lines = Lines();
  int32_t from = 0, to = -1;
  if (count == 0) {
    // A document without page entries is one page.
    if (p == 1) from = 1, to = lines;
  } else if (p >= 1 && p <= count) {
    from = NOLKDocTOPLine(doc_, int16_t(p));
    const int32_t next = p < count ? NOLKDocTOPLine(doc_, int16_t(p + 1)) : 0;
    to = next > 0 ? next - 1 : lines;
    if (from == 0) to = -1;
  }
  std::string text;
  for (int32_t l = std::max(from, 1); l <= to && l <= lines; ++l) {
    text += rowText(l);
    text += "\r\n";
  }
  std::replace(text.begin(), text.end(), '\f', ' ');
  return text;
}

// Qt receivers such as PagePrinter get the page first, then the automation sink.
void LvwCtrl::firePrintPage(const std::string& text) {
  emit PrintPage(text);
  std::vector<automation::Variant> args{text};
  sinkCall("PrintPage", args);
}

void LvwCtrl::firePrintEnd() {
  emit PrintEnd();
  std::vector<automation::Variant> none;
  sinkCall("PrintEnd", none);
}

void LvwCtrl::PrintAll() { PrintPages(1, Pages()); }

void LvwCtrl::PrintPages(int32_t start, int32_t end) {
  if (!doc_) return;
  printing_ = true;
  // PrintStop clears printing_, so a handler that calls it ends the loop after the current page.
  // Pages past the count are still sent, as "". PrintEnd fires in every case, even when start is
  // after end.
  for (int32_t p = start; p <= end && printing_; ++p) firePrintPage(pageText(p));
  firePrintEnd();
}

// Sends the selection as one page, with form feeds as blanks; an empty selection sends only
// PrintEnd.
void LvwCtrl::PrintSelection() {
  if (!doc_) return;
  std::string t = SelText();
  if (!t.empty()) {
    std::replace(t.begin(), t.end(), '\f', ' ');
    firePrintPage(t);
  }
  firePrintEnd();
}

// ---------------------------------------------------------------------------------------------
// Late binding

const automation::DispatchTable& LvwCtrl::dispatch() const {
  using automation::Args;
  using automation::Variant;
  // Built once on first use and shared by every instance. addCommon adds the base viewer's members
  // before these.
  static const automation::DispatchTable table = [] {
    auto b = automation::DispatchTable::of<LvwCtrl>();
    addCommon(b);
    b.get("DocName", [](LvwCtrl& c, Args&) { return Variant(c.DocName()); })
        .put("DocName", [](LvwCtrl& c, Args& a) { c.setDocName(a.value().toString()); return Variant(); })
        .get("DocUsage", [](LvwCtrl& c, Args&) { return Variant(c.DocUsage()); })
        .get("Line", [](LvwCtrl& c, Args&) { return Variant(c.Line()); })
        .put("Line", [](LvwCtrl& c, Args& a) { c.setLine(a.value().toLong()); return Variant(); })
        .get("Lines", [](LvwCtrl& c, Args&) { return Variant(c.Lines()); })
        .get("DocLabel", [](LvwCtrl& c, Args&) { return Variant(c.DocLabel()); })
        .get("FirstFoundLine", [](LvwCtrl& c, Args&) { return Variant(c.FirstFoundLine()); })
        .get("LastFoundLine", [](LvwCtrl& c, Args&) { return Variant(c.LastFoundLine()); })
        .get("NextFoundLine", [](LvwCtrl& c, Args&) { return Variant(c.NextFoundLine()); })
        .get("PrevFoundLine", [](LvwCtrl& c, Args&) { return Variant(c.PrevFoundLine()); })
        .get("Found", [](LvwCtrl& c, Args&) { return Variant(c.Found()); })
        .get("SearchString", [](LvwCtrl& c, Args&) { return Variant(c.SearchString()); })
        .get("OfCount", [](LvwCtrl& c, Args&) { return Variant(c.OfCount()); })
        .get("WordAtDblClick", [](LvwCtrl& c, Args&) { return Variant(c.WordAtDblClick()); })
        .get("Pages", [](LvwCtrl& c, Args&) { return Variant(c.Pages()); })
        .method("Use", [](LvwCtrl& c, Args& a) { return Variant(c.Use(a.lng(0), a.str(1))); })
        .method("Search", [](LvwCtrl& c, Args& a) { return Variant(c.Search(a.str(0))); })
        .method("MoveUp", [](LvwCtrl& c, Args&) { c.MoveUp(); return Variant(); })
        .method("MoveDown", [](LvwCtrl& c, Args&) { c.MoveDown(); return Variant(); })
        .method("MoveLeft", [](LvwCtrl& c, Args&) { c.MoveLeft(); return Variant(); })
        .method("MoveRight", [](LvwCtrl& c, Args&) { c.MoveRight(); return Variant(); })
        .method("MoveScreenDown", [](LvwCtrl& c, Args&) { c.MoveScreenDown(); return Variant(); })
        .method("MoveScreenUp", [](LvwCtrl& c, Args&) { c.MoveScreenUp(); return Variant(); })
        .method("MovePageDown", [](LvwCtrl& c, Args&) { c.MovePageDown(); return Variant(); })
        .method("MovePageUp", [](LvwCtrl& c, Args&) { c.MovePageUp(); return Variant(); })
        .method("MovePageLeft", [](LvwCtrl& c, Args& a) { c.MovePageLeft(a.integer(0)); return Variant(); })
        .method("MovePageRight", [](LvwCtrl& c, Args& a) { c.MovePageRight(a.integer(0)); return Variant(); })
        .method("MoveTop", [](LvwCtrl& c, Args&) { c.MoveTop(); return Variant(); })
        .method("MoveBottom", [](LvwCtrl& c, Args&) { c.MoveBottom(); return Variant(); })
        .method("MoveFarRight", [](LvwCtrl& c, Args&) { c.MoveFarRight(); return Variant(); })
        .method("MoveFarLeft", [](LvwCtrl& c, Args&) { c.MoveFarLeft(); return Variant(); })
        .method("PrintStop", [](LvwCtrl& c, Args&) { c.PrintStop(); return Variant(); })
        .method("PrintAll", [](LvwCtrl& c, Args&) { c.PrintAll(); return Variant(); })
        .method("PrintSelection", [](LvwCtrl& c, Args&) { c.PrintSelection(); return Variant(); })
        .method("PrintPages", [](LvwCtrl& c, Args& a) { c.PrintPages(a.lng(0), a.lng(1)); return Variant(); });
    return automation::DispatchTable(b);
  }();
  return table;
}

// ---------------------------------------------------------------------------------------------
// Printing the pages on a printer

PagePrinter::PagePrinter(LvwCtrl& control, QPrinter& printer, const QFont& font)
    : printer_(printer), font_(font) {
  // Qt drops these connections when either object is destroyed.
  connect(&control, &LvwCtrl::PrintPage, this, &PagePrinter::page);
  connect(&control, &LvwCtrl::PrintEnd, this, &PagePrinter::end);
}

// Finishes a print document that no PrintEnd closed.
PagePrinter::~PagePrinter() { end(); }

void PagePrinter::page(const std::string& text) {
  // The first page opens the print document. If begin fails the page is dropped and the next page
  // tries again.
  if (!painter_) {
    painter_ = new QPainter;
    if (!painter_->begin(&printer_)) {
      delete painter_;
      painter_ = nullptr;
      return;
    }
  } else {
    printer_.newPage();
  }
  ++sheets_;
  // The font is bound to the printer each page so its metrics are in printer pixels.
  painter_->setFont(QFont(font_, &printer_));
  const QFontMetrics fm(painter_->font());
  const int height = printer_.pageLayout().paintRectPixels(printer_.resolution()).height();
  int y = 0;
  size_t at = 0;
  // A trailing CR LF yields no empty last line. With a 3000-pixel page and 50-pixel lines, 60
  // lines fit and the 61st starts a new sheet, though a sheet's first line is always drawn.
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 2;
    if (y + fm.height() > height && y > 0) {
      printer_.newPage();
      ++sheets_;
      y = 0;
    }
    painter_->drawText(0, y + fm.ascent(), forms::fromCp1252(line));
    y += fm.height();
  }
}

// Does nothing without an open painter, so PrintEnd followed by the destructor ends the document
// only once.
void PagePrinter::end() {
  if (!painter_) return;
  painter_->end();
  delete painter_;
  painter_ = nullptr;
}

}  // namespace controls

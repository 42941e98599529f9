// LvwCtrl, the document viewer: one document of an open set, one row per line, scrolled by lines,
// screens and document pages, searched through the engine with its found lines walked, the words of
// found lines that match the search outlined in red, the word under a double click, and the text of
// pages or of the selection handed to the host one `PrintPage` event at a time. Created in process by
// the ProgID "LVW.LvwCtrl.1", called early or by member name; bound by `Use` or a write of `DocName`.
//
// Pages: page p runs from its top line up to the line before the next page's top line, and the
// last page to the document's last line, so printing every page prints every line once. Page Down
// goes to the top of the page after the one the top line is on, Page Up to the top of that page (or
// of the page before when the top line is a page's first).
#pragma once

#include <QFont>

#include <cstdint>
#include <string>
#include <vector>

#include "ViewerCtrl.h"

class QPrinter;

struct NolkSet;
struct NolkDoc;
struct NolkDocTokens;

namespace controls {

class LvwCtrl : public ViewerCtrl {
  Q_OBJECT

 public:
  explicit LvwCtrl(QWidget* parent = nullptr);
  ~LvwCtrl() override;
  std::string className() const override { return "LvwCtrl"; }

  std::string DocName() const { return docName_; }
  // Binds to the named document: raises ComError 2 "SetUsage must be set before Doc Name is
  // presented for opening." and 3 "Unable to open Doc." (a document bound before stays bound).
  void setDocName(const std::string& name);
  int32_t DocUsage() const { return docUsage_; }
  int32_t Line() const { return top_; }
  void setLine(int32_t v);
  int32_t Lines();
  std::string DocLabel();
  int32_t FirstFoundLine();
  int32_t LastFoundLine();
  int32_t NextFoundLine();
  int32_t PrevFoundLine();
  int32_t Found();
  std::string SearchString() const { return searchText_; }
  int32_t OfCount() const { return ofCount_; }
  std::string WordAtDblClick();
  int32_t Pages();
  int32_t Use(int32_t NolkUsage, const std::string& DocName);
  int32_t Search(const std::string& s);

  void MoveUp() override;
  void MoveDown() override;
  void MoveLeft() { columnLeft(); }
  void MoveRight() { columnRight(); }
  void MoveScreenDown() override;
  void MoveScreenUp() override;
  void MovePageDown();
  void MovePageUp();
  void MovePageLeft(int16_t Width) { columnsLeft(Width); }
  void MovePageRight(int16_t Width) { columnsRight(Width); }
  void MoveTop() override;
  void MoveBottom() override;
  void MoveFarRight() { farRight(); }
  void MoveFarLeft() { farLeft(); }
  void PrintStop() { printing_ = false; }
  void PrintAll();
  void PrintSelection();
  void PrintPages(int32_t start, int32_t end);

  // The text of page p as PrintPage hands it over (lines ended by CR LF, form feeds as blanks).
  std::string pageText(int32_t p);
  // The words a paint outlines on a row: the row's visible text, the character left of it (0 for
  // none) and the search tokens; each result is the word's first character (0-based, in the
  // visible text) and its length. Exposed for tests.
  struct Box {
    int start, length;
    bool operator==(const Box&) const = default;
  };
  std::vector<Box> outlinedWords(const std::string& shown, char leftOfShown) const;

 signals:
  void PrintPage(const std::string& s);
  void PrintEnd();

 protected:
  bool bound() const override { return doc_ != nullptr; }
  int32_t rowCount() override { return Lines(); }
  std::string rowText(int32_t row) override;
  const char* lineEnd() const override { return "\r\n"; }
  int32_t columnAt(const std::string& text, int x) override;
  bool claimsKey(int vk) const override { return vk == 17 || (vk >= 33 && vk <= 40); }
  void thumbTo(int32_t position) override;
  void paintRows(QPainter& painter) override;
  std::string aboutName() const override { return "Lvw"; }
  PropertyPage propertyPage() const override {
    return {"LVW.LvwPropPage.1", "{F6538704-580E-11D0-94E0-0000860F4FF9}", "Lvw Property Page", "General"};
  }
  bool pageLeftOnlyWhenScrolled() const override { return true; }
  bool farLeftNeedsBinding() const override { return false; }
  const automation::DispatchTable& dispatch() const override;

 private:
  int32_t pageOf(int32_t line);  // the page that holds the line, 0 when the document has none
  int32_t pageCount();
  void moveTo(int32_t line);
  void firePrintPage(const std::string& text);
  void firePrintEnd();

  NolkDoc* doc_ = nullptr;
  int32_t docUsage_ = 0;
  std::string docName_;
  NolkDocTokens* tokens_ = nullptr;
  int32_t firstFound_ = 0, lastFound_ = 0;
  int32_t ofCount_ = 0;
  std::string searchText_;
  bool printing_ = false;
};

// Prints what an LvwCtrl hands over on a printer: each PrintPage starts a new sheet (the first
// opens the print document) and its lines are printed top down in `font`, going on to a further
// sheet when a page holds more lines than fit; PrintEnd ends the print document.
class PagePrinter : public QObject {
  Q_OBJECT

 public:
  PagePrinter(LvwCtrl& control, QPrinter& printer, const QFont& font);
  ~PagePrinter() override;
  int sheets() const { return sheets_; }

 private:
  void page(const std::string& text);
  void end();

  QPrinter& printer_;
  QFont font_;
  class QPainter* painter_ = nullptr;
  int sheets_ = 0;
};

}  // namespace controls

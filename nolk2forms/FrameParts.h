// What the frames of the programs and servers share: the pictures of their toolbar buttons, drawn
// here at whatever size a button asks for, the tiled and cascaded arrangements of a workspace's
// windows, and the status line's message panel.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QString>

class QMdiArea;

namespace nolk2 {

// The picture of a toolbar button by its key ("new", "open", "save", "print", "cut", "copy",
// "paste", "search", "next", "Cascade", "TileHorz", "TileVert", "ChooseWindow", "tips"). An
// unknown key gets a plain frame, so a button never goes without a picture.
QIcon ToolPicture(const QString& key);

// The workspace's shown windows that are not minimised, tiled in their order over the whole
// visible area: `bands` true lays them one above the other, each the full width (Tile
// horizontally); false side by side, each the full height (Tile vertically). A maximised window
// is restored first.
void TileWindows(QMdiArea& area, bool bands);

// The workspace's shown windows that are not minimised, cascaded from the top left in their
// stacking order (so the one on top stays there, in front), each large enough to read: two thirds
// of the visible area's width and three quarters of its height, at least 480 x 360 where the area
// has room. Each lies below and right of the one before by the height of its title bar, and the
// cascade starts again at the top left where the next would leave the area. A maximised window is
// restored first, unless `keepMaximized`: then a maximised window leaves every window as it is.
void CascadeWindows(QMdiArea& area, bool keepMaximized = false);

// The status line's message panel: a message (why a text is no table, how a table ended) is read
// whole, so it is never cut. It asks for one line of its whole text and, given less, wraps at
// words (inside a word only where one is longer than a line) onto as many lines as the text needs;
// its least height follows its width, so the status bar grows to hold the lines and shrinks again
// for a short text.
class MessagePanel : public QLabel {
 public:
  explicit MessagePanel(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int chrome() const;
  int linesHeight(int width) const;  // the height the text needs at `width`, chrome included
};

}  // namespace nolk2

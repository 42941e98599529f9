// What the frames of the programs and servers share: the pictures of their toolbar buttons, drawn
// here at whatever size a button asks for, and the tiled and cascaded arrangements of a workspace's
// windows.
#pragma once

#include <QIcon>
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

}  // namespace nolk2

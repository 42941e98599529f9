// What the frames of the programs and servers share: the pictures of their toolbar buttons, drawn
// here at whatever size a button asks for, and the tiled arrangements of a workspace's windows.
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

}  // namespace nolk2

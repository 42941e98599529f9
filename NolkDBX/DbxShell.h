// The database export server's part of the shared export windows: the database run (with its
// target, destination and table-name dialogs) wired into the frame and file windows of the export
// shell, and the server class registered as "NolkDBXServer.Export".
#pragma once

namespace nolkascx {
class Frame;
}

namespace nolkdbx {

// Fits a frame of the export windows to the database export (before it loads).
void configureFrame(nolkascx::Frame& frame);

// Registers "NolkDBXServer.Export" in this process: the class whose Go loads the frame.
void registerDbxServer();

}  // namespace nolkdbx

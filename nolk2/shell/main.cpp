// The main program: the frame window, loaded with the command line (the arguments joined by
// blanks), and the message loop until the last window has gone.
#include <QApplication>
#include <QScreen>

#include <string>

#include "MDI.h"
#include "Splash.h"
#include "Viewers.h"
#include "forms.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("nolk2"));
  QApplication::setApplicationDisplayName(QString::fromLatin1(nolk2::kProductName));
  forms::installMessageSink();
  nolk2::installViewers();
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  auto* frame = new nolk2::MDI;
  frame->setAttribute(Qt::WA_DeleteOnClose);
  // Shown first, so the windows it opens while loading get their room; without a window manager
  // maximizing does nothing, so the frame also takes the whole screen itself.
  if (QScreen* screen = QGuiApplication::primaryScreen()) frame->setGeometry(screen->availableGeometry());
  frame->showMaximized();
  QApplication::processEvents();
  frame->load(line);
  return app.exec();
}

// The quick-tabulation program: its window, loaded with the command line (the arguments joined by
// single blanks), and the message loop until the window has gone. A start-up that fails ends the
// program at once.
#include <QApplication>
#include <QScreen>

#include <string>

#include "Flimo.h"
#include "Splash.h"
#include "forms.h"
#include "prompt.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("flimo"));
  QApplication::setApplicationDisplayName(QString::fromLatin1(nolk2::kProductName));
  if (!prompt::installScriptFromEnvironment()) forms::installMessageSink();
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  auto* window = new nolk2::Flimo;
  window->setAttribute(Qt::WA_DeleteOnClose);
  if (!window->load(line)) {
    delete window;
    return 1;
  }
  if (QScreen* screen = QGuiApplication::primaryScreen()) window->setGeometry(screen->availableGeometry());
  window->showMaximized();
  return app.exec();
}

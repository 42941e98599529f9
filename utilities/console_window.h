// The console window: a main window with a File menu (Save..., Exit) and a Help menu (Contents,
// About...) around a scrolling view that paints a console::Model in the system's fixed-pitch font.
// Typed characters go into the model's keyboard ring; the navigation keys scroll; Esc asks whether
// to end the program. Closing the window (Exit, Esc answered yes, the close button) leaves no
// current console, so the utility's next output ends the process.
#pragma once

#include <QAbstractScrollArea>
#include <QMainWindow>

#include "console.h"

namespace console {

class ConsoleView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit ConsoleView(Model& model, QWidget* parent = nullptr);
  void refresh();  // scroll bars from the model, then a repaint
  void scrollBy(bool vertical, int code, int thumb = 0);

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  void scrollContentsBy(int, int) override {}

 private:
  void onScrollBar(bool vertical, int value);
  Model& model_;
  int charWidth_ = 8, lineHeight_ = 16, ascent_ = 12;
  bool syncing_ = false;
};

class ConsoleWindow : public QMainWindow, public Display {
  Q_OBJECT
 public:
  explicit ConsoleWindow(const QString& caption, unsigned bufferSize = 32760);

  // Display
  Model* model() override { return &model_; }
  void written() override;
  void pump(bool blocking) override;
  bool alive() const override { return alive_; }
  void setCaption(const std::string& text) override;
  void beep() override;
  void hold() override;
  bool minimized() const override { return isMinimized(); }

  // Shows the window minimized (display updates off) or normally.
  void showAtStart(bool normal);
  ConsoleView* view() const { return view_; }

  // Menu commands.
  void save();
  void about();
  void contents();

 protected:
  void closeEvent(QCloseEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  Model model_;
  ConsoleView* view_;
  bool alive_ = true;
  std::string saveName_;
};

}  // namespace console

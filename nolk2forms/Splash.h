// The splash and about window: the program's name, version and credits on black, optionally the
// notice naming the components the program uses. It closes after 4000 milliseconds when UseTimer
// is set, and on any click or key. The frame shows it at start with its timer; every About command
// shows it without.
#pragma once

#include <QDialog>

class QLabel;
class QTimer;

namespace nolk2 {

inline constexpr int kMajorVersion = 2;
inline constexpr int kMinorVersion = 0;
inline constexpr int kRevision = 1;
inline constexpr const char* kProductName = "NOLK";

class Splash : public QDialog {
  Q_OBJECT
  Q_PROPERTY(bool UseTimer READ UseTimer WRITE setUseTimer)
  Q_PROPERTY(bool ShowingVisualComponents READ ShowingVisualComponents WRITE setShowingVisualComponents)

 public:
  explicit Splash(QWidget* parent = nullptr);

  bool UseTimer() const { return useTimer_; }
  void setUseTimer(bool on) { useTimer_ = on; }
  bool ShowingVisualComponents() const { return showingVisualComponents_; }
  void setShowingVisualComponents(bool on) { showingVisualComponents_ = on; }
  QTimer* timer() const { return Timer1_; }

 public slots:
  // The timer's tick: closes the window.
  void Timer1_Timer();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void Form_Load();
  bool useTimer_ = false;
  bool showingVisualComponents_ = false;
  QTimer* Timer1_ = nullptr;
  QLabel* lblWarning_ = nullptr;
};

// Shows the splash window modally with the components named: at start-up it closes itself after
// its time (useTimer), as Help > About it waits for the user.
void ShowSplash(bool useTimer);

}  // namespace nolk2

// The progress panel that the label searches show while they walk a set's dats or a dat's fields:
// a small modeless window without a close box (object name "Progress") holding one panel ("Panel")
// that shows the percent done.
#pragma once

#include <QWidget>

#include <cstdint>
#include <string>

class QProgressBar;

namespace nolk {

class Progress : public QWidget {
 public:
  Progress();
  void ToDo(int16_t total) { total_ = total; }
  void Done(int32_t count);
  void Update(const std::string& text, int32_t count);
  void Zap();  // closes the window

  double percent() const { return percent_; }

 private:
  void setPercent(int32_t count);
  int16_t total_ = 0;
  double percent_ = 0;
  QProgressBar* panel_;
};

}  // namespace nolk

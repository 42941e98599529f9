// The progress panel that the label searches show while they walk a set's dats or a dat's fields:
// a small modeless window without a close box (object name "Progress") holding one panel ("Panel")
// that shows the percent done.
#pragma once

#include <QWidget>

#include <cstdint>
#include <memory>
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

// The panel of one search: shown (modeless) when asked for and a window can be shown, closed when
// the search ends, also when it stops on an error. Update pumps pending messages either way.
class SearchPanel {
 public:
  SearchPanel(bool show, int16_t total);
  ~SearchPanel();
  SearchPanel(const SearchPanel&) = delete;
  SearchPanel& operator=(const SearchPanel&) = delete;
  void Update(const std::string& text, int32_t count);

 private:
  std::unique_ptr<Progress> panel_;
};

}  // namespace nolk

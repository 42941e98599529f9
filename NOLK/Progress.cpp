// The progress panel of the label searches: the percent done of a walk over dats or fields, kept
// between 0 and 100, with the events processed at each step so the window stays drawn. Without a
// windowed application (a test, a server) no panel is made and the steps only process events.
#include "Progress.h"

#include <QApplication>
#include <QProgressBar>
#include <QVBoxLayout>

#include "forms.h"

namespace nolk {

Progress::Progress() : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("Progress");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  panel_ = new QProgressBar(this);
  panel_->setObjectName("Panel");
  panel_->setRange(0, 100);
  panel_->setValue(0);
  panel_->setTextVisible(true);
  panel_->setAlignment(Qt::AlignCenter);
  layout->addWidget(panel_);
  forms::setTwipsSize(this, 4680, 375);
  forms::centreOnScreen(this);
}

void Progress::setPercent(int32_t count) {
  if (total_ == 0) return;
  percent_ = double(count) / double(total_) * 100.0;
  panel_->setValue(int(percent_ < 0 ? 0 : percent_ > 100 ? 100 : percent_ + 0.5));
}

void Progress::Done(int32_t count) {
  setPercent(count);
  QCoreApplication::processEvents();
}

void Progress::Update(const std::string& text, int32_t count) {
  setPercent(count);
  setWindowTitle(forms::fromCp1252(text));
  QCoreApplication::processEvents();
}

void Progress::Zap() { close(); }

SearchPanel::SearchPanel(bool show, int16_t total) {
  if (!show || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  panel_ = std::make_unique<Progress>();
  panel_->ToDo(total);
  panel_->show();
}

SearchPanel::~SearchPanel() {
  if (panel_) panel_->Zap();
}

void SearchPanel::Update(const std::string& text, int32_t count) {
  if (panel_)
    panel_->Update(text, count);
  else if (QCoreApplication::instance())
    QCoreApplication::processEvents();
}

}  // namespace nolk

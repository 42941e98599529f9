// The topics window, shown before a set opens: the set's topics file read-only, closed by any key
// on any of its controls or by its button. A file that cannot be read leaves the window unshown
// (loaded() is false) instead of showing an empty text.
#include "Topic.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "automation.h"
#include "forms.h"
#include "shell.h"

namespace nolk {

Topic::Topic() {
  setObjectName("Topic");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(forms::pixels(120), forms::pixels(120), forms::pixels(105), forms::pixels(120));
  layout->setSpacing(forms::pixels(225));
  text_ = new QTextEdit(this);
  text_->setObjectName("Text");
  text_->setReadOnly(true);
  text_->setLineWrapMode(QTextEdit::WidgetWidth);
  layout->addWidget(text_, 1);
  continue_ = new QPushButton("Press any key or click to continue", this);
  continue_->setObjectName("Continue");
  continue_->setFixedSize(forms::pixels(3615), forms::pixels(375));
  layout->addWidget(continue_, 0, Qt::AlignHCenter);
  connect(continue_, &QPushButton::clicked, this, &QDialog::accept);
  forms::setTwipsSize(this, 9840, 5325);
  forms::centreOnScreen(this);

  try {
    QString text = forms::fromCp1252(ReadTextFileBlanking(dialogState().DialogText, true, 26));
    text_->setPlainText(text);
    loaded_ = true;
  } catch (const automation::ComError&) {
    loaded_ = false;
  }
  // Keyboard preview: a key pressed on any control closes the window.
  text_->installEventFilter(this);
  text_->viewport()->installEventFilter(this);
  continue_->installEventFilter(this);
}

bool Topic::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    accept();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void Topic::keyPressEvent(QKeyEvent*) { accept(); }

}  // namespace nolk

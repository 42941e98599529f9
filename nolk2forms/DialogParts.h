// Small pieces the table dialogs build their controls and messages from.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QString>

#include <string>

#include "forms.h"
#include "prompt.h"

namespace nolk2::parts {

inline QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

inline QLabel* explanation(QWidget* parent, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  return l;
}

template <class T>
T* named(T* w, const char* name) {
  w->setObjectName(name);
  return w;
}

// A message box without a title of its own, or with one.
inline void say(const std::string& text) { prompt::message(text, prompt::Icon::None); }
inline void say(const std::string& text, const std::string& title) {
  prompt::message(text, prompt::Icon::None, prompt::Buttons::OK, title);
}

// Sets each control's tool tip from a table of (object name, tip).
struct Tip {
  const char* name;
  const char* tip;
};
template <std::size_t N>
void setTips(QWidget* form, const Tip (&tips)[N]) {
  for (const Tip& t : tips)
    if (auto* w = form->findChild<QWidget*>(t.name)) w->setToolTip(t.tip);
}

}  // namespace nolk2::parts

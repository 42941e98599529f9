// The set's design file and the bar that offers it.
#include "DesignOffer.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "automation.h"
#include "fundo2.h"
#include "surveydesign.h"
#include "tabctl.h"

namespace nolk2 {

std::string SetDesignFile(const std::string& setPath) {
  if (setPath.empty()) return {};
  const QFileInfo set(QString::fromLocal8Bit(setPath.c_str()));
  for (const char* extension : {".dsn", ".DSN"}) {
    // baseName stops at the first '.', so "DEMO.v1.SET" looks for "DEMO.dsn"; ".dsn" is tried
    // before ".DSN", and the first that is a file wins.
    const QFileInfo design(set.dir(), set.baseName() + extension);
    if (design.isFile()) return design.absoluteFilePath().toLocal8Bit().toStdString();
  }
  return {};
}

std::vector<std::string> DesignFileDats(const std::string& path) {
  std::vector<survey::Design> designs;
  std::string error;
  std::vector<std::string> dats;
  // A file that does not read gives no dats, and its error is dropped.
  if (!survey::readDesignFile(path, designs, error)) return dats;
  for (const survey::Design& d : designs) dats.push_back(d.dat);
  return dats;
}

bool DesignFileHas(const std::string& path, const std::string& dat) {
  // An unreadable file has no dats, so it reports false.
  for (const std::string& d : DesignFileDats(path))
    if (fundo2::sameIgnoringCase(d, dat)) return true;
  return false;
}

std::string DesignOfferText(const std::string& path, const std::vector<std::string>& dats) {
  std::string names;
  for (size_t i = 0; i < dats.size(); ++i)
    names += (i == 0 ? "" : i + 1 == dats.size() ? " and " : ", ") + dats[i];
  return QFileInfo(QString::fromLocal8Bit(path.c_str())).fileName().toLocal8Bit().toStdString() +
         ", beside the set, holds the sampling design" + (dats.size() == 1 ? " of " : "s of ") + names +
         ". Use it for the tables' standard errors and margins of error?";
}

std::string AttachSetDesign(tabctl::Tab& tab, const std::string& path) {
  // The file is read here for the dat and again by setDesign; without the dat's design nothing is
  // attached and "" is returned, as on success.
  if (!DesignFileHas(path, tab.DatName())) return {};
  try {
    tab.setDesign(path);
  } catch (const automation::ComError& e) {
    return e.description();
  }
  return {};
}

DesignOffer::DesignOffer(const std::string& path, const std::vector<std::string>& dats, std::function<void()> use,
                         QWidget* parent)
    : QFrame(parent) {
  setObjectName("DesignOffer");
  setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  setAutoFillBackground(true);
  // Filling the background from the palette gives the bar its pale colour.
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(255, 248, 220));
  setPalette(p);
  auto* text = new QLabel(QString::fromLocal8Bit(DesignOfferText(path, dats).c_str()), this);
  text->setObjectName("DesignOfferText");
  text->setWordWrap(true);
  auto* yes = new QPushButton("&Use the design", this);
  yes->setObjectName("UseDesign");
  auto* no = new QPushButton("&Not now", this);
  no->setObjectName("DeclineDesign");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->addWidget(text, 1);
  layout->addWidget(yes);
  layout->addWidget(no);
  // The bar hides itself before `use` runs; `use` is moved into the handler.
  connect(yes, &QPushButton::clicked, this, [this, use = std::move(use)] {
    hide();
    use();
  });
  // "Not now" only hides the bar; it is not deleted.
  connect(no, &QPushButton::clicked, this, [this] { hide(); });
}

}  // namespace nolk2

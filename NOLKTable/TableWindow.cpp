// The server window NOLKTable: the panels that show the set, dat, table and progress of the run.
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "Server.h"
#include "forms.h"

namespace nolktab {

namespace {

QLabel* label(QWidget* parent, const char* name, const char* text) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

QLabel* makePanel(QWidget* parent, const char* name) {
  auto* p = new QLabel(parent);
  p->setObjectName(QString::fromLatin1(name));
  p->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  p->setMinimumWidth(forms::pixels(855));
  return p;
}

}  // namespace

// The set's path: whole where it fits, else cut in the middle, so that its start and its file name
// both show; the whole path is its tooltip. It asks for room for the whole path, up to what the
// screen leaves, and asks for no more than a panel's least width as its minimum.
class PathPanel : public QLabel {
 public:
  explicit PathPanel(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("SetPanel"));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setMinimumWidth(forms::pixels(855));
  }
  void setPath(const QString& path) {
    path_ = path;
    setToolTip(path);
    updateGeometry();
    fit();
  }
  QSize sizeHint() const override {
    QSize size = QLabel::sizeHint();
    int wide = fontMetrics().horizontalAdvance(path_) + 2 * frameWidth() + 2 * margin() + 4;
    if (QScreen* screen = this->screen()) wide = std::min(wide, screen->availableGeometry().width() * 3 / 4);
    size.setWidth(std::max(minimumWidth(), wide));
    return size;
  }
  QSize minimumSizeHint() const override { return {minimumWidth(), QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }

 private:
  void fit() {
    const int room = contentsRect().width() - 2 * margin() - 2;
    QLabel::setText(fontMetrics().horizontalAdvance(path_) <= room ? path_
                                                                 : fontMetrics().elidedText(path_, Qt::ElideMiddle, room));
  }
  QString path_;
};

TableWindow::TableWindow() {
  setObjectName(QStringLiteral("NOLKTable"));
  setWindowTitle(QStringLiteral("NOLKTable"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint | Qt::WindowDoesNotAcceptFocus);
  // It only shows how the table goes: the keys stay with the window whose table it builds, where
  // Esc stops the table, whatever moment it is pressed.
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* grid = new QGridLayout(this);
  setPanel_ = new PathPanel(this);
  datPanel_ = makePanel(this, "DatPanel");
  expressionPanel_ = makePanel(this, "TableExpressionPanel");
  expressionPanel_->setWordWrap(true);
  expressionPanel_->setMinimumHeight(forms::pixels(495));
  expressionPanel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  cellsDonePanel_ = makePanel(this, "CellsDonePanel");
  cellsDonePanel_->setText(QStringLiteral("0"));  // no cell is done until the build has begun
  cellCountPanel_ = makePanel(this, "CellCountPanel");
  grid->addWidget(label(this, "Label1", "Set"), 0, 0);
  grid->addWidget(setPanel_, 0, 1, 1, 3);
  grid->addWidget(label(this, "Label2", "File"), 1, 0);
  grid->addWidget(datPanel_, 1, 1, 1, 3);
  grid->addWidget(label(this, "Label3", "Table"), 2, 0, Qt::AlignTop);
  grid->addWidget(expressionPanel_, 2, 1, 1, 3);
  grid->addWidget(label(this, "Label5", "Cells done"), 3, 0);
  grid->addWidget(cellsDonePanel_, 3, 1);
  grid->addWidget(label(this, "Label4", "Cell count"), 3, 2);
  grid->addWidget(cellCountPanel_, 3, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  setMinimumWidth(forms::pixels(4350));
  // 5640, 5070 twips from the screen's corner (pulled in on a smaller screen): never at the top left,
  // over the menus of the program whose table it builds.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect room = screen->availableGeometry();
    const QSize size = sizeHint();
    move(std::max(room.left(), std::min(room.left() + forms::pixels(5640), room.right() + 1 - size.width())),
         std::max(room.top(), std::min(room.top() + forms::pixels(5070), room.bottom() + 1 - size.height())));
  }
}

TableWindow::~TableWindow() = default;

QString TableWindow::panel(const char* name) const {
  auto* l = findChild<QLabel*>(QString::fromLatin1(name));
  return l ? l->text() : QString();
}

void TableWindow::showSetName(const std::string& v) {
  setPanel_->setPath(QString::fromLocal8Bit(v.c_str()));
  adjustSize();  // as wide as the path needs, up to what the screen leaves
}

void TableWindow::showDatName(const std::string& v) { datPanel_->setText(forms::fromCp1252(v)); }

void TableWindow::showTableExpression(const std::string& v) { expressionPanel_->setText(forms::fromCp1252(v)); }

void TableWindow::showTextCell() {
  if (cellCountPanel_->text().isEmpty()) cellCountPanel_->setText(QString::number(tab().CellCount()));
}

void TableWindow::showNumberCell(int32_t done, int32_t total) {
  if ((done > 1 || total <= 1) && isVisible() && !isMinimized()) showMinimized();
}

void TableWindow::showProgress(int32_t done, int32_t total) {
  // With no cell count there is no share to show: the caption is left as it is.
  if (total > 0) setWindowTitle(QString::number(100.0 * done / total, 'f', 2) + QLatin1Char('%'));
  cellsDonePanel_->setText(QString::number(done));
}

void TableWindow::unloadRun() {
  hide();
  deleteLater();
}

}  // namespace nolktab

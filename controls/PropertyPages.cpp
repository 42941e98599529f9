// What a container asks of a viewer control beyond its members: the Properties verb with the
// control's three property pages, the modified flag, and the exchange of the stock properties with
// the container's saved form (see ViewerCtrl.h). The pages change the stock properties only through
// their setters, so a page's change paints, marks the control modified and is saved like any other.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "ViewerCtrl.h"
#include "forms.h"

namespace controls {

namespace {

// Packs red into the low byte, green into the next and blue into bits 16 to 23, so rgb(0, 0, 128)
// is 0x800000; back_ and fore_ hold colours in this packing, and the palette is matched against
// them by exact value.
constexpr uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }

// The colour page's palette: the sixteen colours every display has.
struct NamedColour {
  const char* name;
  uint32_t colour;
};
// The list shows the colours in this order, and each item keeps its packed value as data. All
// sixteen values differ, so a colour matches at most one item.
constexpr std::array<NamedColour, 16> kPalette{{
    {"Black", rgb(0, 0, 0)},          {"Blue", rgb(0, 0, 128)},          {"Green", rgb(0, 128, 0)},
    {"Cyan", rgb(0, 128, 128)},       {"Red", rgb(128, 0, 0)},           {"Magenta", rgb(128, 0, 128)},
    {"Brown", rgb(128, 128, 0)},      {"Light Gray", rgb(192, 192, 192)}, {"Gray", rgb(128, 128, 128)},
    {"Light Blue", rgb(0, 0, 255)},   {"Light Green", rgb(0, 255, 0)},   {"Light Cyan", rgb(0, 255, 255)},
    {"Light Red", rgb(255, 0, 0)},    {"Light Magenta", rgb(255, 0, 255)}, {"Yellow", rgb(255, 255, 0)},
    {"White", rgb(255, 255, 255)},
}};

// The saved stock properties: a tag, the exchange version, both colours, the font's size in tenths
// of a point (0: not a point size), its style bits and its family in UTF-8, all little-endian.
constexpr char kTag[4] = {'V', 'C', 'S', 'P'};
// On load the major version must match exactly; the minor version is read and ignored.
constexpr uint16_t kVersionMajor = 1, kVersionMinor = 0;
// Tag 4, major 2, minor 2, both colours 4 each, size 2, style 1 and family length 2 make 21 bytes.
// A load checks for these before it reads any field; the family's bytes are checked on their own.
constexpr size_t kFixedBytes = 4 + 2 + 2 + 4 + 4 + 2 + 1 + 2;

// Low byte first, so put32 of 0x00800000 appends 00 00 80 00.
void put16(QByteArray& out, uint16_t v) {
  out.append(char(v & 0xFF));
  out.append(char(v >> 8));
}
void put32(QByteArray& out, uint32_t v) {
  put16(out, uint16_t(v & 0xFFFF));
  put16(out, uint16_t(v >> 16));
}

// Reads little-endian values from a byte array, refusing to go past its end.
class Reader {
 public:
  // Keeps a reference, so the array must outlive the Reader; at_ is the read cursor.
  explicit Reader(const QByteArray& b) : bytes_(b) {}
  // The readers below do no bounds check of their own, so a caller must check has() for every byte
  // it is about to read.
  bool has(size_t n) const { return at_ + n <= size_t(bytes_.size()); }
  uint8_t u8() { return uint8_t(bytes_[qsizetype(at_++)]); }
  uint16_t u16() {
    // The low byte is read in its own statement because the order in which operands of one
    // expression are evaluated is unspecified.
    const uint16_t lo = u8();
    return uint16_t(lo | (uint16_t(u8()) << 8));
  }
  uint32_t u32() {
    const uint32_t lo = u16();
    return lo | (uint32_t(u16()) << 16);
  }
  // Advances by n even if fewer bytes remain, so callers check has(n) first.
  QByteArray take(size_t n) {
    QByteArray out = bytes_.mid(qsizetype(at_), qsizetype(n));
    at_ += n;
    return out;
  }
  // Only true at the exact end, which lets a load refuse trailing bytes.
  bool atEnd() const { return at_ == size_t(bytes_.size()); }

 private:
  const QByteArray& bytes_;
  size_t at_ = 0;
};

// The dialog of the three pages. Changes are held until Apply or OK writes them to the control.
class PropertyPages : public QDialog {
 public:
  // The working copies are taken before the pages are built, because colourPage and fontPage read
  // them to show the current values.
  explicit PropertyPages(ViewerCtrl& control) : QDialog(&control), control_(control) {
    setObjectName(QStringLiteral("PropertyPages"));
    setWindowTitle(QString::fromStdString(control.controlName() + " Properties"));
    back_ = control.BackColor();
    fore_ = control.ForeColor();
    font_ = control.font();

    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("Pages"));
    tabs->addTab(generalPage(), QString::fromLatin1(control.propertyPage().caption));
    tabs->addTab(colourPage(), QStringLiteral("Colors"));
    tabs->addTab(fontPage(), QStringLiteral("Fonts"));

    auto* buttons = new QDialogButtonBox(this);
    auto button = [&](const char* name, const QString& text, QDialogButtonBox::ButtonRole role) {
      QPushButton* b = buttons->addButton(text, role);
      b->setObjectName(QString::fromLatin1(name));
      return b;
    };
    button("OK", QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setDefault(true);
    button("Cancel", QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    apply_ = button("Apply", QStringLiteral("&Apply"), QDialogButtonBox::ApplyRole);
    // Apply stays disabled until changed() is called. Cancel rejects without applying, dropping
    // held edits but not what an earlier Apply wrote.
    apply_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
      applyChanges();
      accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, [this] { applyChanges(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
  }

 private:
  // The control's own page: it names the page and holds no settings.
  QWidget* generalPage() {
    // The page has no inputs; the control's identifiers are set only as widget properties.
    const ViewerCtrl::PropertyPage id = control_.propertyPage();
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("GeneralPage"));
    page->setProperty("progId", QString::fromLatin1(id.progId));
    page->setProperty("classId", QString::fromLatin1(id.classId));
    page->setProperty("typeName", QString::fromLatin1(id.typeName));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    return page;
  }

  QWidget* colourPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("ColorPage"));
    auto* form = new QFormLayout(page);
    // Index 0 means BackColor and index 1 means ForeColor; showColour and the palette handler both
    // depend on this order.
    property_ = new QComboBox;
    property_->setObjectName(QStringLiteral("ColorProperty"));
    property_->addItems({QStringLiteral("BackColor"), QStringLiteral("ForeColor")});
    palette_ = new QListWidget;
    palette_->setObjectName(QStringLiteral("ColorList"));
    for (const NamedColour& c : kPalette) {
      auto* item = new QListWidgetItem(QString::fromLatin1(c.name), palette_);
      item->setData(Qt::DecorationRole, oleColour(c.colour));
      item->setData(Qt::UserRole, uint(c.colour));
    }
    form->addRow(QStringLiteral("&Property Name:"), property_);
    form->addRow(QStringLiteral("&Color Set:"), palette_);
    connect(property_, &QComboBox::currentIndexChanged, this, [this] { showColour(); });
    connect(palette_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
      // showColour's setCurrentRow calls emit this signal too. Without showing_, simply showing a
      // colour would write it back and enable Apply. A cleared selection arrives as a null item.
      if (!item || showing_) return;
      (property_->currentIndex() == 0 ? back_ : fore_) = item->data(Qt::UserRole).toUInt();
      changed();
    });
    showColour();
    return page;
  }

  // The palette shows the colour of the property chosen (none when it is not one of the sixteen).
  void showColour() {
    showing_ = true;
    const uint32_t colour = property_->currentIndex() == 0 ? back_ : fore_;
    // The selection is cleared first, so a colour outside the sixteen leaves no row selected.
    palette_->setCurrentRow(-1);
    for (int i = 0; i < palette_->count(); ++i)
      if (palette_->item(i)->data(Qt::UserRole).toUInt() == colour) palette_->setCurrentRow(i);
    showing_ = false;
  }

  QWidget* fontPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("FontPage"));
    auto* form = new QFormLayout(page);
    auto* property = new QComboBox;
    property->setObjectName(QStringLiteral("FontProperty"));
    property->addItem(QStringLiteral("Font"));
    auto* name = new QFontComboBox;
    name->setObjectName(QStringLiteral("FontName"));
    name->setCurrentFont(font_);
    auto* size = new QSpinBox;
    size->setObjectName(QStringLiteral("FontSize"));
    size->setRange(1, 127);
    // pointSize() is -1 for a font sized in pixels, so the box then starts at 1.
    size->setValue(std::max(1, font_.pointSize()));
    form->addRow(QStringLiteral("&Property Name:"), property);
    form->addRow(QStringLiteral("&Font:"), name);
    form->addRow(QStringLiteral("&Size:"), size);
    // Only the family is taken from the chosen font, which keeps the size and effects already
    // held.
    connect(name, &QFontComboBox::currentFontChanged, this, [this](const QFont& f) {
      font_.setFamily(f.family());
      changed();
    });
    connect(size, &QSpinBox::valueChanged, this, [this](int points) {
      font_.setPointSize(points);
      changed();
    });
    const struct {
      const char* name;
      const char* text;
      bool on;
      void (QFont::*set)(bool);
    } effects[] = {{"Bold", "&Bold", font_.bold(), &QFont::setBold},
                   {"Italic", "&Italic", font_.italic(), &QFont::setItalic},
                   {"Underline", "&Underline", font_.underline(), &QFont::setUnderline},
                   {"Strikeout", "S&trikeout", font_.strikeOut(), &QFont::setStrikeOut}};
    for (const auto& e : effects) {
      auto* box = new QCheckBox(QString::fromLatin1(e.text));
      box->setObjectName(QString::fromLatin1(e.name));
      box->setChecked(e.on);
      // The member-function pointer is copied out because e is local to the loop and gone by the
      // time a box is toggled.
      auto set = e.set;
      connect(box, &QCheckBox::toggled, this, [this, set](bool on) {
        (font_.*set)(on);
        changed();
      });
      form->addRow(QString(), box);
    }
    return page;
  }

  // Nothing reaches the control here; edits wait for applyChanges.
  void changed() { apply_->setEnabled(true); }

  // Setters are called only for values that differ. The font path sets the modified flag itself
  // after setFont.
  void applyChanges() {
    if (back_ != control_.BackColor()) control_.setBackColor(back_);
    if (fore_ != control_.ForeColor()) control_.setForeColor(fore_);
    if (font_ != control_.font()) {
      control_.setFont(font_);
      control_.setModifiedFlag();
    }
    apply_->setEnabled(false);
  }

  ViewerCtrl& control_;
  uint32_t back_, fore_;
  QFont font_;
  QComboBox* property_ = nullptr;
  QListWidget* palette_ = nullptr;
  QPushButton* apply_ = nullptr;
  bool showing_ = false;
};

}  // namespace

// Every verb other than Properties returns false and does nothing.
bool ViewerCtrl::DoVerb(int32_t verb) {
  if (verb != kVerbProperties) return false;
  ShowPropertyPages();
  return true;
}

void ViewerCtrl::ShowPropertyPages() {
  // The dialog lives on the stack and is destroyed when runModal returns.
  PropertyPages pages(*this);
  forms::runModal(pages);
}

// Writes the fields in the order loadProperties reads them.
QByteArray ViewerCtrl::saveProperties() const {
  QByteArray out(kTag, sizeof kTag);
  put16(out, kVersionMajor);
  put16(out, kVersionMinor);
  put32(out, back_);
  put32(out, fore_);
  const QFont f = font();
  const double points = f.pointSizeF();
  // A pixel-sized font has a pointSizeF of -1 and is saved as 0. The clamp at 6553 keeps the
  // tenths within 16 bits. For example, 9.75 pt gives lround(97.5) = 98, which reloads as 9.8 pt.
  put16(out, points > 0 ? uint16_t(std::lround(std::min(points, 6553.0) * 10)) : 0);
  out.append(char((f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) | (f.underline() ? 4 : 0) | (f.strikeOut() ? 8 : 0)));
  // Capped at 65535 bytes so that its length fits the 16-bit field.
  const QByteArray family = f.family().toUtf8().left(0xFFFF);
  put16(out, uint16_t(family.size()));
  out.append(family);
  return out;
}

// Every field is read into a local before any member changes, so any refusal leaves the control as
// it was.
bool ViewerCtrl::loadProperties(const QByteArray& bytes) {
  Reader in(bytes);
  if (!in.has(kFixedBytes) || in.take(sizeof kTag) != QByteArray(kTag, sizeof kTag)) return false;
  if (in.u16() != kVersionMajor) return false;
  in.u16();  // a later minor version adds nothing that this one reads
  const uint32_t back = in.u32(), fore = in.u32();
  const uint16_t tenths = in.u16();
  const uint8_t style = in.u8();
  const uint16_t length = in.u16();
  if (!in.has(length)) return false;
  const QByteArray family = in.take(length);
  // Bytes beyond the family make the whole load fail.
  if (!in.atEnd()) return false;
  // Starts from the current font, so an empty family or a size of 0 keeps the current family or
  // size.
  QFont f = font();
  if (!family.isEmpty()) f.setFamily(QString::fromUtf8(family));
  if (tenths > 0) f.setPointSizeF(tenths / 10.0);
  f.setBold(style & 1);
  f.setItalic(style & 2);
  f.setUnderline(style & 4);
  f.setStrikeOut(style & 8);
  back_ = back;
  fore_ = fore;
  setFont(f);
  viewport()->update();
  // Set after setFont, so a setter that marks the control modified does not leave it marked after
  // a load.
  modified_ = false;  // what was just loaded is what the container holds
  return true;
}

}  // namespace controls

// The Properties verb of both viewer controls, as a container runs it: the three pages, their
// changes reaching the stock properties (Cancel keeps none, Apply and OK write them and mark the
// control modified), and the stock properties saved and loaded again, damaged bytes refused.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QSpinBox>
#include <QTabWidget>

#include <cstdlib>
#include <functional>
#include <memory>

#include "DatCtrl.h"
#include "LvwCtrl.h"
#include "forms_harness.h"

namespace {

constexpr uint32_t kYellow = 0x00FFFF, kBlue = 0x800000;  // 0x00BBGGRR

struct Kind {
  const char* title;
  const char* progId;
  const char* classId;
  const char* typeName;
  std::function<std::unique_ptr<controls::ViewerCtrl>()> make;
};

const Kind kKinds[] = {
    {"Dat Control Properties", "DAT.DatPropPage.1", "{3E4C9506-6472-11D0-94E0-0000860F4FF9}", "Dat Property Page",
     [] { return std::make_unique<controls::DatCtrl>(); }},
    {"Lvw Control Properties", "LVW.LvwPropPage.1", "{F6538704-580E-11D0-94E0-0000860F4FF9}", "Lvw Property Page",
     [] { return std::make_unique<controls::LvwCtrl>(); }},
};

// In the pages: BackColor yellow, ForeColor blue, the font 14 points and bold.
void change(QDialog& d) {
  auto* property = harness::child<QComboBox>(&d, "ColorProperty");
  auto* palette = harness::child<QListWidget>(&d, "ColorList");
  ASSERT_TRUE(property && palette);
  property->setCurrentIndex(property->findText("BackColor"));
  palette->setCurrentItem(palette->findItems("Yellow", Qt::MatchExactly).value(0));
  property->setCurrentIndex(property->findText("ForeColor"));
  palette->setCurrentItem(palette->findItems("Blue", Qt::MatchExactly).value(0));
  // Back on BackColor, the palette shows the colour chosen for it.
  property->setCurrentIndex(property->findText("BackColor"));
  EXPECT_EQ(palette->currentItem()->text(), "Yellow");
  harness::child<QSpinBox>(&d, "FontSize")->setValue(14);
  harness::child<QCheckBox>(&d, "Bold")->setChecked(true);
}

TEST(PropertyPages, TheVerbShowsThreePagesWhoseChangesReachTheStockProperties) {
  harness::qtApp();
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.typeName);
    std::unique_ptr<controls::ViewerCtrl> c = k.make();
    const uint32_t back = c->BackColor(), fore = c->ForeColor();
    const QFont font = c->font();
    harness::ScriptedForms forms;
    EXPECT_FALSE(c->DoVerb(0));  // the primary verb is not one of ours: no dialog

    // The pages as shown; changes then Cancel: nothing reaches the control.
    forms.expect("PropertyPages", [&](QDialog& d) {
      EXPECT_EQ(d.windowTitle(), k.title);
      auto* tabs = harness::child<QTabWidget>(&d, "Pages");
      ASSERT_NE(tabs, nullptr);
      ASSERT_EQ(tabs->count(), 3);
      EXPECT_EQ(tabs->tabText(0), "General");
      EXPECT_EQ(tabs->tabText(1), "Colors");
      EXPECT_EQ(tabs->tabText(2), "Fonts");
      QWidget* general = tabs->widget(0);
      EXPECT_EQ(general->objectName(), "GeneralPage");
      EXPECT_EQ(general->property("progId").toString(), k.progId);
      EXPECT_EQ(general->property("classId").toString(), k.classId);
      EXPECT_EQ(general->property("typeName").toString(), k.typeName);
      EXPECT_EQ(tabs->widget(1)->objectName(), "ColorPage");
      EXPECT_EQ(tabs->widget(2)->objectName(), "FontPage");
      EXPECT_FALSE(harness::find(&d, "Apply")->isEnabled());
      // With NOLK_SHOTS naming a folder, a picture of each page goes there.
      if (const char* dir = std::getenv("NOLK_SHOTS"))
        for (int i = 0; i < tabs->count(); ++i) {
          tabs->setCurrentIndex(i);
          d.grab().save(QString("%1/%2-page%3.png").arg(dir, k.progId).arg(i));
        }
      change(d);
      EXPECT_TRUE(harness::find(&d, "Apply")->isEnabled());
      harness::click(&d, "Cancel");
    });
    EXPECT_TRUE(c->DoVerb(controls::ViewerCtrl::kVerbProperties));
    EXPECT_EQ(c->BackColor(), back);
    EXPECT_EQ(c->ForeColor(), fore);
    EXPECT_EQ(c->font(), font);
    EXPECT_FALSE(c->modified());

    // Apply writes at once; OK after it has nothing left to write.
    forms.expect("PropertyPages", [&](QDialog& d) {
      change(d);
      harness::click(&d, "Apply");
      EXPECT_EQ(c->BackColor(), kYellow);
      EXPECT_EQ(c->ForeColor(), kBlue);
      EXPECT_FALSE(harness::find(&d, "Apply")->isEnabled());
      harness::click(&d, "OK");
    });
    EXPECT_TRUE(c->DoVerb(controls::ViewerCtrl::kVerbProperties));
    EXPECT_EQ(forms.pending(), 0u);
    EXPECT_EQ(c->font().pointSize(), 14);
    EXPECT_TRUE(c->font().bold());
    EXPECT_TRUE(c->modified());

    // OK without a change leaves a saved control unmodified.
    c->setModifiedFlag(false);
    forms.expect("PropertyPages", [](QDialog& d) { harness::click(&d, "OK"); });
    c->DoVerb(controls::ViewerCtrl::kVerbProperties);
    EXPECT_FALSE(c->modified());
  }
}

TEST(PropertyPages, TheStockPropertiesAreSavedAndLoadedAndDamagedBytesAreRefused) {
  harness::qtApp();
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.typeName);
    std::unique_ptr<controls::ViewerCtrl> from = k.make();
    from->setBackColor(kYellow);
    from->setForeColor(kBlue);
    QFont f = from->font();
    f.setPointSize(14);
    f.setItalic(true);
    from->setFont(f);
    const QByteArray saved = from->saveProperties();

    std::unique_ptr<controls::ViewerCtrl> to = k.make();
    to->setModifiedFlag();
    ASSERT_TRUE(to->loadProperties(saved));
    EXPECT_EQ(to->BackColor(), kYellow);
    EXPECT_EQ(to->ForeColor(), kBlue);
    EXPECT_EQ(to->font().pointSize(), 14);
    EXPECT_TRUE(to->font().italic());
    EXPECT_FALSE(to->font().bold());
    EXPECT_EQ(to->font().family(), from->font().family());
    EXPECT_FALSE(to->modified());  // it holds what the container holds

    // Cut anywhere, one byte more, another tag or another major version: refused, nothing changed.
    std::unique_ptr<controls::ViewerCtrl> fresh = k.make();
    const uint32_t back = fresh->BackColor();
    std::vector<QByteArray> damaged;
    for (qsizetype n = 0; n < saved.size(); ++n) damaged.push_back(saved.left(n));
    damaged.push_back(saved + 'x');
    QByteArray tag = saved;
    tag[0] = 'X';
    damaged.push_back(tag);
    QByteArray version = saved;
    version[4] = 2;
    damaged.push_back(version);
    QByteArray longName = saved;
    longName[saved.size() - qsizetype(from->font().family().toUtf8().size()) - 2] = char(0xFF);
    damaged.push_back(longName);
    for (const QByteArray& bytes : damaged) {
      EXPECT_FALSE(fresh->loadProperties(bytes)) << bytes.size();
      EXPECT_EQ(fresh->BackColor(), back);
    }
  }
}

}  // namespace

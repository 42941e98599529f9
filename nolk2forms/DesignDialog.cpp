// Weights > Design: the dialog, the text of a design composed from its choices, and the host over
// a Tab control.
#include "DesignDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "DialogParts.h"
#include "Usage.h"
#include "automation.h"
#include "fundo2.h"
#include "forms.h"
#include "prompt.h"
#include "surveydesign.h"
#include "tabctl.h"

namespace nolk2 {

using parts::makeButton;
using parts::named;

namespace {

// Pairs of caption and pattern separated by '|', as both file boxes in this file are given them.
constexpr const char* kDesignFilter = "Design files (*.dsn)|*.dsn|All files (*.*)|*.*";

// The word is written into the design's "replicates" line and kept as the Method_ item's data; the
// caption is only what the list shows.
struct MethodItem {
  const char* word;
  const char* caption;
};
// This order is Method_'s item order; its first item, sdr, is where selectData falls back for an
// unknown word, the same as DesignChoice's default method.
const MethodItem kMethods[] = {
    {"sdr", "sdr: successive difference (ACS, CPS)"},
    {"jk1", "jk1: jackknife, one group dropped"},
    {"brr", "brr: balanced repeated replication"},
    {"fay", "fay: Fay's method, with rho"},
    {"bootstrap", "bootstrap"},
    {"scale", "scale: another constant"},
};
// DesignChoiceOf indexes this by int(d.lonely), so the order is what maps the reader's values to
// words; "fail" also goes unwritten by DesignChoiceText.
const char* const kLonely[] = {"fail", "certainty", "adjust", "average"};

// "W1".."W80" one after another as "W1-W80"; else the names as they are.
std::string replicateList(const std::vector<std::string>& names) {
  // The range form needs at least two names; a single name is returned as it is, and no names give
  // "".
  bool numbered = names.size() >= 2;
  std::string stem;
  if (numbered) {
    // Walks back over the trailing digits: for "W12", at goes from 3 to 1 and the stem is "W".
    size_t at = names.front().size();
    while (at > 0 && names.front()[at - 1] >= '0' && names.front()[at - 1] <= '9') --at;
    stem = names.front().substr(0, at);
    // A name that is all digits (empty stem) or ends in no digit cannot start a range.
    numbered = !stem.empty() && at < names.front().size();
    // Every name must be the stem plus its 1-based position, so W1 W2 W3 passes, while W2 W3 or
    // W01 W02 fall back to the list of names.
    for (size_t k = 0; k < names.size() && numbered; ++k) numbered = names[k] == stem + std::to_string(k + 1);
  }
  // W1 to W80 in order give "W1-W80".
  if (numbered) return names.front() + "-" + names.back();
  std::string out;
  // Otherwise the names are joined by single blanks.
  for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

void selectData(QComboBox* box, const std::string& value) {
  // MatchFixedString compares the data ignoring case; a value the box lacks selects item 0, which
  // is "(unweighted)", "(none)", sdr or fail depending on the box.
  const int at = box->findData(QString::fromStdString(value), Qt::UserRole, Qt::MatchFixedString);
  box->setCurrentIndex(at < 0 ? 0 : at);
}

// The data of the chosen item: "" for the "(none)" and "(unweighted)" items.
std::string dataOf(const QComboBox* box) { return box->currentData().toString().toStdString(); }

std::string readWhole(const std::string& path) {
  // A file that does not open gives "", which MergedDesignFile takes as a file with no designs.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string DesignChoiceText(const DesignChoice& c) {
  // For example "design HOUSEHLD", "weight HHWT", "replicates W1-W80 fay 0.5", "confidence 90"; an
  // independent design has only the design, weight and confidence lines.
  std::string out = "design " + c.dat + "\n";
  if (!c.weight.empty()) out += "weight " + c.weight + "\n";
  if (c.kind == DesignChoice::Kind::Replicates) {
    out += "replicates " + replicateList(c.replicates) + " " + c.method;
    // The constant follows the method only for fay and scale; the other methods take none.
    if (c.method == "fay" || c.method == "scale") out += " " + c.constant;
    out += "\n";
    if (c.centreMean) out += "centre mean\n";
  } else if (c.kind == DesignChoice::Kind::Strata) {
    if (!c.strata.empty()) out += "strata " + c.strata + "\n";
    if (!c.cluster.empty()) out += "cluster " + c.cluster + "\n";
    if (!c.fpc.empty()) out += "fpc " + c.fpc + "\n";
    // "fail" is the reader's default, so only the other rules are written.
    if (c.lonely != "fail") out += "lonely " + c.lonely + "\n";
  }
  // Written in every kind and as typed, since the reader checks it.
  out += "confidence " + c.confidence + "\n";
  return out;
}

namespace {

// A range's fields: numbered alike, A1 to A80; else the fields from the first to the last in dat
// order; else the two ends as written.
std::vector<std::string> rangeFields(const std::string& from, const std::string& to,
                                     const std::vector<std::string>& fieldNames) {
  std::string a, b;
  long i = 0, j = 0;
  // Both ends must split into one stem with ascending numbers less than 1000 apart; "W1" to "W80"
  // then gives the 80 names whether or not the dat has each one.
  if (survey::numberedName(from, a, i) && survey::numberedName(to, b, j) && a == b && i <= j && j - i < 1000) {
    std::vector<std::string> out;
    for (long k = i; k <= j; ++k) out.push_back(a + std::to_string(k));
    return out;
  }
  // Position of a name in fieldNames ignoring case, -1 when the dat lacks it.
  auto at = [&](const std::string& n) {
    for (size_t k = 0; k < fieldNames.size(); ++k)
      if (fundo2::sameIgnoringCase(fieldNames[k], n)) return long(k);
    return -1L;
  };
  const long f = at(from), t = at(to);
  // Both ends found with the first not after the last: the fields between them inclusive, in dat
  // order.
  if (f >= 0 && t >= f) return {fieldNames.begin() + f, fieldNames.begin() + t + 1};
  // An end the dat lacks, or ends in reverse order, leave just the two names.
  return {from, to};
}

}  // namespace

DesignChoice DesignChoiceOf(const std::string& text, const std::string& dat, const std::vector<std::string>& fieldNames) {
  DesignChoice c;
  c.dat = dat;
  std::vector<survey::Design> designs;
  std::string error;
  // Empty text, a text that does not parse, or one with no designs all give the defaults with only
  // dat set.
  if (text.empty() || !survey::parseDesigns(text, designs, error) || designs.empty()) return c;
  const survey::Design* mine = survey::designFor(designs, dat);
  // Falls back to the file's first design when none is of this dat.
  const survey::Design& d = mine ? *mine : designs.front();
  c.weight = d.weight;
  if (d.replicated()) {
    c.kind = DesignChoice::Kind::Replicates;
    c.replicates = d.replicates;
    // Only two names written with a '-' are taken as a range; "W1 W80" with a blank stays two
    // fields.
    if (d.replicatesText.find('-') != std::string::npos && d.replicates.size() == 2)
      c.replicates = rangeFields(d.replicates[0], d.replicates[1], fieldNames);
    // The method word is split into the method and its constant, e.g. "fay 0.5"; a word alone
    // leaves the constant empty.
    std::istringstream words(survey::methodWord(d));
    words >> c.method >> c.constant;
    c.centreMean = d.centreMean;
  } else if (!d.strata.empty() || !d.cluster.empty()) {
    c.kind = DesignChoice::Kind::Strata;
    c.strata = d.strata;
    c.cluster = d.cluster;
    c.fpc = d.fpc;
    c.lonely = kLonely[int(d.lonely)];
  }
  char b[32];
  // %g drops a needless fraction: 90.0 gives "90", 95.5 gives "95.5".
  std::snprintf(b, sizeof b, "%g", d.confidence);
  c.confidence = b;
  return c;
}

std::string MergedDesignFile(const std::string& existing, const std::string& text, std::string& error) {
  std::vector<survey::Design> mine, theirs;
  // Only the first design of the text is merged; a text with none returns "" like a failed parse.
  if (!survey::parseDesigns(text, mine, error) || mine.empty()) return {};
  // An empty existing file contributes no designs, so the result is the new design alone.
  if (!existing.empty() && !survey::parseDesigns(existing, theirs, error)) return {};
  return survey::designsText(survey::withDesign(theirs, mine.front()));
}

// ---------------------------------------------------------------------------------------------

DesignDialog::DesignDialog(DesignHost& host, const std::string& helpFile) : host_(host), helpFile_(helpFile) {
  setObjectName("DesignDialog");
  setWindowTitle(QString::fromStdString("Design of " + host.DatName()));
  setModal(true);
  // Read once here to build the lists; load() asks the host again for the names it matches
  // against.
  const std::vector<DesignField> fields = host.Fields();

  // The empty data of the first item stands for no weight; only weight fields follow.
  Weight_ = named(new QComboBox(this), "DesignWeight");
  Weight_->addItem("(unweighted)", QString());
  for (const DesignField& f : fields)
    if (f.weight) Weight_->addItem(QString::fromStdString(f.name + "  " + f.label), QString::fromStdString(f.name));

  Independent_ = named(new QRadioButton("&Independent records", this), "DesignIndependent");
  Replicates_ = named(new QRadioButton("&Replicate weights", this), "DesignReplicates");
  StrataKind_ = named(new QRadioButton("&Strata and clusters (linearisation)", this), "DesignStrata");
  auto* kinds = new QButtonGroup(this);
  // The group makes the three kinds exclusive; Independent is checked until load() sets the real
  // kind.
  for (QRadioButton* b : {Independent_, Replicates_, StrataKind_}) kinds->addButton(b);
  Independent_->setChecked(true);

  auto* replicateBox = named(new QGroupBox("Replicate weights", this), "ReplicateGroup");
  ReplicateList_ = named(new QListWidget(replicateBox), "ReplicateList");
  ReplicateList_->setMinimumSize(340, 170);  // a name and its label whole, and several of them
  // Every field, weight or not, is offered as a replicate; the item data holds the bare name, the
  // text adds the label.
  for (const DesignField& f : fields) {
    auto* item = new QListWidgetItem(QString::fromStdString(f.name + "  " + f.label), ReplicateList_);
    item->setData(Qt::UserRole, QString::fromStdString(f.name));
    // Enabled and checkable but not selectable, so an item is only ticked, never highlighted.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
  Method_ = named(new QComboBox(replicateBox), "ReplicateMethod");
  for (const MethodItem& m : kMethods) Method_->addItem(m.caption, QString(m.word));
  // Enabled by applyKind() only for fay and scale.
  Constant_ = named(new QLineEdit(replicateBox), "MethodConstant");
  Constant_->setPlaceholderText("rho or constant");
  CentreMean_ = named(new QCheckBox("Centre on the replicates' mean", replicateBox), "CentreMean");
  auto* checkAll = makeButton(replicateBox, "TickAlike", "Tick &alike");
  auto* checkNone = makeButton(replicateBox, "TickNone", "Tick &none");
  // The list spans rows 0 to 3 of column 0; the method controls sit in columns 1 and 2 beside it.
  auto* repLayout = new QGridLayout(replicateBox);
  repLayout->addWidget(ReplicateList_, 0, 0, 4, 1);
  repLayout->addWidget(new QLabel("Method:", replicateBox), 0, 1);
  repLayout->addWidget(Method_, 0, 2);
  repLayout->addWidget(new QLabel("Rho or constant:", replicateBox), 1, 1);
  repLayout->addWidget(Constant_, 1, 2);
  repLayout->addWidget(CentreMean_, 2, 1, 1, 2);
  auto* ticks = new QHBoxLayout;
  ticks->addWidget(checkAll);
  ticks->addWidget(checkNone);
  repLayout->addLayout(ticks, 3, 1, 1, 2);

  auto* strataBox = named(new QGroupBox("Strata and clusters", this), "StrataGroup");
  // Each strata box starts with "(none)", whose data is "", and lists only fields that are not
  // weights.
  auto fieldBox = [&](const char* name) {
    auto* box = named(new QComboBox(strataBox), name);
    box->addItem("(none)", QString());
    for (const DesignField& f : fields)
      if (!f.weight) box->addItem(QString::fromStdString(f.name + "  " + f.label), QString::fromStdString(f.name));
    return box;
  };
  Strata_ = fieldBox("StrataField");
  Cluster_ = fieldBox("ClusterField");
  Fpc_ = fieldBox("FpcField");
  // Each rule's word is both its caption and its data, matching what DesignChoiceOf writes into
  // lonely.
  Lonely_ = named(new QComboBox(strataBox), "LonelyRule");
  for (const char* l : kLonely) Lonely_->addItem(l, QString(l));
  auto* strataLayout = new QFormLayout(strataBox);
  strataLayout->addRow("Stratum:", Strata_);
  strataLayout->addRow("Cluster (PSU):", Cluster_);
  strataLayout->addRow("Finite population:", Fpc_);
  strataLayout->addRow("A stratum of one PSU:", Lonely_);

  // Starts at the DesignChoice default; load() overwrites it with the design's confidence.
  Confidence_ = named(new QLineEdit("90", this), "Confidence");
  Attached_ = named(new QLabel(this), "DesignNow");
  Attached_->setWordWrap(true);

  auto* save = makeButton(this, "SaveDesign", "&Save and attach...");
  auto* attachButton = makeButton(this, "AttachDesign", "A&ttach file...");
  auto* drop = makeButton(this, "DropDesign", "&Drop design");
  auto* close = makeButton(this, "CloseDesign", "Close");
  auto* help = makeButton(this, "HelpDesign", "&Help");

  auto* top = new QFormLayout;
  top->addRow("Full-sample &weight:", Weight_);
  auto* kindRow = new QHBoxLayout;
  for (QRadioButton* b : {Independent_, Replicates_, StrataKind_}) kindRow->addWidget(b);
  top->addRow("Errors from:", kindRow);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* b : {save, attachButton, drop}) buttons->addWidget(b);
  buttons->addStretch(1);
  buttons->addWidget(help);
  buttons->addWidget(close);
  auto* confidenceRow = new QFormLayout;
  confidenceRow->addRow("&Confidence (%) of margins:", Confidence_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(replicateBox);
  layout->addWidget(strataBox);
  layout->addLayout(confidenceRow);
  layout->addWidget(Attached_);
  layout->addLayout(buttons);

  // A kind clicked or a method changed re-enables the groups and the constant box.
  connect(kinds, &QButtonGroup::buttonClicked, this, [this] { applyKind(); });
  connect(Method_, &QComboBox::currentIndexChanged, this, [this] { applyKind(); });
  // Replicate weights come in series (HHREPW1 to HHREPW80): one ticked, the others of its series
  // are ticked with one click.
  connect(checkAll, &QPushButton::clicked, this, [this] {
    std::string stem;
    long n = 0;
    // The first ticked item whose name splits into stem and number gives the stem; ticked items
    // that do not split are passed over and the stem cleared.
    for (int i = 0; i < ReplicateList_->count() && stem.empty(); ++i)
      if (ReplicateList_->item(i)->checkState() == Qt::Checked &&
          !survey::numberedName(ReplicateList_->item(i)->data(Qt::UserRole).toString().toStdString(), stem, n))
        stem.clear();
    // Nothing ticked, or no ticked name numbered, does nothing.
    if (stem.empty()) return;
    // Ticks every item of the same stem, ignoring case; items already ticked stay ticked and none
    // is unticked.
    for (int i = 0; i < ReplicateList_->count(); ++i) {
      std::string other;
      if (survey::numberedName(ReplicateList_->item(i)->data(Qt::UserRole).toString().toStdString(), other, n) &&
          fundo2::sameIgnoringCase(other, stem))
        ReplicateList_->item(i)->setCheckState(Qt::Checked);
    }
  });
  connect(checkNone, &QPushButton::clicked, this, [this] {
    for (int i = 0; i < ReplicateList_->count(); ++i) ReplicateList_->item(i)->setCheckState(Qt::Unchecked);
  });
  connect(save, &QPushButton::clicked, this, [this] { saveAndAttach(); });
  connect(attachButton, &QPushButton::clicked, this, [this] { attachFile(); });
  connect(drop, &QPushButton::clicked, this, [this] { dropDesign(); });
  // Close only rejects; EditDesign tells a change by the attached path, not by the dialog's
  // result.
  connect(close, &QPushButton::clicked, this, [this] { reject(); });
  connect(help, &QPushButton::clicked, this, [this] { forms::ShowHelp(helpFile_, kHelpId); });
  // Runs after every widget exists and is connected, since it fills all of them.
  load();
}

void DesignDialog::load() {
  std::vector<std::string> names;
  for (const DesignField& f : host_.Fields()) names.push_back(f.name);
  // The names in dat order let a range that is not numbered alike expand to the fields between its
  // ends.
  const DesignChoice c = DesignChoiceOf(host_.DesignText(), host_.DatName(), names);
  selectData(Weight_, c.weight);
  (c.kind == DesignChoice::Kind::Replicates ? Replicates_
   : c.kind == DesignChoice::Kind::Strata   ? StrataKind_
                                            : Independent_)
      ->setChecked(true);
  for (int i = 0; i < ReplicateList_->count(); ++i) {
    QListWidgetItem* item = ReplicateList_->item(i);
    const std::string name = item->data(Qt::UserRole).toString().toStdString();
    bool on = false;
    // A replicate the list lacks is not ticked anywhere, so it is not in choice() and not saved
    // again.
    for (const std::string& r : c.replicates) on = on || fundo2::sameIgnoringCase(r, name);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
  selectData(Method_, c.method);
  Constant_->setText(QString::fromStdString(c.constant));
  CentreMean_->setChecked(c.centreMean);
  selectData(Strata_, c.strata);
  selectData(Cluster_, c.cluster);
  selectData(Fpc_, c.fpc);
  selectData(Lonely_, c.lonely);
  Confidence_->setText(QString::fromStdString(c.confidence));
  // Brings the enabled groups into line with the kind and method just set.
  applyKind();
  showAttached();
}

void DesignDialog::applyKind() {
  // The groups are found by the object names given in the constructor, so those names must stay as
  // they are.
  findChild<QGroupBox*>("ReplicateGroup")->setEnabled(Replicates_->isChecked());
  findChild<QGroupBox*>("StrataGroup")->setEnabled(StrataKind_->isChecked());
  const std::string method = dataOf(Method_);
  Constant_->setEnabled(method == "fay" || method == "scale");
}

void DesignDialog::showAttached() {
  // Asks the host each time, so after a refused attach the label shows the design that is still
  // attached.
  const std::string path = host_.Design();
  Attached_->setText(path.empty() ? QString("No design is attached: errors are those of independent records.")
                                  : "Attached: " + QString::fromLocal8Bit(path.c_str()));
}

DesignChoice DesignDialog::choice() const {
  // Every field is filled whatever the kind; DesignChoiceText writes only those of the chosen
  // kind.
  DesignChoice c;
  c.dat = host_.DatName();
  c.weight = dataOf(Weight_);
  c.kind = Replicates_->isChecked()   ? DesignChoice::Kind::Replicates
           : StrataKind_->isChecked() ? DesignChoice::Kind::Strata
                                      : DesignChoice::Kind::Independent;
  // The ticked names come in list order, the order replicateList needs to find a W1-W80 range.
  for (int i = 0; i < ReplicateList_->count(); ++i)
    if (ReplicateList_->item(i)->checkState() == Qt::Checked)
      c.replicates.push_back(ReplicateList_->item(i)->data(Qt::UserRole).toString().toStdString());
  c.method = dataOf(Method_);
  c.constant = Constant_->text().trimmed().toStdString();
  c.centreMean = CentreMean_->isChecked();
  c.strata = dataOf(Strata_);
  c.cluster = dataOf(Cluster_);
  c.fpc = dataOf(Fpc_);
  c.lonely = dataOf(Lonely_);
  c.confidence = Confidence_->text().trimmed().toStdString();
  return c;
}

bool DesignDialog::attach(const std::string& path) {
  // The host returns "" when the file is attached, else the reason it was refused.
  const std::string refused = host_.SetDesign(path);
  if (!refused.empty()) {
    // On refusal the message is shown and false keeps the dialog open for another choice.
    parts::say(refused, "Design");
    showAttached();
    return false;
  }
  showAttached();
  return true;
}

void DesignDialog::saveAndAttach() {
  const DesignChoice c = choice();
  // These two checks catch a choice that would write a design with no replicates, or strata
  // without fields, before the reader sees it.
  if (c.kind == DesignChoice::Kind::Replicates && c.replicates.empty()) {
    parts::say("Tick the replicate weights in the list.", "Design");
    return;
  }
  if (c.kind == DesignChoice::Kind::Strata && c.strata.empty() && c.cluster.empty()) {
    parts::say("Choose a stratum field, a cluster field or both.", "Design");
    return;
  }
  const std::string text = DesignChoiceText(c);
  // The design is checked before anything is written, so a refused one leaves no file behind.
  std::vector<survey::Design> designs;
  std::string error;
  if (!survey::parseDesigns(text, designs, error)) {
    parts::say(error, "Design");
    return;
  }
  // The save box opens in the folder of the design attached now, or its own default when none is.
  const std::string current = host_.Design();
  const std::string path = forms::SaveFileName("Save the design", kDesignFilter, c.dat + ".dsn",
                                               current.empty() ? std::string() : QFileInfo(QString::fromLocal8Bit(current.c_str())).absolutePath().toLocal8Bit().toStdString(),
                                               false);
  // A cancelled save box changes nothing.
  if (path.empty()) return;
  // A file that exists is read and merged so the other dats' designs it holds are kept; a new file
  // starts empty.
  const std::string merged = MergedDesignFile(QFileInfo::exists(QString::fromLocal8Bit(path.c_str())) ? readWhole(path) : std::string(),
                                              text, error);
  // An existing file that does not parse is left unwritten and named in the message.
  if (merged.empty()) {
    parts::say(path + ": " + error, "Design");
    return;
  }
  std::vector<survey::Design> all;
  // The merged text is parsed again to hand writeDesignFile its designs.
  if (!survey::parseDesigns(merged, all, error) || !survey::writeDesignFile(path, all, error)) {
    parts::say(error, "Design");
    return;
  }
  // The file is written before the attach, so a refused attach leaves it on disk while the dialog
  // stays open.
  if (attach(path)) accept();
}

void DesignDialog::attachFile() {
  const std::string path = forms::OpenFileName("Attach a design file", kDesignFilter);
  if (path.empty()) return;
  // Closes only when the host takes the file.
  if (attach(path)) accept();
}

void DesignDialog::dropDesign() {
  // The empty path drops the design; a refusal keeps the dialog open.
  if (attach("")) accept();
}

// ---------------------------------------------------------------------------------------------

std::string TabDesignHost::DatName() { return tab_.DatName(); }

std::vector<DesignField> TabDesignHost::Fields() {
  std::vector<DesignField> out;
  // Weight fields come first, from the usage's "w" fields with their labels; statistic fields
  // follow.
  nolk::Collection weights = std::make_shared<automation::Collection>();
  nolk::Usage().GetFieldsAndLabels(tab_.DatUsage(), "w", weights);
  // The collection is indexed from 1.
  for (int32_t i = 1; i <= weights->Count(); ++i) {
    const std::string entry = weights->Item(i).toString();
    // Each entry is "NAME label", split at its first blank; with no blank the whole entry is the
    // name and the label is "".
    const size_t blank = entry.find(' ');
    out.push_back({entry.substr(0, blank), blank == std::string::npos ? "" : entry.substr(blank + 1), true});
  }
  // A name that is both a weight and a statistic field is listed twice, once of each kind.
  for (int32_t i = 0, n = tab_.StatisticFieldCount(); i < n; ++i) {
    const std::string name = tab_.IthStatisticField(i);
    // Names holding '[' are left out.
    if (name.find('[') == std::string::npos) out.push_back({name, tab_.IthStatisticFieldLabel(i), false});
  }
  return out;
}

std::string TabDesignHost::Design() { return tab_.Design(); }
std::string TabDesignHost::DesignText() { return tab_.DesignText(); }

std::string TabDesignHost::SetDesign(const std::string& path) {
  // Only a ComError becomes the refusal text; any other exception passes to the caller.
  try {
    tab_.setDesign(path);
  } catch (const automation::ComError& e) {
    return e.description();
  }
  return {};
}

bool EditDesign(tabctl::Tab& tab, const std::string& helpFile) {
  // The host lives on this stack frame for as long as the dialog runs.
  TabDesignHost host(tab);
  const std::string before = tab.Design();
  DesignDialog dialog(host, helpFile);
  forms::runModal(dialog);
  // Compared by path: saving new lines into the file already attached, under the same name,
  // reports no change.
  return tab.Design() != before;
}

std::string DesignStatus(tabctl::Tab& tab) {
  const std::string path = tab.Design();
  if (path.empty()) return {};
  // Only the file name: "data/HOUSEHLD.dsn" gives "; design HOUSEHLD.dsn".
  return "; design " + QFileInfo(QString::fromLocal8Bit(path.c_str())).fileName().toLocal8Bit().toStdString();
}

}  // namespace nolk2

// The memory each set may hold (MemoryOption.h).
#include "MemoryOption.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "nolk.h"
#include "prompt.h"
#include "registry.h"

namespace nolk2 {

namespace {

// The factor between the megabytes that the registry and the spin box hold and the bytes that the
// budget is counted in.
constexpr int64_t kMiB = int64_t(1) << 20;
// The most a user may give: far past any machine, within the four bytes the registry keeps.
constexpr int kMostMegabytes = 1 << 22;

}  // namespace

// Returns 0, which the dialog takes as the machine's share, when the key or value cannot be read,
// is not a DWORD or has fewer than four bytes. Otherwise it returns the stored megabytes as bytes,
// capped at kMostMegabytes, so a stored 0xFFFFFFFF comes back as 4194304 MiB.
int64_t StoredMemoryBudget() {
  registry::HKEY key = nullptr;
  if (registry::RegOpenKeyEx(registry::HKEY_CURRENT_USER, kSettingsKey, 0, registry::KEY_QUERY_VALUE, &key) != 0)
    return 0;
  uint32_t type = 0, size = 4;
  std::vector<uint8_t> data;
  const long r = registry::RegQueryValueEx(key, kMemoryBudgetValue, &type, &data, &size);
  registry::RegCloseKey(key);
  if (r != 0 || type != registry::REG_DWORD || data.size() < 4) return 0;
  // The low byte comes first: the bytes 00 04 00 00 give 0x0400, that is 1024 MB.
  const uint32_t megabytes = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
  return std::min<int64_t>(megabytes, kMostMegabytes) * kMiB;
}

// Rounds down to whole megabytes and clamps into 0..kMostMegabytes, so 1.5 MiB stores 1 and a
// negative count stores 0. Returns false when the key cannot be created or the write fails.
bool StoreMemoryBudget(int64_t bytes) {
  registry::HKEY key = nullptr;
  if (registry::RegCreateKeyEx(registry::HKEY_CURRENT_USER, kSettingsKey, registry::KEY_SET_VALUE, &key) != 0)
    return false;
  const uint32_t megabytes = uint32_t(std::clamp<int64_t>(bytes / kMiB, 0, kMostMegabytes));
  // Low byte first, the order StoredMemoryBudget reads back.
  const uint8_t data[4] = {uint8_t(megabytes), uint8_t(megabytes >> 8), uint8_t(megabytes >> 16), uint8_t(megabytes >> 24)};
  const long r = registry::RegSetValueEx(key, kMemoryBudgetValue, registry::REG_DWORD, data, 4);
  registry::RegCloseKey(key);
  return r == 0;
}

// Runs at the frame's load and after the dialog's OK, so only sets opened afterwards take the new
// value.
void ApplyMemoryBudget() { nolk::SetSetMemory(StoredMemoryBudget()); }

// From 1 GiB up the size shows in gigabytes with one decimal, so 1.5 GiB gives "1.5 GB". Below
// that it shows whole megabytes, rounded down, so 600 MiB plus a byte gives "600 MB".
std::string SizeText(int64_t bytes) {
  char text[32];
  if (bytes >= (int64_t(1) << 30))
    std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / double(int64_t(1) << 30));
  else
    std::snprintf(text, sizeof text, "%lld MB", (long long)(bytes / kMiB));
  return text;
}

std::string MemoryDefaultText() {
  const int64_t machine = nolk::MachineSetMemory();
  // The share is a quarter except where the floor or the ceiling holds it.
  return "Default: " + SizeText(machine) + ", a quarter of this machine's memory";
}

MemoryOptionDialog::MemoryOptionDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmMemoryOption"));
  setWindowTitle(QStringLiteral("Memory for each set"));
  setMinimumWidth(440);  // the words in a few lines, not a column
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(
      QStringLiteral("The memory each set opened may hold for its tables: the numbers of a statistic's field, "
                     "its categories, selections and recodes, kept from one build to the next."),
      this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  optMachine_ = new QRadioButton(QStringLiteral("&The machine's share"), this);
  optMachine_->setObjectName(QStringLiteral("optMachine"));
  layout->addWidget(optMachine_);
  auto* row = new QHBoxLayout;
  optChosen_ = new QRadioButton(QStringLiteral("&As much as"), this);
  optChosen_->setObjectName(QStringLiteral("optChosen"));
  txtMegabytes_ = new QSpinBox(this);
  txtMegabytes_->setObjectName(QStringLiteral("txtMegabytes"));
  // QSpinBox clamps setValue to this range, so a stored budget under 64 MB shows as 64.
  txtMegabytes_->setRange(64, kMostMegabytes);
  txtMegabytes_->setSuffix(QStringLiteral(" MB"));
  txtMegabytes_->setSingleStep(256);
  row->addWidget(optChosen_);
  row->addWidget(txtMegabytes_);
  row->addStretch();
  layout->addLayout(row);
  auto* lblDefault = new QLabel(QString::fromStdString(MemoryDefaultText()), this);
  lblDefault->setObjectName(QStringLiteral("lblDefault"));
  lblDefault->setWordWrap(true);
  layout->addWidget(lblDefault);
  auto* note = new QLabel(QStringLiteral("Sets opened after the change take it; those open keep theirs."), this);
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("cmdOK"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cmdCancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);

  // A positive stored budget selects "As much as" with its own value. Zero selects the machine's
  // share and shows the machine's figure in a disabled box.
  const int64_t stored = StoredMemoryBudget();
  (stored > 0 ? optChosen_ : optMachine_)->setChecked(true);
  txtMegabytes_->setValue(int((stored > 0 ? stored : nolk::MachineSetMemory()) / kMiB));
  txtMegabytes_->setEnabled(stored > 0);
  // The toggle connection keeps the box enabled only while "As much as" is checked; the starting
  // state is set just above.
  connect(optChosen_, &QRadioButton::toggled, txtMegabytes_, &QWidget::setEnabled);
}

void MemoryOptionDialog::accept() {
  // The machine's share stores 0; for example 2048 MB stores 2147483648 bytes, which
  // StoreMemoryBudget divides back to 2048.
  const int64_t bytes = optChosen_->isChecked() ? int64_t(txtMegabytes_->value()) * kMiB : 0;
  if (!StoreMemoryBudget(bytes)) {
    prompt::message("The setting could not be kept: " + registry::lastError(), prompt::Icon::Warning);
    // A failed write leaves the dialog open, so the user can retry or cancel.
    return;
  }
  ApplyMemoryBudget();
  QDialog::accept();
}

}  // namespace nolk2

// The memory each set opened may hold for its tables (its memory budget: numbers kept between
// builds, selections, recodes' categories, record map pages): by default a quarter of the memory
// this process may use, or a size the user chose in the frame's Options menu, kept in the
// registry (HKEY_CURRENT_USER\Software\NOLK\nolk2, "MemoryBudgetMB") and applied to the sets
// opened after; sets open keep theirs.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class QLabel;
class QRadioButton;
class QSpinBox;

namespace nolk2 {

constexpr const char* kSettingsKey = "Software\\NOLK\\nolk2";
constexpr const char* kMemoryBudgetValue = "MemoryBudgetMB";

// The size the user chose, in bytes; 0 for none (the machine's share), also where the registry
// cannot be read or holds something else.
int64_t StoredMemoryBudget();
// Keeps the user's choice (0: the machine's share); false when the registry refuses it.
bool StoreMemoryBudget(int64_t bytes);
// The stored choice given to the engine for the sets opened from now on.
void ApplyMemoryBudget();

// "5.8 GB", "512 MB": a size as the dialog says it.
std::string SizeText(int64_t bytes);
// "Default: 5.8 GB, a quarter of this machine's memory".
std::string MemoryDefaultText();

class MemoryOptionDialog : public QDialog {
  Q_OBJECT

 public:
  explicit MemoryOptionDialog(QWidget* parent = nullptr);
  // Stores and applies the choice, then closes; a refused write is said and the dialog stays.
  void accept() override;

 private:
  QRadioButton* optMachine_;
  QRadioButton* optChosen_;
  QSpinBox* txtMegabytes_;
};

}  // namespace nolk2

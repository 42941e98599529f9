// Weights > Design, in the table window and Flimo: the sampling design of the window's dat, from
// which its tables' standard errors and margins of error are computed. The dialog lists the dat's
// weight and numeric fields; the user chooses the weight and either replicate weights with their
// method, or strata, clusters and a finite population, and the confidence. "Save and attach"
// writes the design to a design file (keeping the other dats' designs a file already holds) and
// attaches it; "Attach file" attaches a design file written before; "Drop design" goes back to
// independent records. A design that is refused shows the message naming its line, and the design
// attached before stays. The composing of the design's text needs no widget (DesignChoice).
#pragma once

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace tabctl {
class Tab;
}

namespace nolk2 {

// A field the dialog offers: a numeric field of the dat, a weight field or not.
struct DesignField {
  std::string name, label;
  bool weight = false;
};

// What the dialog works on: the window's dat and the design attached to it.
class DesignHost {
 public:
  virtual ~DesignHost() = default;
  virtual std::string DatName() = 0;
  virtual std::vector<DesignField> Fields() = 0;  // in dat order
  virtual std::string Design() = 0;               // the attached file, "" for none
  virtual std::string DesignText() = 0;           // its design's lines, "" for none
  // Attaches the design file (or drops the design with ""): "" when done, else why it was refused.
  virtual std::string SetDesign(const std::string& path) = 0;
};

// The dialog's choices, as the design file says them.
struct DesignChoice {
  enum class Kind { Independent, Replicates, Strata };
  std::string dat, weight;
  Kind kind = Kind::Independent;
  std::vector<std::string> replicates;
  std::string method = "sdr";  // sdr jk1 brr fay bootstrap scale
  std::string constant;        // fay's rho or scale's constant, as typed
  bool centreMean = false;
  std::string strata, cluster, fpc, lonely = "fail";
  std::string confidence = "90";
};
// The design's lines: "design DAT", then "weight", "replicates" (a range "W1-W80" where the fields
// are numbered one after another), "centre mean", or "strata", "cluster", "fpc", "lonely", and
// "confidence"; each line ends in "\n". Nothing is checked here: the design reader does that.
std::string DesignChoiceText(const DesignChoice& choice);
// The choices of a design's text (its design of `dat`, else its first); the defaults for "" or a text that
// does not read. A range of replicates names the fields numbered alike (W1-W80), else those from
// its first to its last in `fieldNames` (the dat's order).
DesignChoice DesignChoiceOf(const std::string& text, const std::string& dat,
                            const std::vector<std::string>& fieldNames = {});
// The file after saving `text` (one design) into it: the other dats' designs it holds stay.
// "" and `error` when the text or the file does not read.
std::string MergedDesignFile(const std::string& existing, const std::string& text, std::string& error);

class DesignDialog : public QDialog {
 public:
  static constexpr int kHelpId = 1549;
  explicit DesignDialog(DesignHost& host, const std::string& helpFile = {});

  // The buttons' actions.
  void saveAndAttach();
  void attachFile();
  void dropDesign();
  DesignChoice choice() const;

 private:
  void load();
  void applyKind();
  void showAttached();
  bool attach(const std::string& path);

  DesignHost& host_;
  std::string helpFile_;
  QComboBox *Weight_ = nullptr, *Method_ = nullptr, *Strata_ = nullptr, *Cluster_ = nullptr, *Fpc_ = nullptr,
            *Lonely_ = nullptr;
  QRadioButton *Independent_ = nullptr, *Replicates_ = nullptr, *StrataKind_ = nullptr;
  QListWidget* ReplicateList_ = nullptr;
  QLineEdit *Constant_ = nullptr, *Confidence_ = nullptr;
  QCheckBox* CentreMean_ = nullptr;
  QLabel* Attached_ = nullptr;
};

// The host over a table window's Tab control: its weight and statistic fields, its design.
class TabDesignHost : public DesignHost {
 public:
  explicit TabDesignHost(tabctl::Tab& tab) : tab_(tab) {}
  std::string DatName() override;
  std::vector<DesignField> Fields() override;
  std::string Design() override;
  std::string DesignText() override;
  std::string SetDesign(const std::string& path) override;

 private:
  tabctl::Tab& tab_;
};

// Weights > Design on a Tab control; true when the design attached changed.
bool EditDesign(tabctl::Tab& tab, const std::string& helpFile);

// The status text's part naming the attached design: "; design HOUSEHLD.dsn" ("" without one).
std::string DesignStatus(tabctl::Tab& tab);

}  // namespace nolk2

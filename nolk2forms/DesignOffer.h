// The design file that comes with a set (DEMO.dsn beside DEMO.SET), offered when the set opens: a
// bar over the set window (and Flimo) asks whether its tables should take their standard errors
// and margins of error from it. The bar asks without a modal box, so opening a set is never held
// up; "Use the design" attaches it, "Not now" puts the bar away.
#pragma once

#include <QFrame>

#include <functional>
#include <string>
#include <vector>

namespace tabctl {
class Tab;
}

namespace nolk2 {

// The set's own design file: <set file's name up to its first ".">.dsn (or .DSN) beside the set
// file; "" when there is none.
std::string SetDesignFile(const std::string& setPath);
// The dats a design file has designs for, as written; empty when it does not read.
std::vector<std::string> DesignFileDats(const std::string& path);
// Whether the design file has a design of the dat (its name ignoring case).
bool DesignFileHas(const std::string& path, const std::string& dat);
// The question: "DEMO.dsn, beside the set, holds the sampling designs of HOUSEHLD and PERSON. Use
// it for the tables' standard errors and margins of error?"
std::string DesignOfferText(const std::string& path, const std::vector<std::string>& dats);
// Attaches the file's design of the Tab control's dat, when it has one; "" when attached or when
// the file has no design of the dat, else why it was refused.
std::string AttachSetDesign(tabctl::Tab& tab, const std::string& path);

class DesignOffer : public QFrame {
 public:
  // A bar for the set's design file `path`; `use` runs when the user takes it.
  DesignOffer(const std::string& path, const std::vector<std::string>& dats, std::function<void()> use,
              QWidget* parent);
};

}  // namespace nolk2

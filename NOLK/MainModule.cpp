// The routines the classes share: field kinds by letter, and value-label searches of one field.

#include <charconv>

#include "forms.h"
#include "fundo2.h"
#include "internal.h"
#include "nolk.h"

namespace nolk {

int16_t FieldTypeMask(const std::string& FieldType) {
  int mask = 0;
  for (char c : FieldType) {
    switch (fundo2::lower(c)) {
      case 'a': mask |= 0xFF; break;
      case 'r': mask |= 0x01; break;
      case 'v': mask |= 0x02; break;
      case 'i': mask |= 0x04; break;
      case 'k': mask |= 0x10; break;
      case 'x': mask |= 0x20; break;
      case 'f': mask |= 0x40; break;
      case 'w': mask |= 0x80; break;
      default: break;
    }
  }
  return int16_t(mask);
}
namespace {

// A field's value-label list, closed when it goes out of scope.
struct ValueLabels {
  NolkDoc* list;
  ValueLabels(NolkDat* dat, int16_t field) : list(dat ? NOLKValueLabelsOpen(dat, field) : nullptr) {}
  ~ValueLabels() {
    if (list) NOLKValueLabelsClose(list);
  }
};

}  // namespace

std::string CodesForLabelSearch(int32_t DatUsage, int16_t field, const std::string& SearchString) {
  NolkDat* dat = datOf(DatUsage);
  ValueLabels labels(dat, field);
  if (!labels.list) return {};
  forms::BusyCursor busy;
  int32_t c = NOLKValueLabelsSearch(labels.list, SearchString.c_str());
  // A real's code is kept whole: cut to the name buffer, a long one ("-1.2345678901e-10") would name
  // another value.
  const int size = NOLKIthFieldType(dat, field) == 3 ? kRealTextBuffer : kNameBuffer;
  std::string codes;
  for (int32_t k = 1; k <= c; ++k) {
    int32_t value = k == 1 ? NOLKValueLabelsFirstI(labels.list) : NOLKValueLabelsNextI(labels.list);
    if (k > 1) codes += ",";
    codes += vbText(size, [&](char* b) { return NOLKIthValueVB(dat, field, value, b); });
  }
  return codes;
}

std::string RecordCode(int32_t DatUsage, int16_t field, const std::string& code) {
  NolkDat* dat = datOf(DatUsage);
  if (!dat || NOLKIthFieldType(dat, field) != 3) return code;
  char text[256];
  // Any real listed from the value index has such a text: it was read from one.
  if (!NOLKFloat2SelectionCode(code.c_str(), -NOLKIthFieldImplied(dat, field), NOLKIthFieldFixedB(dat, field), text,
                               sizeof text))
    return code;
  return text;
}

std::string RecordCodeOf(int32_t DatUsage, int16_t field, NolkField* open, int32_t i, const std::string& listed) {
  double whole;
  if (!open || !NOLKIthCodeReal(open, i, &whole)) return RecordCode(DatUsage, field, listed);
  // The shortest text that reads back as exactly this value.
  char text[32];
  return RecordCode(DatUsage, field, std::string(text, std::to_chars(text, text + sizeof text, whole).ptr));
}

std::unordered_map<std::string, int32_t> RealCodesByLabelText(NolkField* open) {
  std::unordered_map<std::string, int32_t> out;
  double whole;
  for (int32_t i = 0, n = NOLKFieldCodeCount(open); i < n && NOLKIthCodeReal(open, i, &whole); ++i) {
    // The form the engine gives a value label's code in, before any cut.
    char text[kRealTextBuffer + 16];
    fundo2::formatReal(text, sizeof text, "%15.15g", whole);
    out.emplace(fundo2::trim(text), i);
  }
  return out;
}

int32_t ValueLabelMatchCount(int32_t DatUsage, int16_t field, const std::string& SearchString) {
  NolkDat* dat = datOf(DatUsage);
  if (!dat || !NOLKIthFieldValuesExistB(dat, field)) return 0;
  ValueLabels labels(dat, field);
  if (!labels.list) return 0;
  return NOLKValueLabelsSearch(labels.list, SearchString.c_str());
}

}  // namespace nolk

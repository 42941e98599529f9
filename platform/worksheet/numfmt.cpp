// Number formats as spreadsheet programs write them: up to three sections (positive; negative;
// zero) separated by ";", digit places "0" (always shown) and "#" (shown when significant), ","
// between digit places for thousands, "." for decimals, "%" (times 100), "E+00" for an exponent,
// and literal text in double quotes or after a backslash. A section without digit places shows
// only its literal text ("-"). "General" shows up to eleven characters of the number.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "fundo2.h"
#include "worksheet.h"

namespace worksheet {
namespace {

std::vector<std::string> sections(const std::string& format) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '"') quoted = !quoted;
    if (c == '\\' && !quoted && i + 1 < format.size()) {
      out.back() += format.substr(i, 2);
      ++i;
      continue;
    }
    if (c == ';' && !quoted) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

bool isGeneral(const std::string& s) {
  if (s.size() != 7) return s.empty();
  static const char g[] = "general";
  for (size_t i = 0; i < 7; ++i)
    if (fundo2::lower(s[i]) != g[i]) return false;
  return true;
}

std::string trimZeros(std::string s) {
  if (s.find('.') == std::string::npos) return s;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

struct Section {
  std::string prefix, suffix;
  bool digits = false;       // any digit place
  int intZeros = 0;          // "0" before the point
  int decZeros = 0;          // "0" after the point
  int decPlaces = 0;         // "0" and "#" after the point
  bool thousands = false;
  bool percent = false;
  bool exponent = false;
  int expZeros = 0;
};

Section parse(const std::string& text) {
  Section s;
  bool afterPoint = false, inExp = false;
  auto literal = [&](const std::string& piece) { (s.digits ? s.suffix : s.prefix) += piece; };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) end = text.size();
      literal(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '\\' && i + 1 < text.size()) {
      literal(text.substr(++i, 1));
    } else if (c == '_' && i + 1 < text.size()) {
      literal(" ");
      ++i;
    } else if (c == '*' && i + 1 < text.size()) {
      ++i;  // a fill character: nothing to fill in a cell of its own width
    } else if (c == '[') {
      size_t end = text.find(']', i);
      i = end == std::string::npos ? text.size() : end;
    } else if (c == '0' || c == '#' || c == '?') {
      s.digits = true;
      if (inExp) {
        ++s.expZeros;
      } else if (afterPoint) {
        if (s.decPlaces == 30) continue;  // as many decimals as a double can mean, and more
        ++s.decPlaces;
        if (c != '#') ++s.decZeros;
      } else if (c != '#') {
        ++s.intZeros;
      }
    } else if (c == '.' && !afterPoint && !inExp) {
      afterPoint = true;
      s.digits = true;
    } else if (c == ',' && s.digits && !afterPoint) {
      s.thousands = true;
    } else if ((c == 'E' || c == 'e') && s.digits && i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-')) {
      s.exponent = inExp = true;
      ++i;
    } else if (c == '%') {
      s.percent = true;
      literal("%");
    } else {
      literal(std::string(1, c));
    }
  }
  return s;
}

std::string group(const std::string& digits) {
  std::string out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[static_cast<size_t>(i)];
  }
  return out;
}

// The digits of a non-negative value under a section, without sign.
std::string digits(double v, const Section& s) {
  if (s.percent) v *= 100;
  int expValue = 0;
  if (s.exponent && v != 0) {
    int lead = std::max(1, s.intZeros);
    expValue = static_cast<int>(std::floor(std::log10(v))) - (lead - 1);
    v /= std::pow(10.0, expValue);
    char probe[64];
    std::snprintf(probe, sizeof probe, "%.*f", s.decPlaces, v);
    if (std::strtod(probe, nullptr) >= std::pow(10.0, lead)) {
      ++expValue;
      v /= 10;
    }
  }
  // Halves round away from zero, on the number as its fifteen significant digits show it.
  double scale = std::pow(10.0, s.decPlaces);
  if (v * scale < 1e15) {
    char exact[40];
    std::snprintf(exact, sizeof exact, "%.15g", v * scale);
    v = std::round(std::strtod(exact, nullptr)) / scale;
  }
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", s.decPlaces, v);
  std::string all = buf;
  size_t point = all.find('.');
  std::string ip = all.substr(0, point);
  std::string fp = point == std::string::npos ? "" : all.substr(point + 1);
  while (ip.size() > 1 && ip[0] == '0') ip.erase(0, 1);
  if (ip == "0" && s.intZeros == 0) ip.clear();
  while (static_cast<int>(ip.size()) < s.intZeros) ip.insert(0, "0");
  while (static_cast<int>(fp.size()) > s.decZeros && fp.back() == '0') fp.pop_back();
  std::string out = s.thousands ? group(ip) : ip;
  if (s.decPlaces > 0) out += "." + fp;
  if (s.exponent) {
    char e[24];
    std::snprintf(e, sizeof e, "%0*d", std::clamp(s.expZeros, 1, 4), std::abs(expValue) % 1000);
    out += std::string("E") + (expValue < 0 ? "-" : "+") + e;
  }
  return out;
}

}  // namespace

bool parseNumber(const std::string& text, double& value) {
  if (text.empty() || text.size() > 64) return false;
  bool digit = false;
  for (char c : text) {
    if (fundo2::isDigit(c))
      digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
      return false;
  }
  if (!digit) return false;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;  // underflow keeps its tiny value
  value = v;
  return true;
}

std::string formatGeneral(double v) {
  if (std::isnan(v)) return "#NUM!";
  if (std::isinf(v)) return v > 0 ? "#NUM!" : "-#NUM!";
  if (v == 0) return "0";
  double a = std::fabs(v);
  char buf[64];
  if (a >= 1e11 || a < 1e-9) {
    std::snprintf(buf, sizeof buf, "%.5E", v);
    std::string s = buf;
    size_t e = s.find('E');
    std::string mant = trimZeros(s.substr(0, e));
    int exp = std::atoi(s.c_str() + e + 1);
    std::snprintf(buf, sizeof buf, "E%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    return mant + buf;
  }
  int intDigits = a < 1 ? 1 : static_cast<int>(std::floor(std::log10(a))) + 1;
  std::snprintf(buf, sizeof buf, "%.*f", std::max(0, 10 - intDigits), v);
  std::string s = trimZeros(buf);
  return s == "-0" ? "0" : s;
}

std::string formatNumber(double v, const std::string& format) {
  if (isGeneral(format)) return formatGeneral(v);
  std::vector<std::string> parts = sections(format);
  if (std::isnan(v) || std::isinf(v)) return formatGeneral(v);
  const std::string* chosen = &parts[0];
  bool sign = false;
  if (v < 0) {
    if (parts.size() >= 2) {
      chosen = &parts[1];
    } else {
      sign = true;
    }
  } else if (v == 0 && parts.size() >= 3) {
    chosen = &parts[2];
  }
  if (isGeneral(*chosen)) return (sign ? "-" : "") + formatGeneral(std::fabs(v));
  Section s = parse(*chosen);
  if (!s.digits) return s.prefix;
  std::string d = digits(std::fabs(v), s);
  // A negative number that rounds to nothing but zeros shows no sign.
  if (sign && d.find_first_not_of("0.,") == std::string::npos) sign = false;
  return (sign ? "-" : "") + s.prefix + d + s.suffix;
}

}  // namespace worksheet

/*
 * Text and number conversions that return an empty optional on bad input instead of throwing,
 * formatting that never uses an exponent, and small text helpers. The parsers trim surrounding
 * blanks first. The module-wide decimal separator is read by SingleText.
 */
#include "form/convert.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>


namespace kelvix {
namespace {
char decimalSeparator = '.';

std::string Trim(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}
}  // namespace

char DecimalSeparator() { return decimalSeparator; }
void SetDecimalSeparator(char separator) { decimalSeparator = separator; }

std::optional<std::int32_t> ParseInt32(const std::string& text) {
  const std::string t = Trim(text);
  std::size_t i = 0;
  bool negative = false;
  // A lone sign or an empty string gives nothing.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < t.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
    value = value * 10 + (t[i] - '0');
    // Accumulating in 64 bits stops once the value passes 2147483648, the magnitude of INT32_MIN;
    // "-2147483648" therefore parses, while "2147483648" is rejected by the range check below.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::optional<std::int16_t> ParseInt16(const std::string& text) {
  const auto v = ParseInt32(text);
  if (!v || *v < -32768 || *v > 32767) return std::nullopt;
  return static_cast<std::int16_t>(*v);
}

std::optional<double> ParseDecimal(const std::string& text) {
  std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  for (char& c : t) {
    // Commas become points, so "1,5" reads as 1.5. Only digits, points and signs are allowed,
    // which keeps strtod from accepting "inf", "nan", hex or exponent forms.
    if (c == ',') c = '.';
    else if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+'))
      return std::nullopt;
  }
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // The whole text must be consumed; "1.2.3" stops at the second point and is rejected.
  if (end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

std::optional<int> ParseTimeOfDay(const std::string& text) {
  const std::string t = Trim(text);
  int h = 0, m = 0, s = 0;
  char tail = 0;
  // Exactly three fields must match, so trailing characters fill `tail` and are rejected. "%2d"
  // limits each field to two digits, and "7:05:09" gives 25509.
  if (std::sscanf(t.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail) != 3) return std::nullopt;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
  return h * 3600 + m * 60 + s;
}

std::string GeneralNumberText(double value, int digits, char separator) {
  // Zero is handled here because log10 of zero is undefined in the exponent branch.
  if (value == 0) return "0";
  char buffer[64];
  // %.*g rounds to the significant digits; expand any exponent form into plain digits.
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  std::string text = buffer;
  if (text.find_first_of("eE") != std::string::npos) {
    const double rounded = std::strtod(buffer, nullptr);
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(rounded))));
    // Decimals are chosen to keep `digits` significant digits; for 1.234567e-05 with 7 digits the
    // exponent is -5, giving 11 decimals and "0.00001234567".
    const int decimals = std::max(0, digits - 1 - exponent);
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, rounded);
    text = buffer;
  }
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  for (char& c : text)
    if (c == '.') c = separator;
  return text;
}

std::string SingleText(float value) { return GeneralNumberText(value, 7, DecimalSeparator()); }

std::string DayNumberText(double dayNumber) { return GeneralNumberText(dayNumber, 15, '.'); }

std::string WithoutByteOrderMark(std::string text) {
  // The UTF-8 byte-order mark is these three bytes at the very start.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

std::string CommaToPoint(std::string text) {
  for (char& c : text)
    if (c == ',') c = '.';
  return text;
}

void FilterDigitKey(int& keyAscii) {
  // Backspace and '0'..'9' pass unchanged; any other key is set to 0, which swallows it.
  if (keyAscii == 8 || (keyAscii >= '0' && keyAscii <= '9')) return;
  keyAscii = 0;
}

}  // namespace kelvix

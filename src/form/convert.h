#pragma once
// convert: text and number conversions shared by every module, the digit key filter's
// home, and the midnight re-stamp of the special rows.
#include <cstdint>
#include <optional>
#include <string>

namespace kelvix {

// The user's decimal separator ('.' or ','). Set once from the system locale at program
// start; tests set it to run under a comma locale.
char DecimalSeparator();
void SetDecimalSeparator(char separator);

// A 16-bit signed whole number: optional blanks around, optional sign, digits. Nothing
// when the text is empty, not a whole number, or out of -32768..32767.
std::optional<std::int16_t> ParseInt16(const std::string& text);
// A whole number of any size within 32 bits (same rules).
std::optional<std::int32_t> ParseInt32(const std::string& text);
// A decimal number written with the locale's separator (or a point).
std::optional<double> ParseDecimal(const std::string& text);
// "HH:MM:SS" (also "H:MM:SS") as seconds since midnight; nothing when not a time of day.
std::optional<int> ParseTimeOfDay(const std::string& text);

// The general form of a double with at most `digits` significant digits, trailing zeros
// dropped, no exponent, and the given decimal separator.
std::string GeneralNumberText(double value, int digits, char separator);
// A single-precision number as decimal text (7 significant digits, locale separator).
std::string SingleText(float value);
// A day number (days since 30 December 1899, time of day as the fraction) as text:
// 15 significant digits, "." as the separator.
std::string DayNumberText(double dayNumber);

// The text without a UTF-8 byte-order mark in front (editors on Windows put one at the
// start of a file; nothing Kelvix writes has one).
std::string WithoutByteOrderMark(std::string text);

// Replaces every "," by ".".
std::string CommaToPoint(std::string text);

// Key filter of the four numeric fields: keeps backspace (8) and digits, swallows the rest.
void FilterDigitKey(int& keyAscii);

// Midnight re-stamp: "Timer" and "Time" of every special row := now.
void StampSpecialRows();

}  // namespace kelvix

// The settings file: one line of seven comma-separated fields, rewritten whenever one of
// the seven settings controls changes and read once at start-up.
#include <cstdint>
#include <string>
#include <vector>

#include "bus/Failure.h"
#include "bus/MinMod.h"
#include "form/FMainModel.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "lists/LoadSave.h"

namespace kelvix {
namespace {

constexpr std::size_t kSettingsFields = 7;
const char* const kFieldNames[kSettingsFields] = {"reading method", "conversion time", "polling interval",
                                                  "retry count",    "autostart",       "autoload",
                                                  "special polling interval"};

// Every "," starts a new field; an empty line has no fields at all.
std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  if (line.empty()) return fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

const std::string& Field(const std::vector<std::string>& fields, std::size_t index) {
  if (index >= fields.size())
    throw Failure("settings file " + DataFile(kSettingsFile) + ": field " + std::to_string(index + 1) + " (" +
                  kFieldNames[index] + ") is missing");
  return fields[index];
}

// A check box state as stored: 0 unchecked, 1 checked, 2 grey.
int CheckState(const std::vector<std::string>& fields, std::size_t index) {
  const std::string& text = Field(fields, index);
  const auto value = ParseInt16(text);
  if (!value || *value < 0 || *value > 2)
    throw Failure("settings file " + DataFile(kSettingsFile) + ": field " + std::to_string(index + 1) + " (" +
                  kFieldNames[index] + ") is \"" + text + "\", not a check box state 0, 1 or 2");
  return *value;
}

// A field's text is written as it stands, so a comma or a line break in it (pasted text)
// would shift or cut the fields and the next start-up would read different settings.
void RefuseSeparators(const std::string& text, std::size_t index) {
  if (text.find_first_of(",\r\n") != std::string::npos)
    throw Failure("settings not saved: the " + std::string(kFieldNames[index]) + " field holds \"" + text +
                  "\"; a comma or line break cannot be stored");
}

}  // namespace

void SaveSettings() {
  const std::string* texts[kSettingsFields] = {nullptr, &FMain.Text1.Text, &FMain.Text2.Text, &FMain.Text3.Text,
                                               nullptr, nullptr,           &FMain.Text4.Text};
  for (std::size_t i = 0; i < kSettingsFields; ++i)
    if (texts[i]) RefuseSeparators(*texts[i], i);

  std::string line = std::to_string(FMain.Check1.Value);
  line += ',' + FMain.Text1.Text;
  line += ',' + FMain.Text2.Text;
  line += ',' + FMain.Text3.Text;
  line += ',' + std::to_string(FMain.Check2.Value);
  line += ',' + std::to_string(FMain.Check3.Value);
  line += ',' + FMain.Text4.Text;
  try {
    WriteFileWhole(DataFile(kSettingsFile), line + "\r\n");
  } catch (const Failure& failure) {
    throw Failure(std::string("settings not saved: ") + failure.what());
  }
}

void LoadSettings() {
  // The whole line is read before the first field is applied: every applied field fires
  // its handler, which rewrites the file from the controls.
  const std::vector<std::string> fields = SplitFields(WithoutByteOrderMark(ReadFirstLine(DataFile(kSettingsFile))));

  SetValue(FMain.Check1, CheckState(fields, 0));
  SetText(FMain.Text1, Field(fields, 1));
  SetText(FMain.Text2, Field(fields, 2));
  // A retry count below 0 would bound nothing sensibly; it is refused at its field.
  if (const auto retries = ParseInt16(Field(fields, 3)); retries && *retries < 0)
    throw Failure("settings file " + DataFile(kSettingsFile) + ": field 4 (retry count) is \"" + fields[3] +
                  "\", not a whole number from 0 to 32767");
  SetText(FMain.Text3, Field(fields, 3));
  SetValue(FMain.Check2, CheckState(fields, 4));
  SetValue(FMain.Check3, CheckState(fields, 5));
  SetText(FMain.Text4, Field(fields, 6));

  const auto limit = ParseInt16(FMain.Text3.Text);
  if (!limit)
    throw Failure("settings file " + DataFile(kSettingsFile) + ": retry count \"" + FMain.Text3.Text +
                  "\" is not a whole number up to 32767");
  MinMod.RetryLimit = *limit;
}

}  // namespace kelvix

#pragma once
// WriteResult: the two result logs. Each throws Failure when its file cannot be written.
namespace kelvix {

void WriteRegularLog();
void WriteSpecialLog();

}  // namespace kelvix

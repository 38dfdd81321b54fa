/*
 * Holds the single FMain model and the window host it talks through, and sets up the initial
 * control state and column headers. ResetFMain rebuilds the model; FMain_Load then runs once per
 * reset and is called first by ShowFMain, SetText and SetValue. SetText and SetValue change a
 * control and, only when the value differs, bump the revision and call the matching Change or
 * Click handler. DoEvents restores a held notice before letting the host run events.
 */
#include "form/FMainModel.h"

#include <algorithm>
#include <iterator>

#include "bus/MinMod.h"
#include "form/Report.h"

namespace kelvix {

FMainModel FMain;

namespace {
WindowHost quietHost;
// The pointer starts at a host that does nothing, so CurrentWindowHost always returns a usable
// host; an installed host is not owned.
WindowHost* installedHost = &quietHost;
}  // namespace

std::vector<ColumnHeader> ListHeaders(std::size_t columns) {
  static const ColumnHeader headers[] = {
      {"T Name", 2000}, {"T ID", 250}, {"ROM", 1400}, {"File ID", 400}, {"Path", 1500},
      {"Val1", 500},    {"Val2", 500}, {"Val3", 500}, {"Val4", 500},    {"Val5", 200},
      {"Val6", 200},    {"Convert", 550}, {"Timer", 600}, {"Time", 600},
  };
  // Asking for more columns than exist yields all fourteen headers rather than reading past the
  // table.
  return {std::begin(headers), std::begin(headers) + std::min(columns, std::size(headers))};
}

void InstallWindowHost(WindowHost* host) { installedHost = host ? host : &quietHost; }
WindowHost& CurrentWindowHost() { return *installedHost; }

void ResetFMain() {
  // Assigning a fresh model resets every field, including Loaded, Revision and selections, before
  // the captions and texts are set.
  FMain = FMainModel{};
  FMain.Command1.Caption = "Удалить";
  FMain.Command2.Caption = "Загр. Дерев";
  FMain.Command3.Caption = "Старт";
  FMain.Command4.Caption = "Сохранить";
  FMain.Command5.Caption = "Загрузить";
  FMain.Command6.Caption = "Обновить";
  FMain.Command7.Caption = "Обновить дерево";
  FMain.Command8.Caption = "Добавить в список";
  FMain.Check1.Caption = "Метод Чтения термодатчиков";
  FMain.Check2.Caption = "Автостарт";
  FMain.Check3.Caption = "Автозагрузка";
  FMain.Text1.Text = "1000";
  FMain.Text2.Text = "5";
  FMain.Text3.Text = "100";
  FMain.Text4.Text = "0";
  FMain.Label2.Caption = "Число Rety";
  FMain.Label4.Caption = "Интервал опроса спец.датчиков (s)";
  FMain.Label8.Caption = "Время конвертации (ms)";
  FMain.Label9.Caption = "Интервал опроса (s)";
  FMain.Label1.Visible = false;
  FMain.Timer1.Enabled = false;
  FMain.Timer1.IntervalMs = 50;
  FMain.ListView1.Columns = ListHeaders(kRegularColumns);
  FMain.ListView2.Columns = ListHeaders(kSpecialColumns);
}

void FMain_Load() {
  // The Loaded flag makes Form Load run only once until the next ResetFMain.
  if (FMain.Loaded) return;
  FMain.Loaded = true;
  FMain.Command1.Enabled = false;
  FMain.Label6.Caption = MinMod.StatusText;
  ++FMain.Revision;
}

void ShowFMain() {
  FMain_Load();
  FMain.Shown = true;
  ++FMain.Revision;
  CurrentWindowHost().Show();
}

void DoEvents() {
  // The held notice is put back before the host runs events, so a repaint during them shows it if
  // the status line is empty.
  ShowHeldNotice();
  ++FMain.Revision;
  CurrentWindowHost().DoEvents();
}

void SetText(TextBox& box, const std::string& text) {
  FMain_Load();
  // An unchanged value returns early, with no revision bump and no handler call.
  if (box.Text == text) return;
  box.Text = text;
  ++FMain.Revision;
  // The handler is chosen by the box's address; a TextBox outside Text1..Text4 is updated without
  // any handler.
  if (&box == &FMain.Text1) Text1_Change();
  else if (&box == &FMain.Text2) Text2_Change();
  else if (&box == &FMain.Text3) Text3_Change();
  else if (&box == &FMain.Text4) Text4_Change();
}

void SetValue(CheckBox& box, int value) {
  FMain_Load();
  if (box.Value == value) return;
  box.Value = value;
  ++FMain.Revision;
  if (&box == &FMain.Check1) Check1_Click();
  else if (&box == &FMain.Check2) Check2_Click();
  else if (&box == &FMain.Check3) Check3_Click();
}

}  // namespace kelvix

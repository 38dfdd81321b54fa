// An operator's day in the real window, offscreen, on a simulated network with two
// couplers and every device family, in virtual time: the first start, list editing, the
// settings, polling, a stop in mid-cycle, both rescans, a sensor unplugged and plugged
// back, and a second start that picks the saved work up again. At each step the test
// looks at what the operator sees (captions, cells, tree texts, status line) and at the
// four files as other programs find them; every expected reading follows from the
// network's readings and the sensors' resolutions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "e2e/DayNetwork.h"
#include "form/convert.h"
#include "lists/Files.h"
#include "network/StartUp.h"
#include "ui/DataFolderFixture.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtWindowHost.h"

namespace kelvix {
namespace {

using e2e::DaySensor;
using e2e::LogLine;

// The Qt host, which also lets the test act as the operator while a cycle lets events
// run: `atDoEvents` fires at the given call, counted from when it was armed.
class OperatorHost : public qt::QtWindowHost {
 public:
  using qt::QtWindowHost::QtWindowHost;
  void Arm(int call, std::function<void()> action) {
    calls_ = 0;
    at_ = call;
    action_ = std::move(action);
  }
  bool Fired() const { return !action_; }
  void DoEvents() override {
    qt::QtWindowHost::DoEvents();  // the window shows the model as it stands now
    if (action_ && ++calls_ == at_) {
      auto action = std::move(action_);
      action_ = nullptr;
      action();
    }
  }

 private:
  int calls_ = 0;
  int at_ = 0;
  std::function<void()> action_;
};

// A row the operator expects in a list: the cells before the values, then the sensor.
struct Row {
  std::string name, treeId;
  const DaySensor* sensor;  // nullptr: a blank row
  std::string path;
};

class OperatorDay : public testing::DataFolderTest {
 protected:
  static constexpr double kTick = 0.05;

  void SetUp() override {
    DataFolderTest::SetUp();
    SetDecimalSeparator('.');
    InstallClock(&clock);
    adapter = std::make_unique<sim::SimAdapter>(*day.net);
    InstallAdapter(adapter.get());
  }
  void TearDown() override {
    InstallWindowHost(nullptr);
    window.reset();
    InstallClock(nullptr);
    DataFolderTest::TearDown();
  }

  // The program starts: a window and its host, then start-up, as main does.
  void StartProgram() {
    window = std::make_unique<qt::MainWindow>();
    // The 50 ms come from the virtual clock (Tick below), not from the wall clock.
    window->timer1().blockSignals(true);
    qtHost = std::make_unique<OperatorHost>(*window);
    InstallWindowHost(qtHost.get());
    StartUp();
  }
  void CloseProgram() {
    window->close();
    EXPECT_FALSE(window->timer1().isActive());
    InstallWindowHost(nullptr);
    window.reset();
  }

  template <class W>
  W* Find(const char* name) {
    W* widget = window->findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QTableWidget* List1() { return Find<QTableWidget>("ListView1"); }
  QTableWidget* List2() { return Find<QTableWidget>("ListView2"); }
  QTreeWidget* Tree() { return Find<QTreeWidget>("TreeView1"); }
  std::string Caption(const char* name) {
    QWidget* w = Find<QWidget>(name);
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
    return "<no caption>";
  }
  std::string Status() { return Caption("Label6"); }

  void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
  void ClickCheck(const char* name) {
    auto* check = Find<QCheckBox>(name);
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
  }
  void ClickArrow(const char* name, bool up) {
    const auto arrows = Find<QWidget>(name)->findChildren<QToolButton*>();
    ASSERT_EQ(arrows.size(), 2);
    QTest::mouseClick(arrows[up ? 0 : 1], Qt::LeftButton);
  }
  void ClickRow(QTableWidget* list, int row) {
    ASSERT_LT(row, list->rowCount());
    list->scrollToItem(list->item(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row, 0)).center());
  }
  QTreeWidgetItem* Node(const std::string& text) {
    const auto found = Tree()->findItems(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchRecursive);
    EXPECT_EQ(found.size(), 1) << text;
    return found.isEmpty() ? nullptr : found.first();
  }
  void ClickNode(const std::string& text) {
    QTreeWidgetItem* item = Node(text);
    ASSERT_NE(item, nullptr);
    Tree()->scrollToItem(item);
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualItemRect(item).center());
  }
  // F2 on the current item opens its editor; the new text is typed and Enter commits it.
  void TypeIntoEditor(QAbstractItemView* view, const std::string& text) {
    QTest::keyClick(view, Qt::Key_F2);
    // The offscreen window is never the active one, so the editor is found by place, not focus.
    auto* editor = view->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "no editor opened";
    editor->selectAll();
    QTest::keyClicks(editor, QString::fromStdString(text));
    QTest::keyClick(editor, Qt::Key_Return);
    // The view commits the edit from its event queue, and the window hands the new text to
    // the model once the editor has closed: two rounds of pending events.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    for (const QLineEdit* open : view->viewport()->findChildren<QLineEdit*>())
      EXPECT_FALSE(open->isVisible()) << "the editor stayed open";
  }
  void RenameRow(QTableWidget* list, int row, const std::string& text) {
    ClickRow(list, row);
    TypeIntoEditor(list, text);
  }
  void RenameNode(const std::string& from, const std::string& to) {
    ClickNode(from);
    TypeIntoEditor(Tree(), to);
  }
  // Empties a field as an operator does (select, backspace) and types new digits.
  void Type(const char* field, const std::string& text) {
    auto* edit = Find<QLineEdit>(field);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QString::fromStdString(text));
  }

  // Tree texts in display order, one level of indentation ("  ") per depth.
  std::vector<std::string> TreeTexts() {
    std::vector<std::string> texts;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
      texts.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + item->text(0).toStdString());
      for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < Tree()->topLevelItemCount(); ++i) walk(Tree()->topLevelItem(i), 0);
    return texts;
  }
  // The tree of the day's network with the given names of the nodes that have a name.
  std::vector<std::string> ExpectedTree(const std::string& room, const std::string& ret, const std::string& boiler,
                                        const std::string& outdoor, const std::string& battery,
                                        const std::string& cellar, const std::string& garage) {
    return {"ROOT",       "  " + room, "  Coup 0",     "    Main", "      " + ret, "      " + boiler,
            "    Aux",    "      " + outdoor,          "      " + battery,        "  Coup 1",
            "    Main",   "      " + cellar,           "    Aux",  "      " + garage, "      " + day.idChip};
  }

  // What a list shows, row by row: the cells before the values and the values.
  std::vector<std::vector<std::string>> Shown(QTableWidget* list) {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < list->rowCount(); ++r) {
      std::vector<std::string> cells;
      for (int c = 0; c < list->columnCount(); ++c)
        cells.push_back(list->item(r, c) ? list->item(r, c)->text().toStdString() : "<none>");
      rows.push_back(cells);
    }
    return rows;
  }
  // values: per row, the six values expected ("" for empty cells).
  std::vector<std::vector<std::string>> Expected(const std::vector<Row>& rows,
                                                 const std::vector<std::vector<std::string>>& values) {
    std::vector<std::vector<std::string>> out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const Row& row = rows[r];
      std::vector<std::string> cells{row.name, row.treeId, row.sensor ? row.sensor->rom : "", std::to_string(r),
                                     row.path};
      for (const std::string& v : values[r]) cells.push_back(v);
      out.push_back(cells);
    }
    return out;
  }
  static std::vector<std::vector<std::string>> NoValues(std::size_t n) {
    return std::vector<std::vector<std::string>>(n, std::vector<std::string>(6, ""));
  }
  static std::vector<std::vector<std::string>> Readings(const std::vector<Row>& rows) {
    std::vector<std::vector<std::string>> out;
    for (const Row& row : rows) out.push_back(row.sensor->values);
    return out;
  }

  // One tick of Timer1 while polling is on, then the rest of the 50 ms.
  bool Tick() {
    if (!window->timer1().isActive()) return false;
    const int second = static_cast<int>(clock.Now().seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
    tickStartedAt = text;
    const double start = clock.slept();
    window->Handle(Timer1_Timer);
    const double spent = clock.slept() - start;
    if (spent < kTick) clock.Advance(kTick - spent);
    return true;
  }
  // Ticks until log1.txt is rewritten, that is until a regular cycle has ended. Returns
  // the moment of the write as a day number.
  double TickUntilRegularLog(double limitSeconds = 60) {
    const std::string before = ReadFile("log1.txt");
    const double end = clock.slept() + limitSeconds;
    while (clock.slept() < end) {
      if (!Tick()) break;
      if (ReadFile("log1.txt") != before) {
        const LocalTime now = clock.Now();  // nothing spends bus time after the write
        return now.day + now.seconds / 86400.0;
      }
    }
    ADD_FAILURE() << "no regular cycle within " << limitSeconds << " s";
    return 0;
  }
  void TickFor(double seconds) {
    const double end = clock.slept() + seconds;
    while (clock.slept() < end && Tick()) {
    }
  }

  std::string RegularLog(double writtenAt, const std::vector<std::vector<std::string>>& values) {
    std::string text = e2e::DayNumber(writtenAt) + "\r\n";
    for (const auto& v : values) text += LogLine(v) + "\r\n";
    return text;
  }
  // The special log as it must stand for the rows shown in ListView2: the six values,
  // "Convert" and "Timer" as shown (with a decimal point), then today's day number plus
  // the row's "Time".
  std::string SpecialLogOf(const std::vector<std::vector<std::string>>& shown) {
    std::string text;
    for (const auto& cells : shown) {
      for (std::size_t c = 5; c <= 12; ++c) text += CommaToPoint(cells[c]) + ",";
      int h = 0, m = 0, s = 0;
      EXPECT_EQ(std::sscanf(cells[13].c_str(), "%d:%d:%d", &h, &m, &s), 3) << cells[13];
      text += e2e::DayNumber(clock.Now().day + (h * 3600 + m * 60 + s) / 86400.0) + "\r\n";
    }
    return text;
  }

  std::string tickStartedAt;  // time of day when the last tick began
  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};  // 10:00:00 on a weekday in 2025
  e2e::DayNetwork day{clock};
  std::unique_ptr<sim::SimAdapter> adapter;
  std::unique_ptr<qt::MainWindow> window;
  std::unique_ptr<OperatorHost> qtHost;
};

TEST_F(OperatorDay, FromFirstStartToAutostartOnTheSavedLists) {
  const DaySensor &room = day.room, &boiler = day.boiler, &ret = day.ret, &outdoor = day.outdoor,
                  &battery = day.battery, &cellar = day.cellar, &garage = day.garage;
  // Node indices follow the tree's order: ROOT 1, Room 2, Coup 0 3, Main 4, Return 5,
  // Boiler 6, Aux 7, Outdoor 8, Battery 9, Coup 1 10, Main 11, Cellar 12, Aux 13, Garage 14.
  const std::string a = "ROOT\\Coup 0\\", b = "ROOT\\Coup 1\\";

  // --- First start, no files: the tree, empty lists (no settings file), and the status
  // line says why the lists are empty.
  StartProgram();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(TreeTexts(), ExpectedTree("Temp 0", "Temp S 0", "Temp 1", "Temp 2", "Ain 1", "Temp 3", "Temp S 2"));
  EXPECT_EQ(Status().rfind("Start-up stopped: no settings file ", 0), 0u) << Status();
  EXPECT_EQ(List1()->rowCount(), 0);
  EXPECT_EQ(List2()->rowCount(), 0);
  EXPECT_EQ(Caption("Command3"), "Старт");
  EXPECT_EQ(Caption("Check1"), "Метод Чтения термодатчиков");
  EXPECT_EQ(Caption("Text1"), "1000");
  EXPECT_EQ(Caption("Text2"), "5");
  EXPECT_EQ(Caption("Text3"), "100");
  EXPECT_EQ(Caption("Text4"), "0");
  EXPECT_FALSE(Find<QPushButton>("Command1")->isEnabled());
  for (const char* file : {"set1.txt", "set2.txt", "log1.txt", "log2.txt"}) EXPECT_EQ(ReadFile(file), "<missing>");

  // --- Load the tree into the regular list: thermometers first, then the DS18S20s, then
  // the battery monitor, each group in tree order.
  Click("Command2");
  std::vector<Row> regular{{"Temp 0", "2", &room, "ROOT\\Temp 0"},
                           {"Temp 1", "6", &boiler, a + "Main\\Temp 1"},
                           {"Temp 2", "8", &outdoor, a + "Aux\\Temp 2"},
                           {"Temp 3", "12", &cellar, b + "Main\\Temp 3"},
                           {"Temp S 0", "5", &ret, a + "Main\\Temp S 0"},
                           {"Temp S 2", "14", &garage, b + "Aux\\Temp S 2"},
                           {"Ain 1", "9", &battery, a + "Aux\\Ain 1"}};
  EXPECT_EQ(Shown(List1()), Expected(regular, NoValues(7)));
  EXPECT_EQ(List1()->columnCount(), 11);

  // --- Add the cellar a second time from the tree, then delete that row again.
  ClickNode("Temp 3");
  EXPECT_EQ(Status(), cellar.rom);  // a node click shows its key
  Click("Command8");
  ASSERT_EQ(List1()->rowCount(), 8);
  {
    auto added = Expected({{"Temp 3", "12", &cellar, b + "Main\\Temp 3"}}, NoValues(1))[0];
    added[3] = "7";
    EXPECT_EQ(Shown(List1())[7], added);
  }
  EXPECT_FALSE(Find<QPushButton>("Command1")->isEnabled());
  ClickRow(List1(), 7);
  EXPECT_TRUE(Find<QPushButton>("Command1")->isEnabled());
  Click("Command1");
  EXPECT_EQ(Shown(List1()), Expected(regular, NoValues(7)));

  // --- Move the outdoor thermometer up one place.
  ClickRow(List1(), 2);
  ClickArrow("UpDown1", true);
  std::swap(regular[1], regular[2]);
  EXPECT_EQ(Shown(List1()), Expected(regular, NoValues(7)));
  EXPECT_EQ(List1()->currentRow(), 1);

  // --- Rename in the list and in the tree.
  RenameRow(List1(), 0, "Room");
  regular[0].name = "Room";
  regular[0].path = "ROOT\\Room";
  RenameNode("Temp 1", "Boiler");
  regular[2].name = "Boiler";
  regular[2].path = a + "Main\\Boiler";
  EXPECT_EQ(Shown(List1()), Expected(regular, NoValues(7)));
  EXPECT_EQ(TreeTexts(), ExpectedTree("Room", "Temp S 0", "Boiler", "Temp 2", "Ain 1", "Temp 3", "Temp S 2"));

  // --- The garage thermometer and the battery monitor go to the special list.
  ClickRow(List1(), 5);
  ClickArrow("UpDown3", false);
  ClickRow(List1(), 5);
  ClickArrow("UpDown3", false);
  std::vector<Row> special{regular[5], regular[6]};
  regular.resize(5);
  EXPECT_EQ(Shown(List1()), Expected(regular, NoValues(5)));
  std::vector<std::vector<std::string>> specialCells = Expected(special, NoValues(2));
  for (auto& row : specialCells) row.insert(row.end(), {"", "", ""});  // an empty schedule
  EXPECT_EQ(Shown(List2()), specialCells);

  // --- The last row down and up again: a blank row comes and goes.
  ClickRow(List1(), 4);
  ClickArrow("UpDown1", false);
  std::vector<Row> withBlank = regular;
  withBlank.insert(withBlank.begin() + 4, Row{"", "", nullptr, ""});
  EXPECT_EQ(Shown(List1()), Expected(withBlank, NoValues(6)));
  EXPECT_EQ(List1()->currentRow(), 5);
  ClickArrow("UpDown1", true);
  EXPECT_EQ(Shown(List1()), Expected(regular, NoValues(5)));

  // --- Save: the outline in pre-order, then both lists.
  Click("Command4");
  {
    auto cells = [](std::initializer_list<std::string> five) {
      std::string s;
      for (const std::string& c : five) s += c + ",";
      return s;
    };
    std::string line = "14," + cells({"", "", "", "", ""}) + cells({"ROOT", "14", "", "", ""}) +
                       cells({"", room.rom, "", "", ""}) + cells({"", day.couplerA, "6", "", ""}) +
                       cells({"", "", "Main " + day.couplerA, "2", ""}) + cells({"", "", "", ret.rom, ""}) +
                       cells({"", "", "", boiler.rom, ""}) + cells({"", "", "Aux " + day.couplerA, "2", ""}) +
                       cells({"", "", "", outdoor.rom, ""}) + cells({"", "", "", battery.rom, ""}) +
                       cells({"", day.couplerB, "5", "", ""}) + cells({"", "", "Main " + day.couplerB, "1", ""}) +
                       cells({"", "", "", cellar.rom, ""}) + cells({"", "", "Aux " + day.couplerB, "2", ""}) +
                       cells({"", "", "", garage.rom, ""}) + cells({"", "", "", day.idChip, ""});
    line += "5,";
    for (std::size_t r = 0; r < regular.size(); ++r)
      line += cells({regular[r].name, regular[r].treeId, regular[r].sensor->rom, std::to_string(r), regular[r].path});
    line += "2,";
    for (std::size_t r = 0; r < special.size(); ++r)
      line += cells({special[r].name, special[r].treeId, special[r].sensor->rom, std::to_string(r), special[r].path});
    EXPECT_EQ(ReadFile("set2.txt"), line + "\r\n");
  }
  EXPECT_EQ(ReadFile("set1.txt"), "<missing>");  // saving the lists is not saving settings

  // --- Settings by typing: every accepted key rewrites set1.txt.
  Type("Text2", "3");
  EXPECT_EQ(ReadFile("set1.txt"), "0,1000,3,100,0,0,0\r\n");
  Type("Text3", "2x0");
  EXPECT_EQ(Caption("Text3"), "20");
  EXPECT_EQ(ReadFile("set1.txt"), "0,1000,3,20,0,0,0\r\n");
  Type("Text4", "2");
  EXPECT_EQ(ReadFile("set1.txt"), "0,1000,3,20,0,0,2\r\n");
  ClickCheck("Check1");
  EXPECT_EQ(Caption("Check1"), "Групповой опрос");
  EXPECT_EQ(ReadFile("set1.txt"), "1,1000,3,20,0,0,2\r\n");

  // --- Polling under the group method: the parasite-powered thermometer cannot be read
  // that way and says so; everything else reads.
  Click("Command3");
  EXPECT_EQ(Caption("Command3"), "Стоп");
  double written = TickUntilRegularLog();
  auto values = Readings(regular);
  values[1] = {"Parasit", "", "", "", "", ""};
  EXPECT_EQ(Shown(List1()), Expected(regular, values));
  EXPECT_EQ(ReadFile("log1.txt"), RegularLog(written, values));
  EXPECT_FALSE(Find<QLabel>("Label1")->isVisible());
  EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d{5}$").match(QString::fromStdString(Caption("Label5"))).hasMatch())
      << Caption("Label5");

  // --- Back to the single method: the next cycle reads all five.
  ClickCheck("Check1");
  EXPECT_EQ(Caption("Check1"), "Одиночный опрос");
  EXPECT_EQ(ReadFile("set1.txt"), "0,1000,3,20,0,0,2\r\n");
  written = TickUntilRegularLog();
  EXPECT_EQ(Shown(List1()), Expected(regular, Readings(regular)));
  EXPECT_EQ(ReadFile("log1.txt"), RegularLog(written, Readings(regular)));
  EXPECT_EQ(Status(), "");
  EXPECT_EQ(Caption("Label3"), tickStartedAt);  // the clock as the tick began

  // --- The special list has been read meanwhile, every row on its own schedule.
  TickFor(5);
  auto shown2 = Shown(List2());
  ASSERT_EQ(shown2.size(), 2u);
  for (std::size_t r = 0; r < 2; ++r)
    EXPECT_EQ(std::vector<std::string>(shown2[r].begin() + 5, shown2[r].begin() + 11), special[r].sensor->values)
        << "special row " << r;
  EXPECT_EQ(ReadFile("log2.txt"), SpecialLogOf(shown2));

  // --- Stop in mid-cycle: the click lands while the third row is about to be read.
  // The tick lets events run once before the cycle, and each single reading once.
  qtHost->Arm(4, [this] { Click("Command3"); });
  written = TickUntilRegularLog();
  EXPECT_TRUE(qtHost->Fired());
  EXPECT_EQ(Caption("Command3"), "Старт");
  EXPECT_FALSE(window->timer1().isActive());
  // The row under way found polling off at the start of its reading: no failure of the
  // sensor, so it and the rows not reached keep the previous cycle's values.
  values = Readings(regular);
  EXPECT_EQ(Shown(List1()), Expected(regular, values));
  EXPECT_EQ(ReadFile("log1.txt"), RegularLog(written, values));
  const std::string log2 = ReadFile("log2.txt");
  TickFor(10);  // no more ticks
  EXPECT_EQ(ReadFile("log2.txt"), log2);

  // --- Refresh the tree keeping the lists: the listed devices' nodes take the list names.
  RenameNode("Coup 1", "Hall");  // a name only the tree had: the rescan drops it
  EXPECT_EQ(TreeTexts()[9], "  Hall");
  Click("Command7");
  EXPECT_EQ(TreeTexts(), ExpectedTree("Room", "Temp S 0", "Boiler", "Temp 2", "Ain 1", "Temp 3", "Temp S 2"));
  EXPECT_EQ(Shown(List1()), Expected(regular, values));
  EXPECT_EQ(Shown(List2()).size(), 2u);

  // --- Refresh: a new tree with the generated names, the regular list filled from it,
  // the special list emptied. Then Load brings the saved lists and outline back; the
  // special rows keep the schedule cells of the rows that stood at their places.
  const auto scheduled = Shown(List2());
  Click("Command6");
  EXPECT_EQ(TreeTexts(), ExpectedTree("Temp 0", "Temp S 0", "Temp 1", "Temp 2", "Ain 1", "Temp 3", "Temp S 2"));
  EXPECT_EQ(Shown(List1()).size(), 7u);
  EXPECT_EQ(List1()->item(0, 0)->text(), "Temp 0");
  EXPECT_EQ(List2()->rowCount(), 0);
  Click("Command5");
  EXPECT_EQ(TreeTexts(), ExpectedTree("Room", "Temp S 0", "Boiler", "Temp 2", "Ain 1", "Temp 3", "Temp S 2"));
  EXPECT_EQ(Shown(List1()), Expected(regular, NoValues(5)));
  auto loaded = specialCells;
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t c = 11; c <= 13; ++c) loaded[r][c] = scheduled[r][c];
  EXPECT_EQ(Shown(List2()), loaded);

  // --- The cellar thermometer is unplugged: its row says "Err" and the status line says
  // why; plugged back, it reads again.
  // A sensor that does not answer at all is not retried: after its one pass (yields: the
  // tick, three rows, the cellar) the next yield is already the next row's, whose reading
  // has emptied the status line that the cellar's " NO ANSWER " stood in.
  day.net->Unplug(cellar.id);
  Click("Command3");
  std::string sixthYield = "<not reached>";
  qtHost->Arm(6, [&] { sixthYield = Status(); });
  written = TickUntilRegularLog(300);
  EXPECT_EQ(sixthYield, "");
  values = Readings(regular);
  values[3] = {"Err", "", "", "", "", ""};
  EXPECT_EQ(Shown(List1()), Expected(regular, values));
  EXPECT_EQ(ReadFile("log1.txt"), RegularLog(written, values));
  EXPECT_EQ(Status(), "");
  day.net->Plug(cellar.id);
  written = TickUntilRegularLog();
  EXPECT_EQ(Shown(List1()), Expected(regular, Readings(regular)));
  EXPECT_EQ(ReadFile("log1.txt"), RegularLog(written, Readings(regular)));
  EXPECT_EQ(Status(), "");
  TickFor(5);
  shown2 = Shown(List2());
  for (std::size_t r = 0; r < 2; ++r)
    EXPECT_EQ(std::vector<std::string>(shown2[r].begin() + 5, shown2[r].begin() + 11), special[r].sensor->values);
  EXPECT_EQ(ReadFile("log2.txt"), SpecialLogOf(shown2));

  // --- Autostart and autoload on, then the window is closed while polling runs.
  ClickCheck("Check2");
  ClickCheck("Check3");
  EXPECT_EQ(ReadFile("set1.txt"), "0,1000,3,20,1,1,2\r\n");
  const std::string set2 = ReadFile("set2.txt");
  CloseProgram();
  EXPECT_EQ(ReadFile("set2.txt"), set2);  // closing saves nothing

  // --- Second start: the saved outline, names and lists come back and polling runs.
  ResetSharedState();
  SetDataFolder(folder_.string());
  StartProgram();
  EXPECT_EQ(Caption("Command3"), "Stop");
  EXPECT_TRUE(window->timer1().isActive());
  EXPECT_EQ(Caption("Text2"), "3");
  EXPECT_EQ(Caption("Text3"), "20");
  EXPECT_EQ(Caption("Text4"), "2");
  EXPECT_EQ(Find<QCheckBox>("Check2")->checkState(), Qt::Checked);
  EXPECT_EQ(Find<QCheckBox>("Check3")->checkState(), Qt::Checked);
  EXPECT_EQ(ReadFile("set1.txt"), "0,1000,3,20,1,1,2\r\n");
  EXPECT_EQ(TreeTexts(), ExpectedTree("Room", "Temp S 0", "Boiler", "Temp 2", "Ain 1", "Temp 3", "Temp S 2"));
  EXPECT_EQ(Shown(List1()), Expected(regular, NoValues(5)));
  EXPECT_EQ(Shown(List2()), specialCells);
  written = TickUntilRegularLog();
  EXPECT_EQ(Shown(List1()), Expected(regular, Readings(regular)));
  EXPECT_EQ(ReadFile("log1.txt"), RegularLog(written, Readings(regular)));
  TickFor(5);
  shown2 = Shown(List2());
  for (std::size_t r = 0; r < 2; ++r)
    EXPECT_EQ(std::vector<std::string>(shown2[r].begin() + 5, shown2[r].begin() + 11), special[r].sensor->values);
  EXPECT_EQ(ReadFile("log2.txt"), SpecialLogOf(shown2));
  // One click stops it, and the caption is the Russian one again.
  Click("Command3");
  EXPECT_EQ(Caption("Command3"), "Старт");
  EXPECT_FALSE(window->timer1().isActive());
}

}  // namespace
}  // namespace kelvix

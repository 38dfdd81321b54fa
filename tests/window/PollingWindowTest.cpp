// The real window, offscreen, while it polls the day's network in virtual time: what the
// operator types, selects and sizes stays through the rebuilds at the end of every cycle,
// every reading and header can be read whole, and both lists show their headers from the
// first start on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "app/ListsCommand.h"
#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "bus/Tmex.h"
#include "e2e/DayNetwork.h"
#include "form/convert.h"
#include "network/StartUp.h"
#include "ui/DataFolderFixture.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtWindowHost.h"
#include "ui/qt/Widgets.h"

namespace kelvix {
namespace {

// The list headers and their widths in twips, as the window's table gives them.
const std::vector<std::pair<std::string, int>> kHeaders = {
    {"T Name", 2000}, {"T ID", 250}, {"ROM", 1400}, {"File ID", 400}, {"Path", 1500},
    {"Val1", 500},    {"Val2", 500}, {"Val3", 500}, {"Val4", 500},    {"Val5", 200},
    {"Val6", 200},    {"Convert", 550}, {"Timer", 600}, {"Time", 600}};

// The Qt host, which lets the test act as the operator at a given DoEvents of a cycle.
class ActingHost : public qt::QtWindowHost {
 public:
  using qt::QtWindowHost::QtWindowHost;
  void At(int call, std::function<void()> action) { actions_.push_back({calls_ + call, std::move(action)}); }
  void DoEvents() override {
    qt::QtWindowHost::DoEvents();
    ++calls_;
    for (auto& [at, action] : actions_)
      if (at == calls_ && action) std::exchange(action, nullptr)();
  }

 private:
  int calls_ = 0;
  std::vector<std::pair<int, std::function<void()>>> actions_;
};

class PollingWindow : public testing::DataFolderTest {
 protected:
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

  // Starts the program as main does; with settings, the regular list is filled from the tree.
  void Start(const std::string& settings = "0,1000,2,100,0,0,0\r\n") {
    if (!settings.empty()) WriteFile("set1.txt", settings);
    window = std::make_unique<qt::MainWindow>();
    window->timer1().blockSignals(true);  // ticks come from the virtual clock below
    host = std::make_unique<ActingHost>(*window);
    InstallWindowHost(host.get());
    StartUp();
  }
  void StartPolling() {
    QTest::mouseClick(window->findChild<QPushButton*>("Command3"), Qt::LeftButton);
    ASSERT_TRUE(window->timer1().isActive());
  }
  // One tick of Timer1, then the rest of its 50 ms.
  bool Tick() {
    if (!window->timer1().isActive()) return false;
    const double start = clock.slept();
    window->Handle(Timer1_Timer);
    const double spent = clock.slept() - start;
    if (spent < 0.05) clock.Advance(0.05 - spent);
    return true;
  }
  // Ticks until a regular cycle has ended (log1.txt is rewritten).
  void TickThroughCycle() {
    const std::string before = ReadFile("log1.txt");
    for (int tick = 0; tick < 2000 && Tick();)
      if (ReadFile("log1.txt") != before) return;
    ADD_FAILURE() << "no regular cycle ended";
  }

  QTableWidget* List(int n) { return window->findChild<QTableWidget*>(n == 1 ? "ListView1" : "ListView2"); }
  void ClickCell(QTableWidget* list, int row, int column) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row, column)).center());
  }
  void ClickArrow(const char* name, bool up) {
    const auto arrows = window->findChild<QWidget*>(name)->findChildren<QToolButton*>();
    ASSERT_EQ(arrows.size(), 2);
    QTest::mouseClick(arrows[up ? 0 : 1], Qt::LeftButton);
  }
  // The open in-place editor of a view, or nullptr.
  static QLineEdit* Editor(QAbstractItemView* view) {
    for (QLineEdit* editor : view->viewport()->findChildren<QLineEdit*>())
      if (editor->isVisible()) return editor;
    return nullptr;
  }
  // What a column needs to show every cell whole, by the view's own measure.
  static int ContentWidth(QAbstractItemView* list, int column) { return list->sizeHintForColumn(column); }
  static void Settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  int Row(const e2e::DaySensor& sensor) {
    for (int r = 0; r < MinMod.RegularCount; ++r)
      if (MinMod.RegularTable[2][static_cast<std::size_t>(r)] == sensor.rom) return r;
    return -1;
  }
  std::string Cell(int list, int row, int column) {
    const QTableWidgetItem* item = List(list)->item(row, column);
    return item ? item->text().toStdString() : "<none>";
  }

  VirtualClock clock{LocalTime{46000, 10 * 3600.0}};
  e2e::DayNetwork day{clock};
  std::unique_ptr<sim::SimAdapter> adapter;
  std::unique_ptr<qt::MainWindow> window;
  std::unique_ptr<ActingHost> host;
};

TEST_F(PollingWindow, BothListsShowTheirHeadersWhenEmpty) {
  struct Case {
    const char* what;
    std::string settings;
  };
  const Case cases[] = {{"first start, no settings file", ""},
                        {"autoload without a lists file", "0,1000,2,100,0,1,0\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetSharedState();
    SetDataFolder(folder_.string());
    std::filesystem::remove(PathOf("set1.txt"));
    Start(c.settings);
    for (int n : {1, 2}) {
      QTableWidget* list = List(n);
      EXPECT_EQ(list->rowCount(), 0);
      const std::size_t columns = n == 1 ? 11 : 14;
      ASSERT_EQ(list->columnCount(), static_cast<int>(columns));
      for (std::size_t c = 0; c < columns; ++c) {
        ASSERT_NE(list->horizontalHeaderItem(static_cast<int>(c)), nullptr);
        EXPECT_EQ(list->horizontalHeaderItem(static_cast<int>(c))->text().toStdString(), kHeaders[c].first);
      }
      EXPECT_TRUE(list->horizontalHeader()->isVisible());
    }
    InstallWindowHost(nullptr);
    window.reset();
  }
}

TEST_F(PollingWindow, EveryReadingAndHeaderIsWholeAndDraggedWidthsStay) {
  Start();
  // The battery monitor and a thermometer go to the special list, so both lists poll.
  ClickCell(List(1), Row(day.battery), 0);
  ClickArrow("UpDown3", false);
  ClickCell(List(1), Row(day.garage), 0);
  ClickArrow("UpDown3", false);
  StartPolling();
  TickThroughCycle();
  for (int tick = 0; tick < 100; ++tick) Tick();  // the special rows are read on every tick
  ASSERT_EQ(Cell(1, Row(day.boiler), 5), day.boiler.values[0]);
  ASSERT_EQ(Cell(2, 0, 5), day.battery.values[0]);
  ASSERT_NE(Cell(2, 0, 13), "");

  auto expectWhole = [&](const char* when) {
    SCOPED_TRACE(when);
    for (int n : {1, 2}) {
      QTableWidget* list = List(n);
      ASSERT_LE(list->rowCount() * list->rowHeight(0), list->viewport()->height());  // every row is measured
      for (int c = 0; c < list->columnCount(); ++c) {
        const int width = list->columnWidth(c);
        EXPECT_GE(width, window->Pixels(kHeaders[static_cast<std::size_t>(c)].second)) << "list " << n << " column " << c;
        EXPECT_GE(width, list->horizontalHeader()->sectionSizeHint(c)) << "header " << kHeaders[static_cast<std::size_t>(c)].first;
        EXPECT_GE(width, ContentWidth(list, c)) << "list " << n << " column " << kHeaders[static_cast<std::size_t>(c)].first;
      }
    }
  };
  expectWhole("after the first cycle");

  // The operator narrows "Path" and widens "Val2" of the regular list: both widths hold
  // through the next cycles, while every other column still shows its contents whole.
  QHeaderView* header = List(1)->horizontalHeader();
  header->resizeSection(4, 40);
  header->resizeSection(6, 170);
  TickThroughCycle();
  TickThroughCycle();
  EXPECT_EQ(List(1)->columnWidth(4), 40);
  EXPECT_EQ(List(1)->columnWidth(6), 170);
  for (int c : {0, 1, 2, 3, 5, 7, 8, 9, 10}) EXPECT_GE(List(1)->columnWidth(c), ContentWidth(List(1), c)) << c;
}

TEST_F(PollingWindow, A255ByteNameLeavesEveryValueInViewAndShowsWholeAsATooltip) {
  Start();
  ClickCell(List(1), Row(day.battery), 0);
  ClickArrow("UpDown3", false);  // the battery monitor goes to the special list
  // A legal name of 255 bytes of UTF-8 (Cyrillic letters take two bytes each; a name
  // holds no comma, which the lists file would take for a field's end).
  std::string name = "Котельная северная стена у окна датчик обратной линии отопления второго этажа";
  while (name.size() < 255) name += "x";
  ASSERT_EQ(name.size(), 255u);
  const QString whole = QString::fromStdString(name);
  auto rename = [&](int n, int row) {
    ClickCell(List(n), row, 3);
    QTest::keyClick(List(n), Qt::Key_F2);
    QLineEdit* editor = Editor(List(n));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    editor->insert(whole);  // as pasted: the keyboard of the test types Latin-1 only
    QTest::keyClick(editor, Qt::Key_Return);
    Settle();
  };
  rename(1, Row(day.boiler));
  rename(2, 0);
  ASSERT_EQ(MinMod.RegularTable[0][static_cast<std::size_t>(Row(day.boiler))], name);
  ASSERT_EQ(MinMod.SpecialTable[0][0], name);
  StartPolling();
  TickThroughCycle();
  for (int tick = 0; tick < 100; ++tick) Tick();
  ASSERT_EQ(Cell(1, Row(day.boiler), 5), day.boiler.values[0]);
  ASSERT_EQ(Cell(2, 0, 5), day.battery.values[0]);

  struct Case {
    int list, row;
    std::string path;
  };
  const Case cases[] = {{1, Row(day.boiler), "ROOT\\Coup 0\\Main\\" + name}, {2, 0, "ROOT\\Coup 0\\Aux\\" + name}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    auto* list = static_cast<qt::ListTable*>(List(c.list));
    const int room = list->viewport()->width();
    // Every column from ROM on stands whole inside the list, wide enough for its contents.
    for (int column : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13}) {
      if (column >= list->columnCount()) continue;
      EXPECT_LE(list->columnViewportPosition(column) + list->columnWidth(column), room)
          << kHeaders[static_cast<std::size_t>(column)].first << " is out of view";
      EXPECT_GE(list->columnWidth(column), ContentWidth(list, column)) << kHeaders[static_cast<std::size_t>(column)].first;
    }
    // The name and the path are cut to the room left, never below their headers, and
    // their whole texts are the cells' tooltips.
    EXPECT_EQ(Cell(c.list, c.row, 4), c.path);
    for (int column : {0, 4}) {
      EXPECT_LE(list->columnViewportPosition(column) + list->columnWidth(column), room);
      EXPECT_GE(list->columnWidth(column), list->horizontalHeader()->sectionSizeHint(column));
      EXPECT_LT(list->columnWidth(column), ContentWidth(list, column));
    }
    EXPECT_EQ(list->CutText(c.row, 0), whole);
    EXPECT_EQ(list->CutText(c.row, 4).toStdString(), c.path);
    EXPECT_EQ(list->CutText(c.row, 2), "") << "a ROM that is shown whole has no tooltip";
  }
}

TEST_F(PollingWindow, ANameTypedWhileCyclesEndIsKept) {
  Start();
  StartPolling();
  TickThroughCycle();
  const int row = Row(day.boiler);
  ClickCell(List(1), row, 0);
  QTest::keyClick(List(1), Qt::Key_F2);
  QLineEdit* editor = Editor(List(1));
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "Boi");
  TickThroughCycle();  // the list is rebuilt with new readings under the open editor
  ASSERT_EQ(Editor(List(1)), editor) << "the rebuild closed the editor";
  EXPECT_EQ(editor->text(), "Boi");
  EXPECT_EQ(Cell(1, row, 5), day.boiler.values[0]);
  QTest::keyClicks(editor, "ler");
  TickThroughCycle();
  QTest::keyClick(editor, Qt::Key_Return);
  Settle();
  EXPECT_EQ(Editor(List(1)), nullptr);
  EXPECT_EQ(MinMod.RegularTable[0][static_cast<std::size_t>(row)], "Boiler");
  EXPECT_EQ(Cell(1, row, 0), "Boiler");
  EXPECT_EQ(MinMod.RegularTable[4][static_cast<std::size_t>(row)], "ROOT\\Coup 0\\Main\\Boiler");
  EXPECT_EQ(window->findChild<QTreeWidget*>("TreeView1")
                ->findItems("Boiler", Qt::MatchExactly | Qt::MatchRecursive)
                .size(),
            1);
  TickThroughCycle();
  EXPECT_EQ(Cell(1, row, 0), "Boiler");
}

TEST_F(PollingWindow, ANameTypedInTheSpecialListWhilePassesEndIsKept) {
  Start();
  ClickCell(List(1), Row(day.battery), 0);
  ClickArrow("UpDown3", false);  // the battery monitor goes to the special list, read on every tick
  StartPolling();
  for (int tick = 0; tick < 20; ++tick) Tick();
  ClickCell(List(2), 0, 3);
  QTest::keyClick(List(2), Qt::Key_F2);
  QLineEdit* editor = Editor(List(2));
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "Battery");
  const std::string stamp = Cell(2, 0, 13);
  for (int tick = 0; tick < 100 && Cell(2, 0, 13) == stamp; ++tick) Tick();
  ASSERT_NE(Cell(2, 0, 13), stamp) << "no special reading was shown";
  ASSERT_EQ(Editor(List(2)), editor) << "the rebuild closed the editor";
  QTest::keyClick(editor, Qt::Key_Return);
  Settle();
  EXPECT_EQ(MinMod.SpecialTable[0][0], "Battery");
  EXPECT_EQ(Cell(2, 0, 0), "Battery");
  EXPECT_EQ(MinMod.SpecialTable[4][0], "ROOT\\Coup 0\\Aux\\Battery");
}

TEST_F(PollingWindow, ClickingElsewhereCommitsTheNameAsEnterDoes) {
  Start();
  StartPolling();
  TickThroughCycle();
  struct Case {
    const char* what;
    std::function<void()> click;
    int landsAt;  // the renamed row after the click, counted from the boiler's row
  };
  const Case cases[] = {
      {"the down arrow of the regular list", [&] { ClickArrow("UpDown1", false); }, 1},
      {"the up arrow of the regular list", [&] { ClickArrow("UpDown1", true); }, -1},
      {"another row", [&] { ClickCell(List(1), 0, 3); }, 0},
      {"the save button", [&] { QTest::mouseClick(window->findChild<QPushButton*>("Command4"), Qt::LeftButton); }, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int row = Row(day.boiler);
    ClickCell(List(1), row, 3);  // a click on a selected name would open its editor a moment later
    QTest::keyClick(List(1), Qt::Key_F2);
    QLineEdit* editor = Editor(List(1));
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    const std::string name = "Boiler " + std::to_string(++n);
    QTest::keyClicks(editor, QString::fromStdString(name));
    c.click();
    Settle();
    EXPECT_EQ(Editor(List(1)), nullptr);
    EXPECT_EQ(Row(day.boiler), row + c.landsAt);
    EXPECT_EQ(MinMod.RegularTable[0][static_cast<std::size_t>(Row(day.boiler))], name);
    EXPECT_EQ(Cell(1, Row(day.boiler), 0), name);
    TickThroughCycle();
  }
  EXPECT_NE(ReadFile("set2.txt").find("Boiler 4"), std::string::npos);
}

TEST_F(PollingWindow, ANodeNameTypedThenAddedGoesIntoTheListUnderItsNewName) {
  Start();
  StartPolling();
  TickThroughCycle();
  auto* tree = window->findChild<QTreeWidget*>("TreeView1");
  const auto found = tree->findItems("Temp 2", Qt::MatchExactly | Qt::MatchRecursive);
  ASSERT_EQ(found.size(), 1);
  tree->scrollToItem(found.first());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found.first()).center());
  QTest::keyClick(tree, Qt::Key_F2);
  QLineEdit* editor = Editor(tree);
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "Outdoor");
  const int count = MinMod.RegularCount;
  QTest::mouseClick(window->findChild<QPushButton*>("Command8"), Qt::LeftButton);
  Settle();
  EXPECT_EQ(Editor(tree), nullptr);
  ASSERT_EQ(MinMod.RegularCount, count + 1);
  EXPECT_EQ(MinMod.RegularTable[0][static_cast<std::size_t>(count)], "Outdoor");
  EXPECT_EQ(MinMod.RegularTable[2][static_cast<std::size_t>(count)], day.outdoor.rom);
  EXPECT_EQ(MinMod.RegularTable[0][static_cast<std::size_t>(Row(day.outdoor))], "Outdoor");  // its first row too
}

TEST_F(PollingWindow, F2RenamesTheRowFromAnyOfItsCells) {
  Start();
  const int row = Row(day.outdoor);
  for (int column : {2, 5, 10}) {
    SCOPED_TRACE(column);
    ClickCell(List(1), row, column);
    QTest::keyClick(List(1), Qt::Key_F2);
    QLineEdit* editor = Editor(List(1));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text().toStdString(), MinMod.RegularTable[0][static_cast<std::size_t>(row)]);
    editor->selectAll();
    const std::string name = "Outdoor " + std::to_string(column);
    QTest::keyClicks(editor, QString::fromStdString(name));
    QTest::keyClick(editor, Qt::Key_Return);
    Settle();
    EXPECT_EQ(MinMod.RegularTable[0][static_cast<std::size_t>(row)], name);
    EXPECT_EQ(MinMod.RegularTable[2][static_cast<std::size_t>(row)], day.outdoor.rom);  // the ROM cell is untouched
  }
}

TEST_F(PollingWindow, ASelectionMadeDuringACycleOutlastsItsRebuild) {
  Start();
  StartPolling();
  TickThroughCycle();
  // The operator clicks the cellar's row while the next cycle reads (it lets events run
  // before each single reading); the cycle ends and rebuilds the list; then the arrow.
  const int cellar = Row(day.cellar);
  host->At(3, [&] { ClickCell(List(1), cellar, 0); });
  TickThroughCycle();
  EXPECT_EQ(List(1)->currentRow(), cellar);
  EXPECT_EQ(FMain.ListView1.SelectedIndex, cellar + 1);
  TickThroughCycle();
  EXPECT_EQ(List(1)->currentRow(), cellar);
  ClickArrow("UpDown1", true);
  EXPECT_EQ(Row(day.cellar), cellar - 1);
  EXPECT_EQ(List(1)->currentRow(), cellar - 1);

  // Clicked during a cycle, an arrow acts on the row selected before it, and the row stays
  // selected through the cycle's rebuild, so a second click moves it again.
  host->At(2, [&] { ClickArrow("UpDown1", true); });
  TickThroughCycle();
  EXPECT_EQ(Row(day.cellar), cellar - 2);
  EXPECT_EQ(List(1)->currentRow(), cellar - 2);
  ClickArrow("UpDown1", true);
  EXPECT_EQ(Row(day.cellar), cellar - 3);

  // Delete takes the row the operator sees selected, after a rebuild as before it.
  TickThroughCycle();
  const int count = MinMod.RegularCount;
  QTest::mouseClick(window->findChild<QPushButton*>("Command1"), Qt::LeftButton);
  EXPECT_EQ(MinMod.RegularCount, count - 1);
  EXPECT_EQ(Row(day.cellar), -1);
}

// Counts the paint events of every widget it watches.
class PaintCounter : public QObject {
 public:
  std::map<QString, int> paints;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints[watched->objectName()];
    return false;
  }
};

TEST_F(PollingWindow, AnIdleTickRepaintsOnlyTheClock) {
  Start("0,1000,3000,100,0,0,0\r\n");  // one cycle at once, then none for 50 minutes
  StartPolling();
  TickThroughCycle();
  for (int tick = 0; tick < 5; ++tick) Tick();
  Settle();
  PaintCounter counter;
  const char* watched[] = {"Command1", "Command3", "Check1", "Check2", "Check3", "Text1", "Text2",
                           "Label2",   "Label3",   "Label5", "Label6", "Label8", "Label9"};
  for (const char* name : watched) window->findChild<QWidget*>(name)->installEventFilter(&counter);
  // Twenty idle ticks are one second of the clock: only its label has something new to show.
  for (int tick = 0; tick < 20; ++tick) {
    Tick();
    Settle();
  }
  for (const char* name : watched) {
    if (std::string(name) == "Label3") {
      EXPECT_LE(counter.paints[name], 2) << name;
    } else {
      EXPECT_EQ(counter.paints[name], 0) << name;
    }
  }
}

// A lists file made over ssh (`kelvix --scan --write-lists --name ...`) is the window's own:
// autoload shows its rows and names, and "Сохранить" writes the same bytes back.
TEST_F(PollingWindow, ListsWrittenFromTheCommandLineAreLoadedUnchanged) {
  Options options;
  options.scan = options.writeLists = true;
  options.rowNames = {day.boiler.rom + "=Котёл"};
  std::ostringstream out, err;
  ASSERT_EQ(RunListsCommand(options, out, err), 0) << err.str();
  const std::string written = ReadFile("set2.txt");

  ResetSharedState();
  SetDecimalSeparator('.');
  Start("0,1000,2,100,0,1,0\r\n");  // autoload on
  Settle();
  ASSERT_GE(Row(day.boiler), 0);
  EXPECT_EQ(Cell(1, Row(day.boiler), 0), "Котёл");
  EXPECT_EQ(Cell(1, Row(day.boiler), 2), day.boiler.rom);
  for (int r = 0; r < MinMod.RegularCount; ++r) EXPECT_NE(Cell(1, r, 5), "NO!") << r;
  const auto* tree = window->findChild<QTreeWidget*>("TreeView1");
  ASSERT_NE(tree, nullptr);
  EXPECT_FALSE(tree->findItems(QString::fromUtf8("Котёл"), Qt::MatchRecursive).isEmpty());
  QTest::mouseClick(window->findChild<QPushButton*>("Command4"), Qt::LeftButton);
  Settle();
  EXPECT_EQ(ReadFile("set2.txt"), written);
}

}  // namespace
}  // namespace kelvix

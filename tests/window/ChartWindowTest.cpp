// The chart window, offscreen, over a history made here: its lines hold the readings of a
// short range and the per-bucket minimum and maximum of a long one, failures are marked,
// several devices are drawn, new readings are followed, and the lists open it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QComboBox>
#include <QCategoryAxis>
#include <QDateTimeEdit>
#include <QListWidget>
#include <QTest>
#include <QValueAxis>
#include <QDateTime>
#include <QLineSeries>
#include <QMenu>
#include <QScatterSeries>
#include <QTableWidget>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>

#include "bus/Clock.h"
#include "bus/MinMod.h"
#include "feed/ReadingsFeed.h"
#include "history/History.h"
#include "history/HistoryDb.h"
#include "history/qt/ChartMenu.h"
#include "history/Export.h"
#include "history/qt/ChartWindow.h"
#include "lists/ListWork.h"
#include "network/StartUp.h"
#include "sim/Network.h"
#include "bus/Tmex.h"
#include "ui/DataFolderFixture.h"
#include "ui/qt/MainWindow.h"

namespace kelvix {
namespace {

using history::qt::ChartWindow;

// Device key of the room rows; the room is charted in most tests and is the one device with a
// failure row.
constexpr const char* kRoom = "28000000000001B4";
constexpr const char* kCellar = "2800000000000299";
// The clock stands at 2025-12-09 10:00:00 UTC (day 46000); the history holds two days of
// the room every 15 s, a value that follows the minute (minute of the hour / 10), with a
// failure at 09:30:00, and the cellar every minute of the last hour at 8 degrees.
constexpr std::int64_t kNow = 1765274400;
// 1800 s is a multiple of 15, so the 15-second loop in SetUp, which starts 172800 s before kNow,
// lands on this moment exactly once.
constexpr std::int64_t kFailure = kNow - 1800;

// Integer division drops the seconds, so the four readings of a minute share one value, in 0.0 to
// 5.9; e.g. 09:35:15 gives minute 35 and 3.5.
double RoomValue(std::int64_t t) { return static_cast<double>(t / 60 % 60) / 10.0; }

// Each test starts from the same written history, a virtual clock at kNow and no readings
// listeners left over from another test.
class ChartWindowTest : public testing::DataFolderTest {
 protected:
  // TZ is set to UTC before anything else, so the C library's local time is UTC; the expected axis
  // labels, typed dates and the timegm parsing below all rely on that.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    DataFolderTest::SetUp();
    InstallClock(&clock_);
    RemoveAllReadingsListeners();
    // This writer lives only inside SetUp, and all rows go to it in one Record call.
    history::HistoryDb db(history::HistoryPath(), history::HistoryDb::Mode::Write);
    std::vector<history::Row> rows;
    // Two days at 15 s inclusive make 172800 / 15 + 1 = 11521 room rows.
    for (std::int64_t t = kNow - 2 * 86400; t <= kNow; t += 15) {
      // The failure row has no value, only the text "Err".
      if (t == kFailure)
        rows.push_back({t, 1, kRoom, "room", "temperature", std::nullopt, "Err"});
      else
        rows.push_back({t, 1, kRoom, "room", "temperature", RoomValue(t), ""});
    }
    // 61 cellar rows, one a minute from kNow - 3600 to kNow inclusive, all at 8.0.
    for (std::int64_t t = kNow - 3600; t <= kNow; t += 60) rows.push_back({t, 2, kCellar, "cellar", "temperature", 8.0, ""});
    db.Record(rows);
  }
  // Steps run in reverse order of SetUp; StopHistory is for the tests that started the history.
  void TearDown() override {
    history::StopHistory();
    RemoveAllReadingsListeners();
    InstallClock(nullptr);
    DataFolderTest::TearDown();
  }
  // Copies a series' points into a vector so they compare with EXPECT_EQ and gtest can print them.
  static std::vector<QPointF> Points(QXYSeries* series) { return ToVector(series->points()); }
  static std::vector<QPointF> ToVector(const QList<QPointF>& points) { return {points.begin(), points.end()}; }
  VirtualClock clock_{LocalTime{46000, 10 * 3600.0}};
};

// The hour runs from kNow - 3600 to kNow: 241 room rows at 15 s, one of them the failure, which
// gives no point.
TEST_F(ChartWindowTest, TheLastHourShowsEveryReadingAndMarksTheFailure) {
  ChartWindow chart(kRoom, "room");
  chart.SetRange(ChartWindow::Range::Hour);
  EXPECT_EQ(chart.shownFrom(), kNow - 3600);
  EXPECT_EQ(chart.shownTo(), kNow);
  const auto points = ToVector(chart.points(0));
  ASSERT_EQ(points.size(), 240u) << "241 readings of the hour, one of them a failure";
  std::int64_t t = kNow - 3600;
  for (const QPointF& p : points) {
    // The failure moment is skipped, so each later point is checked against the next 15-second
    // step.
    if (t == kFailure) t += 15;
    // Chart x is in milliseconds, hence the factor 1000.
    EXPECT_EQ(p.x(), static_cast<double>(t) * 1000);
    EXPECT_DOUBLE_EQ(p.y(), RoomValue(t));
    t += 15;
  }
  // The failure gets its own marker series at its moment, apart from the line.
  const auto marks = Points(chart.failures(0));
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].x(), static_cast<double>(kFailure) * 1000);
  EXPECT_TRUE(chart.message().isEmpty()) << chart.message().toStdString();
}

// Readings are compared by bucket: each bucket's lowest and highest drawn y must equal the lowest
// and highest reading in that span.
TEST_F(ChartWindowTest, AWeekIsDrawnFromEachBucketsMinimumAndMaximum) {
  ChartWindow chart(kRoom, "room");
  chart.SetRange(ChartWindow::Range::Week);
  // from and width come from the chart itself, so the expected buckets use the chart's own cut.
  const std::int64_t from = chart.shownFrom(), width = chart.bucketWidth();
  // The week's first view fits the two days of readings there are.
  EXPECT_GT(from, kNow - 7 * 86400);
  EXPECT_LT(from, kNow - 2 * 86400);
  // The width must be at least the span divided by kBuckets.
  ASSERT_GE(width, (chart.shownTo() - from) / ChartWindow::kBuckets);

  // The same buckets worked out from the readings themselves.
  std::map<std::int64_t, std::pair<double, double>> expected;
  for (std::int64_t t = kNow - 2 * 86400; t <= kNow; t += 15) {
    // The failure has no value and so takes no part in any bucket.
    if (t == kFailure) continue;
    // Same bucket formula as the drawn points below; e.g. t = from + 2.5 * width falls in bucket
    // 2.
    auto [it, fresh] = expected.try_emplace((t - from) / width, RoomValue(t), RoomValue(t));
    if (!fresh) it->second = {std::min(it->second.first, RoomValue(t)), std::max(it->second.second, RoomValue(t))};
  }
  std::vector<double> lows, highs;
  const auto points = ToVector(chart.points(0));
  // At most a minimum and a maximum per bucket, so the chart holds far fewer than the 11520
  // readings.
  ASSERT_LE(points.size(), 2 * expected.size()) << "never every reading";
  std::map<std::int64_t, std::pair<double, double>> drawn;
  for (const QPointF& p : points) {
    const auto bucket = (static_cast<std::int64_t>(p.x() / 1000) - from) / width;
    auto [it, fresh] = drawn.try_emplace(bucket, p.y(), p.y());
    if (!fresh) it->second = {std::min(it->second.first, p.y()), std::max(it->second.second, p.y())};
  }
  // Map equality checks the same set of buckets and the same pair in each.
  EXPECT_EQ(drawn, expected);
}

TEST_F(ChartWindowTest, SeveralDevicesAndAChosenRange) {
  ChartWindow chart(kRoom, "room");
  chart.AddDevice(kCellar, "cellar");
  // 600 to 300 s back: the room gives 300 / 15 + 1 = 21 points, the cellar 600, 540, 480, 420, 360
  // and 300 s back, six points.
  chart.SetChosenRange(kNow - 600, kNow - 300);
  EXPECT_EQ(chart.shownFrom(), kNow - 600);
  EXPECT_EQ(ToVector(chart.points(0)).size(), 21u);  // every 15 s, both ends included
  const auto cellar = ToVector(chart.points(1));
  ASSERT_EQ(cellar.size(), 6u);
  for (const QPointF& p : cellar) EXPECT_EQ(p.y(), 8.0);
  // Series names take the form "name (key)".
  EXPECT_EQ(chart.seriesName(1), "cellar (2800000000000299)");
  // The failure at kNow - 1800 lies outside the chosen range.
  EXPECT_TRUE(Points(chart.failures(0)).empty());
}

// The pieces of a line as (first time, last time, number of points), times from now.
std::vector<std::tuple<std::int64_t, std::int64_t, int>> Spans(const std::vector<QList<QPointF>>& pieces) {
  // Each piece must hold at least one point, as front() and back() are read; times are seconds
  // relative to kNow, so negative means before.
  std::vector<std::tuple<std::int64_t, std::int64_t, int>> spans;
  for (const QList<QPointF>& p : pieces)
    spans.emplace_back(static_cast<std::int64_t>(p.front().x() / 1000) - kNow,
                       static_cast<std::int64_t>(p.back().x() / 1000) - kNow, static_cast<int>(p.size()));
  return spans;
}

TEST_F(ChartWindowTest, LinesBreakAtFailuresAndHolesAndEachDeviceKeepsItsOwnMarks) {
  // A night as the operator finds it: the boiler, read every 15 s, fails for two minutes
  // (nine "Err") and then gives nothing at all for ten minutes; the attic, a
  // parasite-powered sensor, reports "Parasit" for a while under the group method.
  constexpr const char* kBoiler = "2800000000000377";
  constexpr const char* kAttic = "28000000000004D6";
  {
    history::HistoryDb db(history::HistoryPath(), history::HistoryDb::Mode::Write);
    std::vector<history::Row> rows;
    for (std::int64_t t = kNow - 3600; t <= kNow; t += 15) {
      const std::int64_t ago = kNow - t;
      // Ages 1800 down to 1680 in 15 s steps are the nine failures; ages between 600 and 1200,
      // exclusive, have no boiler row at all.
      if (ago <= 1800 && ago >= 1680)
        rows.push_back({t, 1, kBoiler, "boiler", "temperature", std::nullopt, "Err"});
      else if (ago >= 1200 || ago <= 600)
        rows.push_back({t, 1, kBoiler, "boiler", "temperature", 60.0 + (ago > 1800 ? 0.0 : 1.0), ""});
      // Ages 2400 down to 2010 make 27 "Parasit" rows; 2000 is not on the 15 s grid.
      if (ago <= 2400 && ago >= 2000)
        rows.push_back({t, 1, kAttic, "attic", "temperature", std::nullopt, "Parasit"});
      else
        rows.push_back({t, 1, kAttic, "attic", "temperature", 4.5, ""});
    }
    db.Record(rows);
  }
  ChartWindow chart(kBoiler, "boiler");
  chart.AddDevice(kAttic, "attic");
  chart.SetRange(ChartWindow::Range::Hour);

  using Spans3 = std::vector<std::tuple<std::int64_t, std::int64_t, int>>;
  // Boiler pieces: ages 3600 to 1815 give 120 points, 1665 to 1200 give 32, and 600 to 0 give 41.
  EXPECT_EQ(Spans(chart.pieces(0)), (Spans3{{-3600, -1815, 120}, {-1665, -1200, 32}, {-600, 0, 41}}))
      << "broken at the outage and at the ten minutes without readings";
  // Attic pieces: 3600 to 2415 give 80 points, 1995 to 0 give 134; the "Parasit" rows carry no
  // value, so the line breaks there too.
  EXPECT_EQ(Spans(chart.pieces(1)), (Spans3{{-3600, -2415, 80}, {-1995, 0, 134}})) << "broken where nothing was read";

  std::vector<QPointF> expected;
  // The marks sit at 60.0, the value of the boiler's reading at age 1815, just before the outage,
  // not at the 61.0 after it.
  for (std::int64_t ago = 1800; ago >= 1680; ago -= 15) expected.emplace_back(static_cast<double>(kNow - ago) * 1000, 60.0);
  EXPECT_EQ(Points(chart.failures(0)), expected) << "each failure at its moment, where the line breaks";
  EXPECT_TRUE(Points(chart.parasites(0)).empty());
  EXPECT_TRUE(Points(chart.failures(1)).empty()) << "\"Parasit\" is not a failure";
  const auto parasites = Points(chart.parasites(1));
  ASSERT_EQ(parasites.size(), 27u);
  // The first parasite mark sits at 4.5, the level of the readings around it.
  EXPECT_EQ(parasites.front(), QPointF(static_cast<double>(kNow - 2400) * 1000, 4.5));
  EXPECT_EQ(parasites.back().x(), static_cast<double>(kNow - 2010) * 1000);

  // Markers are drawn in their device's colour, so several devices' marks can be told apart.
  EXPECT_EQ(chart.failures(0)->color(), chart.colour(0));
  EXPECT_EQ(chart.parasites(1)->pen().color(), chart.colour(1));
  EXPECT_NE(chart.colour(0), chart.colour(1));
  // Failures and parasite reports use different marker shapes.
  EXPECT_NE(chart.failures(0)->markerShape(), chart.parasites(1)->markerShape());
}

TEST_F(ChartWindowTest, AxesSayWhatAndWhenWithTicksAtRoundTimes) {
  ChartWindow chart(kRoom, "room");
  chart.SetRange(ChartWindow::Range::Hour);
  EXPECT_EQ(chart.valueAxis()->titleText(), QString::fromUtf8("Температура, °C"));
  // An hour gets ticks every ten minutes on round times.
  EXPECT_EQ(chart.timeAxis()->categoriesLabels(),
            (QStringList{"09:00", "09:10", "09:20", "09:30", "09:40", "09:50", "10:00"}));
  EXPECT_EQ(chart.timeAxis()->titleText(), QString::fromUtf8("Время, 09.12.2025"));
  // A day view gets ticks every six hours, each with its date since the view spans two dates.
  chart.SetRange(ChartWindow::Range::Day);  // from 10:00 yesterday: dates on every tick
  EXPECT_EQ(chart.timeAxis()->categoriesLabels(),
            (QStringList{"08.12 12:00", "08.12 18:00", "09.12 00:00", "09.12 06:00"}));
  // A seven-day chosen range gets one tick per day, with dates only.
  chart.SetChosenRange(kNow - 7 * 86400, kNow);
  EXPECT_EQ(chart.timeAxis()->categoriesLabels(),
            (QStringList{"03.12", "04.12", "05.12", "06.12", "07.12", "08.12", "09.12"}));

  // Changing the field changes the value axis title and unit.
  chart.SetField("current");
  EXPECT_TRUE(chart.valueAxis()->titleText().endsWith(QString::fromUtf8(", мВ"))) << chart.valueAxis()->titleText().toStdString();
  // A thermometer has no VDD: a word instead of empty axes.
  chart.SetField("vdd");
  EXPECT_EQ(chart.emptyText(), QString::fromUtf8("Термометр не измеряет «VDD, В»: у него есть только температура."));
  chart.SetField("temperature");
  EXPECT_TRUE(chart.emptyText().isEmpty());
  // Ten to nine days back lies before the two days of history, so the window says there are no
  // readings.
  chart.SetChosenRange(kNow - 10 * 86400, kNow - 9 * 86400);
  EXPECT_EQ(chart.emptyText(), QString::fromUtf8("Нет показаний «Температура, °C» за этот период."));
}

TEST_F(ChartWindowTest, TheFirstViewFitsAFewMinutesOfReadings) {
  constexpr const char* kNew = "28000000000005A1";
  {
    history::HistoryDb db(history::HistoryPath(), history::HistoryDb::Mode::Write);
    std::vector<history::Row> rows;
    // 29 rows from kNow - 420 to kNow, 15 s apart.
    for (std::int64_t t = kNow - 420; t <= kNow; t += 15) rows.push_back({t, 1, kNew, "new", "temperature", 21.0, ""});
    db.Record(rows);
  }
  for (auto range : {ChartWindow::Range::Hour, ChartWindow::Range::Day, ChartWindow::Range::Week}) {
    ChartWindow chart(kNew, "new");
    chart.SetRange(range);
    // For each range the first view shrinks to ten minutes, since only seven minutes of readings
    // exist.
    EXPECT_EQ(chart.shownFrom(), kNow - 600) << "seven minutes of readings in a view of ten";
    EXPECT_EQ(chart.points(0).size(), 29);
  }
}

TEST_F(ChartWindowTest, TheLegendWrapsManyLongNamesAndTheRangeIsTyped) {
  // Long names, so the legend must wrap them within its width.
  ChartWindow chart(kRoom, "Котельная, северная стена, обратная линия отопления");
  chart.AddDevice(kCellar, "Подвал, угол у насосной станции, на высоте полуметра");
  chart.AddDevice("2800000000000377", "Гараж, над воротами со стороны улицы");
  chart.AddDevice("28000000000004D6", "Чердак, под коньком крыши у слухового окна");
  chart.show();
  chart.activateWindow();
  // Waiting for an active window before any geometry or key input is checked.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&chart));
  QListWidget* legend = chart.legend();
  ASSERT_GE(legend->count(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(legend->item(i)->text(), chart.seriesName(static_cast<std::size_t>(i)));
    const QRect rect = legend->visualItemRect(legend->item(i));
    // Each item's right edge stays within the viewport, so no name runs off the side.
    EXPECT_LE(rect.right(), legend->viewport()->width()) << "wraps within the window: " << i;
  }

  // The date fields take typed digits wherever the cursor stands (here before the day,
  // with nothing selected); Enter charts the typed range.
  auto* from = chart.findChild<QDateTimeEdit*>("From");
  ASSERT_NE(from, nullptr);
  from->setFocus(Qt::TabFocusReason);
  // Home places the cursor before the day, so the digits fill day, month, year, hour and minute in
  // turn.
  QTest::keyClick(from, Qt::Key_Home);
  QTest::keyClicks(from, "09122025"
                         "0930");
  QTest::keyClick(from, Qt::Key_Return);
  QApplication::processEvents();
  // The typed 09:30 on 09.12.2025 is kNow - 1800.
  EXPECT_EQ(chart.shownFrom(), kNow - 1800) << from->dateTime().toString().toStdString();
  // Typing a range switches the range box to Chosen.
  EXPECT_EQ(chart.findChild<QComboBox*>("Range")->currentIndex(), static_cast<int>(ChartWindow::Range::Chosen));
  chart.close();
}

TEST_F(ChartWindowTest, FollowsNewReadingsWhileOpen) {
  // The history must be running for new readings to reach the open chart.
  ASSERT_TRUE(history::StartHistory(90));
  ChartWindow chart(kCellar, "cellar");
  chart.SetRange(ChartWindow::Range::Hour);
  const auto before = ToVector(chart.points(0)).size();
  // A regular cycle a minute later reads the cellar at 7.5 degrees.
  clock_.Advance(60);
  // One regular row is set up with the cellar's name, key and the value "7.5" for the feed to pass
  // on.
  MinMod.RegularCount = 1;
  MinMod.RegularTable[0][0] = "cellar";
  MinMod.RegularTable[2][0] = kCellar;
  MinMod.RegularTable[5][0] = "7.5";
  FeedRegularReadings();
  // Points are read only after pending events have run.
  QApplication::processEvents();
  const auto after = ToVector(chart.points(0));
  // 61 points before and after: the reading at kNow - 3600 leaves the hour and the one at kNow +
  // 60 enters.
  ASSERT_EQ(after.size(), before) << "the hour moved on by one reading: one left, one came";
  EXPECT_EQ(after.back(), QPointF(static_cast<double>(kNow + 60) * 1000, 7.5));
}

TEST_F(ChartWindowTest, WithoutAHistoryTheWindowSaysSo) {
  // Without a history file the window opens with no points and a message with the path.
  std::filesystem::remove(history::HistoryPath());
  ChartWindow chart(kRoom, "room");
  EXPECT_TRUE(ToVector(chart.points(0)).empty());
  EXPECT_TRUE(chart.message().contains("no history at")) << chart.message().toStdString();
}

TEST_F(ChartWindowTest, TheListsOpenTheChartOfARow) {
  qt::MainWindow window;
  history::qt::AddChartMenu(window);
  MinMod.RegularCount = 1;
  MinMod.RegularTable[0][0] = "room";
  MinMod.RegularTable[2][0] = kRoom;
  ShowRegularList();
  // Sync brings the list widgets up to date before they are searched and measured.
  window.Sync();
  auto* list = window.findChild<QTableWidget*>("ListView1");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_EQ(window.findChild<QTableWidget*>("ListView2")->contextMenuPolicy(), Qt::CustomContextMenu);
  // Twenty row heights below row 0 is below the single row, so no menu is built.
  EXPECT_EQ(history::qt::ChartMenuFor(*list, QPoint(5, list->rowViewportPosition(0) + 20 * list->rowHeight(0))),
            nullptr)
      << "no menu below the rows";
  // Centre of row 0's first cell: the menu for the room row.
  std::unique_ptr<QMenu> menu(history::qt::ChartMenuFor(*list, list->visualItemRect(list->item(0, 0)).center()));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), QString::fromUtf8("График…"));
  menu->actions()[0]->trigger();
  ChartWindow* opened = nullptr;
  // The window opened by the action is found among the top-level widgets.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* c = qobject_cast<ChartWindow*>(w)) opened = c;
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->isVisible());
  EXPECT_EQ(opened->seriesName(0), QString("room (") + kRoom + ")");
  EXPECT_FALSE(ToVector(opened->points(0)).empty());
  opened->close();  // deletes itself
  QApplication::processEvents();
}

// Hours of the demo network polled by the real window with the history on: the chart that
// the list's menu opens holds the readings the export gives, time for time, value for value.
TEST_F(ChartWindowTest, APolledNetworkChartsWhatTheExportGives) {
  std::filesystem::remove(history::HistoryPath());
  // Start at 06:00 so the loop below polls three virtual hours before the chart is opened.
  clock_.Set(LocalTime{46000, 6 * 3600.0});
  auto network = sim::MakeDemoNetwork(clock_);
  sim::SimAdapter adapter(*network);
  InstallAdapter(&adapter);
  WriteFile("set1.txt", "0,1000,60,20,1,0,5\r\n");  // single method, a cycle a minute, autostart
  qt::MainWindow window;
  // Starting the history before StartUp lets every cycle's readings be recorded.
  ASSERT_TRUE(history::StartHistory(90));
  history::qt::AddChartMenu(window);
  StartUp();
  ASSERT_TRUE(FMain.Timer1.Enabled);
  // One timer call per virtual second until 09:00.
  while (clock_.Now().seconds < 9 * 3600.0) {
    Timer1_Timer();
    clock_.Advance(1.0);
  }
  window.Sync();
  auto* list = window.findChild<QTableWidget*>("ListView1");
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->rowCount(), 0);
  std::unique_ptr<QMenu> menu(history::qt::ChartMenuFor(*list, list->visualItemRect(list->item(0, 0)).center()));
  ASSERT_NE(menu, nullptr);
  menu->actions()[0]->trigger();
  // Taking the found window into a unique_ptr ends its life with the test.
  std::unique_ptr<ChartWindow> chart;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* c = qobject_cast<ChartWindow*>(w)) chart.reset(c);
  ASSERT_NE(chart, nullptr);
  // The last hour before 09:00, compared with the export of the very same range.
  chart->SetRange(ChartWindow::Range::Hour);
  const auto points = ToVector(chart->points(0));
  ASSERT_GE(points.size(), 50u) << "a reading about every 67 s";

  // The export is filtered by the key of the first regular row, the device whose chart was opened.
  const std::string rom = MinMod.RegularTable[2][0];
  std::ostringstream out, err;
  // Range ends are given as local ISO texts, which under TZ=UTC are UTC times.
  ASSERT_EQ(history::ExportHistory({history::LocalIsoText(chart->shownFrom()), history::LocalIsoText(chart->shownTo()), rom},
                                   out, err),
            0)
      << err.str();
  std::vector<QPointF> exported;
  std::istringstream lines(out.str());
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) f.push_back(cell);
    ASSERT_GE(f.size(), 6u) << line;
    // Only temperature rows with a value count, as failures give no point.
    if (f[4] != "temperature" || f[5].empty()) continue;
    std::tm utc{};
    ASSERT_NE(strptime(f[0].c_str(), "%Y-%m-%dT%H:%M:%S", &utc), nullptr) << f[0];
    // timegm reads the parsed time as UTC, matching the chart's seconds; times turn into
    // milliseconds as in the chart.
    exported.emplace_back(static_cast<double>(timegm(&utc)) * 1000, std::stod(f[5]));
  }
  // Equality needs the same count, order, times and values.
  EXPECT_EQ(points, exported);
  InstallAdapter(nullptr);
}

}  // namespace
}  // namespace kelvix

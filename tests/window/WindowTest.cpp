// The real Qt window, offscreen: every control in place with its caption readable, the
// Start/Stop flow, the digit filter of the fields, the lists and the tree bound to the model.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

#include "ui/DataFolderFixture.h"
#include "ui/qt/Layout.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/QtWindowHost.h"

namespace kelvix {
namespace {

class QtApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setStyle("Fusion");
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "test_window";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
[[maybe_unused]] const auto* const qtApplication = ::testing::AddGlobalTestEnvironment(new QtApplication);

class RealWindow : public testing::DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    window = std::make_unique<qt::MainWindow>();
    qtHost = std::make_unique<qt::QtWindowHost>(*window);
    InstallWindowHost(qtHost.get());
    ShowFMain();
  }
  void TearDown() override {
    InstallWindowHost(nullptr);
    window.reset();
    DataFolderTest::TearDown();
  }
  template <class W>
  W* Find(const char* name) {
    W* widget = window->findChild<W*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  std::unique_ptr<qt::MainWindow> window;
  std::unique_ptr<qt::QtWindowHost> qtHost;
};

TEST_F(RealWindow, EveryControlSitsAtItsPlace) {
  // The window's table of controls, in twips: left, top; width x height. Written out here
  // on its own, so that a wrong value in the window's layout cannot pass by being the
  // expectation as well.
  struct Expected {
    const char* name;
    int left, top, width, height;
  };
  const Expected controls[] = {
      {"TreeView1", 0, 0, 3135, 2655},     {"Command6", 3240, 120, 1095, 375},  {"Command5", 3240, 600, 1095, 375},
      {"Command4", 3240, 1080, 1095, 435}, {"Command2", 3240, 1560, 1095, 375}, {"Command1", 3240, 2040, 1095, 375},
      {"Check1", 4440, 0, 2655, 255},      {"Text1", 4440, 360, 1095, 285},     {"Label8", 5640, 360, 2055, 255},
      {"Text2", 4440, 720, 1095, 285},     {"Label9", 5640, 720, 1695, 255},    {"Text3", 4440, 1080, 1095, 285},
      {"Label2", 5640, 1080, 975, 255},    {"Text4", 4440, 1440, 1095, 285},    {"Label4", 5640, 1440, 3255, 255},
      {"Command3", 4440, 1800, 1095, 255}, {"Label1", 5640, 1800, 375, 255},    {"Command7", 6840, 1800, 1215, 495},
      {"Command8", 8160, 1800, 1215, 495}, {"Check2", 4440, 2160, 1095, 255},   {"Check3", 4440, 2400, 1575, 255},
      {"Label5", 9600, 2040, 2175, 255},   {"Label3", 9600, 2400, 2175, 255},   {"Label6", 7800, 0, 6495, 375},
      {"UpDown1", 0, 2760, 240, 3255},     {"ListView1", 240, 2760, 13935, 3255}, {"UpDown2", 0, 6000, 240, 3135},
      {"ListView2", 240, 6000, 13935, 3135}, {"UpDown3", 14160, 2760, 240, 6375},
  };
  EXPECT_EQ(window->windowTitle(), "Kelvix");
  EXPECT_TRUE(window->isVisible());
  // 15 twips a pixel at 96 dpi; the offscreen screen may have another resolution.
  const double scale = window->Pixels(1440) / 96.0;
  auto px = [scale](int twips) { return qRound(twips / 15.0 * scale); };
  for (const Expected& c : controls) {
    const QWidget* widget = Find<QWidget>(c.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), QRect(px(c.left), px(c.top), px(c.width), px(c.height))) << c.name;
    EXPECT_TRUE(window->rect().contains(widget->geometry())) << c.name << " is cut off";
  }
  // The window is the table's 14385 x 9180 twips, or wider where a control reaches past it
  // (the arrows on the right edge end at 14400).
  EXPECT_EQ(window->width(), px(14400));
  EXPECT_EQ(window->height(), px(9180));
  EXPECT_EQ(std::size(controls), qt::kPlaces.size()) << "a control of the layout is not in the table";
}

TEST_F(RealWindow, CaptionsAreExactAndFitTheirControls) {
  const std::pair<const char*, const char*> buttons[] = {
      {"Command6", "Обновить"}, {"Command5", "Загрузить"},       {"Command4", "Сохранить"},
      {"Command2", "Загр. Дерев"}, {"Command1", "Удалить"},       {"Command3", "Старт"},
      {"Command7", "Обновить дерево"}, {"Command8", "Добавить в список"}};
  const QFontMetrics metrics(window->font());
  for (const auto& [name, caption] : buttons) {
    const QPushButton* button = Find<QPushButton>(name);
    EXPECT_EQ(button->text(), QString(caption));
    const QRect needed = metrics.boundingRect(button->rect(), Qt::AlignCenter | Qt::TextWordWrap, caption);
    EXPECT_LE(needed.width(), button->width()) << name;
    EXPECT_LE(needed.height(), button->height()) << name;
  }
  // The font stays readable: the captions fit by wrapping and by the window's font choice,
  // never by shrinking the text below 8 pixels at 96 dpi.
  EXPECT_GE(window->font().pixelSize(), window->Pixels(8 * 15)) << window->font().pixelSize();

  const std::pair<const char*, const char*> texts[] = {
      {"Check1", "Метод Чтения термодатчиков"}, {"Check2", "Автостарт"}, {"Check3", "Автозагрузка"},
      {"Label8", "Время конвертации (ms)"}, {"Label9", "Интервал опроса (s)"}, {"Label2", "Число Rety"},
      {"Label4", "Интервал опроса спец.датчиков (s)"}};
  for (const auto& [name, caption] : texts) {
    const QWidget* widget = Find<QWidget>(name);
    if (const auto* check = qobject_cast<const QCheckBox*>(widget)) {
      EXPECT_EQ(check->text(), QString(caption));
    } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      EXPECT_EQ(label->text(), QString(caption));
    }
    EXPECT_LE(widget->sizeHint().width(), widget->width()) << name;
  }
  EXPECT_EQ(Find<QLineEdit>("Text1")->text(), "1000");
  EXPECT_EQ(Find<QLineEdit>("Text3")->text(), "100");
  EXPECT_FALSE(Find<QLabel>("Label1")->isVisible());  // the busy box waits for a cycle
  EXPECT_FALSE(Find<QPushButton>("Command1")->isEnabled());
}

TEST_F(RealWindow, StartStopRunsAndStopsTheFiftyMillisecondTimer) {
  auto* button = Find<QPushButton>("Command3");
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(button->text(), "Стоп");
  EXPECT_TRUE(FMain.Timer1.Enabled);
  EXPECT_TRUE(window->timer1().isActive());
  EXPECT_EQ(window->timer1().interval(), 50);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(button->text(), "Старт");
  EXPECT_FALSE(window->timer1().isActive());
}

TEST_F(RealWindow, FieldsTakeTypedDigitsOnly) {
  auto* field = Find<QLineEdit>("Text2");
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, "12a3 -,.");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(field->text(), "123");
  EXPECT_EQ(FMain.Text2.Text, "123");
  EXPECT_EQ(ReadFile("set1.txt"), "0,1000,123,100,0,0,0\r\n");
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(FMain.Text2.Text, "12");
  QTest::keyClick(field, Qt::Key_Left);  // keys that type nothing still move the cursor
  QTest::keyClick(field, Qt::Key_Delete);
  EXPECT_EQ(FMain.Text2.Text, "1");
}

TEST_F(RealWindow, ReadingMethodCheckBoxShowsTheModel) {
  auto* check = Find<QCheckBox>("Check1");
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
  EXPECT_EQ(check->checkState(), Qt::Checked);
  EXPECT_EQ(check->text(), "Групповой опрос");
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
  EXPECT_EQ(check->checkState(), Qt::Unchecked);
  EXPECT_EQ(check->text(), "Одиночный опрос");
  EXPECT_EQ(ReadFile("set1.txt"), "0,1000,5,100,0,0,0\r\n");
}

TEST_F(RealWindow, ListItemClickEnablesDeleteAndLabelEditsReachTheModel) {
  FMain.ListView1.Columns = {{"Name", 1500}, {"ROM", 2400}};
  FMain.ListView1.Items = {{"Temp 1", "2811223344556677"}, {"Temp 2", "28AABBCCDDEEFF00"}};
  FMain.ListView1.Changed();
  window->Sync();
  auto* list = Find<QTableWidget>("ListView1");
  ASSERT_EQ(list->rowCount(), 2);
  EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "ROM");
  EXPECT_GE(list->columnWidth(0), window->Pixels(1500));
  EXPECT_FALSE(list->item(0, 1)->flags() & Qt::ItemIsEditable);

  const QRect cell = list->visualItemRect(list->item(1, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(FMain.ListView1.SelectedIndex, 2);
  EXPECT_TRUE(Find<QPushButton>("Command1")->isEnabled());

  list->item(1, 0)->setText("Boiler");  // what an in-place edit commits
  QCoreApplication::processEvents();    // the model hears of it once the editor is gone
  EXPECT_EQ(FMain.ListView1.Items[1][0], "Boiler");
}

TEST_F(RealWindow, TreeFollowsTheModelAndItsEdits) {
  FMain.TreeView1.Add("", "ROOT", "Root");
  FMain.TreeView1.Add("ROOT", "2811223344556677", "Temp 1");
  FMain.TreeView1.SetExpanded(1, true);
  window->Sync();
  auto* tree = Find<QTreeWidget>("TreeView1");
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* child = tree->topLevelItem(0)->child(0);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->text(0), "Temp 1");
  EXPECT_TRUE(tree->topLevelItem(0)->isExpanded());
  child->setText(0, "Boiler");
  QCoreApplication::processEvents();
  EXPECT_EQ(FMain.TreeView1.Node(2).Text, "Boiler");
  EXPECT_EQ(FMain.TreeView1.FullPath(2), "Root\\Boiler");
}

TEST_F(RealWindow, UpDownArrowsAreSeparateButtons) {
  auto* arrows = Find<QWidget>("UpDown3");
  const auto buttons = arrows->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_LT(buttons[0]->geometry().bottom(), buttons[1]->geometry().top());
  EXPECT_EQ(buttons[0]->arrowType(), Qt::UpArrow);
  EXPECT_EQ(buttons[1]->arrowType(), Qt::DownArrow);
}

// The name of a focused control as the operator would point at it: an arrow by its pair.
QString StopName(const QWidget* widget) {
  if (!widget) return "<none>";
  if (qobject_cast<const QToolButton*>(widget) && widget->parentWidget())
    return widget->parentWidget()->objectName() + "." + widget->objectName();
  return widget->objectName();
}

TEST_F(RealWindow, TabWalksTheWindowInTheScreensOrderAndLeavesTheLists) {
  // Both lists hold rows (a list with rows used to keep Tab among its cells), and the
  // delete button is enabled, so that every control of the window takes part.
  for (ListView* list : {&FMain.ListView1, &FMain.ListView2}) {
    list->Columns = {{"T Name", 2000}, {"ROM", 1400}};
    list->Items = {{"Temp 1", "2811223344556677"}, {"Temp 2", "28AABBCCDDEEFF00"}, {"Temp 3", "2800000000000299"}};
    list->Changed();
  }
  FMain.Command1.Enabled = true;
  window->Sync();
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

  // The screen's order: the tree in the top left corner; the column of file and list
  // buttons beside it, top down; the settings column, top down; the two buttons to its
  // right; then the regular list with its arrows on its left edge, the special list with
  // its arrows, and the arrows on the right edge that move rows between the lists.
  const QStringList order = {
      "TreeView1",    "Command6",     "Command5",  "Command4",   "Command2",     "Command1",
      "Check1",       "Text1",        "Text2",     "Text3",      "Text4",        "Command3",
      "Check2",       "Check3",       "Command7",  "Command8",   "UpDown1.Up",   "UpDown1.Down",
      "ListView1",    "UpDown2.Up",   "UpDown2.Down", "ListView2", "UpDown3.Up", "UpDown3.Down"};
  Find<QTreeWidget>("TreeView1")->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(StopName(QApplication::focusWidget()), order[0]);
  QStringList forward = {StopName(QApplication::focusWidget())};
  for (int i = 0; i < order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    forward << StopName(QApplication::focusWidget());
  }
  EXPECT_EQ(forward, order + QStringList{order[0]}) << "Tab, from the tree round to the tree";

  QStringList backward = {StopName(QApplication::focusWidget())};
  for (int i = 0; i < order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    backward << StopName(QApplication::focusWidget());
  }
  QStringList reversed(order.rbegin(), order.rend());
  EXPECT_EQ(backward, QStringList{order[0]} + reversed) << "Shift+Tab, from the tree back round to the tree";

  // Inside a list the arrows still move between the rows.
  auto* list = Find<QTableWidget>("ListView2");
  list->setFocus(Qt::TabFocusReason);
  list->setCurrentCell(0, 0);
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->currentRow(), 2);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(list->currentRow(), 1);
  EXPECT_EQ(FMain.ListView2.SelectedIndex, 2);
  QTest::keyClick(list, Qt::Key_Tab);
  EXPECT_EQ(StopName(QApplication::focusWidget()), "UpDown3.Up");
}

}  // namespace
}  // namespace kelvix

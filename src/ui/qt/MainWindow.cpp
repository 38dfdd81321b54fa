/*
 * Builds one widget for each control of the FMain model from the binding tables and the twips
 * places, keyed by the control's name, and maps each widget to its model object. Operator signals
 * go through Operator, which commits any open name editor and calls Handle. Handle first runs the
 * renames waiting in edits_, then the handler, catching any exception into the status line, and
 * ends with Sync. Sync copies the model onto the widgets and starts or stops the polling timer.
 * The font is the largest size, tried downward, at which every caption fits its control.
 */
#include "ui/qt/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>
#include <exception>
#include <vector>

#include "ui/FMain.h"
#include "ui/qt/Layout.h"
#include "ui/qt/Widgets.h"

namespace kelvix::qt {
namespace {

// Ties a control name, which must match an entry in kPlaces, to its model object and, for buttons
// and arrows, the model's click handlers.
struct ButtonBinding {
  const char* name;
  Button* model;
  void (*click)();
};
struct CheckBinding {
  const char* name;
  CheckBox* model;
};
struct TextBinding {
  const char* name;
  TextBox* model;
};
struct LabelBinding {
  const char* name;
  Label* model;
};
struct UpDownBinding {
  const char* name;
  void (*up)();
  void (*down)();
};

// A name missing from kPlaces still gets a widget and an object name but no geometry from the
// place lambda.
const ButtonBinding kButtons[] = {
    {"Command1", &FMain.Command1, Command1_Click}, {"Command2", &FMain.Command2, Command2_Click},
    {"Command3", &FMain.Command3, Command3_Click}, {"Command4", &FMain.Command4, Command4_Click},
    {"Command5", &FMain.Command5, Command5_Click}, {"Command6", &FMain.Command6, Command6_Click},
    {"Command7", &FMain.Command7, Command7_Click}, {"Command8", &FMain.Command8, Command8_Click},
};
const CheckBinding kChecks[] = {{"Check1", &FMain.Check1}, {"Check2", &FMain.Check2}, {"Check3", &FMain.Check3}};
const TextBinding kTexts[] = {
    {"Text1", &FMain.Text1}, {"Text2", &FMain.Text2}, {"Text3", &FMain.Text3}, {"Text4", &FMain.Text4}};
const LabelBinding kLabels[] = {{"Label1", &FMain.Label1}, {"Label2", &FMain.Label2}, {"Label3", &FMain.Label3},
                                {"Label4", &FMain.Label4}, {"Label5", &FMain.Label5}, {"Label6", &FMain.Label6},
                                {"Label8", &FMain.Label8}, {"Label9", &FMain.Label9}};
const UpDownBinding kUpDowns[] = {{"UpDown1", UpDown1_UpClick, UpDown1_DownClick},
                                  {"UpDown2", UpDown2_UpClick, UpDown2_DownClick},
                                  {"UpDown3", UpDown3_UpClick, UpDown3_DownClick}};

// Captions a control shows at some point besides the one it has now.
QStringList OtherCaptions(const QString& name) {
  // CaptionsFit measures these together with the current caption, so a caption the control
  // switches to later still fits the font chosen at start.
  if (name == "Command3") return {"Старт", "Стоп", "Stop"};
  if (name == "Check1") return {"Метод Чтения термодатчиков", "Групповой опрос", "Одиночный опрос"};
  return {};
}

// The busy box is a small block of steady colour; its text, if any, is drawn in the same
// colour so that the box never shows anything but the colour.
const QColor kBusyColour(0x3A, 0x6E, 0xA5);

Qt::CheckState CheckStateOf(int value) {
  // Any value other than 1 or 2 counts as unchecked.
  return value == 1 ? Qt::Checked : value == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), digitFilter_(new DigitKeyFilter(this)) {
  // dpi_ must be set before BuildControls, since every geometry goes through Pixels; without a
  // primary screen it stays 96, which is 15 twips a pixel.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) dpi_ = screen->logicalDotsPerInch();
  setWindowTitle("Kelvix");
  setObjectName("FMain");
  BuildControls();
  // ChooseFont measures the widgets and maps that BuildControls fills, so it has to come after.
  ChooseFont();
  timer1_.setObjectName("Timer1");
  connect(&timer1_, &QTimer::timeout, this, [this] {
    // A tick that is still running lets events run; a tick that falls due meanwhile is dropped.
    if (FMain.InTick) return;
    Handle(Timer1_Timer);
  });
  // Starts timer1_ if the model already enables it.
  Sync();
}

MainWindow::~MainWindow() = default;

// For example, 1095 twips at 96 dpi is 73 pixels and at 120 dpi lround(91.25) = 91.
int MainWindow::Pixels(int twips) const { return TwipsToPixels(twips, dpi_); }

void MainWindow::BuildControls() {
  // The window is the larger of its declared size and the controls' extents: UpDown3 reaches 14160
  // + 240 = 14400 twips, so at 96 dpi the window is 960 by 612 pixels.
  int right = kWindowWidthTwips, bottom = kWindowHeightTwips;
  for (const Place& place : kPlaces) {
    right = std::max(right, place.left + place.width);
    bottom = std::max(bottom, place.top + place.height);
  }
  setFixedSize(Pixels(right), Pixels(bottom));

  auto place = [this](QWidget* widget, const char* name) {
    // TabStop, CaptionsFit and Sync tell the controls apart by this object name.
    widget->setObjectName(name);
    for (const Place& p : kPlaces)
      if (QString(p.name) == name) widget->setGeometry(Pixels(p.left), Pixels(p.top), Pixels(p.width), Pixels(p.height));
  };

  for (const ButtonBinding& b : kButtons) {
    auto* button = new CaptionButton(this);
    place(button, b.name);
    buttons_[button] = b.model;
    connect(button, &QPushButton::clicked, this, [this, click = b.click] { Operator(click); });
  }
  for (const CheckBinding& c : kChecks) {
    auto* check = new ModelCheckBox(this);
    place(check, c.name);
    checks_[check] = c.model;
    // Qt has already toggled the box itself; the Sync that follows the handler sets it back to
    // whatever the model decided.
    connect(check, &QCheckBox::clicked, this, [this, model = c.model] {
      // A click checks an unchecked or grey box and clears a checked one.
      Operator([model] { SetValue(*model, model->Value == 1 ? 0 : 1); });
    });
  }
  for (const TextBinding& t : kTexts) {
    auto* edit = new QLineEdit(this);
    place(edit, t.name);
    texts_[edit] = t.model;
    edit->installEventFilter(digitFilter_);
    // textEdited fires only for typing, never for setText, so Sync writing the model's text into
    // the box does not feed back into the model.
    connect(edit, &QLineEdit::textEdited, this, [this, model = t.model](const QString& text) {
      Operator([model, text = text.toStdString()] { SetText(*model, text); });
    });
  }
  for (const LabelBinding& l : kLabels) {
    auto* label = new QLabel(this);
    place(label, l.name);
    labels_[label] = l.model;
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (QString(l.name) == "Label1") {
      // The busy box's text is never synced or measured; only its visibility follows the model.
      busyBox_ = label;
      QPalette palette = label->palette();
      palette.setColor(QPalette::Window, kBusyColour);
      palette.setColor(QPalette::WindowText, kBusyColour);
      label->setPalette(palette);
      label->setAutoFillBackground(true);
    }
    if (QString(l.name) == "Label6") label->setWordWrap(true);
  }
  for (const UpDownBinding& u : kUpDowns) {
    auto* arrows = new UpDownArrows(this);
    place(arrows, u.name);
    connect(arrows, &UpDownArrows::upClicked, this, [this, up = u.up] { Operator(up); });
    connect(arrows, &UpDownArrows::downClicked, this, [this, down = u.down] { Operator(down); });
  }

  tree_ = new NameTree(this);
  place(tree_, "TreeView1");
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  // A node is renamed with the edit key or by clicking it again once it is selected.
  tree_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  ConnectTree();

  list1_.table = new ListTable(this);
  list1_.model = &FMain.ListView1;
  place(list1_.table, "ListView1");
  list2_.table = new ListTable(this);
  list2_.model = &FMain.ListView2;
  place(list2_.table, "ListView2");
  ConnectList(list1_, ListView1_ItemClick, ListView1_AfterLabelEdit);
  ConnectList(list2_, ListView2_ItemClick, ListView2_AfterLabelEdit);
  // Tab order is set last, because TabStop looks widgets up by object name among the children
  // built above.
  OrderTabs();
}

QWidget* MainWindow::TabStop(const char* name) const {
  // "UpDown1.Up": a control's part, found under the control.
  const QString path(name);
  const QStringList parts = path.split('.');
  // Only direct children match the first part, so a part with the same name inside another control
  // is not taken; a name found nowhere yields null and OrderTabs skips it.
  QWidget* widget = findChild<QWidget*>(parts[0], Qt::FindDirectChildrenOnly);
  if (widget && parts.size() > 1) widget = widget->findChild<QWidget*>(parts[1]);
  return widget;
}

void MainWindow::OrderTabs() {
  QWidget* previous = nullptr;
  for (const char* name : kTabOrder) {
    QWidget* widget = TabStop(name);
    if (!widget) continue;
    // Every stop takes Tab; the arrows keep taking no focus from a click, so clicking
    // them leaves the focus in the list whose row they move.
    if (!(widget->focusPolicy() & Qt::TabFocus)) widget->setFocusPolicy(Qt::TabFocus);
    // Each found stop is chained to the previous one, so skipped names leave no gap in the order.
    if (previous) setTabOrder(previous, widget);
    previous = widget;
  }
}

void MainWindow::ChooseFont() {
  // The controls keep their twips sizes, so the font is the largest that lets every
  // caption fit whole (the two-line buttons wrap at their blank).
  QFont font = this->font();
  font.setFamilies({"Liberation Sans", "Arimo", "Nimbus Sans", "Arial", "DejaVu Sans"});
  // At 96 dpi the sizes tried run from 12 down to 8 pixels, at 144 dpi from 18 down to 12; if none
  // fits, the smallest stays set.
  const int largest = std::max(9, static_cast<int>(std::lround(12 * dpi_ / 96.0)));
  const int smallest = std::max(6, static_cast<int>(std::lround(8 * dpi_ / 96.0)));
  for (int size = largest; size >= smallest; --size) {
    font.setPixelSize(size);
    setFont(font);
    if (CaptionsFit()) return;
  }
}

bool MainWindow::CaptionsFit() const {
  const QFontMetrics metrics(font());
  for (const auto& [button, model] : buttons_) {
    QStringList captions = OtherCaptions(button->objectName());
    captions << Q(model->Caption);
    for (const QString& caption : captions)
      if (!button->CaptionFits(font(), caption)) return false;
  }
  // A check box measures its caption with its style's own margins, so ask one.
  QCheckBox probe;
  probe.setFont(font());
  for (const auto& [check, model] : checks_) {
    QStringList captions = OtherCaptions(check->objectName());
    captions << Q(model->Caption);
    for (const QString& caption : captions) {
      probe.setText(caption);
      // The box's height is checked against the line height too, not only the width.
      if (probe.sizeHint().width() > check->width() || metrics.height() > check->height()) return false;
    }
  }
  // The busy box and the word-wrapping status line are exempt; every other label must fit its
  // caption on one line.
  for (const auto& [label, model] : labels_)
    if (label != busyBox_ && label->objectName() != "Label6" &&
        (metrics.horizontalAdvance(Q(model->Caption)) > label->width() || metrics.height() > label->height()))
      return false;
  return true;
}

void MainWindow::Handle(const std::function<void()>& handler) {
  // Renames whose editors have closed run before any handler, the timer tick included, so it never
  // acts on names the operator has already changed.
  RunEdits();
  try {
    handler();
  } catch (const std::exception& failure) {
    // Only the message is kept; the Sync below still runs, so the widgets show whatever the
    // handler changed before it threw.
    FMain.Label6.Caption = failure.what();
  }
  Sync();
}

void MainWindow::Later(std::function<void()> handler) {
  // The queued call runs after the events being delivered now, and Handle's RunEdits then applies
  // renames queued meanwhile; the lists and the tree pass an empty handler just to get that.
  QMetaObject::invokeMethod(this, [this, handler = std::move(handler)] { Handle(handler); }, Qt::QueuedConnection);
}

void MainWindow::Operator(const std::function<void()>& handler) {
  // Committing comes first, so any rename it queues is applied by Handle's RunEdits before the
  // click's own handler runs.
  CommitOpenEdits();
  Handle(handler);
}

void MainWindow::RunEdits() {
  while (!edits_.empty()) {
    // Each edit is taken off the queue before it runs and the loop re-checks for emptiness, so
    // edits queued while one runs also run, and a failing edit does not stop the rest.
    const auto edit = std::move(edits_.front());
    edits_.erase(edits_.begin());
    try {
      edit();
    } catch (const std::exception& failure) {
      FMain.Label6.Caption = failure.what();
    }
  }
}

void MainWindow::Sync() {
  // The previous value is restored at the end, so a Sync nested inside another does not clear the
  // flag early; while it is set, the list and tree signal handlers write nothing back into the
  // model.
  const bool wasSyncing = syncing_;
  syncing_ = true;
  // Sync runs after every tick: a widget is touched only where the model differs from it,
  // since setting even the same state repaints some widgets (a check box always does).
  for (const auto& [button, model] : buttons_) {
    if (button->text() != Q(model->Caption)) button->setText(Q(model->Caption));
    if (button->isEnabled() != model->Enabled) button->setEnabled(model->Enabled);
  }
  for (const auto& [check, model] : checks_) {
    if (check->text() != Q(model->Caption)) check->setText(Q(model->Caption));
    if (check->isTristate() != (model->Value == 2)) check->setTristate(model->Value == 2);
    if (check->checkState() != CheckStateOf(model->Value)) check->setCheckState(CheckStateOf(model->Value));
  }
  for (const auto& [edit, model] : texts_)
    if (edit->text() != Q(model->Text)) edit->setText(Q(model->Text));
  for (const auto& [label, model] : labels_) {
    if (label != busyBox_ && label->text() != Q(model->Caption)) {
      label->setText(Q(model->Caption));
      if (label->objectName() == "Label6") label->setToolTip(Q(model->Caption));  // long messages wrap
    }
    // isVisibleTo compares against the window rather than the screen, so the check holds before
    // the window is shown.
    if (label->isVisibleTo(this) != model->Visible) label->setVisible(model->Visible);
  }
  SyncList(list1_);
  SyncList(list2_);
  SyncTree();

  const bool run = FMain.Timer1.Enabled && !closed_;
  // start restarts the countdown, so it is called only when the timer is stopped or its interval
  // changed; a steady interval is not reset by every Sync.
  if (run && (!timer1_.isActive() || timer1_.interval() != FMain.Timer1.IntervalMs))
    timer1_.start(FMain.Timer1.IntervalMs);
  else if (!run && timer1_.isActive())
    timer1_.stop();
  syncing_ = wasSyncing;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing ends the program: no more ticks, nothing saved on the way out.
  closed_ = true;
  timer1_.stop();
  event->accept();
}

}  // namespace kelvix::qt

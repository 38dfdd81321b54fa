// The chart window and its controls: the range, the field and the devices to add, the
// readings that call for a redraw, and what the window shows to its tests.
#include "history/qt/ChartWindow.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QScatterSeries>
#include <QStackedWidget>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <array>

#include "bus/Clock.h"
#include "feed/ReadingsFeed.h"
#include "history/HistoryDb.h"
#include "history/qt/ChartWindowText.h"

namespace kelvix::history::qt {
namespace {

struct FieldChoice {
  const char* field;
  const char* caption;  // in the field box and as the value axis' title
};
// A DS2438's "current" is its current register times 0.2441: the voltage across its sense
// resistor in mV; the current itself depends on the resistor fitted.
constexpr std::array<FieldChoice, 4> kFields = {{
    {"temperature", "Температура, °C"},
    {"vdd", "VDD, В"},
    {"vad", "VAD, В"},
    {"current", "Ток: напряжение на шунте, мВ"},
}};

// The devices' colours, far enough apart to tell lines and marks from each other.
constexpr std::array<const char*, 8> kColours = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e",
                                                 "#9467bd", "#8c564b", "#e377c2", "#17becf"};

// A date field in which typed digits overwrite the part (day, month, year, hour, minute)
// under the cursor, wherever a click put it: a plain field inserts them beside the
// part's digits, which makes the date invalid, so it takes none until a part is selected.
class TypedDateTimeEdit : public QDateTimeEdit {
 public:
  using QDateTimeEdit::QDateTimeEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    const QString text = event->text();
    // A part that holds all its digits is typed over; one being typed takes the next digit.
    const Section part = currentSection();
    if (text.size() == 1 && text[0].isDigit() && !lineEdit()->hasSelectedText() &&
        sectionText(part).size() >= (part == YearSection ? 4 : 2))
      setSelectedSection(part);
    QDateTimeEdit::keyPressEvent(event);
  }
};

}  // namespace

using namespace detail;

ChartWindow::ChartWindow(const std::string& rom, const std::string& name, QWidget* parent) : QWidget(parent) {
  setWindowFlag(Qt::Window);
  // Closing the main window still ends the program while charts are open.
  setAttribute(Qt::WA_QuitOnClose, false);
  setObjectName("ChartWindow");
  setWindowTitle(U("График — ") + SeriesName(rom, name));
  resize(900, 540);

  rangeBox_ = new QComboBox(this);
  rangeBox_->setObjectName("Range");
  rangeBox_->addItems({U("Час"), U("Сутки"), U("Неделя"), U("Период")});
  rangeBox_->setCurrentIndex(static_cast<int>(range_));
  fromEdit_ = new TypedDateTimeEdit(this);
  fromEdit_->setObjectName("From");
  toEdit_ = new TypedDateTimeEdit(this);
  toEdit_->setObjectName("To");
  for (QDateTimeEdit* edit : {fromEdit_, toEdit_}) {
    edit->setDisplayFormat("dd.MM.yyyy HH:mm");
    edit->setCalendarPopup(true);
    // Typed digits are taken at once; the range changes when the typing is done (Enter or
    // leaving the field), not at every digit.
    edit->setKeyboardTracking(false);
  }
  fieldBox_ = new QComboBox(this);
  fieldBox_->setObjectName("Field");
  for (const FieldChoice& f : kFields) fieldBox_->addItem(U(f.caption), QString(f.field));
  deviceBox_ = new QComboBox(this);
  deviceBox_->setObjectName("Devices");
  deviceBox_->setMinimumContentsLength(24);
  deviceBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  addButton_ = new QPushButton(U("Добавить"), this);
  addButton_->setObjectName("Add");

  auto* controls = new QHBoxLayout;
  controls->addWidget(rangeBox_);
  controls->addWidget(new QLabel(U("с"), this));
  controls->addWidget(fromEdit_);
  controls->addWidget(new QLabel(U("по"), this));
  controls->addWidget(toEdit_);
  controls->addWidget(fieldBox_);
  controls->addStretch(1);
  controls->addWidget(deviceBox_);
  controls->addWidget(addButton_);

  chart_ = new QChart;
  // Room on the right for the label of a tick at the range's end.
  chart_->setMargins(QMargins(10, 10, 40, 10));
  // The legend is a list below the chart, which wraps and scrolls however many devices.
  chart_->legend()->setVisible(false);
  timeAxis_ = new QCategoryAxis(chart_);
  timeAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  timeAxis_->setTitleText(U("Время"));
  valueAxis_ = new QValueAxis(chart_);
  chart_->addAxis(timeAxis_, Qt::AlignBottom);
  chart_->addAxis(valueAxis_, Qt::AlignLeft);
  view_ = new QChartView(chart_, this);
  view_->setRenderHint(QPainter::Antialiasing);
  word_ = new QLabel(this);
  word_->setObjectName("Empty");
  word_->setAlignment(Qt::AlignCenter);
  word_->setWordWrap(true);
  stack_ = new QStackedWidget(this);
  stack_->addWidget(view_);
  stack_->addWidget(word_);
  legend_ = new QListWidget(this);
  legend_->setObjectName("Legend");
  legend_->setFlow(QListView::LeftToRight);
  legend_->setWrapping(true);
  legend_->setResizeMode(QListView::Adjust);
  legend_->setSelectionMode(QAbstractItemView::NoSelection);
  legend_->setFocusPolicy(Qt::NoFocus);
  legend_->setFrameShape(QFrame::NoFrame);
  legend_->setTextElideMode(Qt::ElideMiddle);
  legend_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  legend_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  message_ = new QLabel(this);
  message_->setObjectName("Message");

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(controls);
  layout->addWidget(stack_, 1);
  layout->addWidget(legend_);
  layout->addWidget(message_);

  try {
    db_ = std::make_unique<HistoryDb>(HistoryPath(), HistoryDb::Mode::Read);
  } catch (const std::exception& error) {
    message_->setText(U("Истории нет: ") + QString::fromLocal8Bit(error.what()));
  }

  connect(rangeBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index == static_cast<int>(Range::Chosen) && range_ != Range::Chosen) {
      // The chosen range starts as the range shown so far.
      chosenFrom_ = from_;
      chosenTo_ = to_;
    }
    range_ = static_cast<Range>(index);
    Refresh();
  });
  connect(fromEdit_, &QDateTimeEdit::dateTimeChanged, this, [this] { TakeTypedRange(); });
  connect(toEdit_, &QDateTimeEdit::dateTimeChanged, this, [this] { TakeTypedRange(); });
  connect(fieldBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
    field_ = fieldBox_->itemData(index).toString().toStdString();
    Refresh();
  });
  connect(addButton_, &QPushButton::clicked, this, [this] {
    const int index = deviceBox_->currentIndex();
    if (index < 0) return;
    AddDevice(deviceBox_->itemData(index).toString().toStdString(), deviceBox_->itemData(index, Qt::UserRole + 1).toString().toStdString());
  });

  // New readings of a shown device redraw a range that ends now, once the tick is over.
  listener_ = AddReadingsListener([this](const FedReadings& readings) {
    if (range_ == Range::Chosen) return;
    for (const FedRow& row : readings.rows)
      for (const Shown& s : shown_)
        if (row.rom == s.rom) return RefreshSoon();
  });

  // A device of a DS2438 row may be charted by any of its fields; a thermometer by its temperature.
  AddDevice(rom, name);
  FillDeviceChoice();
}

ChartWindow::~ChartWindow() { RemoveReadingsListener(listener_); }

void ChartWindow::FillDeviceChoice() {
  deviceBox_->clear();
  if (!db_) return;
  try {
    for (const Device& d : db_->Devices()) {
      deviceBox_->addItem(SeriesName(d.rom, d.name), Q(d.rom));
      deviceBox_->setItemData(deviceBox_->count() - 1, Q(d.name), Qt::UserRole + 1);
    }
  } catch (const std::exception& error) {
    message_->setText(QString::fromLocal8Bit(error.what()));
  }
}

void ChartWindow::AddDevice(const std::string& rom, const std::string& name) {
  for (const Shown& s : shown_)
    if (s.rom == rom) return;
  Shown s;
  s.rom = rom;
  s.name = name;
  s.colour = QColor(kColours[shown_.size() % kColours.size()]);
  s.failures = new QScatterSeries(chart_);
  s.parasites = new QScatterSeries(chart_);
  s.dots = new QScatterSeries(chart_);
  s.dots->setName(SeriesName(rom, name));
  s.dots->setMarkerShape(QScatterSeries::MarkerShapeCircle);
  s.dots->setMarkerSize(5);
  s.dots->setColor(s.colour);
  s.dots->setBorderColor(s.colour);
  // Failures are filled triangles; "Parasit" reports, which are no failure but a sensor
  // the group method does not read, hollow squares: both in the device's colour.
  s.failures->setName(SeriesName(rom, name) + U(": сбои"));
  s.failures->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
  s.failures->setMarkerSize(11);
  s.failures->setColor(s.colour);
  s.failures->setBorderColor(s.colour.darker(140));
  s.parasites->setName(SeriesName(rom, name) + U(": паразитное питание"));
  s.parasites->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
  s.parasites->setMarkerSize(9);
  s.parasites->setBrush(Qt::NoBrush);
  s.parasites->setPen(QPen(s.colour, 2));
  for (QScatterSeries* marks : {s.dots, s.failures, s.parasites}) {
    chart_->addSeries(marks);
    marks->attachAxis(timeAxis_);
    marks->attachAxis(valueAxis_);
  }
  shown_.push_back(s);
  Refresh();
}

void ChartWindow::SetRange(Range range) {
  rangeBox_->setCurrentIndex(static_cast<int>(range));  // refreshes through the box
}

void ChartWindow::SetChosenRange(std::int64_t from, std::int64_t to) {
  range_ = Range::Chosen;
  {
    const QSignalBlocker c(rangeBox_);
    rangeBox_->setCurrentIndex(static_cast<int>(Range::Chosen));
  }
  chosenFrom_ = from;
  chosenTo_ = to;
  Refresh();
}

void ChartWindow::TakeTypedRange() {
  std::int64_t from = fromEdit_->dateTime().toSecsSinceEpoch(), to = toEdit_->dateTime().toSecsSinceEpoch();
  if (from == from_ && to == to_) return;
  if (to < from) std::swap(from, to);
  SetChosenRange(from, to);
}

void ChartWindow::SetField(const std::string& field) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (field == kFields[i].field) fieldBox_->setCurrentIndex(static_cast<int>(i));  // refreshes through the box
}

std::int64_t ChartWindow::Now() const { return EpochOfDayNumber(DayNumberNow()); }

void ChartWindow::RefreshSoon() {
  if (refreshPending_) return;
  refreshPending_ = true;
  QTimer::singleShot(0, this, [this] {
    refreshPending_ = false;
    Refresh();
  });
}

QScatterSeries* ChartWindow::failures(std::size_t i) const { return i < shown_.size() ? shown_[i].failures : nullptr; }
QScatterSeries* ChartWindow::parasites(std::size_t i) const { return i < shown_.size() ? shown_[i].parasites : nullptr; }
QColor ChartWindow::colour(std::size_t i) const { return i < shown_.size() ? shown_[i].colour : QColor(); }
QString ChartWindow::seriesName(std::size_t i) const {
  return i < shown_.size() ? SeriesName(shown_[i].rom, shown_[i].name) : QString();
}
QString ChartWindow::emptyText() const { return word_->text(); }
QString ChartWindow::message() const { return message_->text(); }

}  // namespace kelvix::history::qt

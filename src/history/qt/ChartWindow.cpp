#include "history/qt/ChartWindow.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QScatterSeries>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <limits>

#include "bus/Clock.h"
#include "feed/ReadingsFeed.h"
#include "history/HistoryDb.h"

namespace kelvix::history::qt {
namespace {

struct FieldChoice {
  const char* field;
  const char* caption;
};
constexpr std::array<FieldChoice, 4> kFields = {{
    {"temperature", "Температура, °C"},
    {"vdd", "VDD, В"},
    {"vad", "VAD, В"},
    {"current", "Ток"},
}};

QString U(const char* text) { return QString::fromUtf8(text); }
QString Q(const std::string& text) { return QString::fromStdString(text); }

QString SeriesName(const std::string& rom, const std::string& name) {
  return name.empty() || name == rom ? Q(rom) : Q(name) + " (" + Q(rom) + ")";
}

qint64 Ms(std::int64_t seconds) { return static_cast<qint64>(seconds) * 1000; }

}  // namespace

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
  fromEdit_ = new QDateTimeEdit(this);
  toEdit_ = new QDateTimeEdit(this);
  for (QDateTimeEdit* edit : {fromEdit_, toEdit_}) {
    edit->setDisplayFormat("dd.MM.yyyy HH:mm");
    edit->setCalendarPopup(true);
    edit->setEnabled(false);
  }
  fieldBox_ = new QComboBox(this);
  fieldBox_->setObjectName("Field");
  for (const FieldChoice& f : kFields) fieldBox_->addItem(U(f.caption), QString(f.field));
  deviceBox_ = new QComboBox(this);
  deviceBox_->setObjectName("Devices");
  deviceBox_->setMinimumContentsLength(24);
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
  chart_->legend()->setAlignment(Qt::AlignBottom);
  auto* xAxis = new QDateTimeAxis(chart_);
  auto* yAxis = new QValueAxis(chart_);
  chart_->addAxis(xAxis, Qt::AlignBottom);
  chart_->addAxis(yAxis, Qt::AlignLeft);
  view_ = new QChartView(chart_, this);
  view_->setRenderHint(QPainter::Antialiasing);
  message_ = new QLabel(this);
  message_->setObjectName("Message");

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(controls);
  layout->addWidget(view_, 1);
  layout->addWidget(message_);

  try {
    db_ = std::make_unique<HistoryDb>(HistoryPath(), HistoryDb::Mode::Read);
  } catch (const std::exception& error) {
    message_->setText(U("Истории нет: ") + QString::fromLocal8Bit(error.what()));
  }

  connect(rangeBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index == static_cast<int>(Range::Chosen) && range_ != Range::Chosen) {
      // The chosen range starts as the range shown so far.
      fromEdit_->setDateTime(QDateTime::fromSecsSinceEpoch(from_));
      toEdit_->setDateTime(QDateTime::fromSecsSinceEpoch(to_));
    }
    range_ = static_cast<Range>(index);
    fromEdit_->setEnabled(range_ == Range::Chosen);
    toEdit_->setEnabled(range_ == Range::Chosen);
    Refresh();
  });
  auto chosen = [this] {
    if (range_ != Range::Chosen) return;
    chosenFrom_ = fromEdit_->dateTime().toSecsSinceEpoch();
    chosenTo_ = toEdit_->dateTime().toSecsSinceEpoch();
    Refresh();
  };
  connect(fromEdit_, &QDateTimeEdit::dateTimeChanged, this, chosen);
  connect(toEdit_, &QDateTimeEdit::dateTimeChanged, this, chosen);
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
  Shown s{rom, name, new QLineSeries(chart_), new QScatterSeries(chart_)};
  s.line->setName(SeriesName(rom, name));
  s.failures->setName(SeriesName(rom, name) + U(": сбои"));
  s.failures->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
  s.failures->setMarkerSize(10);
  chart_->addSeries(s.line);
  chart_->addSeries(s.failures);
  s.failures->setColor(s.line->color());
  s.failures->setBorderColor(s.line->color());
  for (QLegendMarker* marker : chart_->legend()->markers(s.failures)) marker->setVisible(false);
  for (QAbstractAxis* axis : chart_->axes()) {
    s.line->attachAxis(axis);
    s.failures->attachAxis(axis);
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
    const QSignalBlocker a(fromEdit_), b(toEdit_), c(rangeBox_);
    rangeBox_->setCurrentIndex(static_cast<int>(Range::Chosen));
    fromEdit_->setDateTime(QDateTime::fromSecsSinceEpoch(from));
    toEdit_->setDateTime(QDateTime::fromSecsSinceEpoch(to));
    fromEdit_->setEnabled(true);
    toEdit_->setEnabled(true);
  }
  chosenFrom_ = from;
  chosenTo_ = to;
  Refresh();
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

void ChartWindow::Refresh() {
  static constexpr std::int64_t kSpans[] = {3600, 86400, 7 * 86400};
  if (range_ == Range::Chosen) {
    from_ = chosenFrom_;
    to_ = std::max(chosenTo_, chosenFrom_ + 1);
  } else {
    to_ = Now();
    from_ = to_ - kSpans[static_cast<int>(range_)];
  }
  width_ = std::max<std::int64_t>(1, (to_ - from_ + kBuckets - 1) / kBuckets);

  double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
  std::vector<std::vector<std::int64_t>> failures(shown_.size());
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    Shown& s = shown_[i];
    QList<QPointF> points;
    if (db_) {
      try {
        for (const Bucket& b : db_->Buckets(s.rom, field_, from_, to_, width_)) {
          points.append(QPointF(static_cast<double>(Ms(b.firstTime)), b.min));
          if (b.count > 1 && b.max != b.min) points.append(QPointF(static_cast<double>(Ms(b.lastTime)), b.max));
          low = std::min(low, b.min);
          high = std::max(high, b.max);
        }
        failures[i] = db_->FailureMoments(s.rom, field_, from_, to_, width_);
        message_->clear();
      } catch (const std::exception& error) {
        message_->setText(QString::fromLocal8Bit(error.what()));
      }
    }
    s.line->replace(points);
  }
  if (low > high) {
    low = 0;
    high = 1;
  } else if (high - low < 0.5) {
    const double middle = (low + high) / 2;
    low = middle - 0.25;
    high = middle + 0.25;
  }
  const double margin = (high - low) * 0.05;
  for (QAbstractAxis* axis : chart_->axes()) {
    if (auto* x = qobject_cast<QDateTimeAxis*>(axis)) {
      x->setRange(QDateTime::fromSecsSinceEpoch(from_), QDateTime::fromSecsSinceEpoch(to_));
      x->setFormat(to_ - from_ > 2 * 86400 ? "dd.MM HH:mm" : "HH:mm");
      x->setTickCount(7);
    } else if (auto* y = qobject_cast<QValueAxis*>(axis)) {
      y->setRange(low - 2 * margin, high + margin);
      y->applyNiceNumbers();
    }
  }
  // Failures stand on the line's floor, below every reading.
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    QList<QPointF> marks;
    for (std::int64_t t : failures[i]) marks.append(QPointF(static_cast<double>(Ms(t)), low - margin));
    shown_[i].failures->replace(marks);
  }
  if (range_ != Range::Chosen) {
    // The fields for a chosen range show the range shown, ready to be changed.
    const QSignalBlocker a(fromEdit_), b(toEdit_);
    fromEdit_->setDateTime(QDateTime::fromSecsSinceEpoch(from_));
    toEdit_->setDateTime(QDateTime::fromSecsSinceEpoch(to_));
  }
}

QLineSeries* ChartWindow::line(std::size_t i) const { return i < shown_.size() ? shown_[i].line : nullptr; }
QScatterSeries* ChartWindow::failures(std::size_t i) const { return i < shown_.size() ? shown_[i].failures : nullptr; }
QString ChartWindow::message() const { return message_->text(); }

}  // namespace kelvix::history::qt

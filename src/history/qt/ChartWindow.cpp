#include "history/qt/ChartWindow.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QListWidget>
#include <QScrollBar>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPolygon>
#include <QPushButton>
#include <QScatterSeries>
#include <QStackedWidget>
#include <QTimer>
#include <QValueAxis>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <limits>

#include "bus/Clock.h"
#include "feed/ReadingsFeed.h"
#include "history/ChartLayout.h"
#include "history/HistoryDb.h"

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

// A view that starts later than this share of the range into it is fitted to the readings.
constexpr std::int64_t kFitShare = 10;
// The shortest time span the chart shows.
constexpr std::int64_t kShortestView = 600;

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

bool Thermometer(const std::string& rom) { return rom.rfind("28", 0) == 0 || rom.rfind("10", 0) == 0; }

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

QLineSeries* ChartWindow::Piece(Shown& s, std::size_t k) {
  while (s.pieces.size() <= k) {
    auto* piece = new QLineSeries(chart_);
    piece->setName(SeriesName(s.rom, s.name));
    QPen pen(s.colour, 2);
    piece->setPen(pen);
    piece->setColor(s.colour);
    chart_->addSeries(piece);
    piece->attachAxis(timeAxis_);
    piece->attachAxis(valueAxis_);
    s.pieces.push_back(piece);
  }
  return s.pieces[k];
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

void ChartWindow::Refresh() {
  static constexpr std::int64_t kSpans[] = {3600, 86400, 7 * 86400};
  if (range_ == Range::Chosen) {
    from_ = chosenFrom_;
    to_ = std::max(chosenTo_, chosenFrom_ + 1);
  } else {
    to_ = Now();
    from_ = to_ - kSpans[static_cast<int>(range_)];
  }

  std::vector<ChartLine> lines(shown_.size());
  auto query = [&] {
    width_ = std::max<std::int64_t>(1, (to_ - from_ + kBuckets - 1) / kBuckets);
    if (!db_) return;
    try {
      for (std::size_t i = 0; i < shown_.size(); ++i)
        lines[i] = LayOutLine(db_->Buckets(shown_[i].rom, field_, from_, to_, width_),
                              db_->MarkSpans(shown_[i].rom, field_, from_, to_, width_));
      message_->clear();
    } catch (const std::exception& error) {
      message_->setText(QString::fromLocal8Bit(error.what()));
    }
  };
  query();
  std::int64_t first = to_;
  for (const ChartLine& line : lines) {
    if (!line.pieces.empty()) first = std::min(first, line.pieces.front().front().time);
    for (const auto* marks : {&line.failures, &line.parasites})
      if (!marks->empty()) first = std::min(first, marks->front().time);
  }
  if (range_ != Range::Chosen && first < to_ && first > from_ + (to_ - from_) / kFitShare) {
    // Readings only began lately: the view fits them, with a little room before the first.
    from_ = std::max(from_, std::min(first - (to_ - first) / 20, to_ - kShortestView));
    query();
  }

  double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
  bool anything = false, anyFailure = false, anyParasite = false;
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    Shown& s = shown_[i];
    const ChartLine& line = lines[i];
    // Pieces of two or more readings are lines; a reading alone between two breaks is a
    // dot, and all of a device's dots are one series, so a flickering sensor never makes
    // hundreds of series.
    std::size_t used = 0;
    QList<QPointF> dots;
    for (const std::vector<ChartPoint>& piece : line.pieces) {
      QList<QPointF> points;
      points.reserve(static_cast<qsizetype>(piece.size()));
      for (const ChartPoint& p : piece) {
        points.append(QPointF(static_cast<double>(Ms(p.time)), p.value));
        low = std::min(low, p.value);
        high = std::max(high, p.value);
      }
      if (points.size() == 1) {
        dots.append(points.front());
        continue;
      }
      QLineSeries* series = Piece(s, used++);
      series->replace(points);
      series->setVisible(true);
    }
    for (std::size_t k = used; k < s.pieces.size(); ++k) {
      s.pieces[k]->clear();
      s.pieces[k]->setVisible(false);
    }
    s.dots->replace(dots);
    s.line = line;
    anything = anything || !line.pieces.empty() || !line.failures.empty() || !line.parasites.empty();
    anyFailure = anyFailure || !line.failures.empty();
    anyParasite = anyParasite || !line.parasites.empty();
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
  valueAxis_->setRange(low - 2 * margin, high + 2 * margin);
  valueAxis_->applyNiceNumbers();
  valueAxis_->setTitleText(fieldBox_->currentText());
  ShowTimes(from_, to_);

  // Each mark stands where its device's line breaks; a device without readings in the
  // range has its marks on the floor.
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    auto place = [&](const std::vector<ChartMark>& marks, QScatterSeries* series) {
      QList<QPointF> points;
      for (const ChartMark& m : marks)
        points.append(QPointF(static_cast<double>(Ms(m.time)), m.valued ? m.value : low - margin));
      series->replace(points);
    };
    place(lines[i].failures, shown_[i].failures);
    place(lines[i].parasites, shown_[i].parasites);
  }

  // Empty axes say nothing: a word says why there is nothing to draw.
  if (!anything) {
    const QString field = fieldBox_->currentText();
    bool thermometers = field_ != "temperature";
    for (const Shown& s : shown_) thermometers = thermometers && Thermometer(s.rom);
    word_->setText(thermometers ? U("Термометр не измеряет «") + field + U("»: у него есть только температура.")
                                : U("Нет показаний «") + field + U("» за этот период."));
    stack_->setCurrentWidget(word_);
  } else {
    word_->clear();
    stack_->setCurrentWidget(view_);
  }
  FillLegend(anyFailure, anyParasite);

  // The fields of the range show the range shown, ready to be changed, except one the
  // operator is typing in.
  const QSignalBlocker a(fromEdit_), b(toEdit_);
  if (!fromEdit_->hasFocus()) fromEdit_->setDateTime(QDateTime::fromSecsSinceEpoch(from_));
  if (!toEdit_->hasFocus()) toEdit_->setDateTime(QDateTime::fromSecsSinceEpoch(to_));
}

void ChartWindow::ShowTimes(std::int64_t from, std::int64_t to) {
  for (const QString& label : timeAxis_->categoriesLabels()) timeAxis_->remove(label);
  const Ticks ticks = RoundTicks(from, to);
  const bool days = QDateTime::fromSecsSinceEpoch(from).date() != QDateTime::fromSecsSinceEpoch(to).date();
  const QString format = ticks.step >= 86400 ? "dd.MM" : days ? "dd.MM HH:mm" : "HH:mm";
  // The first category is a whole step wide, so that a tick at the range's start has its label.
  timeAxis_->setStartValue(static_cast<double>(Ms(from - std::max<std::int64_t>(ticks.step, 1))));
  for (std::int64_t t : ticks.times)
    timeAxis_->append(QDateTime::fromSecsSinceEpoch(t).toString(format), static_cast<double>(Ms(t)));
  timeAxis_->setRange(static_cast<double>(Ms(from)), static_cast<double>(Ms(to)));
  timeAxis_->setTitleText(days ? U("Дата и время") : U("Время, ") + QDateTime::fromSecsSinceEpoch(to).toString("dd.MM.yyyy"));
}

void ChartWindow::FillLegend(bool failures, bool parasites) {
  legend_->clear();
  auto swatch = [](const QColor& colour, int shape) {
    QPixmap picture(14, 14);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    if (shape == 0) {
      painter.fillRect(QRect(0, 5, 14, 4), colour);
    } else if (shape == 1) {
      painter.setBrush(colour);
      painter.setPen(Qt::NoPen);
      painter.drawPolygon(QPolygon({QPoint(7, 1), QPoint(13, 13), QPoint(1, 13)}));
    } else {
      painter.setPen(QPen(colour, 2));
      painter.drawRect(QRect(2, 2, 10, 10));
    }
    return QIcon(picture);
  };
  for (const Shown& s : shown_) {
    auto* item = new QListWidgetItem(swatch(s.colour, 0), SeriesName(s.rom, s.name), legend_);
    item->setToolTip(SeriesName(s.rom, s.name));
  }
  if (failures) new QListWidgetItem(swatch(Qt::darkGray, 1), U("сбой чтения"), legend_);
  if (parasites) new QListWidgetItem(swatch(Qt::darkGray, 2), U("«Parasit»: паразитное питание, групповой метод не читает"), legend_);
  FitLegend();
}

void ChartWindow::FitLegend() {
  // As many lines as the names take when they wrap, up to three; more scroll.
  if (legend_->count() == 0) return legend_->setFixedHeight(0);
  const int room = std::max(1, legend_->width() - legend_->verticalScrollBar()->sizeHint().width());
  const int spacing = 2 * legend_->spacing() + legend_->iconSize().width() + 16;
  int lines = 1, x = 0;
  for (int i = 0; i < legend_->count(); ++i) {
    const int w = legend_->fontMetrics().horizontalAdvance(legend_->item(i)->text()) + spacing;
    if (x > 0 && x + w > room) {
      ++lines;
      x = 0;
    }
    x += w;
  }
  const int line = std::max(legend_->sizeHintForRow(0), legend_->fontMetrics().height() + 4);
  legend_->setFixedHeight(std::min(lines, 3) * line + 2 * legend_->frameWidth() + 4);
}

void ChartWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitLegend();
}

std::vector<QList<QPointF>> ChartWindow::pieces(std::size_t i) const {
  std::vector<QList<QPointF>> result;
  if (i >= shown_.size()) return result;
  for (const std::vector<ChartPoint>& piece : shown_[i].line.pieces) {
    QList<QPointF> points;
    for (const ChartPoint& p : piece) points.append(QPointF(static_cast<double>(Ms(p.time)), p.value));
    result.push_back(points);
  }
  return result;
}

QList<QPointF> ChartWindow::points(std::size_t i) const {
  QList<QPointF> all;
  for (const QList<QPointF>& piece : pieces(i)) all += piece;
  return all;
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

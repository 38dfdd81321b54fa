// The drawing of the chart: each device's line in pieces, its dots and marks, the axes
// fitted to the range and the readings, and the legend below.
#include "history/qt/ChartWindow.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QIcon>
#include <QLabel>
#include <QLineSeries>
#include <QListWidget>
#include <QScrollBar>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPolygon>
#include <QScatterSeries>
#include <QStackedWidget>
#include <QValueAxis>
#include <algorithm>
#include <limits>

#include "history/ChartLayout.h"
#include "history/HistoryDb.h"
#include "history/qt/ChartWindowText.h"

namespace kelvix::history::qt {
namespace {

// A view that starts later than this share of the range into it is fitted to the readings.
constexpr std::int64_t kFitShare = 10;
// The shortest time span the chart shows.
constexpr std::int64_t kShortestView = 600;

bool Thermometer(const std::string& rom) { return rom.rfind("28", 0) == 0 || rom.rfind("10", 0) == 0; }

qint64 Ms(std::int64_t seconds) { return static_cast<qint64>(seconds) * 1000; }

}  // namespace

using namespace detail;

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

}  // namespace kelvix::history::qt

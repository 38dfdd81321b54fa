#pragma once
// The chart of the history: one or more devices over the last hour, day or week, or a
// chosen range, in a top-level window of its own. Each device's line is drawn from the
// minimum and maximum of each of about kBuckets time buckets, computed by the database,
// so a long range never loads every reading. The line breaks wherever a reading failed or
// none exists for longer than a few of the sensor's cycles; failures are marked at their
// moments in the device's own colour, "Parasit" reports with marks of their own. The first
// view of the last hour, day or week fits the readings there are. While the range ends
// now, the chart follows new readings of its devices.
#include <QColor>
#include <QList>
#include <QPointF>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/ChartLayout.h"

class QCategoryAxis;
class QChart;
class QChartView;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineSeries;
class QListWidget;
class QPushButton;
class QScatterSeries;
class QStackedWidget;
class QValueAxis;

namespace kelvix::history {
class HistoryDb;
}

namespace kelvix::history::qt {

class ChartWindow : public QWidget {
  Q_OBJECT
 public:
  enum class Range { Hour = 0, Day = 1, Week = 2, Chosen = 3 };
  static constexpr int kBuckets = 600;

  ChartWindow(const std::string& rom, const std::string& name, QWidget* parent = nullptr);
  ~ChartWindow() override;

  void AddDevice(const std::string& rom, const std::string& name);
  void SetRange(Range range);
  // The chosen range (UTC seconds), which also selects Range::Chosen.
  void SetChosenRange(std::int64_t from, std::int64_t to);
  // "temperature", "vdd", "vad" or "current".
  void SetField(const std::string& field);
  // Queries the database again and redraws.
  void Refresh();

  QChart* chart() const { return chart_; }
  // The range drawn by the last refresh (UTC seconds) and its bucket width.
  std::int64_t shownFrom() const { return from_; }
  std::int64_t shownTo() const { return to_; }
  std::int64_t bucketWidth() const { return width_; }
  // The i-th device: the pieces of its line, all its points in time order, its failure
  // and "Parasit" marks, its colour and its name in the legend.
  std::vector<QList<QPointF>> pieces(std::size_t i) const;
  QList<QPointF> points(std::size_t i) const;
  QScatterSeries* failures(std::size_t i) const;
  QScatterSeries* parasites(std::size_t i) const;
  QColor colour(std::size_t i) const;
  QString seriesName(std::size_t i) const;
  QCategoryAxis* timeAxis() const { return timeAxis_; }
  QValueAxis* valueAxis() const { return valueAxis_; }
  QListWidget* legend() const { return legend_; }
  // What the chart shows instead of empty axes, or empty while it shows readings.
  QString emptyText() const;
  QString message() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Shown {
    std::string rom, name;
    QColor colour;
    std::vector<QLineSeries*> pieces;  // reused from refresh to refresh
    QScatterSeries* dots = nullptr;     // readings alone between two breaks
    QScatterSeries* failures = nullptr;
    QScatterSeries* parasites = nullptr;
    ChartLine line;  // as drawn by the last refresh
  };
  void RefreshSoon();
  void FillDeviceChoice();
  void FillLegend(bool failures, bool parasites);
  void FitLegend();
  void ShowTimes(std::int64_t from, std::int64_t to);
  QLineSeries* Piece(Shown& s, std::size_t k);
  void TakeTypedRange();
  std::int64_t Now() const;

  std::unique_ptr<HistoryDb> db_;
  std::vector<Shown> shown_;
  std::string field_ = "temperature";
  Range range_ = Range::Day;
  std::int64_t chosenFrom_ = 0, chosenTo_ = 0;
  std::int64_t from_ = 0, to_ = 0, width_ = 1;
  bool refreshPending_ = false;
  int listener_ = 0;

  QComboBox* rangeBox_ = nullptr;
  QDateTimeEdit* fromEdit_ = nullptr;
  QDateTimeEdit* toEdit_ = nullptr;
  QComboBox* fieldBox_ = nullptr;
  QComboBox* deviceBox_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QLabel* message_ = nullptr;
  QChart* chart_ = nullptr;
  QChartView* view_ = nullptr;
  QCategoryAxis* timeAxis_ = nullptr;
  QValueAxis* valueAxis_ = nullptr;
  QLabel* word_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QListWidget* legend_ = nullptr;
};

}  // namespace kelvix::history::qt

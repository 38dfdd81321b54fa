#pragma once
// The chart of the history: one or more devices over the last hour, day or week, or a
// chosen range, in a top-level window of its own. Each device's line is drawn from the
// minimum and maximum of each of about kBuckets time buckets, computed by the database,
// so a long range never loads every reading; failure moments are marked on the line's
// floor. While the range ends now, the chart follows new readings of its devices.
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QChart;
class QChartView;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineSeries;
class QPushButton;
class QScatterSeries;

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
  // The line and the failure marks of the i-th device.
  QLineSeries* line(std::size_t i) const;
  QScatterSeries* failures(std::size_t i) const;
  QString message() const;

 private:
  struct Shown {
    std::string rom, name;
    QLineSeries* line = nullptr;
    QScatterSeries* failures = nullptr;
  };
  void RefreshSoon();
  void FillDeviceChoice();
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
};

}  // namespace kelvix::history::qt

#pragma once

#include <QChartView>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/prompts.h"
#include "trend/decimate.h"
#include "trend/time_view.h"

class QChart;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
class QAction;

namespace ionlog::app {

class TrendFeed;

// The chart under the grid. The wheel zooms the time axis around the pointer, dragging pans,
// a double click goes back to following the newest row; a click on a legend entry hides or
// shows that series.
class TrendChartView : public QChartView {
  Q_OBJECT

 public:
  using QChartView::QChartView;

 signals:
  void zoomed(double factor, double pixelX);
  void panned(double pixels);
  void followRequested();
  void menuRequested(const QPoint& globalPos);

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool dragging_ = false;
  double lastX_ = 0;
};

// The trend pane: VALUE against date and time, one line per unit and channel, the
// temperature on a second axis that can be switched off, the rows of active alarms marked.
class TrendPane : public QWidget {
  Q_OBJECT

 public:
  TrendPane(TrendFeed& feed, Prompts& prompts, QWidget* parent = nullptr);

  TrendChartView* View() const { return view_; }
  QChart* Chart() const { return chart_; }
  trend::TimeView& Time() { return time_; }
  const trend::TimeView::Range& Shown() const { return shown_; }
  QLineSeries* ValueSeries(int id) const;
  QScatterSeries* Marks() const { return marks_; }

  bool TemperatureShown() const { return temperatureShown_; }
  void SetTemperatureShown(bool shown);
  // Rows (by N) to mark as raising an alarm.
  void SetMarkedRows(std::vector<std::int64_t> ns);
  // The polling interval in force: a stretch of more than three of them without a polled
  // reading breaks a line.
  void SetPollingInterval(int milliseconds);
  // Every drawn run of value series id, in time order: one run unless the line breaks.
  std::vector<QList<QPointF>> ValueRuns(int id) const;

  // Context menu "Save image...": the pane as PNG, named after the table by default.
  void SaveImage();
  // Draws now from what the feed holds.
  void Redraw();

  QAction* SaveImageAction() const { return saveImage_; }
  QAction* TemperatureAction() const { return temperature_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ScheduleRedraw();
  void SyncSeries();
  void RaiseMarks();
  // Draws points as the line head, cut at breaks; the runs after the first go into pieces,
  // series of the same look without a legend entry that show and hide with head.
  void DrawLine(QLineSeries* head, std::vector<QLineSeries*>& pieces,
                const std::vector<trend::Point>& points, const std::vector<std::size_t>& breaks,
                QValueAxis* axis);
  // Ticks readable at the plot's height, applied to axis.
  void ApplyTicks(QValueAxis* axis, double low, double high);
  double PixelToTime(double pixelX) const;
  void UpdateMarks();

  TrendFeed& feed_;
  Prompts& prompts_;
  TrendChartView* view_;
  QChart* chart_;
  QDateTimeAxis* xAxis_;
  QValueAxis* yAxis_;
  QValueAxis* tAxis_;
  QScatterSeries* marks_;
  std::vector<QLineSeries*> values_;
  std::vector<QLineSeries*> temperatures_;
  std::vector<std::vector<QLineSeries*>> valuePieces_;
  std::vector<std::vector<QLineSeries*>> temperaturePieces_;
  double gapMs_ = 3 * 3000;
  QAction* saveImage_;
  QAction* temperature_;
  QAction* follow_;
  trend::TimeView time_;
  trend::TimeView::Range shown_{0, 0};
  bool temperatureShown_ = true;
  bool redrawPending_ = false;
  std::vector<std::int64_t> marked_;
};

}  // namespace ionlog::app

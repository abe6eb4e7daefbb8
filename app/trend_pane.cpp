/*
 * Draws the trend store as a Qt chart. Each value series is a line on the left axis, temperatures
 * are grey dashed lines on a right axis, and alarm rows appear as red scatter marks.
 * TrendChartView turns wheel, drag, double-click and context-menu input into signals, which the
 * pane applies to its time window before redrawing. Store changes and resizes schedule a redraw at
 * most every kRedrawDelayMs. Each redraw syncs the lines with the catalog, decimates the shown
 * range to the plot's pixel width, splits lines into extra pieces at breaks, and fits both y axes
 * to the visible points.
 */
#include "app/trend_pane.h"

#include <QAction>
#include <QChart>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFontMetricsF>
#include <QFileInfo>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QScatterSeries>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "app/translation.h"
#include "trend/axis_ticks.h"
#include "trend/decimate.h"
#include "app/trend_feed.h"

namespace ionlog::app {
namespace {

// One day in milliseconds, the unit of the x values, used to pick the time-axis label format.
constexpr double kDay = 24.0 * 3600 * 1000;
// Redraws while rows stream in are at most this often.
constexpr int kRedrawDelayMs = 40;

QList<QPointF> ToQt(const std::vector<trend::Point>& points) {
  QList<QPointF> list;
  list.reserve(static_cast<qsizetype>(points.size()));
  for (const trend::Point& p : points) list.append(QPointF(p.x, p.y));
  return list;
}

// Lowest and highest y of the points inside [x0, x1].
void Extend(const std::vector<trend::Point>& points, double x0, double x1, double& low,
            double& high) {
  // Points outside the range, such as the edge rows Decimate adds, do not widen the axis.
  for (const trend::Point& p : points) {
    if (p.x < x0 || p.x > x1) continue;
    low = std::min(low, p.y);
    high = std::max(high, p.y);
  }
}

void ToggleOnClick(QChart* chart, QAbstractSeries* series) {
  // Connects each legend marker of the series to a click handler. The handler toggles the series
  // and dims its label to 40% opacity while the series is hidden.
  for (QLegendMarker* marker : chart->legend()->markers(series)) {
    QObject::connect(marker, &QLegendMarker::clicked, series, [series, marker] {
      series->setVisible(!series->isVisible());
      // The entry stays in the legend, greyed, so that it can be switched on again.
      marker->setVisible(true);
      QColor color = marker->labelBrush().color();
      color.setAlphaF(series->isVisible() ? 1.0 : 0.4);
      marker->setLabelBrush(color);
    });
  }
}

}  // namespace

// --- the chart view ------------------------------------------------------------------------

void TrendChartView::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  // A wheel step up zooms in to 0.8 of the span and a step down zooms out by 1.25, around the
  // cursor's x.
  if (delta != 0) emit zoomed(delta > 0 ? 0.8 : 1.25, event->position().x());
  event->accept();
}

void TrendChartView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = true;
    lastX_ = event->position().x();
    setCursor(Qt::ClosedHandCursor);
  }
  QChartView::mousePressEvent(event);
}

void TrendChartView::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) {
    const double x = event->position().x();
    // Emits only the distance moved since the last event, so successive pan steps add up to the
    // whole drag.
    if (x != lastX_) emit panned(x - lastX_);
    lastX_ = x;
  }
  QChartView::mouseMoveEvent(event);
}

void TrendChartView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragging_ = false;
    unsetCursor();
  }
  QChartView::mouseReleaseEvent(event);
}

void TrendChartView::mouseDoubleClickEvent(QMouseEvent* event) {
  emit followRequested();
  event->accept();
}

void TrendChartView::contextMenuEvent(QContextMenuEvent* event) {
  emit menuRequested(event->globalPos());
  event->accept();
}

// --- the pane ------------------------------------------------------------------------------

TrendPane::TrendPane(TrendFeed& feed, Prompts& prompts, QWidget* parent)
    : QWidget(parent), feed_(feed), prompts_(prompts) {
  setObjectName("TrendPane");
  setAccessibleName("Trend");

  chart_ = new QChart();
  chart_->legend()->setAlignment(Qt::AlignBottom);
  chart_->setMargins(QMargins(2, 2, 2, 2));
  chart_->setBackgroundRoundness(0);
  xAxis_ = new QDateTimeAxis(chart_);
  xAxis_->setTickCount(7);
  xAxis_->setFormat("hh:mm:ss");
  yAxis_ = new QValueAxis(chart_);
  tAxis_ = new QValueAxis(chart_);
  tAxis_->setTitleText("\u00B0C");
  chart_->addAxis(xAxis_, Qt::AlignBottom);
  chart_->addAxis(yAxis_, Qt::AlignLeft);
  chart_->addAxis(tAxis_, Qt::AlignRight);

  marks_ = new QScatterSeries(chart_);
  marks_->setName(tr("Сигнал"));
  marks_->setColor(QColor(220, 0, 0));
  marks_->setBorderColor(QColor(140, 0, 0));
  marks_->setMarkerSize(11);
  chart_->addSeries(marks_);
  marks_->attachAxis(xAxis_);
  marks_->attachAxis(yAxis_);
  // The marks get no legend entry, and RaiseMarks hides it again each time the series is re-added.
  for (QLegendMarker* m : chart_->legend()->markers(marks_)) m->setVisible(false);

  view_ = new TrendChartView(chart_, this);
  view_->setObjectName("TrendChart");
  view_->setRenderHint(QPainter::Antialiasing, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  saveImage_ = new QAction(tr("Save image..."), this);
  temperature_ = new QAction(tr("Temperature"), this);
  temperature_->setCheckable(true);
  temperature_->setChecked(true);
  follow_ = new QAction(tr("Follow newest"), this);
  connect(saveImage_, &QAction::triggered, this, &TrendPane::SaveImage);
  connect(temperature_, &QAction::toggled, this, &TrendPane::SetTemperatureShown);
  connect(follow_, &QAction::triggered, this, [this] {
    time_.Follow();
    Redraw();
  });

  connect(view_, &TrendChartView::zoomed, this, [this](double factor, double x) {
    // Zooms around the time under the cursor, within the range currently shown.
    time_.Zoom(factor, PixelToTime(x), shown_);
    Redraw();
  });
  connect(view_, &TrendChartView::panned, this, [this](double pixels) {
    const double width = chart_->plotArea().width();
    if (width <= 0) return;
    // Converts the drag from pixels to time. Dragging right by the full plot width moves the
    // window back by one whole span, hence the minus sign.
    time_.Pan(-pixels / width * (shown_.second - shown_.first), shown_);
    Redraw();
  });
  connect(view_, &TrendChartView::followRequested, this, [this] {
    time_.Follow();
    Redraw();
  });
  connect(view_, &TrendChartView::menuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    menu.addAction(saveImage_);
    menu.addAction(temperature_);
    menu.addAction(follow_);
    menu.exec(at);
  });
  // Feed changes only schedule a redraw, so a burst of store updates leads to one drawing.
  connect(&feed_, &TrendFeed::storeChanged, this, &TrendPane::ScheduleRedraw);
}

QLineSeries* TrendPane::ValueSeries(int id) const {
  // Returns null for an id beyond the value lines created so far.
  return id >= 0 && id < static_cast<int>(values_.size()) ? values_[id] : nullptr;
}

void TrendPane::SetTemperatureShown(bool shown) {
  temperatureShown_ = shown;
  // Keeps the menu action in step when the state is set from outside. Its toggled signal re-enters
  // this method once, and that call then finds the action already matching.
  if (temperature_->isChecked() != shown) temperature_->setChecked(shown);
  tAxis_->setVisible(shown);
  for (QLineSeries* s : temperatures_) s->setVisible(shown);
  Redraw();
}

void TrendPane::SetMarkedRows(std::vector<std::int64_t> ns) {
  // An unchanged list of Ns skips the search through the store.
  if (ns == marked_) return;
  marked_ = std::move(ns);
  UpdateMarks();
}

void TrendPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Showing the pane is what asks the feed to load the whole table.
  feed_.SetLoading(true);
  ScheduleRedraw();
}

void TrendPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ScheduleRedraw();
}

void TrendPane::ScheduleRedraw() {
  // Hidden panes do not schedule a redraw; showEvent schedules one when the pane appears.
  if (redrawPending_ || !isVisible()) return;
  redrawPending_ = true;
  QTimer::singleShot(kRedrawDelayMs, this, [this] {
    // A direct Redraw in the meantime clears redrawPending_, which turns this timer into a no-op.
    if (redrawPending_) Redraw();
  });
}

void TrendPane::SyncSeries() {
  const trend::SeriesCatalog& catalog = feed_.Catalog();
  // Fewer catalog entries than lines means another table, so every line and piece is deleted and
  // the lines are rebuilt from index 0.
  if (catalog.Values().size() < values_.size() ||
      catalog.TemperatureChannels().size() < temperatures_.size()) {
    // Another table: its series start afresh.
    for (auto* list : {&values_, &temperatures_}) {
      for (QLineSeries* s : *list) {
        chart_->removeSeries(s);
        delete s;
      }
    }
    for (auto* pieces : {&valuePieces_, &temperaturePieces_}) {
      for (auto& line : *pieces) {
        for (QLineSeries* s : line) {
          chart_->removeSeries(s);
          delete s;
        }
      }
      pieces->clear();
    }
    values_.clear();
    temperatures_.clear();
  }
  // New lines are appended in catalog order, so line i always draws catalog entry i.
  while (values_.size() < catalog.Values().size()) {
    const auto& info = catalog.Values()[values_.size()];
    auto* s = new QLineSeries(chart_);
    s->setName(ShownCoreText(trend::SeriesCatalog::ValueName(info)));
    chart_->addSeries(s);
    s->attachAxis(xAxis_);
    s->attachAxis(yAxis_);
    ToggleOnClick(chart_, s);
    values_.push_back(s);
    valuePieces_.emplace_back();
  }
  while (temperatures_.size() < catalog.TemperatureChannels().size()) {
    const int channel = catalog.TemperatureChannels()[temperatures_.size()];
    auto* s = new QLineSeries(chart_);
    s->setName(ShownCoreText(trend::SeriesCatalog::TemperatureName(channel)));
    QPen pen(QColor(120, 120, 120));
    pen.setStyle(Qt::DashLine);
    pen.setWidth(1);
    s->setPen(pen);
    chart_->addSeries(s);
    s->attachAxis(xAxis_);
    s->attachAxis(tAxis_);
    s->setVisible(temperatureShown_);
    ToggleOnClick(chart_, s);
    temperatures_.push_back(s);
    temperaturePieces_.emplace_back();
  }
  RaiseMarks();
}

void TrendPane::RaiseMarks() {
  // The marks stay on top of the lines.
  if (!chart_->series().isEmpty() && chart_->series().back() != marks_) {
    chart_->removeSeries(marks_);
    chart_->addSeries(marks_);
    marks_->attachAxis(xAxis_);
    marks_->attachAxis(yAxis_);
    for (QLegendMarker* m : chart_->legend()->markers(marks_)) m->setVisible(false);
  }
}

void TrendPane::Redraw() {
  redrawPending_ = false;
  SyncSeries();
  const trend::TrendStore& store = feed_.Store();
  shown_ = time_.Shown(store.First(), store.Last());
  const double x0 = shown_.first, x1 = shown_.second;
  // Uses one column per pixel of plot width. Before layout the plot width may be tiny, so the
  // view's width, at least 10, is used instead.
  int columns = static_cast<int>(chart_->plotArea().width());
  if (columns < 10) columns = std::max(10, view_->width());

  // Time covered by one column; for example, a 60 000 ms window over 600 columns gives 100 ms.
  // Twice this value goes to LineBreaks along with gapMs_.
  const double columnMs = (x1 - x0) / columns;
  const trend::DecimationInput valueInput = store.ValueInput(values_.size());
  const auto values =
      trend::Decimate(valueInput, x0, x1, columns, &store.ValueSummary(values_.size()));
  // Low and high stay at +infinity and -infinity when no visible line has a point inside the
  // range.
  double low = INFINITY, high = -INFINITY;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    const auto breaks = trend::LineBreaks(store, *valueInput.ys, *valueInput.series,
                                          static_cast<std::uint16_t>(i), values[i], gapMs_,
                                          2 * columnMs);
    DrawLine(values_[i], valuePieces_[i], values[i], breaks, yAxis_);
    if (values_[i]->isVisible()) Extend(values[i], x0, x1, low, high);
  }
  ApplyTicks(yAxis_, low, high);

  // While temperatures are hidden, their lines are not recomputed and the temperature axis keeps
  // its last range.
  if (temperatureShown_) {
    const trend::DecimationInput tInput = store.TemperatureInput(temperatures_.size());
    const auto temps =
        trend::Decimate(tInput, x0, x1, columns, &store.TemperatureSummary(temperatures_.size()));
    double tLow = INFINITY, tHigh = -INFINITY;
    for (std::size_t i = 0; i < temperatures_.size(); ++i) {
      const auto breaks = trend::LineBreaks(store, *tInput.ys, *tInput.series,
                                            static_cast<std::uint16_t>(i), temps[i], gapMs_,
                                            2 * columnMs);
      DrawLine(temperatures_[i], temperaturePieces_[i], temps[i], breaks, tAxis_);
      if (temperatures_[i]->isVisible()) Extend(temps[i], x0, x1, tLow, tHigh);
    }
    ApplyTicks(tAxis_, tLow, tHigh);
  }
  RaiseMarks();

  const double span = x1 - x0;
  xAxis_->setFormat(span < kDay ? "hh:mm:ss" : span < 30 * kDay ? "dd.MM hh:mm" : "dd.MM.yy");
  // The end is rounded up so that the last fractional millisecond stays inside the axis.
  xAxis_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(x0)),
                   QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::ceil(x1))));
  // Marks are rebuilt because the store may have changed since they were last placed.
  UpdateMarks();
}

void TrendPane::DrawLine(QLineSeries* head, std::vector<QLineSeries*>& pieces,
                         const std::vector<trend::Point>& points,
                         const std::vector<std::size_t>& breaks, QValueAxis* axis) {
  std::size_t from = 0;
  std::size_t run = 0;
  // Copies points [from, to) into a Qt list for one run.
  auto runOf = [&](std::size_t to) {
    return ToQt(std::vector<trend::Point>(points.begin() + static_cast<std::ptrdiff_t>(from),
                                          points.begin() + static_cast<std::ptrdiff_t>(to)));
  };
  // breaks holds the indices where a new run starts, and k goes one past its end so that the last
  // run reaches points.size(). Run 0 goes into head and run r into pieces[r - 1], which is created
  // when needed. For example, breaks {5, 9} with 12 points give head 0–4, pieces[0] 5–8 and
  // pieces[1] 9–11.
  for (std::size_t k = 0; k <= breaks.size(); ++k) {
    const std::size_t to = k < breaks.size() ? breaks[k] : points.size();
    if (run == 0) {
      head->replace(runOf(to));
    } else {
      if (pieces.size() < run) {
        auto* piece = new QLineSeries(chart_);
        piece->setPen(head->pen());
        chart_->addSeries(piece);
        piece->attachAxis(xAxis_);
        piece->attachAxis(axis);
        for (QLegendMarker* m : chart_->legend()->markers(piece)) m->setVisible(false);
        // Pieces have no legend entry, so they follow the head's visibility when its legend marker
        // is clicked.
        connect(head, &QAbstractSeries::visibleChanged, piece,
                [head, piece] { piece->setVisible(head->isVisible()); });
        pieces.push_back(piece);
      }
      QLineSeries* piece = pieces[run - 1];
      piece->setPen(head->pen());
      piece->setVisible(head->isVisible());
      piece->replace(runOf(to));
    }
    from = to;
    ++run;
  }
  // Pieces left over from an earlier redraw with more breaks are emptied rather than deleted, so
  // they can be reused.
  for (std::size_t i = run - 1; i < pieces.size(); ++i) pieces[i]->clear();
}

void TrendPane::ApplyTicks(QValueAxis* axis, double low, double high) {
  // A label needs about twice its height, or the chart elides it.
  const double lineHeight = QFontMetricsF(axis->labelsFont()).height();
  double height = chart_->plotArea().height();
  if (height < 10) height = view_->height() * 0.6;
  // One tick per two label heights, plus one, clamped to 2–11. For example, a 300 px plot with 15
  // px labels gives 300 / 30 + 1 = 11.
  const int maxTicks = std::clamp(static_cast<int>(height / (2 * lineHeight)) + 1, 2, 11);
  const trend::AxisTicks ticks = trend::NiceTicks(low, high, maxTicks);
  axis->setLabelFormat(QString::fromStdString(ticks.Format()));
  axis->setTickCount(ticks.count);
  axis->setRange(ticks.low, ticks.high);
}

void TrendPane::SetPollingInterval(int milliseconds) {
  // The gap passed to LineBreaks is three polling intervals; for example, polling every 1000 ms
  // gives 3000 ms.
  if (gapMs_ == 3.0 * milliseconds) return;
  gapMs_ = 3.0 * milliseconds;
  ScheduleRedraw();
}

std::vector<QList<QPointF>> TrendPane::ValueRuns(int id) const {
  std::vector<QList<QPointF>> runs;
  if (id < 0 || id >= static_cast<int>(values_.size())) return runs;
  // The head run comes first, then each non-empty piece in order.
  runs.push_back(values_[id]->points());
  for (QLineSeries* piece : valuePieces_[id]) {
    if (piece->count() > 0) runs.push_back(piece->points());
  }
  return runs;
}

void TrendPane::UpdateMarks() {
  QList<QPointF> points;
  if (!marked_.empty()) {
    const trend::TrendStore& store = feed_.Store();
    std::unordered_set<std::int64_t> wanted(marked_.begin(), marked_.end());
    // Alarm rows are nearly always among the newest.
    for (std::size_t i = store.Size(); i > 0 && !wanted.empty(); --i) {
      // Erasing each found N means only the newest row with that N is marked. The scan stops once
      // every N has been found.
      if (wanted.erase(store.Ns()[i - 1]) == 0) continue;
      const double t = store.Times()[i - 1];
      const double v = store.Values()[i - 1];
      // Rows whose time or value is not finite get no mark.
      if (std::isfinite(t) && std::isfinite(v)) points.append(QPointF(t, v));
    }
  }
  marks_->replace(points);
}

double TrendPane::PixelToTime(double pixelX) const {
  const QRectF area = chart_->plotArea();
  const double span = shown_.second - shown_.first;
  // Before layout gives the plot a width, the middle of the shown range is used.
  if (area.width() <= 0) return shown_.first + span / 2;
  // The share is clamped to the plot, so a position outside it maps to the nearer edge of the
  // range.
  const double share = std::clamp((pixelX - area.left()) / area.width(), 0.0, 1.0);
  return shown_.first + share * span;
}

void TrendPane::SaveImage() {
  const std::filesystem::path table = feed_.TablePath();
  SaveRequest request;
  request.title = tr("Save image");
  request.filters = {"PNG files (*.png)"};
  request.type = 1;
  if (!table.empty()) {
    request.folder = QString::fromStdString(table.parent_path().string());
    // Suggests the table's folder and name with .png; for example, "DATA 1.DBF" suggests "DATA
    // 1.png".
    request.fileName = QString::fromStdString(table.stem().string()) + ".png";
  } else {
    request.fileName = "trend.png";
  }
  const std::optional<SaveChoice> choice = prompts_.saveFile(this, request);
  if (!choice || choice->path.isEmpty()) return;
  QString path = choice->path;
  // A name typed without an extension gets .png, while a name with another suffix is kept as it
  // is.
  if (QFileInfo(path).suffix().isEmpty()) path += ".png";
  // The image is the view as it is currently drawn on screen.
  if (!view_->grab().save(path, "PNG")) {
    prompts_.message(this, tr("Не удалось сохранить рисунок в файл ") + path);
  }
}

}  // namespace ionlog::app

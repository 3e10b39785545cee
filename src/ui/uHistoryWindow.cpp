/*
 * Builds the window, has a worker read one range of a device's history, and draws the result when
 * it arrives. Refresh starts a read; the watcher's finished signal leads to ShowView, which stores
 * the view in fView and redraws the chart, the outages and the state line. The CSV export takes
 * its data from fView too, so it matches what is shown and reads nothing again. In the constructor
 * the widgets come first, then the watcher's connection, then the first Refresh, which needs both.
 */
#include "uHistoryWindow.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include "uDialogs.h"

namespace {

// The product is worked out in int before it is widened: 86,400,000 fits, but 25 days written this
// way would not.
constexpr THistoryTime Day = 24 * 60 * 60 * 1000;

QString LocalTimeText(THistoryTime AAt) {
  return QDateTime::fromMSecsSinceEpoch(AAt).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Enough of the time to tell the axis's ticks apart, and no more.
QString TimeAxisFormat(THistoryTime ASpan) {
  // Both limits are inclusive: a span of exactly 7 days still shows hours, one of 30 days shows
  // dates alone.
  if (ASpan <= Day) return QStringLiteral("HH:mm");
  if (ASpan <= 7 * Day) return QStringLiteral("dd.MM HH:mm");
  return QStringLiteral("yyyy-MM-dd");
}

// Only the edit flag is cleared, so rows can still be selected. The table owns the item once
// setItem has taken it.
QTableWidgetItem* ReadOnlyItem(const QString& AText) {
  auto* item = new QTableWidgetItem(AText);
  item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  return item;
}

}  // namespace

TfmHistory::TfmHistory(const QString& AName, const QString& ATarget, TSource ASource, QWidget* AParent)
    : QWidget(AParent, Qt::Window), fTarget(ATarget), fSource(std::move(ASource)) {
  setObjectName(QStringLiteral("fmHistory"));
  // Closing deletes the window, so it must be created with new, and a plain pointer to it dangles
  // afterwards.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("History of %1 (%2)").arg(AName, ATarget));
  CreateComponents();
  AddCloseKeys(this);
  // The watcher lives in the window's thread, so ShowView runs there and may touch widgets.
  connect(&fWatcher, &QFutureWatcher<THistoryView>::finished, this, [this] { ShowView(fWatcher.result()); });
  resize(720, 520);
  Refresh();
}

// A read under way finishes on its own: it holds copies of what it needs, and its result
// goes nowhere once the watcher is gone.
TfmHistory::~TfmHistory() = default;

void TfmHistory::CreateComponents() {
  auto* layout = new QVBoxLayout(this);
  lbHistoryState = new QLabel(this);
  lbHistoryState->setObjectName(QStringLiteral("lbHistoryState"));
  // Problem texts come from elsewhere; without this, one that looks like markup would be rendered
  // as rich text.
  lbHistoryState->setTextFormat(Qt::PlainText);
  lbHistoryState->setWordWrap(true);
  lbHistoryState->hide();
  layout->addWidget(lbHistoryState);

  auto* bar = new QHBoxLayout;
  cbRange = new QComboBox(this);
  cbRange->setObjectName(QStringLiteral("cbRange"));
  for (const THistoryRange& range : HistoryRanges()) cbRange->addItem(QString::fromLatin1(range.Caption));
  btExportCsv = new QPushButton(QStringLiteral("Export CSV"), this);
  btExportCsv->setObjectName(QStringLiteral("btExportCsv"));
  btExportCsv->setEnabled(false);  // until there is something shown
  bar->addWidget(cbRange);
  bar->addStretch();
  bar->addWidget(btExportCsv);
  layout->addLayout(bar);

  CreateChart();
  // Stretch 3 against the table's 1: the chart gets about three quarters of the spare height.
  layout->addWidget(chHistory, 3);

  grOutages = new QTableWidget(0, 3, this);
  grOutages->setObjectName(QStringLiteral("grOutages"));
  grOutages->setHorizontalHeaderLabels({QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Duration")});
  grOutages->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  grOutages->verticalHeader()->hide();
  grOutages->setSelectionBehavior(QAbstractItemView::SelectRows);
  layout->addWidget(grOutages, 1);

  // Connected after the box is filled: adding the first item makes it current, which would
  // otherwise start a read besides the constructor's.
  connect(cbRange, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  connect(btExportCsv, &QPushButton::clicked, this, [this] { btExportCsvClick(); });
}

void TfmHistory::CreateChart() {
  fChart = new QChart;
  fChart->setAnimationOptions(QChart::NoAnimation);
  fChart->legend()->setAlignment(Qt::AlignBottom);

  fBand = new QAreaSeries;
  fBand->setObjectName(QStringLiteral("seBand"));
  fBand->setName(QStringLiteral("Min - max"));
  // Parented to the band: freed once, whether or not the band frees its lines itself.
  fBandTop = new QLineSeries(fBand);
  fBandBottom = new QLineSeries(fBand);
  fBand->setUpperSeries(fBandTop);
  fBand->setLowerSeries(fBandBottom);
  fBand->setColor(QColor(120, 160, 230, 90));
  fBand->setBorderColor(QColor(120, 160, 230, 90));
  fMedian = new QLineSeries;
  fMedian->setObjectName(QStringLiteral("seMedian"));
  fMedian->setName(QStringLiteral("Median latency"));
  fMedian->setColor(QColor(30, 80, 200));
  fLoss = new QLineSeries;
  fLoss->setObjectName(QStringLiteral("seLoss"));
  fLoss->setName(QStringLiteral("Loss"));
  fLoss->setColor(QColor(210, 40, 40));
  for (QAbstractSeries* series : {static_cast<QAbstractSeries*>(fBand), static_cast<QAbstractSeries*>(fMedian),
                                  static_cast<QAbstractSeries*>(fLoss)})
    fChart->addSeries(series);  // the chart owns them

  fTimeAxis = new QDateTimeAxis;
  fLatencyAxis = new QValueAxis;
  fLatencyAxis->setTitleText(QStringLiteral("ms"));
  fLossAxis = new QValueAxis;
  fLossAxis->setTitleText(QStringLiteral("Loss %"));
  // Loss is a percentage, so this axis stays fixed; ShowChart fits the latency axis to each view.
  fLossAxis->setRange(0, 100);
  fLossAxis->setLabelFormat(QStringLiteral("%d"));
  fChart->addAxis(fTimeAxis, Qt::AlignBottom);
  fChart->addAxis(fLatencyAxis, Qt::AlignLeft);
  fChart->addAxis(fLossAxis, Qt::AlignRight);
  // A series can attach only to an axis its chart already holds, so both are added before this.
  for (QAbstractSeries* series : fChart->series()) series->attachAxis(fTimeAxis);
  fBand->attachAxis(fLatencyAxis);
  fMedian->attachAxis(fLatencyAxis);
  fLoss->attachAxis(fLossAxis);

  chHistory = new QChartView(fChart, this);  // the view owns the chart
  chHistory->setObjectName(QStringLiteral("chHistory"));
  chHistory->setRenderHint(QPainter::Antialiasing);
  chHistory->setMinimumHeight(200);
}

// ---- Reading ----

void TfmHistory::Refresh() {
  // currentIndex is -1 when nothing is selected; the clamp turns that into 0, the shortest range.
  const int index = std::clamp(cbRange->currentIndex(), 0, static_cast<int>(HistoryRanges().size()) - 1);
  // A newer request supersedes: the watcher forgets the future it watched before.
  fWatcher.setFuture(QtConcurrent::run(ReadHistoryView, fSource.Path, fTarget, HistoryRanges()[index].Span,
                                       fSource.Clock(), fSource.Retention));
}

// fView is replaced first because the three Show methods read it, and ViewShown comes last so that
// its listeners find every widget up to date.
void TfmHistory::ShowView(THistoryView AView) {
  fView = std::move(AView);
  ShowChart();
  ShowOutages();
  ShowStateLine();
  // Stays enabled during later reads; an export then writes the view still on screen.
  btExportCsv->setEnabled(true);
  emit ViewShown();
}

// Points are gathered in lists and handed over with replace, which updates each series once
// instead of once per point.
void TfmHistory::ShowChart() {
  QList<QPointF> median, top, bottom, loss;
  median.reserve(static_cast<qsizetype>(fView.Points.size()));
  loss.reserve(static_cast<qsizetype>(fView.Points.size()));
  double highest = 0;
  for (const THistoryPoint& point : fView.Points) {
    const auto at = static_cast<double>(point.At);
    // Stands before the latency check so that an interval without answers still shows its loss: 8
    // sent and 2 lost give 25, 8 lost give 100. Points with nothing sent are left out, which also
    // avoids dividing by zero.
    if (point.Sent > 0) loss.append({at, 100.0 * point.Lost / point.Sent});
    // The median line runs straight from the last answered point to the next, across the ones
    // skipped here.
    if (point.MedianMicros < 0) continue;  // nothing answered: no latency to draw
    median.append({at, point.MedianMicros / 1000.0});
    top.append({at, point.MaxMicros / 1000.0});
    bottom.append({at, point.MinMicros / 1000.0});
    highest = std::max(highest, point.MaxMicros / 1000.0);
  }
  fMedian->replace(median);
  // A raw result's minimum and maximum are its round trip: a band of no width, which would
  // cost the paint more than all the rest.
  if (fView.Tier == THistoryTier::Raw) {
    top.clear();
    bottom.clear();
  }
  // Done for raw results too: the empty lists wipe the band an earlier, coarser range left behind.
  fBandTop->replace(top);
  fBandBottom->replace(bottom);
  fLoss->replace(loss);
  fTimeAxis->setFormat(TimeAxisFormat(fView.To - fView.From));
  // The axis covers the range asked for, not the points found, so time without data shows as empty
  // space.
  fTimeAxis->setRange(QDateTime::fromMSecsSinceEpoch(fView.From), QDateTime::fromMSecsSinceEpoch(fView.To));
  const TAxisTicks ticks = LatencyAxisTicks(highest);
  fLatencyAxis->setRange(0, ticks.Max);
  fLatencyAxis->setTickCount(ticks.Count);
  fLatencyAxis->setLabelFormat(ticks.LabelFormat());
}

void TfmHistory::ShowOutages() {
  // Surplus rows of the previous view go here; in the rows kept, setItem replaces and deletes the
  // old items.
  grOutages->setRowCount(static_cast<int>(fView.Outages.size()));
  int row = 0;
  for (const THistoryOutage& outage : fView.Outages) {
    grOutages->setItem(row, 0, ReadOnlyItem(LocalTimeText(outage.Start)));
    // An End of 0 marks an outage that still lasts. Its duration counts up to the time of the
    // read, so it stands still until the next Refresh.
    grOutages->setItem(row, 1, ReadOnlyItem(outage.End != 0 ? LocalTimeText(outage.End) : QStringLiteral("ongoing")));
    grOutages->setItem(row, 2, ReadOnlyItem(DurationText(OutageLength(outage, fView.Now))));
    ++row;
  }
}

// May come before the first read is done: fView is then still empty and adds no line.
void TfmHistory::SetRecordingState(const THistoryState& AState) {
  fRecording = AState;
  ShowStateLine();
}

void TfmHistory::ShowStateLine() {
  QStringList lines;
  if (!fRecording.Recording)
    lines.append(fRecording.Problem.isEmpty() ? QStringLiteral("History is not recorded: recording is turned off.")
                                              : fRecording.Problem);
  else if (!fRecording.Note.isEmpty())
    lines.append(fRecording.Note);
  // The recorder and the reader can report the same problem; it is then shown once.
  if (!fView.Problem.isEmpty() && fView.Problem != fRecording.Problem) lines.append(fView.Problem);
  lbHistoryState->setText(lines.join(QLatin1Char('\n')));
  lbHistoryState->setVisible(!lines.isEmpty());
}

// ---- Export ----

void TfmHistory::btExportCsvClick() {
  QFileDialog dialog(this, QStringLiteral("Export CSV"));
  dialog.setObjectName(QStringLiteral("ExportDialog"));
  // The same dialog everywhere, and one a test can answer.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(QStringLiteral("CSV files (*.csv)"));
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  // replace changes the string in place, hence the copy of fTarget. Some file systems refuse
  // colons: fe80::1 becomes history-fe80--1.csv.
  dialog.selectFile(QStringLiteral("history-%1.csv").arg(QString(fTarget).replace(QLatin1Char(':'), QLatin1Char('-'))));
  // exec keeps handling events, so a read may finish meanwhile; what gets written is the view held
  // once the dialog is accepted.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString fileName = dialog.selectedFiles().constFirst();
  QString error;
  if (!WriteCsv(fileName, error)) ShowErrorBox(this, QStringLiteral("The history could not be written to %1: %2").arg(fileName, error));
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a failed export leaves
// an existing file as it was.
bool TfmHistory::WriteCsv(const QString& AFileName, QString& AError) const {
  QSaveFile file(AFileName);
  const QByteArray text = HistoryCsv(fView);
  // Comparing the count catches a short write, and commit reports errors that surface only on
  // flushing or renaming.
  if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit()) return true;
  AError = file.errorString();
  return false;
}

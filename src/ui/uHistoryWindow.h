// The History window of one device: latency (median line, min-max band) and loss over a
// chosen range, the outages in it, and an export of both as CSV. The file is read on a
// worker; the window never waits for it, and a newer range supersedes a read under way.
// Its place on the screen is never kept in the settings.
#pragma once

#include <QFutureWatcher>
#include <QWidget>

#include "uHistoryTypes.h"
#include "uHistoryView.h"

class QAreaSeries;
class QChart;
class QChartView;
class QComboBox;
class QDateTimeAxis;
class QLabel;
class QLineSeries;
class QPushButton;
class QTableWidget;
class QValueAxis;

class TfmHistory : public QWidget {
  Q_OBJECT
 public:
  struct TSource {
    QString Path;               // the history file
    THistoryClock Clock;        // what "now" is
    THistoryRetention Retention;
  };

  TfmHistory(const QString& AName, const QString& ATarget, TSource ASource, QWidget* AParent = nullptr);
  ~TfmHistory() override;

  // Components, named as their object names.
  QLabel* lbHistoryState;
  QComboBox* cbRange;
  QChartView* chHistory;
  QTableWidget* grOutages;
  QPushButton* btExportCsv;

  // Whether the history is being recorded; a problem (or recording turned off) is said in
  // the line above the chart.
  void SetRecordingState(const THistoryState& AState);
  // Reads the chosen range again.
  void Refresh();
  // What is shown: the last view read.
  const THistoryView& View() const { return fView; }
  bool Reading() const { return fWatcher.isRunning(); }

  void btExportCsvClick();

 signals:
  // A read finished and its view is shown.
  void ViewShown();

 private:
  void CreateComponents();
  void CreateChart();
  void ShowView(THistoryView AView);
  void ShowChart();
  void ShowOutages();
  void ShowStateLine();
  bool WriteCsv(const QString& AFileName, QString& AError) const;

  QString fTarget;
  TSource fSource;
  THistoryState fRecording{true, QString(), QString()};
  THistoryView fView;
  QFutureWatcher<THistoryView> fWatcher;

  QChart* fChart = nullptr;
  QDateTimeAxis* fTimeAxis = nullptr;
  QValueAxis* fLatencyAxis = nullptr;
  QValueAxis* fLossAxis = nullptr;
  QLineSeries* fMedian = nullptr;
  QLineSeries* fBandTop = nullptr;
  QLineSeries* fBandBottom = nullptr;
  QAreaSeries* fBand = nullptr;
  QLineSeries* fLoss = nullptr;
};

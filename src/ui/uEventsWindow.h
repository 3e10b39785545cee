// The Events window: the changes of state the history file holds, newest first, filtered by
// device and by the state entered, and an export of what is shown as CSV. The file is read on
// a worker; a newer filter supersedes a read under way. Its place on the screen is never kept
// in the settings.
#pragma once

#include <QFutureWatcher>
#include <QWidget>

#include "uEventLog.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class TEventsModel;

class TfmEvents : public QWidget {
  Q_OBJECT
 public:
  TfmEvents(const QString& AHistoryPath, QWidget* AParent = nullptr);
  ~TfmEvents() override;

  // Components, named as their object names.
  QLabel* lbEventsState;
  QComboBox* cbDevice;
  QComboBox* cbState;
  QPushButton* btRefresh;
  QPushButton* btExportCsv;
  QTableView* grEvents;
  QLabel* lbCount;

  // Reads the events again with the filter chosen.
  void Refresh();
  // What is shown: the last log read.
  const TEventLog& Log() const { return fLog; }
  const TEventsModel& Model() const { return *fModel; }
  bool Reading() const { return fWatcher.isRunning(); }
  TEventFilter ChosenFilter() const;

  void btExportCsvClick();

 signals:
  // A read finished and its events are shown.
  void LogShown();

 private:
  void CreateComponents();
  void ShowLog(TEventLog ALog);
  void FillDevices();
  void FillStates();
  bool WriteCsv(const QString& AFileName, QString& AError) const;

  QString fPath;
  TEventLog fLog;
  TEventsModel* fModel;
  QFutureWatcher<TEventLog> fWatcher;
};

// Program start and the main window: a toolbar above the device grid, the scan cycle's
// window, the device commands and the settings' load at first show and save at close.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "uGridProxy.h"
#include "uHistoryColumns.h"
#include "uHistoryRecorder.h"
#include "uHistoryTypes.h"
#include "uMacMakers.h"
#include "uMonitor.h"
#include "uPingList.h"
#include "uScanCycle.h"
#include "uScanGridView.h"
#include "uScanWindow.h"

class QAction;
class QDialog;
class TfmEvents;
class TfmHistory;
class TGridFilterBar;
class TTrayIcon;
class THistorySink;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;
class QToolButton;
class TAdvStringGrid;
class THistoryGrid;
class TImageList;
class TSettings;

class TfmMain : public QMainWindow, public TScanWindow {
  Q_OBJECT
 public:
  explicit TfmMain(QWidget* AParent = nullptr);
  ~TfmMain() override;

  // Components, named as the window's parts are named (also their object names).
  QTimer* PingTimer;
  TAdvStringGrid* grAddresses;
  TImageList* ImageList;
  QToolBar* ToolBar;
  QToolButton* btPingPause;
  QToolButton* btPingRun;
  QToolButton* btPingStop;
  QToolButton* btAbout;
  QAction* ToolButton2;
  QAction* ToolButton1;
  QToolButton* btDelete;
  QToolButton* btAdd;
  QMenu* pmGrid;
  QAction* mnCopyIPAddress;
  QAction* mnCopyMACAddress;
  QAction* mnCopyName;
  QAction* mnSendToBrowser;
  QAction* mnHistory;
  QAction* mnSelectDown;
  // Under the grid, hidden until Ctrl+F: narrows the rows shown.
  TGridFilterBar* pnFilter;
  // Add Many: in the grid menu and the Tools menu alike.
  QAction* mnAddMany;
  QAction* mnExport;
  QAction* mnDiscover;
  QMenu* pmTools;
  QAction* mnLocalIP;
  QAction* pmSendToBrowser;
  QAction* mnPingTimeout;
  QAction* mnScanInterval;
  QAction* mnSimultaneousPings;
  // Tools > Columns: the optional grid columns, one checkable item each, in the grid's order.
  QMenu* pmColumns;
  QAction* mnColumns;
  std::array<QAction*, AllHistoryColumns.size()> mnColumnItems;
  QAction* mnEvents;
  QAction* mnAlerts;
  QAction* mnAbout;
  // The status line under the grid: why pings fail on this machine; hidden while all is well.
  QLabel* lbStatus;

  // Refills the grid from the device list: names and addresses, every device's MAC event
  // hooked to the scan cycle, a fresh MAC lookup for every device, the cycle told of the new
  // rows, then the buttons.
  void UpdateList();

  // The scan, the recorder, the alerts, the history and the metrics: the window's monitor.
  TMonitor& Monitor() { return fMonitor; }
  TPingStatus PingStatus() const { return fMonitor.Scan().PingStatus; }
  TScanCycle& ScanCycle() { return fMonitor.Scan(); }
  // What this run has seen of each device: verdicts and the optional columns' stats.
  THistoryRecorder& Recorder() { return fMonitor.Recorder(); }
  TAlertCenter& Alerts() { return fMonitor.Alerts(); }
  THistoryGrid& HistoryGrid() { return *fHistoryGrid; }
  // The settings object; null until the window is first shown.
  TSettings* Settings() const { return fMonitor.Settings(); }
  // The settings folder, ending in "/".
  const QString& SettingsPath() const { return fSettingsPath; }
  // The About box that mnAboutClick shows; created by the program start.
  void SetAboutBox(QDialog* AAboutBox) { fAboutBox = AAboutBox; }

  // Where the recorder hands results and verdict changes; null while history is not recorded.
  THistorySink* HistorySink() const { return fMonitor.HistorySink(); }
  // Whether history is recorded, and if not, why; as the store last told it.
  const THistoryState& HistoryState() const { return fMonitor.HistoryState(); }
  // Starts, retunes or stops the history store as the options now say: whenever RecordHistory
  // or a retention option changes.
  void ApplyHistoryOptions() { fMonitor.ApplyHistoryOptions(); }
  // Shows or hides the tray icon and retunes the alerts as the options now say: whenever the
  // Alerts dialog is confirmed.
  void ApplyAlertOptions();
  // The tray icon; null while the option TrayIcon is off. Its icon is in the tray only where
  // a tray exists.
  TTrayIcon* TrayIcon() const { return fTray.get(); }
  // Serves the metrics where MetricsListen says, or stops serving them when it is empty.
  void ApplyMetricsOptions() { fMonitor.ApplyMetricsOptions(); }
  // The program ends without a close (a signal, the desktop's logout, a quit): saves the
  // settings as a close does and commits the history, asking nothing; a failed save is told
  // on stderr and the file keeps what it held. Once: a close that saved or chose not to has
  // done it.
  void SaveAtEnd();
  // The desktop asks before a logout that may yet be cancelled: saves the settings, and the
  // scan goes on.
  void SaveForLogout();

  // Device commands.
  void btAddressAddClick();
  // Deletes the selected devices (the current one when none is) after one question.
  void btAddressDeleteClick();
  // Deletes the devices of these grid rows without asking; only while stopped.
  void DeleteRows(const std::vector<int>& ARows);
  // Selects every device whose verdict is down.
  void mnSelectDownClick();
  void grAddressesDblClickCell(int ARow, int ACol);
  void grAddressesRowMove(int ARow, bool& Allow);
  void grAddressesRowMoved(int FromIndex, int ToIndex);
  void pmGridPopup();
  void mnSendToBrowserClick();
  void pmSendToBrowserClick();
  void mnCopyNameClick();
  void mnCopyIPAddressClick();
  void mnCopyMACAddressClick();
  // Opens the selected device's History window, or raises the one already open.
  void mnHistoryClick();
  // Adds devices from a pasted list or a CSV file after a preview; only while stopped.
  void mnAddManyClick();
  // Writes the list to a CSV file the user picks.
  void mnExportClick();
  // Sweeps a range and adds the answering hosts the user ticks; only while stopped.
  void mnDiscoverClick();
  void pmToolsPopup();
  void mnPingTimeoutClick();
  void mnScanIntervalClick();
  void mnSimultaneousPingsClick();
  // One of the Columns items was checked or unchecked.
  void mnColumnsClick();
  // Opens the Events window, or raises the one already open.
  void mnEventsClick();
  // The Alerts dialog: OK keeps and applies its options, Cancel changes nothing.
  void mnAlertsClick();
  void mnAboutClick();

  // What the scan cycle needs of the window.
  void RemoveImageIdx(int ACol, int ARow) override;
  void AddImageIdx(int ACol, int ARow, int AIdx, TCellHAlign AHAlign, TCellVAlign AVAlign) override;
  void SetCells(int ACol, int ARow, const QString& AText) override;
  void ClearNormalCols(int ACol) override;
  void SetRow(int ARow) override;
  void BeginUpdate() override;
  void EndUpdate() override;
  void SetPingTimerInterval(int AMilliseconds) override;
  void SetPingTimerEnabled(bool AEnabled) override;
  void EnableButtons(bool AStop, bool APause, bool ARun, bool AAdd, bool ADelete) override;
  void SetCellHint(int ACol, int ARow, const QString& AText) override;
  void ShowStatus(const QString& AText) override;

 protected:
  void setVisible(bool AVisible) override;
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void moveEvent(QMoveEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  void CreateComponents();
  void CreateToolBar();
  void CreateMenus();
  void CreateGrid();
  void CreateShortcuts();
  void CreateStatusLine();
  void CreateFilterBar();
  QToolButton* AddToolButton(const char* AName, const QString& ACaption, int AImage);

  void FormCreate();
  void FormShow();
  void FormShowFinish();
  // Returns whether the window may close.
  bool FormClose();
  void FormDestroy();

  std::unique_ptr<TSettings> NewSettings();
  // What the loaded options say of the optional columns and their widths.
  void ShowColumnOptions();
  void ApplyTrayOption();
  void ShowHistoryColumns(const std::vector<THistoryColumn>& AColumns);
  // The device at grid row ARow, or null when the row holds none.
  TPingItem* DeviceAtRow(int ARow) const;
  TPingItem* CurrentDevice() const;
  // The grid rows Delete takes: the selected ones holding devices.
  std::vector<int> RowsToDelete() const;
  // The list lost or gained devices: what keeps devices by id or by row forgets the gone
  // ones, and the buttons follow.
  void ListChanged();
  // How a grid row compares in a column for a header click's sort.
  TGridProxy::TSortKey SortKey(int ARow, int ACol) const;
  // The filter bar's text and toggles applied to the grid.
  void ApplyFilter();
  void CopyToClipboard(const QString& AText);
  void SendToBrowser();
  void EditDevice(int ARow, int ACol);
  void UpdateMinimumOuterSize();
  // The status line tells a history problem once, and clears it when it is over.
  void HistoryStateChanged(const THistoryState& AState);
  void CreateTrayIcon();
  // The tray's colour and count from the listed devices' verdicts and the scan's state.
  void UpdateTrayIcon();
  void RaiseWindow();

  // First: the grid's pieces below read its scan and recorder until they are gone.
  TMonitor fMonitor{this};
  // The window's subscriber to the scan's results.
  TScanGridView fGridView{*this, fMonitor.Scan().Rows()};
  std::unique_ptr<THistoryGrid> fHistoryGrid;
  QString fSettingsPath;
  // The variable that holds the main window, through which its saved state reaches it.
  QWidget* fMainForm = this;
  QDialog* fAboutBox = nullptr;
  bool fShown = false;
  bool fEnded = false;  // the settings were saved (or not, by choice) for the program's end
  QString fLoadError;
  QString fHistoryProblemTold;  // the problem the status line last showed, once
  std::map<std::pair<std::uint64_t, QString>, QPointer<TfmHistory>> fHistoryWindows;  // by device id and address
  // The MAC makers, for the MAC cells' tooltips; null until read on a worker.
  std::shared_ptr<const TMacMakers> fMacMakers;
  void ShowMacMakers();
  QPointer<TfmEvents> fEventsWindow;
  // Reads the Events window again a little after the last change of a verdict, once the store
  // has committed it; a burst of changes makes one read.
  QTimer* fEventsRefresh = nullptr;
  // Counts the devices down once after a burst of verdict changes (a round may bring a thousand).
  QTimer* fTrayRefresh = nullptr;
  std::unique_ptr<TTrayIcon> fTray;
};

// The program: application, main window, About box, event loop. Returns the exit code.
int OstavelMain(int argc, char* argv[]);

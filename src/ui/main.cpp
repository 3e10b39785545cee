#include "main.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFutureWatcher>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <csignal>
#include <exception>
#include <vector>

#include "about.h"
#include "uAdvStringGrid.h"
#include "uAlertCenter.h"
#include "uAlertsDialog.h"
#include "uDialogs.h"
#include "uEventsWindow.h"
#include "uExeInfo.h"
#include "uHistoryGrid.h"
#include "uHistoryWindow.h"
#include "uImageList.h"
#include "uMacMakersLoader.h"
#include "uMacThread.h"
#include "uSettings.h"
#include "uSignalPipe.h"
#include "uTrayIcon.h"

namespace {

constexpr int MinOuterWidth = 450;
constexpr int MinOuterHeight = 230;

}  // namespace

TfmMain::TfmMain(QWidget* AParent) : QMainWindow(AParent) {
  setObjectName(QStringLiteral("fmMain"));
  connect(&fMonitor.Scan().Events(), &TScanEvents::PingResults, this,
          [this](const TPingOutcomes& AOutcomes) { fGridView.Show(AOutcomes); });
  connect(&fMonitor, &TMonitor::Problem, this, &TfmMain::ShowStatus);
  connect(&fMonitor, &TMonitor::LocalFailure, this, &TfmMain::ShowStatus);
  connect(&fMonitor, &TMonitor::HistoryStateChanged, this, &TfmMain::HistoryStateChanged);
  CreateComponents();
  // The makers for the MAC cells' tooltips, read on a worker.
  auto* makers = new QFutureWatcher<std::shared_ptr<const TMacMakers>>(this);
  connect(makers, &QFutureWatcher<std::shared_ptr<const TMacMakers>>::finished, this, [this, makers] {
    fMacMakers = makers->result();
    ShowMacMakers();
    makers->deleteLater();
  });
  makers->setFuture(SharedMacMakers());
  connect(&fMonitor.Recorder(), &THistoryRecorder::StatsChanged, this,
          [this](const QVector<std::uint64_t>& AIds) { fHistoryGrid->StatsChanged(AIds); });
  connect(&fMonitor.Recorder(), &THistoryRecorder::VerdictChanged, this, [this] {
    if (fTray && !fTrayRefresh->isActive()) fTrayRefresh->start();
    if (fEventsWindow) fEventsRefresh->start();
  });
  FormCreate();
}

TfmMain::~TfmMain() { FormDestroy(); }

// ---- Window events ----

void TfmMain::FormCreate() {
  // The folder is created here; a failure shows only when the settings are saved.
  fSettingsPath = SettingsFolder(TExeInfo::CompanyName(), TExeInfo::ProductName());
}

std::unique_ptr<TSettings> TfmMain::NewSettings() {
  auto settings = std::make_unique<TSettings>(&fMonitor.Scan().PingStatus, &fMainForm);
  settings->FileName = fSettingsPath + QString::fromLatin1(SettingsFileName);
  return settings;
}

void TfmMain::FormShow() {
  std::unique_ptr<TSettings> settings = NewSettings();
  try {
    settings->Load();
    settings->MainFormPos.StateLoad();
  } catch (const std::exception& error) {
    // Go on with an empty list and the default timings; the box comes once the window is up.
    fLoadError = QString::fromUtf8(error.what());
    fMonitor.Scan().PingStatus = psStopped;
    settings = NewSettings();
  }
  // Every option of the monitor, and each device going on from what the history knew.
  fMonitor.Start(std::move(settings));
  ShowColumnOptions();
  ApplyTrayOption();
  UpdateList();
  // The error box and the first ping wait until the window is on the screen.
  QTimer::singleShot(0, this, [this] { FormShowFinish(); });
}

void TfmMain::ShowColumnOptions() {
  fHistoryGrid->SetWidthsOption(Settings()->Options.ColumnWidths());
  ShowHistoryColumns(HistoryColumnsFromOption(Settings()->Options.Columns()));
}

void TfmMain::ShowHistoryColumns(const std::vector<THistoryColumn>& AColumns) {
  fHistoryGrid->Show(AColumns);
  for (std::size_t i = 0; i < AllHistoryColumns.size(); ++i)
    mnColumnItems[i]->setChecked(std::find(AColumns.begin(), AColumns.end(), AllHistoryColumns[i]) != AColumns.end());
}

void TfmMain::FormShowFinish() {
  if (!fLoadError.isEmpty()) {
    const QString message = std::exchange(fLoadError, QString());
    ShowErrorBox(this, message);
  }
  // A scan that was running when the program was last closed resumes with the first device.
  fMonitor.Scan().SetPingStatus(fMonitor.Scan().PingStatus == psRunning ? psRunning : psStopped);
}

bool TfmMain::FormClose() {
  PingTimer->stop();  // PingStatus keeps its value: the file records whether the scan ran
  fMonitor.Scan().DropPings();  // nothing is waited for
  if (!Settings()) return true;
  Settings()->MainFormPos.StateSave();
  try {
    Settings()->Save();
  } catch (const std::exception& error) {
    // A folder that stays read-only would otherwise keep the window from ever closing; the
    // user decides, having read why.
    if (CloseWithoutSavingBox(this, QString::fromUtf8(error.what()))) {
      fMonitor.StopHistory();
      fEnded = true;
      return true;
    }
    // The window stays open; a scan that was running goes on.
    if (fMonitor.Scan().PingStatus == psRunning) PingTimer->start();
    return false;
  }
  // Commits what is queued; the store bounds the wait.
  fMonitor.StopHistory();
  fEnded = true;
  return true;
}

void TfmMain::SaveAtEnd() {
  if (fEnded) return;
  fEnded = true;
  PingTimer->stop();
  fMonitor.Scan().DropPings();
  SaveForLogout();
  fMonitor.StopHistory();
}

void TfmMain::SaveForLogout() {
  if (!Settings()) return;
  Settings()->MainFormPos.StateSave();
  try {
    Settings()->Save();
  } catch (const std::exception& error) {
    // Nobody may be there to answer a box.
    qWarning("ostavel: the settings were not saved: %s", error.what());
  }
}

void TfmMain::FormDestroy() {
  fTray.reset();
  PingTimer->stop();
  fMonitor.StopHistory();
  fMonitor.Scan().SetSettings(nullptr);
}

void TfmMain::setVisible(bool AVisible) {
  // The first show loads the settings and places the window before the window system maps
  // it: a window moved while it is being mapped never learns where its frame really went.
  if (AVisible && !fShown) {
    fShown = true;
    FormShow();
  }
  QMainWindow::setVisible(AVisible);
}

void TfmMain::showEvent(QShowEvent* AEvent) {
  QMainWindow::showEvent(AEvent);
  UpdateMinimumOuterSize();
}

void TfmMain::closeEvent(QCloseEvent* AEvent) {
  if (FormClose())
    AEvent->accept();
  else
    AEvent->ignore();
}

void TfmMain::moveEvent(QMoveEvent* AEvent) {
  QMainWindow::moveEvent(AEvent);
  UpdateMinimumOuterSize();
}

void TfmMain::resizeEvent(QResizeEvent* AEvent) {
  QMainWindow::resizeEvent(AEvent);
  UpdateMinimumOuterSize();
}

// The minimum is for the outer size, frame included; the frame is known once the window
// manager has framed the window.
void TfmMain::UpdateMinimumOuterSize() {
  const QSize frame = frameGeometry().size() - geometry().size();
  const QSize minimum(MinOuterWidth - frame.width(), MinOuterHeight - frame.height());
  if (minimumSize() != minimum) setMinimumSize(minimum);
}

// ---- The grid ----

void TfmMain::UpdateList() {
  const TAdvStringGrid::TUpdateScope batch(*grAddresses);  // the refill is announced once
  grAddresses->SetRowCount(2);
  grAddresses->ClearRows(1, 1);
  TPingList& list = Settings()->PingList;
  if (list.Count() > 0) {
    grAddresses->SetRowCount(list.Count() + 1);
    for (std::int32_t i = 0; i < list.Count(); ++i) {
      TPingItem* item = list.GetItem(i);
      grAddresses->SetCells(ColName, i + 1, item->Name());
      grAddresses->SetCells(ColIP, i + 1, item->IP);
      // A refill drops the hints; the address a name was pinged at stays true until the next ping.
      grAddresses->SetCellHint(ColIP, i + 1, ResolvedHint(item->ResolvedIP()));
      item->OnMacUpdate = [this, id = item->Id()](const QString&, const QString& AMAC) { fMonitor.Scan().MacUpdate(id, AMAC); };
    }
    try {
      list.UpdateMACs();
    } catch (const EThread& error) {
      // The other devices' lookups are under way. The box waits for the window to be up.
      const QString message = QString::fromUtf8(error.what());
      QTimer::singleShot(0, this, [this, message] { ShowErrorBox(this, message); });
    }
  }
  ListChanged();
}

void TfmMain::ListChanged() {
  fMonitor.ListChanged();
  fMonitor.Scan().ListChanged();
  fMonitor.Scan().UpdateButtons();
}

TPingItem* TfmMain::DeviceAtRow(int ARow) const {
  if (!Settings() || ARow < 1 || ARow > Settings()->PingList.Count()) return nullptr;
  return Settings()->PingList.GetItem(ARow - 1);
}

TPingItem* TfmMain::CurrentDevice() const { return DeviceAtRow(grAddresses->GetRowEx()); }

void TfmMain::RemoveImageIdx(int ACol, int ARow) { grAddresses->RemoveImageIdx(ACol, ARow); }

void TfmMain::AddImageIdx(int ACol, int ARow, int AIdx, TCellHAlign AHAlign, TCellVAlign AVAlign) {
  grAddresses->AddImageIdx(ACol, ARow, AIdx, AHAlign, AVAlign);
}

void TfmMain::SetCells(int ACol, int ARow, const QString& AText) {
  grAddresses->SetCells(ACol, ARow, AText);
  if (ACol == ColMAC && fMacMakers) grAddresses->SetCellHint(ColMAC, ARow, fMacMakers->Maker(AText));
}

void TfmMain::ShowMacMakers() {
  for (int row = 1; row < grAddresses->RowCount(); ++row)
    grAddresses->SetCellHint(ColMAC, row, fMacMakers->Maker(grAddresses->Cells(ColMAC, row)));
}

void TfmMain::ClearNormalCols(int ACol) { grAddresses->ClearNormalCols(ACol, 1); }

void TfmMain::SetRow(int ARow) { grAddresses->SetRowEx(ARow); }

void TfmMain::BeginUpdate() { grAddresses->BeginUpdate(); }

void TfmMain::EndUpdate() { grAddresses->EndUpdate(); }

void TfmMain::SetPingTimerInterval(int AMilliseconds) { PingTimer->setInterval(AMilliseconds); }

void TfmMain::SetPingTimerEnabled(bool AEnabled) {
  if (!AEnabled)
    PingTimer->stop();
  else if (!PingTimer->isActive())
    PingTimer->start();
}

void TfmMain::EnableButtons(bool AStop, bool APause, bool ARun, bool AAdd, bool ADelete) {
  btPingStop->setEnabled(AStop);
  btPingPause->setEnabled(APause);
  btPingRun->setEnabled(ARun);
  btAdd->setEnabled(AAdd);
  btDelete->setEnabled(ADelete);
  // The tray's commands follow the buttons; every change of the scan's state comes this way.
  if (fTray) fTray->SetCommandsEnabled(AStop, APause, ARun);
  UpdateTrayIcon();
}

namespace {

// The engine's texts break lines with CR LF; shown, a line break is LF.
QString ShownText(const QString& AText) {
  QString text = AText;
  return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

void TfmMain::SetCellHint(int ACol, int ARow, const QString& AText) {
  grAddresses->SetCellHint(ACol, ARow, ShownText(AText));
}

void TfmMain::ShowStatus(const QString& AText) {
  lbStatus->setText(ShownText(AText));
  lbStatus->setVisible(!AText.isEmpty());
}

// ---- History ----

void TfmMain::HistoryStateChanged(const THistoryState& AState) {
  // A problem, or a note of a bad file renamed aside, is told once: the History window keeps
  // saying it.
  const QString tell = !AState.Problem.isEmpty() ? AState.Problem : AState.Note;
  if (!tell.isEmpty()) {
    if (tell == fHistoryProblemTold) return;
    fHistoryProblemTold = tell;
    ShowStatus(tell);
  } else if (!fHistoryProblemTold.isEmpty()) {
    // The problem is over; the line is cleared only while it still says it.
    if (lbStatus->text() == ShownText(fHistoryProblemTold)) ShowStatus(QString());
    fHistoryProblemTold.clear();
  }
}

void TfmMain::mnHistoryClick() {
  const TPingItem* item = CurrentDevice();
  if (!item) return;
  std::erase_if(fHistoryWindows, [](const auto& AEntry) { return AEntry.second.isNull(); });
  // One window per device and address: an edited address has a history of its own.
  QPointer<TfmHistory>& window = fHistoryWindows[{item->Id(), item->IP}];
  if (!window) {
    TfmHistory::TSource source{fMonitor.HistoryPath(), SystemHistoryTime, fMonitor.HistoryRetention()};
    window = new TfmHistory(item->Name(), item->IP, std::move(source), this);
    window->SetRecordingState(fMonitor.HistoryState());
    connect(&fMonitor, &TMonitor::HistoryStateChanged, window, &TfmHistory::SetRecordingState);
  }
  window->show();
  window->raise();
  window->activateWindow();
}

// ---- Alerts ----

void TfmMain::ApplyAlertOptions() {
  ApplyTrayOption();
  fMonitor.ApplyAlertOptions();
}

void TfmMain::ApplyTrayOption() {
  if (!Settings()) return;
  if (Settings()->Options.TrayIcon()) {
    if (!fTray) CreateTrayIcon();
  } else {
    fTray.reset();
  }
}

void TfmMain::CreateTrayIcon() {
  fTray = std::make_unique<TTrayIcon>();
  // Each command as its toolbar button would take it: not while the button is disabled.
  auto asButton = [this](QToolButton* AButton, void (TScanCycle::*AClick)()) {
    return [this, AButton, AClick] {
      if (AButton->isEnabled()) (fMonitor.Scan().*AClick)();
    };
  };
  connect(fTray.get(), &TTrayIcon::RunRequested, this, asButton(btPingRun, &TScanCycle::btPingRunClick));
  connect(fTray.get(), &TTrayIcon::PauseRequested, this, asButton(btPingPause, &TScanCycle::btPingPauseClick));
  connect(fTray.get(), &TTrayIcon::StopRequested, this, asButton(btPingStop, &TScanCycle::btPingStopClick));
  // Through close(), so that a failed save keeps the program open as the window's own close does.
  connect(fTray.get(), &TTrayIcon::QuitRequested, this, [this] { close(); });
  connect(fTray.get(), &TTrayIcon::WindowRequested, this, [this] { RaiseWindow(); });
  fMonitor.Scan().UpdateButtons();  // the commands' enabling, the colour and the count
  fTray->SetShown(true);
}

void TfmMain::UpdateTrayIcon() {
  if (!fTray || !Settings()) return;
  TTrayIcon::TState state{fMonitor.Scan().PingStatus, 0, Settings()->PingList.Count()};
  for (std::int32_t i = 0; i < Settings()->PingList.Count(); ++i) {
    const TDeviceStats* stats = fMonitor.Recorder().StatsOf(Settings()->PingList.GetItem(i)->Id());
    if (stats && stats->Verdict() == TVerdict::Down) ++state.Down;
  }
  fTray->Show(state);
}

void TfmMain::RaiseWindow() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TfmMain::mnEventsClick() {
  if (!fEventsWindow) fEventsWindow = new TfmEvents(fMonitor.HistoryPath(), this);
  fEventsWindow->show();
  fEventsWindow->raise();
  fEventsWindow->activateWindow();
}

void TfmMain::mnAlertsClick() {
  if (!Settings()) return;
  TAlertsDialog dialog(Settings()->Options, this);
  if (dialog.exec() != QDialog::Accepted) return;
  dialog.SaveTo(Settings()->Options);
  ApplyAlertOptions();
}

// ---- Program start ----

int OstavelMain(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Before the window starts a thread. A signal ends the program as a close would, minus the
  // questions.
  TSignalPipe signalPipe({SIGTERM, SIGINT, SIGHUP});
  QApplication::setApplicationName(TExeInfo::ProductName());
  QApplication::setApplicationVersion(TExeInfo::FileVersion());
  QApplication::setDesktopFileName(QStringLiteral("ostavel"));
  TfmMain fmMain;  // registers the image resource
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/ostavel.svg")));
  TfmAbout fmAbout(&fmMain);  // hidden until the Tools menu asks for it
  fmMain.SetAboutBox(&fmAbout);
  QObject::connect(&signalPipe, &TSignalPipe::Received, &fmMain, [&fmMain] {
    fmMain.SaveAtEnd();
    QCoreApplication::exit(0);  // every event loop, a dialog's too
  });
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &fmMain, [&fmMain] { fmMain.SaveForLogout(); });
  QObject::connect(&application, &QCoreApplication::aboutToQuit, &fmMain, [&fmMain] { fmMain.SaveAtEnd(); });
  fmMain.show();
  return QApplication::exec();
}

#include "main.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QFontDatabase>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <csignal>
#include <exception>
#include <new>
#include <vector>

#include "about.h"
#include "uAddManyDialog.h"
#include "uAddressReader.h"
#include "uAdvStringGrid.h"
#include "uAlertCenter.h"
#include "uAlertsDialog.h"
#include "uDefaultRange.h"
#include "uDialogs.h"
#include "uDiscoverDialog.h"
#include "uEventsWindow.h"
#include "uExeInfo.h"
#include "uGridFilterBar.h"
#include "uHistoryGrid.h"
#include "uHistoryStore.h"
#include "uHistoryWindow.h"
#include "uIPv4.h"
#include "uImageList.h"
#include "uListExport.h"
#include "uLocalAddress.h"
#include "uMacMakersLoader.h"
#include "uMetricsExporter.h"
#include "uMacThread.h"
#include "uProberPingService.h"
#include "uRouteTable.h"
#include "uSettings.h"
#include "uSignalPipe.h"
#include "uTimingInput.h"
#include "uTrayIcon.h"

namespace {

constexpr int MinOuterWidth = 450;
constexpr int MinOuterHeight = 230;
constexpr int DesignedClientWidth = 434;
constexpr int DesignedClientHeight = 192;
constexpr int ToolBarHeight = 29;
constexpr int ToolButtonWidth = 64;
constexpr int ToolButtonHeight = 22;
constexpr int PingTimerInterval = 100;
// Well beyond the history writer's batch interval (100 ms).
constexpr int EventsRefreshDelay = 1000;

struct TColumn {
  const char* Header;
  int Width;
};
constexpr TColumn Columns[] = {{"", 16}, {"Name", 131}, {"IP Address", 84}, {"MAC Address", 127}, {"Result", 55}};

const QString ToolBarStyle = QStringLiteral(
    "QToolBar { border: none; spacing: 0px; padding: 0px 2px; }"
    "QToolBar::separator { width: 8px; }"
    "QToolButton { border: none; padding: 0px 2px; }"
    "QToolButton:hover { background: rgb(199, 199, 202); }"
    "QToolButton:pressed { background: rgb(210, 211, 216); }"
    "QToolButton:focus { border: 1px dotted palette(text); }"
    "QToolButton::menu-indicator { image: none; width: 0px; }");

const QString MenuStyle = QStringLiteral(
    "QMenu { background: white; border: 1px solid rgb(198, 198, 198); padding: 2px 0px; }"
    "QMenu::item { background: transparent; color: black; padding: 4px 20px 4px 8px; }"
    "QMenu::item:selected { background: rgb(221, 232, 247); }"
    "QMenu::item:disabled { color: rgb(160, 160, 160); }"
    "QMenu::icon { padding-left: 6px; }");

// Tahoma 8 pt where it is installed; the system's sans-serif at the same size otherwise.
QFont WindowFont() {
  if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) return QFont(QStringLiteral("Tahoma"), 8);
  QFont font(QStringLiteral("sans-serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

// The subnet of the interface carrying the default route; empty without one.
QString DefaultSweepRange() {
  QFile routes(QStringLiteral("/proc/net/route"));
  if (!routes.open(QIODevice::ReadOnly)) return QString();
  const QByteArray table = routes.readAll();
  return InterfaceSweepRange(DefaultRouteInterface(std::string_view(table.constData(), table.size())));
}

}  // namespace

TfmMain::TfmMain(QWidget* AParent)
    : QMainWindow(AParent), fScan(*this, std::make_unique<TProberPingService>()) {
  setObjectName(QStringLiteral("fmMain"));
  connect(&fScan.Events(), &TScanEvents::PingResults, this,
          [this](const TPingOutcomes& AOutcomes) { fGridView.Show(AOutcomes); });
  connect(&fScan.Events(), &TScanEvents::PingResults, &fRecorder, &THistoryRecorder::PingResults);
  fAlerts = std::make_unique<TAlertCenter>(SystemHistoryTime, fScan.Events(), fRecorder);
  connect(fAlerts.get(), &TAlertCenter::Problem, this, &TfmMain::ShowStatus);
  CreateComponents();
  // The makers for the MAC cells' tooltips, read on a worker.
  auto* makers = new QFutureWatcher<std::shared_ptr<const TMacMakers>>(this);
  connect(makers, &QFutureWatcher<std::shared_ptr<const TMacMakers>>::finished, this, [this, makers] {
    fMacMakers = makers->result();
    ShowMacMakers();
    makers->deleteLater();
  });
  makers->setFuture(SharedMacMakers());
  connect(&fRecorder, &THistoryRecorder::StatsChanged, this,
          [this](const QVector<std::uint64_t>& AIds) { fHistoryGrid->StatsChanged(AIds); });
  connect(&fRecorder, &THistoryRecorder::VerdictChanged, this, [this] {
    if (fTray && !fTrayRefresh->isActive()) fTrayRefresh->start();
    if (fEventsWindow) fEventsRefresh->start();
  });
  FormCreate();
}

TfmMain::~TfmMain() { FormDestroy(); }

// ---- Components ----

void TfmMain::CreateComponents() {
  setWindowTitle(QStringLiteral("Ostavel"));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFont(WindowFont());
  resize(DesignedClientWidth, DesignedClientHeight);
  UpdateMinimumOuterSize();

  PingTimer = new QTimer(this);
  PingTimer->setObjectName(QStringLiteral("PingTimer"));
  PingTimer->setInterval(PingTimerInterval);
  connect(PingTimer, &QTimer::timeout, this, [this] { fScan.PingTimerTimer(); });
  fEventsRefresh = new QTimer(this);
  fEventsRefresh->setSingleShot(true);
  fEventsRefresh->setInterval(EventsRefreshDelay);
  connect(fEventsRefresh, &QTimer::timeout, this, [this] {
    if (fEventsWindow) fEventsWindow->Refresh();
  });
  fTrayRefresh = new QTimer(this);
  fTrayRefresh->setSingleShot(true);
  fTrayRefresh->setInterval(0);
  connect(fTrayRefresh, &QTimer::timeout, this, [this] { UpdateTrayIcon(); });

  ImageList = new TImageList(this);
  CreateGrid();
  CreateMenus();
  CreateToolBar();
  CreateShortcuts();
  CreateStatusLine();
  CreateFilterBar();
  // After the status line and the filter bar, whose layouts take the grid in: a widget that
  // changes parents loses the focus, which then went to the first button.
  grAddresses->setFocus();
}

void TfmMain::CreateGrid() {
  grAddresses = new TAdvStringGrid(this);
  grAddresses->setObjectName(QStringLiteral("grAddresses"));
  grAddresses->SetImageList(ImageList);
  QHeaderView* header = grAddresses->horizontalHeader();
  for (int col = 0; col < static_cast<int>(std::size(Columns)); ++col) {
    grAddresses->SetColumnHeader(col, QString::fromLatin1(Columns[col].Header));
    grAddresses->setColumnWidth(col, Columns[col].Width);
    header->setSectionResizeMode(col, col == ColName ? QHeaderView::Stretch : QHeaderView::Fixed);
  }
  QFont bold = font();
  bold.setBold(true);
  header->setFont(bold);
  grAddresses->OnRowMove = [this](int ARow, bool& Allow) { grAddressesRowMove(ARow, Allow); };
  grAddresses->OnRowMoved = [this](int FromIndex, int ToIndex) { grAddressesRowMoved(FromIndex, ToIndex); };
  grAddresses->OnDblClickCell = [this](int ARow, int ACol) { grAddressesDblClickCell(ARow, ACol); };
  // Enter edits the cell under the focus frame: the address in the IP column, else the name.
  grAddresses->OnEnterKey = [this](int ARow, int ACol) { grAddressesDblClickCell(ARow, ACol == ColIP ? ColIP : ColName); };
  const auto deviceAt = [this](int ARow) -> std::uint64_t {
    const TPingItem* item = DeviceAtRow(ARow);
    return item ? item->Id() : 0;
  };
  fHistoryGrid = std::make_unique<THistoryGrid>(*grAddresses, fRecorder, fScan.Rows(), deviceAt, Columns[ColName].Width);
  grAddresses->SetSortKey([this](int ARow, int ACol) { return SortKey(ARow, ACol); });
  fHistoryGrid->OnWidthsChanged = [this] {
    if (fSettings) fSettings->Options.SetColumnWidths(fHistoryGrid->WidthsOption());
  };
  fHistoryGrid->SetSlownessOf([this](std::uint64_t AId) {
    return TSlowness{fAlerts->Monitor().SlowSince(AId), fAlerts->Monitor().SlowAboveMs()};
  });
  setCentralWidget(grAddresses);
}

void TfmMain::CreateMenus() {
  auto addItem = [this](QMenu* AMenu, const char* AName, const QString& ACaption, int AImage) {
    QAction* action = AMenu->addAction(ImageList->Icon(AImage), ACaption);
    action->setObjectName(QString::fromLatin1(AName));
    action->setIconVisibleInMenu(true);
    return action;
  };
  auto styleMenu = [this](QMenu* AMenu) {
    AMenu->setFont(font());
    AMenu->setStyleSheet(MenuStyle);
  };

  pmGrid = new QMenu(this);
  pmGrid->setObjectName(QStringLiteral("pmGrid"));
  styleMenu(pmGrid);
  mnSendToBrowser = addItem(pmGrid, "mnSendToBrowser", QStringLiteral("Send To Browser"), ImgBrowser);
  mnCopyName = addItem(pmGrid, "mnCopyName", QStringLiteral("Copy Name"), ImgCopy);
  mnCopyIPAddress = addItem(pmGrid, "mnCopyIPAddress", QStringLiteral("Copy IP Address"), ImgCopy);
  mnCopyMACAddress = addItem(pmGrid, "mnCopyMACAddress", QStringLiteral("Copy MAC Address"), ImgCopy);
  mnAddMany = addItem(pmGrid, "mnAddMany", QStringLiteral("Add Many..."), ImgAdd);
  mnExport = addItem(pmGrid, "mnExport", QStringLiteral("Export..."), ImgCopy);
  mnHistory = addItem(pmGrid, "mnHistory", QStringLiteral("History..."), ImgScanInterval);
  mnSelectDown = addItem(pmGrid, "mnSelectDown", QStringLiteral("Select Down Devices"), ImgOffline);
  connect(mnSelectDown, &QAction::triggered, this, [this] { mnSelectDownClick(); });
  connect(mnAddMany, &QAction::triggered, this, [this] { mnAddManyClick(); });
  connect(mnExport, &QAction::triggered, this, [this] { mnExportClick(); });
  connect(pmGrid, &QMenu::aboutToShow, this, [this] { pmGridPopup(); });
  connect(mnSendToBrowser, &QAction::triggered, this, [this] { mnSendToBrowserClick(); });
  connect(mnCopyName, &QAction::triggered, this, [this] { mnCopyNameClick(); });
  connect(mnCopyIPAddress, &QAction::triggered, this, [this] { mnCopyIPAddressClick(); });
  connect(mnCopyMACAddress, &QAction::triggered, this, [this] { mnCopyMACAddressClick(); });
  connect(mnHistory, &QAction::triggered, this, [this] { mnHistoryClick(); });
  grAddresses->SetPopupMenu(pmGrid);

  pmTools = new QMenu(this);
  pmTools->setObjectName(QStringLiteral("pmTools"));
  styleMenu(pmTools);
  mnLocalIP = addItem(pmTools, "mnLocalIP", QStringLiteral("Local IP: x.x.x.x"), ImgLocalIP);
  pmSendToBrowser = addItem(pmTools, "pmSendToBrowser", QStringLiteral("Send To Browser"), ImgBrowser);
  mnPingTimeout = addItem(pmTools, "mnPingTimeout", QStringLiteral("PingTimeout"), ImgPingTimeout);
  mnScanInterval = addItem(pmTools, "mnScanInterval", QStringLiteral("Scan Interval"), ImgScanInterval);
  mnSimultaneousPings =
      addItem(pmTools, "mnSimultaneousPings", QStringLiteral("Simultaneous Pings"), ImgScanInterval);
  pmTools->addAction(mnAddMany);
  mnDiscover = addItem(pmTools, "mnDiscover", QStringLiteral("Discover..."), ImgLocalIP);
  connect(mnDiscover, &QAction::triggered, this, [this] { mnDiscoverClick(); });
  pmColumns = new QMenu(QStringLiteral("Columns"), pmTools);
  pmColumns->setObjectName(QStringLiteral("pmColumns"));
  styleMenu(pmColumns);
  mnColumns = pmTools->addMenu(pmColumns);
  mnColumns->setObjectName(QStringLiteral("mnColumns"));
  mnColumns->setIcon(ImageList->Icon(ImgInfo));
  mnColumns->setIconVisibleInMenu(true);
  for (std::size_t i = 0; i < AllHistoryColumns.size(); ++i) {
    const QString name = HistoryColumnName(AllHistoryColumns[i]);
    QAction* item = pmColumns->addAction(name);
    item->setObjectName(QStringLiteral("mnColumn") + name);
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this] { mnColumnsClick(); });
    mnColumnItems[i] = item;
  }
  mnEvents = addItem(pmTools, "mnEvents", QStringLiteral("Events..."), ImgScanInterval);
  mnAlerts = addItem(pmTools, "mnAlerts", QStringLiteral("Alerts..."), ImgInfo);
  mnAbout = addItem(pmTools, "mnAbout", QStringLiteral("About..."), ImgAbout);
  connect(pmTools, &QMenu::aboutToShow, this, [this] { pmToolsPopup(); });
  connect(pmSendToBrowser, &QAction::triggered, this, [this] { pmSendToBrowserClick(); });
  connect(mnPingTimeout, &QAction::triggered, this, [this] { mnPingTimeoutClick(); });
  connect(mnScanInterval, &QAction::triggered, this, [this] { mnScanIntervalClick(); });
  connect(mnSimultaneousPings, &QAction::triggered, this, [this] { mnSimultaneousPingsClick(); });
  connect(mnEvents, &QAction::triggered, this, [this] { mnEventsClick(); });
  connect(mnAlerts, &QAction::triggered, this, [this] { mnAlertsClick(); });
  connect(mnAbout, &QAction::triggered, this, [this] { mnAboutClick(); });
}

QToolButton* TfmMain::AddToolButton(const char* AName, const QString& ACaption, int AImage) {
  auto* button = new QToolButton(ToolBar);
  button->setObjectName(QString::fromLatin1(AName));
  button->setText(ACaption);
  button->setIcon(ImageList->Icon(AImage));
  button->setIconSize(QSize(TImageList::ImageSize, TImageList::ImageSize));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setFixedSize(ToolButtonWidth, ToolButtonHeight);
  button->setFocusPolicy(Qt::TabFocus);
  ToolBar->addWidget(button);
  return button;
}

void TfmMain::CreateToolBar() {
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  ToolBar->setMovable(false);
  ToolBar->setFloatable(false);
  ToolBar->setIconSize(QSize(TImageList::ImageSize, TImageList::ImageSize));
  ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
  ToolBar->setStyleSheet(ToolBarStyle);
  addToolBar(Qt::TopToolBarArea, ToolBar);
  ToolBar->setFixedHeight(ToolBarHeight);  // after addToolBar, which sets the toolbar's own limits

  btPingStop = AddToolButton("btPingStop", QStringLiteral("Stop"), ImgStop);
  btPingPause = AddToolButton("btPingPause", QStringLiteral("Pause"), ImgPause);
  btPingRun = AddToolButton("btPingRun", QStringLiteral("Run"), ImgRun);
  ToolButton2 = ToolBar->addSeparator();
  ToolButton2->setObjectName(QStringLiteral("ToolButton2"));
  btAdd = AddToolButton("btAdd", QStringLiteral("Add"), ImgAdd);
  btDelete = AddToolButton("btDelete", QStringLiteral("Delete"), ImgDelete);
  ToolButton1 = ToolBar->addSeparator();
  ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
  btAbout = AddToolButton("btAbout", QStringLiteral("Tools"), ImgTools);
  // Opens on the press of the mouse button, right below the button and aligned with its left edge.
  btAbout->setMenu(pmTools);
  btAbout->setPopupMode(QToolButton::InstantPopup);

  connect(btPingStop, &QToolButton::clicked, this, [this] { fScan.btPingStopClick(); });
  connect(btPingPause, &QToolButton::clicked, this, [this] { fScan.btPingPauseClick(); });
  connect(btPingRun, &QToolButton::clicked, this, [this] { fScan.btPingRunClick(); });
  connect(btAdd, &QToolButton::clicked, this, [this] { btAddressAddClick(); });
  connect(btDelete, &QToolButton::clicked, this, [this] { btAddressDeleteClick(); });

  setTabOrder(grAddresses, btPingStop);
  setTabOrder(btPingStop, btPingPause);
  setTabOrder(btPingPause, btPingRun);
  setTabOrder(btPingRun, btAdd);
  setTabOrder(btAdd, btDelete);
  setTabOrder(btDelete, btAbout);
}

void TfmMain::CreateShortcuts() {
  // Every command without a mouse: the buttons' keys (which follow the buttons' enabling),
  // the Tools menu on Alt+T or F10, the grid menu on the menu key, Enter to edit.
  struct TButtonKey {
    QToolButton* Button;
    QKeySequence Key;
  };
  const TButtonKey keys[] = {{btPingStop, QKeySequence(Qt::Key_F7)},
                             {btPingPause, QKeySequence(Qt::Key_F6)},
                             {btPingRun, QKeySequence(Qt::Key_F5)},
                             {btAdd, QKeySequence(Qt::Key_Insert)},
                             {btDelete, QKeySequence(Qt::Key_Delete)}};
  for (const TButtonKey& key : keys) {
    key.Button->setShortcut(key.Key);
    key.Button->setToolTip(QStringLiteral("%1 (%2)").arg(key.Button->text(), key.Key.toString(QKeySequence::NativeText)));
  }
  for (const QKeySequence& key : {QKeySequence(Qt::ALT | Qt::Key_T), QKeySequence(Qt::Key_F10)}) {
    auto* shortcut = new QShortcut(key, this);
    connect(shortcut, &QShortcut::activated, btAbout, &QToolButton::showMenu);
  }
  btAbout->setToolTip(QStringLiteral("Tools (Alt+T)"));
}

void TfmMain::CreateStatusLine() {
  // The grid and, below it, a line that stays hidden until there is something to say.
  auto* client = new QWidget(this);
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(takeCentralWidget());
  lbStatus = new QLabel(client);
  lbStatus->setObjectName(QStringLiteral("lbStatus"));
  lbStatus->setTextFormat(Qt::PlainText);
  lbStatus->setWordWrap(true);
  lbStatus->setContentsMargins(4, 2, 4, 2);
  // The fix it names is a command to copy.
  lbStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lbStatus->hide();
  layout->addWidget(lbStatus);
  setCentralWidget(client);
}

void TfmMain::CreateFilterBar() {
  pnFilter = new TGridFilterBar(centralWidget());
  // Between the grid and the status line.
  static_cast<QVBoxLayout*>(centralWidget()->layout())->insertWidget(1, pnFilter);
  connect(pnFilter, &TGridFilterBar::Changed, this, [this] {
    ApplyFilter();
    if (pnFilter->isHidden()) grAddresses->setFocus();
  });
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, pnFilter, &TGridFilterBar::Open);
  // Esc closes the bar from the grid too, where the rows it left are being worked on.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, [this] {
    if (pnFilter->isVisible()) pnFilter->Close();
  });
}

// ---- Window events ----

void TfmMain::FormCreate() {
  // The folder is created here; a failure shows only when the settings are saved.
  fSettingsPath = SettingsFolder(TExeInfo::CompanyName(), TExeInfo::ProductName());
}

void TfmMain::NewSettings() {
  fScan.SetSettings(nullptr);
  fSettings = std::make_unique<TSettings>(&fScan.PingStatus, &fMainForm);
  fSettings->FileName = fSettingsPath + QString::fromLatin1(SettingsFileName);
  fScan.SetSettings(fSettings.get());
}

void TfmMain::FormShow() {
  NewSettings();
  try {
    fSettings->Load();
    fSettings->MainFormPos.StateLoad();
  } catch (const std::exception& error) {
    // Go on with an empty list and the default timings; the box comes once the window is up.
    fLoadError = QString::fromUtf8(error.what());
    fScan.PingStatus = psStopped;
    NewSettings();
  }
  // Asked before the store opens (and makes) the file: a file made now has nothing to give back.
  const QFileInfo historyFile(DefaultHistoryPath());
  const bool historyKept = historyFile.isFile() && historyFile.size() > 0;
  ApplyRecorderOptions();
  ApplyHistoryOptions();
  ApplyAlertOptions();
  ApplyMetricsOptions();
  UpdateList();
  // Each device goes on from what the history knew when Ostavel stopped, read in the background.
  if (fHistory && historyKept) fAlerts->RestoreFrom(fHistory->Path(), RestoreDevicesOf(fSettings->PingList));
  // The error box and the first ping wait until the window is on the screen.
  QTimer::singleShot(0, this, [this] { FormShowFinish(); });
}

void TfmMain::ApplyRecorderOptions() {
  fRecorder.SetThresholds(fSettings->Options.DownAfter(), fSettings->Options.UpAfter());
  fHistoryGrid->SetWidthsOption(fSettings->Options.ColumnWidths());
  ShowHistoryColumns(HistoryColumnsFromOption(fSettings->Options.Columns()));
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
  fScan.SetPingStatus(fScan.PingStatus == psRunning ? psRunning : psStopped);
}

bool TfmMain::FormClose() {
  PingTimer->stop();  // PingStatus keeps its value: the file records whether the scan ran
  fScan.DropPings();  // nothing is waited for
  if (!fSettings) return true;
  fSettings->MainFormPos.StateSave();
  try {
    fSettings->Save();
  } catch (const std::exception& error) {
    // A folder that stays read-only would otherwise keep the window from ever closing; the
    // user decides, having read why.
    if (CloseWithoutSavingBox(this, QString::fromUtf8(error.what()))) {
      StopHistoryStore();
      fEnded = true;
      return true;
    }
    // The window stays open; a scan that was running goes on.
    if (fScan.PingStatus == psRunning) PingTimer->start();
    return false;
  }
  // Commits what is queued; the store bounds the wait.
  StopHistoryStore();
  fEnded = true;
  return true;
}

void TfmMain::SaveAtEnd() {
  if (fEnded) return;
  fEnded = true;
  PingTimer->stop();
  fScan.DropPings();
  SaveForLogout();
  StopHistoryStore();
}

void TfmMain::SaveForLogout() {
  if (!fSettings) return;
  fSettings->MainFormPos.StateSave();
  try {
    fSettings->Save();
  } catch (const std::exception& error) {
    // Nobody may be there to answer a box.
    qWarning("ostavel: the settings were not saved: %s", error.what());
  }
}

void TfmMain::FormDestroy() {
  fTray.reset();
  PingTimer->stop();
  StopHistoryStore();
  fScan.SetSettings(nullptr);
  fSettings.reset();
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
  TPingList& list = fSettings->PingList;
  if (list.Count() > 0) {
    grAddresses->SetRowCount(list.Count() + 1);
    for (std::int32_t i = 0; i < list.Count(); ++i) {
      TPingItem* item = list.GetItem(i);
      grAddresses->SetCells(ColName, i + 1, item->Name());
      grAddresses->SetCells(ColIP, i + 1, item->IP);
      item->OnMacUpdate = [this, id = item->Id()](const QString&, const QString& AMAC) { fScan.MacUpdate(id, AMAC); };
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
  const TPingList& list = fSettings->PingList;
  std::vector<std::uint64_t> listed;
  listed.reserve(static_cast<std::size_t>(list.Count()));
  for (std::int32_t i = 0; i < list.Count(); ++i) listed.push_back(list.GetItem(i)->Id());
  fRecorder.KeepOnly(listed);
  fAlerts->KeepOnly(listed);
  fScan.ListChanged();
  fScan.UpdateButtons();
}

TPingItem* TfmMain::DeviceAtRow(int ARow) const {
  if (!fSettings || ARow < 1 || ARow > fSettings->PingList.Count()) return nullptr;
  return fSettings->PingList.GetItem(ARow - 1);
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

// ---- Device commands ----

void TfmMain::btAddressAddClick() {
  if (!fSettings || fScan.PingStatus != psStopped) return;
  const TDeviceText name =
      ReadDeviceName(InputBox(this, QStringLiteral("Add New Device"), QStringLiteral("Name"), QString()));
  if (!name.Reason.isEmpty()) return ShowErrorBox(this, name.Reason);
  if (name.Text.isEmpty()) return;
  const QString typed =
      InputBox(this, QStringLiteral("Add New Device"), QStringLiteral("IP address in x.x.x.x format"), QString());
  if (typed.isEmpty()) return;
  // Read as Add Many and CSV import read an address, refused with the same reasons.
  const TDeviceText address = ReadDeviceAddress(typed);
  if (!address.Reason.isEmpty()) return ShowErrorBox(this, address.Reason);
  auto item = std::make_unique<TPingItem>();
  item->SetName(name.Text);
  item->IP = address.Text;
  fSettings->PingList.Add(std::move(item));
  UpdateList();
}

void TfmMain::mnAddManyClick() {
  if (!fSettings || fScan.PingStatus != psStopped) return;
  // Out of memory in the dialog or while adding: the list keeps what it held, and the
  // window goes on.
  try {
    TfmAddMany dialog(ListAddresses(fSettings->PingList), this);
    if (dialog.exec() != QDialog::Accepted || fScan.PingStatus != psStopped) return;
    AppendDevices(fSettings->PingList, dialog.Devices());
  } catch (const std::bad_alloc&) {
    ShowErrorBox(this, QStringLiteral("Not enough memory to add the devices"));
  }
  UpdateList();
}

void TfmMain::mnExportClick() {
  if (!fSettings) return;
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export"), QStringLiteral("Devices.csv"),
                                                    QStringLiteral("CSV files (*.csv)"));
  if (path.isEmpty()) return;
  if (const QString error = ExportPingList(fSettings->PingList, path); !error.isEmpty()) ShowErrorBox(this, error);
}

void TfmMain::mnDiscoverClick() {
  if (!fSettings || fScan.PingStatus != psStopped) return;
  TfmDiscover dialog(ListAddresses(fSettings->PingList), DefaultSweepRange(), this);
  if (dialog.exec() != QDialog::Accepted || fScan.PingStatus != psStopped) return;
  AppendDevices(fSettings->PingList, DevicesToAdd(dialog.Selection(), false));
  UpdateList();
}

std::vector<int> TfmMain::RowsToDelete() const {
  std::vector<int> rows = grAddresses->SelectedRows();
  std::erase_if(rows, [this](int ARow) { return !DeviceAtRow(ARow); });
  if (rows.empty() && CurrentDevice()) rows.push_back(grAddresses->GetRowEx());
  return rows;
}

void TfmMain::btAddressDeleteClick() {
  if (!fSettings || fScan.PingStatus != psStopped) return;
  const std::vector<int> rows = RowsToDelete();
  if (rows.empty()) return;
  const QString question = rows.size() == 1
                               ? QStringLiteral("Delete selected item from the list ?")
                               : QStringLiteral("Delete %1 selected devices from the list ?").arg(rows.size());
  if (!ConfirmDlg(this, question)) return;
  // The rows may have changed while the box was open: only what was asked about goes.
  if (fScan.PingStatus != psStopped || RowsToDelete() != rows) return;
  DeleteRows(rows);
}

void TfmMain::DeleteRows(const std::vector<int>& ARows) {
  if (!fSettings || fScan.PingStatus != psStopped) return;
  TPingList& list = fSettings->PingList;
  std::vector<std::int32_t> indexes;
  indexes.reserve(ARows.size());
  for (int row : ARows) indexes.push_back(row - 1);
  list.DeleteMany(indexes);
  // The grid keeps one row even without devices: that refill is small.
  if (list.Count() == 0) return UpdateList();
  // The rows kept keep their cells (MAC, result, hints); the pending MAC lookups of the
  // devices kept answer by device id, so they land on the rows' new places.
  const TAdvStringGrid::TUpdateScope batch(*grAddresses);
  grAddresses->RemoveRows(ARows);
  // As after a refill the grid shows no marker: the scan forgets where it put them.
  grAddresses->ClearNormalCols(ColMarker, 1);
  ListChanged();
}

void TfmMain::mnSelectDownClick() {
  if (!fSettings) return;
  std::vector<int> rows;
  for (std::int32_t i = 0; i < fSettings->PingList.Count(); ++i) {
    const TDeviceStats* stats = fRecorder.StatsOf(fSettings->PingList.GetItem(i)->Id());
    if (stats && stats->Verdict() == TVerdict::Down) rows.push_back(i + 1);
  }
  grAddresses->SelectRows(rows);
}

namespace {

// Down first, then the states in order of concern, unknown last.
int StateRank(TAlertState AState) {
  switch (AState) {
    case TAlertState::Down: return 0;
    case TAlertState::Slow: return 1;
    case TAlertState::Flapping: return 2;
    case TAlertState::Up: return 3;
    case TAlertState::Unknown: return 4;
  }
  return 4;
}

}  // namespace

TGridProxy::TSortKey TfmMain::SortKey(int ARow, int ACol) const {
  TGridProxy::TSortKey key;
  const TPingItem* item = DeviceAtRow(ARow);
  if (!item) return {1, 0, QString()};
  const TDeviceStats* stats = fRecorder.StatsOf(item->Id());
  const THistoryTime now = fRecorder.Now();
  // Cells without a value go after those with one, either way round the column is sorted.
  const auto number = [](double AValue, bool AKnown) { return TGridProxy::TSortKey{AKnown ? 0 : 1, AKnown ? AValue : 0, QString()}; };
  if (ACol == ColIP) {
    const TIPv4Reading read = ReadIPv4(TrimBlanks(item->IP));
    if (read.Address) return number(static_cast<double>(*read.Address), true);
    return {1, 0, item->IP};
  }
  if (ACol == ColResult) return number(StateRank(fAlerts->Monitor().StateOf(item->Id())), true);
  const std::vector<THistoryColumn>& shown = fHistoryGrid->Shown();
  const int optional = ACol - ColResult - 1;
  if (optional >= 0 && optional < static_cast<int>(shown.size())) {
    switch (shown[static_cast<std::size_t>(optional)]) {
      case THistoryColumn::Latency:
        return number(stats ? static_cast<double>(stats->LastRoundTripMicros()) : 0,
                      stats && stats->LastRoundTripMicros() >= 0);
      case THistoryColumn::Loss:
      case THistoryColumn::History: {
        const double loss = stats ? stats->LossPercentLastHour(now) : -1;
        return number(loss, loss >= 0);
      }
      case THistoryColumn::Since:
        return number(stats ? static_cast<double>(now - stats->Since()) : 0, stats && stats->Verdict() != TVerdict::Unknown);
    }
  }
  key.Text = grAddresses->Cells(ACol, ARow);
  return key;
}

void TfmMain::ApplyFilter() {
  if (!pnFilter->Active()) return grAddresses->SetRowFilter(nullptr);
  const QString text = pnFilter->Text().trimmed();
  const bool downOnly = pnFilter->DownOnly();
  const bool changedOnly = pnFilter->ChangedLastHour();
  const THistoryTime hourAgo = fRecorder.Now() - 3600 * 1000;
  grAddresses->SetRowFilter([this, text, downOnly, changedOnly, hourAgo](int ARow) {
    const TPingItem* item = DeviceAtRow(ARow);
    if (!item) return false;
    const TDeviceStats* stats = fRecorder.StatsOf(item->Id());
    if (downOnly && !(stats && stats->Verdict() == TVerdict::Down)) return false;
    if (changedOnly && !(stats && stats->Verdict() != TVerdict::Unknown && stats->Since() >= hourAgo)) return false;
    if (text.isEmpty()) return true;
    if (item->Name().contains(text, Qt::CaseInsensitive) || item->IP.contains(text, Qt::CaseInsensitive)) return true;
    const QString mac = grAddresses->Cells(ColMAC, ARow);
    if (mac.isEmpty()) return false;
    return mac.contains(text, Qt::CaseInsensitive) || (fMacMakers && fMacMakers->Maker(mac).contains(text, Qt::CaseInsensitive));
  });
}

void TfmMain::grAddressesDblClickCell(int ARow, int ACol) {
  if (!DeviceAtRow(ARow) || fScan.PingStatus == psRunning) return;
  if (ACol == ColName || ACol == ColIP) EditDevice(ARow, ACol);
}

void TfmMain::EditDevice(int ARow, int ACol) {
  TPingItem* item = DeviceAtRow(ARow);
  const bool name = ACol == ColName;
  const QString result = InputBox(this, QStringLiteral("Edit Device"),
                                  name ? QStringLiteral("Name") : QStringLiteral("IP address in x.x.x.x format"),
                                  name ? item->Name() : item->IP);
  if (result.isEmpty()) return;
  const TDeviceText read = name ? ReadDeviceName(result) : ReadDeviceAddress(result);
  if (!read.Reason.isEmpty()) return ShowErrorBox(this, read.Reason);
  if (name)
    item->SetName(read.Text);
  else
    item->IP = read.Text;
  UpdateList();
  grAddresses->SetRowEx(ARow);
}

void TfmMain::grAddressesRowMove(int /*ARow*/, bool& Allow) {
  Allow = fSettings && fScan.PingStatus == psStopped && fSettings->PingList.Count() > 1;
  // The list's order is what a drag changes; sorted or filtered the rows on screen are not
  // in it.
  if (Allow && grAddresses->Arranged()) {
    Allow = false;
    const QRect row = grAddresses->visualRect(grAddresses->currentIndex());
    QToolTip::showText(grAddresses->viewport()->mapToGlobal(row.bottomLeft()),
                       QStringLiteral("Rows move only in list order: click the sorted column's header until its "
                                      "arrow goes, or close the filter (Esc)."),
                       grAddresses);
  }
}

void TfmMain::grAddressesRowMoved(int FromIndex, int ToIndex) {
  // A drag allowed at its start may end after F5 started the scan; the list is scanned by
  // position, so it keeps its order until stopped.
  if (fScan.PingStatus != psStopped || !DeviceAtRow(FromIndex) || !DeviceAtRow(ToIndex)) return;
  fSettings->PingList.Move(FromIndex - 1, ToIndex - 1);
  UpdateList();
  grAddresses->SetRowEx(ToIndex);  // the moved device stays selected
}

void TfmMain::CopyToClipboard(const QString& AText) {
  if (!AText.isEmpty()) QGuiApplication::clipboard()->setText(AText);
}

void TfmMain::mnCopyNameClick() {
  if (const TPingItem* item = CurrentDevice()) CopyToClipboard(item->Name());
}

void TfmMain::mnCopyIPAddressClick() {
  if (const TPingItem* item = CurrentDevice()) CopyToClipboard(item->IP);
}

void TfmMain::mnCopyMACAddressClick() {
  if (const TPingItem* item = CurrentDevice()) CopyToClipboard(item->MAC());
}

void TfmMain::SendToBrowser() {
  const TPingItem* item = CurrentDevice();
  if (!item) return;
  // The address is kept as typed; blanks around it are no part of the host.
  const QString address = TrimBlanks(item->IP);
  if (address.isEmpty()) return;
  const QUrl url(QStringLiteral("http://") + address, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return;
  // Whether a browser could be started is not reported.
  QDesktopServices::openUrl(url);
}

void TfmMain::mnSendToBrowserClick() { SendToBrowser(); }

void TfmMain::pmSendToBrowserClick() { SendToBrowser(); }

void TfmMain::pmGridPopup() {
  const TPingItem* item = CurrentDevice();
  mnSendToBrowser->setEnabled(item && !item->IP.isEmpty());
  mnCopyName->setEnabled(item && !item->Name().isEmpty());
  mnCopyIPAddress->setEnabled(item && !item->IP.isEmpty());
  mnCopyMACAddress->setEnabled(item && !item->MAC().isEmpty());
  mnHistory->setEnabled(item != nullptr);
  mnAddMany->setEnabled(fSettings && fScan.PingStatus == psStopped);
  mnExport->setEnabled(fSettings && fSettings->PingList.Count() > 0);
}

void TfmMain::pmToolsPopup() {
  mnLocalIP->setText(QStringLiteral("Local IP: ") + LocalIPAddress());
  const TPingItem* item = CurrentDevice();
  pmSendToBrowser->setEnabled(item && !item->IP.isEmpty());
  mnAddMany->setEnabled(fSettings && fScan.PingStatus == psStopped);
  mnDiscover->setEnabled(fSettings && fScan.PingStatus == psStopped);
  if (!fSettings) return;
  mnPingTimeout->setText(QStringLiteral("Ping Timeout (currently %1 secs)").arg(PingTimeoutText(fSettings->PingTimeout())));
  mnScanInterval->setText(QStringLiteral("Scan Interval (currently %1 secs)").arg(fSettings->ScanInterval()));
  mnSimultaneousPings->setText(
      QStringLiteral("Simultaneous Pings (currently %1)").arg(fSettings->Options.SimultaneousPings()));
}

void TfmMain::mnPingTimeoutClick() {
  if (!fSettings) return;
  const QString text = InputBox(this, QStringLiteral("Set Ping Timeout"), QStringLiteral("0.1 .. 3.0 seconds"),
                                PingTimeoutText(fSettings->PingTimeout()));
  fSettings->SetPingTimeout(PingTimeoutFromText(text));
}

void TfmMain::mnScanIntervalClick() {
  if (!fSettings) return;
  const QString text = InputBox(this, QStringLiteral("Set Interval"), QStringLiteral("1 .. 60 seconds"),
                                QString::number(fSettings->ScanInterval()));
  fSettings->SetScanInterval(ScanIntervalFromText(text));
}

void TfmMain::mnSimultaneousPingsClick() {
  if (!fSettings) return;
  // Taken in every scan state; the cycle reads it when the next round begins.
  const std::int32_t current = fSettings->Options.SimultaneousPings();
  const QString text = InputBox(this, QStringLiteral("Set Simultaneous Pings"), QStringLiteral("1 .. 1024"),
                                QString::number(current));
  fSettings->Options.SetSimultaneousPings(SimultaneousPingsFromText(text, current));
}

void TfmMain::mnColumnsClick() {
  std::vector<THistoryColumn> chosen;
  for (std::size_t i = 0; i < AllHistoryColumns.size(); ++i)
    if (mnColumnItems[i]->isChecked()) chosen.push_back(AllHistoryColumns[i]);
  if (fSettings) fSettings->Options.SetColumns(HistoryColumnsOption(chosen));
  ShowHistoryColumns(chosen);
}

void TfmMain::mnAboutClick() {
  if (fAboutBox) fAboutBox->exec();
}

// ---- History ----

THistorySink* TfmMain::HistorySink() const { return fHistory.get(); }

namespace {

THistoryRetention RetentionOf(const TOptions& AOptions) {
  return {AOptions.KeepRawHours(), AOptions.KeepMinuteDays(), AOptions.KeepHourYears()};
}

}  // namespace

void TfmMain::ApplyHistoryOptions() {
  if (!fSettings) return;
  const TOptions& options = fSettings->Options;
  if (!options.RecordHistory())
    StopHistoryStore();
  else if (fHistory)
    fHistory->SetRetention(RetentionOf(options));
  else
    StartHistoryStore();
}

void TfmMain::ApplyMetricsOptions() {
  QString error;
  fMetrics.reset();  // before a new one binds the same address
  if (fSettings) fMetrics = ExporterForOption(fScan, fRecorder, fSettings->Options.MetricsListen(), error);
  if (!error.isEmpty()) ShowStatus(error);
}

void TfmMain::StartHistoryStore() {
  const std::uint64_t generation = ++fHistoryGeneration;
  // The store reports on its writer's thread; the window hears of it on its own.
  auto report = [this, generation](const THistoryState& AState) {
    QMetaObject::invokeMethod(this, [this, generation, AState] { HistoryStateChanged(generation, AState); },
                              Qt::QueuedConnection);
  };
  fHistory = std::make_unique<THistoryStore>(DefaultHistoryPath(), SystemHistoryTime,
                                             RetentionOf(fSettings->Options), report);
  fRecorder.SetSink(fHistory.get());
  fAlerts->SetSink(fHistory.get());
  // Taken as recording until the writer, having opened the file, says otherwise.
  HistoryStateChanged(generation, THistoryState{true, QString(), QString()});
}

void TfmMain::StopHistoryStore() {
  if (!fHistory) return;
  ++fHistoryGeneration;  // what the old store still reports is stale
  fRecorder.SetSink(nullptr);
  fAlerts->SetSink(nullptr);
  fHistory.reset();
  HistoryStateChanged(fHistoryGeneration, THistoryState{false, QString(), QString()});
}

void TfmMain::HistoryStateChanged(std::uint64_t AGeneration, const THistoryState& AState) {
  if (AGeneration != fHistoryGeneration) return;
  fHistoryState = AState;
  for (const auto& [key, window] : fHistoryWindows)
    if (window) window->SetRecordingState(AState);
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
    TfmHistory::TSource source{fHistory ? fHistory->Path() : DefaultHistoryPath(), SystemHistoryTime,
                               RetentionOf(fSettings->Options)};
    window = new TfmHistory(item->Name(), item->IP, std::move(source), this);
    window->SetRecordingState(fHistoryState);
  }
  window->show();
  window->raise();
  window->activateWindow();
}

// ---- Alerts ----

void TfmMain::ApplyAlertOptions() {
  if (!fSettings) return;
  const TOptions& options = fSettings->Options;
  if (options.TrayIcon()) {
    if (!fTray) CreateTrayIcon();
  } else {
    fTray.reset();
  }
  fAlerts->ApplyOptions(options);
}

void TfmMain::CreateTrayIcon() {
  fTray = std::make_unique<TTrayIcon>();
  // Each command as its toolbar button would take it: not while the button is disabled.
  auto asButton = [this](QToolButton* AButton, void (TScanCycle::*AClick)()) {
    return [this, AButton, AClick] {
      if (AButton->isEnabled()) (fScan.*AClick)();
    };
  };
  connect(fTray.get(), &TTrayIcon::RunRequested, this, asButton(btPingRun, &TScanCycle::btPingRunClick));
  connect(fTray.get(), &TTrayIcon::PauseRequested, this, asButton(btPingPause, &TScanCycle::btPingPauseClick));
  connect(fTray.get(), &TTrayIcon::StopRequested, this, asButton(btPingStop, &TScanCycle::btPingStopClick));
  // Through close(), so that a failed save keeps the program open as the window's own close does.
  connect(fTray.get(), &TTrayIcon::QuitRequested, this, [this] { close(); });
  connect(fTray.get(), &TTrayIcon::WindowRequested, this, [this] { RaiseWindow(); });
  fScan.UpdateButtons();  // the commands' enabling, the colour and the count
  fTray->SetShown(true);
}

void TfmMain::UpdateTrayIcon() {
  if (!fTray || !fSettings) return;
  TTrayIcon::TState state{fScan.PingStatus, 0, fSettings->PingList.Count()};
  for (std::int32_t i = 0; i < fSettings->PingList.Count(); ++i) {
    const TDeviceStats* stats = fRecorder.StatsOf(fSettings->PingList.GetItem(i)->Id());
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
  if (!fEventsWindow) fEventsWindow = new TfmEvents(fHistory ? fHistory->Path() : DefaultHistoryPath(), this);
  fEventsWindow->show();
  fEventsWindow->raise();
  fEventsWindow->activateWindow();
}

void TfmMain::mnAlertsClick() {
  if (!fSettings) return;
  TAlertsDialog dialog(fSettings->Options, this);
  if (dialog.exec() != QDialog::Accepted) return;
  dialog.SaveTo(fSettings->Options);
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

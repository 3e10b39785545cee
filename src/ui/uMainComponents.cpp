// The main window's parts, made once at its start: the grid, the toolbar, the menus, the
// keys, the status line and the filter bar, each wired to its command.
#include "main.h"

#include <QAction>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "uAdvStringGrid.h"
#include "uAlertCenter.h"
#include "uEventsWindow.h"
#include "uGridFilterBar.h"
#include "uHistoryGrid.h"
#include "uImageList.h"
#include "uSettings.h"

namespace {

// The widths in Columns add up to 413 pixels (16 + 131 + 84 + 127 + 55), 21 fewer than this client
// width.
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
// The position in this array is the grid's column number, so the order has to agree with ColName
// and ColIP. CreateGrid also reads Columns[ColName].Width to tell the history grid how wide Name
// starts out.
constexpr TColumn Columns[] = {{"", 16}, {"Name", 131}, {"IP Address", 84}, {"MAC Address", 127}, {"Result", 55}};

// Setting a border here replaces the native button look, so the hover, pressed and focus states
// need rules of their own. The menu indicator gets no image and no width, which lets btAbout, the
// button with a menu, look like its neighbours.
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
}  // namespace

// The order of the Create calls matters. The menus and the toolbar fetch icons from ImageList,
// CreateMenus hangs pmGrid on the grid, CreateToolBar hangs pmTools on btAbout, CreateShortcuts
// gives keys to the toolbar's buttons, and CreateFilterBar inserts into the layout that
// CreateStatusLine builds.
void TfmMain::CreateComponents() {
  setWindowTitle(QStringLiteral("Ostavel"));
  // CustomizeWindowHint drops the default title bar hints, so just the ones listed apply; a
  // maximize button is not among them.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  // Set before the parts are made: the grid's bold header font and the menus' font are both copied
  // from font().
  setFont(WindowFont());
  resize(DesignedClientWidth, DesignedClientHeight);
  UpdateMinimumOuterSize();

  PingTimer = new QTimer(this);
  PingTimer->setObjectName(QStringLiteral("PingTimer"));
  // In milliseconds. The timer gets its interval and its handler here but is not started.
  PingTimer->setInterval(PingTimerInterval);
  connect(PingTimer, &QTimer::timeout, this, [this] { fMonitor.Scan().PingTimerTimer(); });
  fEventsRefresh = new QTimer(this);
  fEventsRefresh->setSingleShot(true);
  fEventsRefresh->setInterval(EventsRefreshDelay);
  connect(fEventsRefresh, &QTimer::timeout, this, [this] {
    // The events window may not exist when the delay runs out; the refresh is then dropped.
    if (fEventsWindow) fEventsWindow->Refresh();
  });
  fTrayRefresh = new QTimer(this);
  fTrayRefresh->setSingleShot(true);
  // A zero interval fires once control is back in the event loop, so several start() calls made
  // while handling one event end in a single UpdateTrayIcon.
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

// Makes the grid and hands it the window's methods as callbacks, so the grid itself needs no
// knowledge of devices. It becomes the central widget for the time being; CreateStatusLine takes
// it out again and puts it into a layout.
void TfmMain::CreateGrid() {
  grAddresses = new TAdvStringGrid(this);
  grAddresses->setObjectName(QStringLiteral("grAddresses"));
  grAddresses->SetImageList(ImageList);
  QHeaderView* header = grAddresses->horizontalHeader();
  for (int col = 0; col < static_cast<int>(std::size(Columns)); ++col) {
    grAddresses->SetColumnHeader(col, QString::fromLatin1(Columns[col].Header));
    grAddresses->setColumnWidth(col, Columns[col].Width);
    // Name takes whatever width the other columns leave, so under Stretch the 131 set on the line
    // above does not hold. Fixed sections cannot be dragged by the user and change through code
    // alone.
    header->setSectionResizeMode(col, col == ColName ? QHeaderView::Stretch : QHeaderView::Fixed);
  }
  QFont bold = font();
  bold.setBold(true);
  header->setFont(bold);
  // Allow is passed by reference, so the window's answer gets back to the grid; OnRowMoved
  // receives its two indexes by value and has no way to refuse.
  grAddresses->OnRowMove = [this](int ARow, bool& Allow) { grAddressesRowMove(ARow, Allow); };
  grAddresses->OnRowMoved = [this](int FromIndex, int ToIndex) { grAddressesRowMoved(FromIndex, ToIndex); };
  grAddresses->OnDblClickCell = [this](int ARow, int ACol) { grAddressesDblClickCell(ARow, ACol); };
  // Enter edits the cell under the focus frame: the address in the IP column, else the name.
  grAddresses->OnEnterKey = [this](int ARow, int ACol) { grAddressesDblClickCell(ARow, ACol == ColIP ? ColIP : ColName); };
  // Translates a table row into a device's id, with 0 standing for a row that has no device. A
  // caller must therefore treat 0 as "none" and not look it up.
  const auto deviceAt = [this](int ARow) -> std::uint64_t {
    const TPingItem* item = DeviceAtRow(ARow);
    return item ? item->Id() : 0;
  };
  fHistoryGrid = std::make_unique<THistoryGrid>(*grAddresses, fMonitor.Recorder(), fMonitor.Scan().Rows(), deviceAt, Columns[ColName].Width);
  grAddresses->SetSortKey([this](int ARow, int ACol) { return SortKey(ARow, ACol); });
  // Assigned after the constructor has run, so widths set during construction do not reach the
  // settings through this callback. Without settings the new widths are not stored.
  fHistoryGrid->OnWidthsChanged = [this] {
    if (Settings()) Settings()->Options.SetColumnWidths(fHistoryGrid->WidthsOption());
  };
  // Both values are read from the alert monitor at each call rather than kept, so a changed limit
  // shows at the next question. The start of the slowness depends on the device; the limit in
  // milliseconds is asked for without an id and is the same for them all.
  fHistoryGrid->SetSlownessOf([this](std::uint64_t AId) {
    return TSlowness{fMonitor.Alerts().Monitor().SlowSince(AId), fMonitor.Alerts().Monitor().SlowAboveMs()};
  });
  setCentralWidget(grAddresses);
}

// Builds the grid's context menu and the Tools menu with its Columns submenu. The actions are kept
// in members, and each menu announces itself through aboutToShow, which gives the popup handlers a
// chance to bring the items up to date before they are seen.
void TfmMain::CreateMenus() {
  // The menu owns the action it returns. The caller still has to connect it; an item without a
  // connection shows but does nothing.
  auto addItem = [this](QMenu* AMenu, const char* AName, const QString& ACaption, int AImage) {
    QAction* action = AMenu->addAction(ImageList->Icon(AImage), ACaption);
    action->setObjectName(QString::fromLatin1(AName));
    // Overrides the platform or application setting that would leave icons out of menus.
    action->setIconVisibleInMenu(true);
    return action;
  };
  // A menu is a window of its own and does not inherit the main window's font, hence the explicit
  // copy.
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
  // The same action as in pmGrid, not a second one: its caption and enabling change in both menus
  // together. It is already connected above, and connecting it again would run mnAddManyClick
  // twice for one choice.
  pmTools->addAction(mnAddMany);
  mnDiscover = addItem(pmTools, "mnDiscover", QStringLiteral("Discover..."), ImgLocalIP);
  connect(mnDiscover, &QAction::triggered, this, [this] { mnDiscoverClick(); });
  // addMenu does not take ownership of a submenu, so pmTools is made its parent here. What addMenu
  // returns is the action that stands for the submenu in pmTools, and that is where the icon goes.
  pmColumns = new QMenu(QStringLiteral("Columns"), pmTools);
  pmColumns->setObjectName(QStringLiteral("pmColumns"));
  styleMenu(pmColumns);
  mnColumns = pmTools->addMenu(pmColumns);
  mnColumns->setObjectName(QStringLiteral("mnColumns"));
  mnColumns->setIcon(ImageList->Icon(ImgInfo));
  mnColumns->setIconVisibleInMenu(true);
  // Item i belongs to AllHistoryColumns[i], and mnColumnItems keeps that pairing. The handler is
  // not told which item was chosen, so it depends on the items' check marks.
  for (std::size_t i = 0; i < AllHistoryColumns.size(); ++i) {
    const QString name = HistoryColumnName(AllHistoryColumns[i]);
    QAction* item = pmColumns->addAction(name);
    item->setObjectName(QStringLiteral("mnColumn") + name);
    item->setCheckable(true);
    // triggered follows a user's choice, after the check mark has flipped; setChecked does not
    // emit it, so code can set the marks without coming back into the handler.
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

// Appends to the end of the toolbar, so the order of the calls is the order from left to right.
// ToolBar and ImageList must exist; the toolbar owns the button, and the caller connects it.
QToolButton* TfmMain::AddToolButton(const char* AName, const QString& ACaption, int AImage) {
  auto* button = new QToolButton(ToolBar);
  button->setObjectName(QString::fromLatin1(AName));
  button->setText(ACaption);
  button->setIcon(ImageList->Icon(AImage));
  button->setIconSize(QSize(TImageList::ImageSize, TImageList::ImageSize));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The size does not follow the caption: one that needs more than 64 pixels together with its
  // icon would be cut off.
  button->setFixedSize(ToolButtonWidth, ToolButtonHeight);
  // Reached with Tab but not focused by a click, so the grid keeps the focus while the mouse works
  // the toolbar.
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
  // Keeps a right click from passing on to the main window, whose own menu would let the user hide
  // the toolbar.
  ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
  ToolBar->setStyleSheet(ToolBarStyle);
  addToolBar(Qt::TopToolBarArea, ToolBar);
  ToolBar->setFixedHeight(ToolBarHeight);  // after addToolBar, which sets the toolbar's own limits

  btPingStop = AddToolButton("btPingStop", QStringLiteral("Stop"), ImgStop);
  btPingPause = AddToolButton("btPingPause", QStringLiteral("Pause"), ImgPause);
  btPingRun = AddToolButton("btPingRun", QStringLiteral("Run"), ImgRun);
  // A separator is an action, not a button; ToolBarStyle makes it 8 pixels wide.
  ToolButton2 = ToolBar->addSeparator();
  ToolButton2->setObjectName(QStringLiteral("ToolButton2"));
  btAdd = AddToolButton("btAdd", QStringLiteral("Add"), ImgAdd);
  btDelete = AddToolButton("btDelete", QStringLiteral("Delete"), ImgDelete);
  ToolButton1 = ToolBar->addSeparator();
  ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
  btAbout = AddToolButton("btAbout", QStringLiteral("Tools"), ImgTools);
  // Opens on the press of the mouse button, right below the button and aligned with its left edge.
  btAbout->setMenu(pmTools);
  // In this mode a press opens the menu instead of triggering the button, which is why btAbout has
  // no clicked connection below.
  btAbout->setPopupMode(QToolButton::InstantPopup);

  connect(btPingStop, &QToolButton::clicked, this, [this] { fMonitor.Scan().btPingStopClick(); });
  connect(btPingPause, &QToolButton::clicked, this, [this] { fMonitor.Scan().btPingPauseClick(); });
  connect(btPingRun, &QToolButton::clicked, this, [this] { fMonitor.Scan().btPingRunClick(); });
  connect(btAdd, &QToolButton::clicked, this, [this] { btAddressAddClick(); });
  connect(btDelete, &QToolButton::clicked, this, [this] { btAddressDeleteClick(); });

  // Each call places its second widget right after its first, so the chain must be built from the
  // front: grid, Stop, Pause, Run, Add, Delete, Tools.
  setTabOrder(grAddresses, btPingStop);
  setTabOrder(btPingStop, btPingPause);
  setTabOrder(btPingPause, btPingRun);
  setTabOrder(btPingRun, btAdd);
  setTabOrder(btAdd, btDelete);
  setTabOrder(btDelete, btAbout);
}

// A button's key clicks the button, so it takes the route connected in CreateToolBar and needs no
// handler of its own.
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
    // A later setText on the button would replace or clear this shortcut, so a caption change has
    // to set the key again.
    key.Button->setShortcut(key.Key);
    // Built from the caption and the key, for example "Stop (F7)".
    key.Button->setToolTip(QStringLiteral("%1 (%2)").arg(key.Button->text(), key.Key.toString(QKeySequence::NativeText)));
  }
  for (const QKeySequence& key : {QKeySequence(Qt::ALT | Qt::Key_T), QKeySequence(Qt::Key_F10)}) {
    auto* shortcut = new QShortcut(key, this);
    connect(shortcut, &QShortcut::activated, btAbout, &QToolButton::showMenu);
  }
  btAbout->setToolTip(QStringLiteral("Tools (Alt+T)"));
}

// Puts the grid into a vertical layout with the status label under it. takeCentralWidget releases
// the grid first; setting a new central widget while the grid still held that place would delete
// it.
void TfmMain::CreateStatusLine() {
  // The grid and, below it, a line that stays hidden until there is something to say.
  auto* client = new QWidget(this);
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(takeCentralWidget());
  lbStatus = new QLabel(client);
  lbStatus->setObjectName(QStringLiteral("lbStatus"));
  // With automatic detection, a message that happens to look like markup would be rendered as rich
  // text.
  lbStatus->setTextFormat(Qt::PlainText);
  lbStatus->setWordWrap(true);
  lbStatus->setContentsMargins(4, 2, 4, 2);
  // The fix it names is a command to copy.
  lbStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A hidden widget takes no room in the layout, so the grid fills the window until the label is
  // shown.
  lbStatus->hide();
  layout->addWidget(lbStatus);
  setCentralWidget(client);
}

// Needs the central widget that CreateStatusLine made, since the cast relies on its layout being a
// QVBoxLayout. Index 1 puts the bar after the grid at 0 and moves the status label from 1 to 2.
void TfmMain::CreateFilterBar() {
  pnFilter = new TGridFilterBar(centralWidget());
  // Between the grid and the status line.
  static_cast<QVBoxLayout*>(centralWidget()->layout())->insertWidget(1, pnFilter);
  connect(pnFilter, &TGridFilterBar::Changed, this, [this] {
    ApplyFilter();
    // Changed also arrives when the bar has closed, and the focus then goes back to the grid.
    // isHidden looks at the bar's own state, whereas isVisible would also be false while the whole
    // window is hidden.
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


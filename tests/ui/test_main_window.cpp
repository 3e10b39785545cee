// The real main window on the offscreen platform: start-up and close with the settings
// file, the toolbar's and the grid menu's enabling, every device command with its dialogs
// answered through the dialog objects, reordering, the clipboard, the browser and the
// keyboard. Devices use loopback addresses only.
#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLineEdit>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include <netdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>

#include "about.h"
#include "main.h"
#include "uAdvStringGrid.h"
#include "uAlertCenter.h"
#include "uDialogAnswerer.h"
#include "uGridFilterBar.h"
#include "uLocalAddress.h"
#include "uSettings.h"

namespace {

// One Ping element as a test wants it in the settings file. Both fields are free text: tests also
// pass an empty address, an empty name or a host name to see how the window takes them.
struct TDevice {
  QString IP;
  QString Name;
};

// The file text is put together here by hand, so what the window reads at start does not depend on
// its own writer. Text that the program saves is compared with literal fragments in the tests
// instead.
QString SettingsXml(const QList<TDevice>& ADevices, bool ARunning, int APingTimeout, int AScanInterval) {
  // The timeout is in milliseconds and the interval in seconds: 300 and 1 show in the Tools menu
  // as 0.3 secs and 1 secs.
  QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Misc>\n");
  xml += QStringLiteral("    <PingTimeout>%1</PingTimeout>\n    <ScanInterval>%2</ScanInterval>\n")
             .arg(APingTimeout)
             .arg(AScanInterval);
  // True is written as -1 and false as 0, the form the program saves too; tests look for exactly
  // these texts after a close.
  xml += QStringLiteral("    <Running>%1</Running>\n  </Misc>\n  <PingList>\n").arg(ARunning ? "-1" : "0");
  // Escaping keeps quotes and angle brackets in a name from ending the attribute early. The two
  // values go into one arg call, which fills both places in a single pass, so a percent sign and
  // digit inside an address is not taken for the place of the name.
  for (const TDevice& device : ADevices)
    xml += QStringLiteral("    <Ping IP=\"%1\" Name=\"%2\"/>\n").arg(device.IP.toHtmlEscaped(), device.Name.toHtmlEscaped());
  xml += QStringLiteral("  </PingList>\n</Settings>\n");
  return xml;
}

// The settings text with an Options element of these children, last in the document element.
QString WithOptions(QString AXml, const QString& AOptions) {
  // The text is passed by value and changed in place, so the caller's copy stays as it was. The
  // closing tag occurs once, since device texts are escaped, and the new element therefore lands
  // once, after PingList.
  return AXml.replace(QStringLiteral("</Settings>"), QStringLiteral("  <Options>") + AOptions + QStringLiteral("</Options>\n</Settings>"));
}

// The usual list: A, B and C fill grid rows 1 to 3 and list indexes 0 to 2. The addresses end in
// different digits, which gives each device its own MAC from MacOf.
const QList<TDevice> ThreeDevices = {{"127.0.0.1", "A"}, {"127.0.0.2", "B"}, {"127.0.0.3", "C"}};

// MAC lookups answered at once with a MAC made from the address's last digit, and the lookup
// threads whose starts (counted from 0 while it is in place) are listed refused by the system.
class TRefusedLookupThreads {
 public:
  // Each setter hands back the function it replaces, kept for the destructor. The starter
  // installed here holds a pointer to this object, so the object must stay in place while lookups
  // can start; create it before Start() so that attempt 0 is the window's first lookup.
  explicit TRefusedLookupThreads(QList<int> ARefused)
      : fRefused(std::move(ARefused)),
        fPreviousLookup(TMacThread::SetLookupFunction([](const std::string& AIP) { return MacOf(AIP); })),
        fPreviousStarter(TMacThread::SetThreadStarter([this](std::function<void()> ABody) { Start(std::move(ABody)); })) {}
  // Puts the earlier functions back in reverse order. It runs when the test function ends, while
  // the window lives on until cleanup(), so a lookup started during that closing no longer reaches
  // this object.
  ~TRefusedLookupThreads() {
    TMacThread::SetThreadStarter(fPreviousStarter);
    TMacThread::SetLookupFunction(fPreviousLookup);
  }
  // A copy would not be the object that the installed starter points to, and its destructor would
  // put the earlier functions back a second time.
  TRefusedLookupThreads(const TRefusedLookupThreads&) = delete;
  TRefusedLookupThreads& operator=(const TRefusedLookupThreads&) = delete;

  // Tests call this for the expected text as well, so lookup and check agree. An address ending in
  // 9 gives a MAC ending in 09. The address must not be empty, and two addresses with the same
  // last digit get the same MAC.
  static std::string MacOf(const std::string& AIP) { return "02:00:00:00:00:0" + AIP.substr(AIP.size() - 1); }

 private:
  // Lookups start on the window thread alone.
  void Start(std::function<void()> ABody) {
    // Every attempt is counted, refused or not. With the list {1} and three devices, attempts 0
    // and 2 start and attempt 1 throws the error that std::thread itself throws when the system
    // has no thread to give.
    if (fRefused.contains(fStarts++))
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    // An accepted lookup runs through the starter that was in place before, so its result comes
    // back by the window's usual way.
    fPreviousStarter(std::move(ABody));
  }

  // Members are initialised in the order declared, not in the order of the constructor's list. The
  // refused list and the counter must stand above the two saved functions, because the starter
  // installed while those are being set reads both.
  QList<int> fRefused;
  // Runs on over later refills of the same window: three devices use attempts 0 to 2 at start, so
  // the refill after adding a fourth uses 3 to 6.
  int fStarts = 0;
  TMacLookupFunction fPreviousLookup;
  TThreadStarter fPreviousStarter;
};

}  // namespace

// Qt Test runs each private slot as a test, once for each row of the slot with the same name and
// _data, with init() before and cleanup() after every run. A test writes the settings file first,
// because the window reads it while starting, then calls Start(), and queues each dialog answer
// before the action that opens the dialog. What happened is read from four places: the grid, the
// device list, the dialogs seen and the file saved at close.
class TestMainWindow : public QObject {
  Q_OBJECT

 public slots:
  // Stands in for the desktop's browser.
  void openUrl(const QUrl& AUrl) { fOpenedUrls.append(AUrl); }

 private:
  // Takes the place of the user's configuration folder for the whole run. init() empties it before
  // every test, so no settings file passes from one test to the next.
  QTemporaryDir fConfigHome;
  QTemporaryDir fDataHome;  // the history file's folder
  // Addresses the window asked the desktop to open, in order. Cleared in init(), so a test can
  // compare the whole list.
  QList<QUrl> fOpenedUrls;
  // Holds the queued answers and the record of dialogs seen. It is made anew for every run, so
  // indexes into Seen count from the first dialog of the current test.
  std::unique_ptr<TDialogAnswerer> fDialogs;
  // Declared below the answerer and so destroyed before it, should cleanup() not have released
  // both already.
  std::unique_ptr<TfmMain> fWindow;

  // Ends in a slash because file names are appended directly. It has to match the folder the
  // window works out from the configuration home, or the files written here would not be the ones
  // it reads.
  QString Folder() const { return fConfigHome.path() + QStringLiteral("/Kelvaro/Ostavel/"); }
  QString SettingsFile() const { return Folder() + QStringLiteral("Settings.xml"); }

  // Tests that want a single round pass an interval of 60 seconds: the next round is then far
  // beyond the time they look at the window.
  void WriteSettings(const QList<TDevice>& ADevices, bool ARunning = false, int APingTimeout = 300,
                     int AScanInterval = 1) {
    WriteSettingsText(SettingsXml(ADevices, ARunning, APingTimeout, AScanInterval));
  }
  // Makes the folder first, since init() has removed it, and replaces any file already there. A
  // failed QVERIFY marks the test as failed but returns from this helper alone; the test that
  // called it runs on.
  void WriteSettingsText(const QString& AText) {
    QDir().mkpath(Folder());
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(AText.toUtf8());
  }
  // Gives an empty text when the file cannot be opened, so a check for an expected fragment fails
  // plainly.
  QString ReadSettings() const {
    QFile file(SettingsFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  // Creates and shows the window as the program does, and lets its first show finish.
  TfmMain& Start() {
    // The new window is built before the assignment destroys the one held until then. A test may
    // therefore call Start() again after Close() without releasing the window itself.
    fWindow = std::make_unique<TfmMain>();
    // The box is a child of the window and is destroyed with it; nothing here needs to release it.
    auto* about = new TfmAbout(fWindow.get());
    fWindow->SetAboutBox(about);
    fWindow->show();
    // The second pass handles events that were posted while the first one ran, so that work put
    // off by the first show is done before the test looks.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return *fWindow;
  }
  // Closes the window as the user does; true when it closed.
  bool Close() {
    // A window may refuse to close, as this one does after a failed save, so the answer is taken
    // from its visibility. The object still exists after a successful close, which lets tests read
    // its timer and status afterwards.
    fWindow->close();
    return !fWindow->isVisible();
  }

  // Usable between Start() and the release of the window. The reference belongs to the current
  // window, so it is fetched anew on each call and not kept across a restart.
  TAdvStringGrid& Grid() { return *fWindow->grAddresses; }
  // Row 0 is the header, so counting starts at 1. A cell without an image answers -1, which is how
  // a row without a result is told from one with any result, online or offline.
  int RowsWithResults() {
    int rows = 0;
    for (int row = 1; row < Grid().RowCount(); ++row) rows += Grid().CellImageIdx(ColResult, row) >= 0 ? 1 : 0;
    return rows;
  }
  // Reads the grid by its own row numbers, which stay in list order even when the view is sorted;
  // ShownNames() gives the order on screen. An empty list still has one blank row, so the answer
  // then is a single empty string.
  QStringList Names() {
    QStringList names;
    for (int row = 1; row < Grid().RowCount(); ++row) names.append(Grid().Cells(ColName, row));
    return names;
  }
  // Each bool is filled in as 1 or 0, and all six states are compared as one text, so a failure
  // shows the whole toolbar at once.
  QString Buttons() {
    const TfmMain& w = *fWindow;
    return QStringLiteral("Stop:%1 Pause:%2 Run:%3 Add:%4 Delete:%5 Tools:%6")
        .arg(w.btPingStop->isEnabled())
        .arg(w.btPingPause->isEnabled())
        .arg(w.btPingRun->isEnabled())
        .arg(w.btAdd->isEnabled())
        .arg(w.btDelete->isEnabled())
        .arg(w.btAbout->isEnabled());
  }
  // Unlike exec(), popup() returns at once, and the menu is hidden before control goes back to the
  // event loop. No dialog answer has to be queued for it.
  QString GridMenu() {
    fWindow->pmGrid->popup(QPoint(0, 0));  // the opening handler sets the items
    fWindow->pmGrid->hide();
    const TfmMain& w = *fWindow;
    return QStringLiteral("Send:%1 Name:%2 IP:%3 MAC:%4")
        .arg(w.mnSendToBrowser->isEnabled())
        .arg(w.mnCopyName->isEnabled())
        .arg(w.mnCopyIPAddress->isEnabled())
        .arg(w.mnCopyMACAddress->isEnabled());
  }
  // The captions and the browser item of this menu are set when it opens. A test that reads them
  // must call this after every change that should show.
  void OpenTools() {
    fWindow->pmTools->popup(QPoint(0, 0));
    fWindow->pmTools->hide();
  }
  // Grid rows count from 1 because the header is row 0, while model rows count from 0: grid row 3
  // is model row 2. The point is in viewport coordinates, so mouse events made from it must be
  // sent to the viewport.
  QPoint CellCentre(int ACol, int ARow) {
    return Grid().visualRect(Grid().model()->index(ARow - 1, ACol)).center();
  }
  // Window shortcuts need the window active; a closed dialog on the offscreen platform does
  // not hand the activation back.
  bool FocusGrid() {
    fWindow->activateWindow();
    Grid().setFocus();
    // Waits until the window is active and answers false when that does not happen in time;
    // callers wrap it in QVERIFY, so a key press is not sent to a window that cannot take it.
    return QTest::qWaitForWindowActive(fWindow.get());
  }
  // The grid rows highlighted, in order.
  QList<int> HighlightedRows() {
    // The selection model promises no order for its rows, so they are sorted after the shift to
    // grid numbering. The result can then be compared with a plain list.
    QList<int> rows;
    for (const QModelIndex& row : Grid().selectionModel()->selectedRows()) rows.append(row.row() + 1);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // The names in the list that is saved to the file, whatever the grid shows. Comparing this with
  // Names() and ShownNames() tells a change of data from a change of view.
  QStringList ListNames() {
    QStringList names;
    const TPingList& list = fWindow->Settings()->PingList;
    for (int i = 0; i < list.Count(); ++i) names.append(list.GetItem(i)->Name());
    return names;
  }
  void DoubleClick(int ACol, int ARow) { QTest::mouseDClick(Grid().viewport(), Qt::LeftButton, {}, CellCentre(ACol, ARow)); }

 private slots:
  void initTestCase() {
    QVERIFY(fConfigHome.isValid());
    // Both variables must be set before the first window exists, since Qt derives the standard
    // folders from them. From then on the tests work in the temporary folders and leave the user's
    // own settings and history alone.
    qputenv("XDG_CONFIG_HOME", fConfigHome.path().toLocal8Bit());
    QVERIFY(fDataHome.isValid());
    qputenv("XDG_DATA_HOME", fDataHome.path().toLocal8Bit());
    // Without this call Qt would take the name of the test executable, and folders derived from
    // the application name would differ from the one Folder() builds.
    QApplication::setApplicationName(QStringLiteral("Ostavel"));
    // Qt calls the handler by its name through the meta-object, so openUrl has to stay a slot that
    // takes one QUrl. While it is set, http and https addresses land in fOpenedUrls and no browser
    // starts.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
  }
  void cleanupTestCase() {
    // The handlers point to this object, so they are taken out before it goes.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  }
  void init() {
    // removeRecursively() removes the folder itself as well, hence the mkpath after it. The data
    // folder is left as it is, so history written by an earlier test can still be read back in a
    // later one; GiveVerdicts() waits for that.
    QDir(fConfigHome.path()).removeRecursively();
    QDir().mkpath(fConfigHome.path());
    // One test switches to a German locale. Setting the C locale before each test keeps the
    // decimal point in all the others, even when that test stopped halfway.
    QLocale::setDefault(QLocale::c());
    fOpenedUrls.clear();
    fDialogs = std::make_unique<TDialogAnswerer>();
  }
  void cleanup() {
    // The window is closed and destroyed before the dialogs are checked, so a box that opens
    // during this closing is still answered and counted.
    if (fWindow && fWindow->isVisible()) fWindow->close();
    fWindow.reset();
    // The two checks complement each other: the first fails when a queued answer was not used, the
    // second when a dialog came that no answer was queued for.
    QVERIFY2(fDialogs->AllAnswered(), "a dialog that the test answers never opened");
    QCOMPARE(fDialogs->Unexpected, 0);
    fDialogs.reset();
  }

  // ---- Start, look and close ----

  void firstStartCreatesTheFolderAndShowsOneEmptyRow() {
    TfmMain& w = Start();
    QVERIFY(QDir(Folder()).exists());
    QCOMPARE(w.SettingsPath(), Folder());
    // Two rows are the header and one blank row. The grid does not shrink below that, so the row
    // count alone does not tell an empty list from a list of one device.
    QCOMPARE(Grid().RowCount(), 2);
    QCOMPARE(Grid().Cells(ColName, 1), QString());
    QCOMPARE(Buttons(), QStringLiteral("Stop:0 Pause:0 Run:0 Add:1 Delete:0 Tools:1"));
    QCOMPARE(w.PingStatus(), psStopped);
  }

  void windowLooksAsDesigned() {
    TfmMain& w = Start();
    QCOMPARE(w.windowTitle(), QStringLiteral("Ostavel"));
    QCOMPARE(w.objectName(), QStringLiteral("fmMain"));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    // The designed size of 450 by 230 is that of the whole window with its frame, while
    // minimumSize() leaves the frame out. The difference is added back, and is zero where the
    // platform draws no frame.
    const QSize frame = w.frameGeometry().size() - w.geometry().size();
    QCOMPARE(w.minimumSize() + frame, QSize(450, 230));
    // The family is compared where the font is installed; elsewhere this check is passed over.
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma")))
      QCOMPARE(w.font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(w.font().pointSize(), 8);

    QCOMPARE(w.ToolBar->height(), 29);
    QStringList captions;
    for (QAction* action : w.ToolBar->actions()) {
      if (action->isSeparator()) {
        captions.append(QStringLiteral("|"));
        continue;
      }
      auto* button = qobject_cast<QToolButton*>(w.ToolBar->widgetForAction(action));
      QVERIFY(button);
      QCOMPARE(button->size(), QSize(64, 22));
      QCOMPARE(button->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
      QVERIFY2(!button->icon().isNull(), qPrintable(button->text()));
      captions.append(button->objectName() + QLatin1Char('=') + button->text());
    }
    QCOMPARE(captions.join(' '), QStringLiteral("btPingStop=Stop btPingPause=Pause btPingRun=Run | btAdd=Add "
                                                "btDelete=Delete | btAbout=Tools"));

    // Joins object names and texts in menu order, so one comparison covers order, names and
    // captions. The first item without an icon ends it with a message naming that item; a
    // separator has no icon either, so adding one to these menus would show up here.
    auto menuText = [](QMenu* AMenu) {
      QStringList items;
      for (QAction* action : AMenu->actions()) {
        if (action->icon().isNull()) return QStringLiteral("no image on ") + action->text();
        items.append(action->objectName() + QLatin1Char('=') + action->text());
      }
      return items.join(' ');
    };
    QCOMPARE(menuText(w.pmGrid), QStringLiteral("mnSendToBrowser=Send To Browser mnCopyName=Copy Name "
                                                "mnCopyIPAddress=Copy IP Address mnCopyMACAddress=Copy MAC Address "
                                                "mnAddMany=Add Many... mnExport=Export... mnHistory=History... "
                                                "mnSelectDown=Select Down Devices"));
    // This menu has not been opened yet, so these are the captions it is built with. The local
    // address, the timeout, the interval and the number of pings are filled in on opening.
    QCOMPARE(menuText(w.pmTools), QStringLiteral("mnLocalIP=Local IP: x.x.x.x pmSendToBrowser=Send To Browser "
                                                 "mnPingTimeout=PingTimeout mnScanInterval=Scan Interval "
                                                 "mnSimultaneousPings=Simultaneous Pings mnAddMany=Add Many... "
                                                 "mnDiscover=Discover... mnColumns=Columns "
                                                 "mnEvents=Events... mnAlerts=Alerts... mnAbout=About..."));

    QHeaderView* header = Grid().horizontalHeader();
    QStringList headers;
    for (int col = 0; col < Grid().ColCount(); ++col)
      headers.append(Grid().model()->headerData(col, Qt::Horizontal).toString());
    QCOMPARE(headers, (QStringList{"", "Name", "IP Address", "MAC Address", "Result"}));
    QCOMPARE(Grid().columnWidth(0), 16);
    QCOMPARE(Grid().columnWidth(2), 84);
    QCOMPARE(Grid().columnWidth(3), 127);
    QCOMPARE(Grid().columnWidth(4), 55);
    QCOMPARE(header->height(), 22);
    QCOMPARE(Grid().rowHeight(0), 22);
    QVERIFY(header->font().bold());
    QVERIFY(Grid().showGrid());
    QCOMPARE(Grid().selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(Grid().editTriggers(), QAbstractItemView::NoEditTriggers);
    // The name column takes whatever width the fixed columns leave, which is why resizing the
    // window changes that column alone.
    for (int col = 0; col < Grid().ColCount(); ++col)
      QCOMPARE(header->sectionResizeMode(col), col == ColName ? QHeaderView::Stretch : QHeaderView::Fixed);
    QCOMPARE(Grid().verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    QVERIFY(w.findChild<QTimer*>(QStringLiteral("PingTimer")));
    QVERIFY(!w.PingTimer->isActive());
  }

  void resizingChangesOnlyTheNameColumnAndStopsAtTheMinimum() {
    TfmMain& w = Start();
    w.resize(600, 300);
    QCoreApplication::processEvents();
    // The first resize sets a known start. Widening from 600 to 700 must then give all 100 pixels
    // to the name column, after the events that carry out the layout.
    const int name = Grid().columnWidth(ColName);
    w.resize(700, 300);
    QCoreApplication::processEvents();
    QCOMPARE(Grid().columnWidth(ColName), name + 100);
    QCOMPARE(Grid().columnWidth(ColIP), 84);
    QCOMPARE(Grid().columnWidth(ColMAC), 127);
    // Asks for less than the minimum in both directions; the window must end at exactly its
    // minimum size.
    w.resize(100, 50);
    QCOMPARE(w.size(), w.minimumSize());
  }

  void startWithDevicesFillsTheGrid() {
    // 700 and 5 differ from the values a window without a file has, 300 and 1, so the checks below
    // show that the file was read.
    WriteSettings(ThreeDevices, false, 700, 5);
    TfmMain& w = Start();
    QCOMPARE(Names(), (QStringList{"A", "B", "C"}));
    QCOMPARE(Grid().Cells(ColIP, 3), QStringLiteral("127.0.0.3"));
    QCOMPARE(Buttons(), QStringLiteral("Stop:0 Pause:0 Run:1 Add:1 Delete:1 Tools:1"));
    QCOMPARE(w.Settings()->PingTimeout(), 700);
    QCOMPARE(w.Settings()->ScanInterval(), 5);
  }

  void runningScanResumesAndCloseRecordsIt() {
    WriteSettings({{"127.0.0.1", "Loopback"}, {"127.0.0.2", "Other"}}, true);
    TfmMain& w = Start();
    QCOMPARE(w.PingStatus(), psRunning);
    QCOMPARE(Grid().CellImageIdx(ColMarker, 1), ImgPingMarker);
    // The first round shows a result on every row.
    QTRY_VERIFY_WITH_TIMEOUT(Grid().CellImageIdx(ColResult, 2) >= 0, 10000);
    // Either image counts as a result. Whether a loopback ping succeeds depends on the rights the
    // machine gives the test, and this test is about the scan and not the answer.
    for (int row = 1; row <= 2; ++row)
      QVERIFY(Grid().CellImageIdx(ColResult, row) == ImgOnline || Grid().CellImageIdx(ColResult, row) == ImgOffline);
    QCOMPARE(Buttons(), QStringLiteral("Stop:1 Pause:1 Run:0 Add:0 Delete:0 Tools:1"));
    QVERIFY(Close());
    QVERIFY(!w.PingTimer->isActive());
    const QString saved = ReadSettings();
    QVERIFY2(saved.contains(QStringLiteral("<Running>-1</Running>")), qPrintable(saved));
    QVERIFY2(saved.contains(QStringLiteral("<Ping IP=\"127.0.0.2\" Name=\"Other\"/>")), qPrintable(saved));
  }

  void runningScanWithAnEmptyListStaysStopped() {
    WriteSettings({}, true);
    TfmMain& w = Start();
    // There is no device to ping, so the Running flag in the file is not followed and Run stays
    // disabled as well.
    QCOMPARE(w.PingStatus(), psStopped);
    QCOMPARE(Buttons(), QStringLiteral("Stop:0 Pause:0 Run:0 Add:1 Delete:0 Tools:1"));
  }

  void toolbarFollowsTheScanState() {
    // A short timeout ends a ping soon, and the long interval leaves the first round as the one
    // the test sees.
    WriteSettings({{"127.0.0.1", "Loopback"}}, false, 100, 60);
    TfmMain& w = Start();
    QCOMPARE(Buttons(), QStringLiteral("Stop:0 Pause:0 Run:1 Add:1 Delete:1 Tools:1"));
    QTest::mouseClick(w.btPingRun, Qt::LeftButton);
    QCOMPARE(w.PingStatus(), psRunning);
    QCOMPARE(Buttons(), QStringLiteral("Stop:1 Pause:1 Run:0 Add:0 Delete:0 Tools:1"));
    QTest::mouseClick(w.btPingPause, Qt::LeftButton);
    QCOMPARE(w.PingStatus(), psPaused);
    // Paused is not stopped: Stop and Run are both possible, but Add and Delete stay disabled
    // until the scan is stopped.
    QCOMPARE(Buttons(), QStringLiteral("Stop:1 Pause:0 Run:1 Add:0 Delete:0 Tools:1"));
    QVERIFY(!w.PingTimer->isActive());
    QTest::mouseClick(w.btPingStop, Qt::LeftButton);
    QCOMPARE(w.PingStatus(), psStopped);
    QCOMPARE(Buttons(), QStringLiteral("Stop:0 Pause:0 Run:1 Add:1 Delete:1 Tools:1"));
    QCOMPARE(Grid().CellImageIdx(ColResult, 1), -1);  // Stop empties the Result column
  }

  void pausedScanIsSavedAsNotRunning() {
    WriteSettings({{"127.0.0.1", "Loopback"}}, true, 100, 60);
    TfmMain& w = Start();
    w.btPingPause->click();
    QVERIFY(Close());
    // Only a running scan is saved as running, so the next start does not take up a paused one.
    QVERIFY(ReadSettings().contains(QStringLiteral("<Running>0</Running>")));
  }

  // ---- Load and save failures ----

  void damagedFileShowsItsErrorAndLeavesAnEmptyUsableList() {
    // The closing tags of the list and the document are missing, but the device before the break
    // is readable. The count of zero below shows that a file is not taken over in part.
    const QString damaged = QStringLiteral("<Settings><PingList><Ping IP=\"127.0.0.1\" Name=\"Kept\"/>");
    WriteSettingsText(damaged);
    // Queued before Start(), because the box can open while the window is still starting.
    fDialogs->Expect(TDialogAnswerer::Ok());
    TfmMain& w = Start();
    QTRY_COMPARE_WITH_TIMEOUT(int(fDialogs->Seen.size()), 1, 5000);
    QCOMPARE(fDialogs->Seen[0].ClassName, QStringLiteral("QMessageBox"));
    QCOMPARE(fDialogs->Seen[0].Title, QStringLiteral("Ostavel"));
    // The wording of a parse error is not fixed here. The label must end in a full stop and hold
    // more than that one character.
    QVERIFY(fDialogs->Seen[0].Label.endsWith(QLatin1Char('.')));
    QVERIFY(fDialogs->Seen[0].Label.size() > 1);
    QCOMPARE(Grid().RowCount(), 2);
    QCOMPARE(w.Settings()->PingList.Count(), 0);
    QCOMPARE(w.Settings()->PingTimeout(), 300);
    QCOMPARE(Buttons(), QStringLiteral("Stop:0 Pause:0 Run:0 Add:1 Delete:0 Tools:1"));
    QCOMPARE(GridMenu(), QStringLiteral("Send:0 Name:0 IP:0 MAC:0"));

    // The program must stay usable after the error, so a device is added and saved. That also
    // makes the close write a new file, which must not cost the user the damaged one.
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("New")));
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("127.0.0.5")));
    w.btAdd->click();
    QCOMPARE(Names(), QStringList{"New"});
    QVERIFY(Close());
    QVERIFY(ReadSettings().contains(QStringLiteral("Name=\"New\"")));
    // The damaged file was not overwritten: it is kept in the folder under another name.
    bool kept = false;
    // The new name of the damaged file is not assumed: every file in the folder is read and
    // compared with the damaged text as a whole.
    for (const QString& name : QDir(Folder()).entryList(QDir::Files)) {
      QFile file(Folder() + name);
      if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()) == damaged) kept = true;
    }
    QVERIFY(kept);
  }

  void failedSaveShowsItsErrorAndKeepsTheWindowOpen() {
    WriteSettings({{"127.0.0.1", "Loopback"}}, true, 100, 60);
    TfmMain& w = Start();
    // The file is replaced after the window has read it, so loading succeeds and the save at close
    // is what fails. A folder in its place stops the writing for every user, which file
    // permissions would not do for root.
    QVERIFY(QFile::remove(SettingsFile()));
    QVERIFY(QDir().mkpath(SettingsFile()));  // a folder where the file must go: no one can write it
    fDialogs->Expect(TDialogAnswerer::Ok());
    // OK in the error box means stay, so the close is refused and the scan must still be running.
    // Once the folder is gone, the same window closes and saves normally.
    QVERIFY(!Close());
    QCOMPARE(int(fDialogs->Seen.size()), 1);
    QCOMPARE(fDialogs->Seen[0].Title, QStringLiteral("Ostavel"));
    QVERIFY(w.isVisible());
    QCOMPARE(w.PingStatus(), psRunning);
    QVERIFY(w.PingTimer->isActive());  // the scan goes on
    QVERIFY(QDir(SettingsFile()).removeRecursively());
    QVERIFY(Close());
    QVERIFY(ReadSettings().contains(QStringLiteral("Name=\"Loopback\"")));
  }

  // What is at the settings path but no settings file: the window comes up (a named pipe is
  // never waited on), says why, keeps it aside and saves a fresh file at close.
  void settingsPathItCannotTakeIsKeptAsideWithTheReason_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << "pipe" << "The settings file is a named pipe, not a regular file.";
    QTest::newRow("folder") << "folder" << "The settings file is a folder, not a regular file.";
    QTest::newRow("another program's file")
        << "foreign" << "This is not an Ostavel settings file: its document element is Einstellungen, not Settings.";
  }
  void settingsPathItCannotTakeIsKeptAsideWithTheReason() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QDir().mkpath(Folder());
    // The pipe has no writer. Opening it for reading in the usual way would block, so a window
    // that tried it would hang in Start() and not fail a check.
    if (kind == "pipe") QCOMPARE(mkfifo(QFile::encodeName(SettingsFile()).constData(), 0600), 0);
    if (kind == "folder") QVERIFY(QDir().mkpath(SettingsFile()));
    if (kind == "foreign")
      WriteSettingsText(QStringLiteral("<Einstellungen><PingList><Ping IP=\"127.0.0.1\" Name=\"A\"/></PingList></Einstellungen>"));
    fDialogs->Expect(TDialogAnswerer::Ok());
    TfmMain& w = Start();
    QTRY_COMPARE_WITH_TIMEOUT(int(fDialogs->Seen.size()), 1, 5000);
    const QString label = fDialogs->Seen[0].Label;
    // The label is the reason, a line break and the new path. Only its start is compared, as what
    // follows the suffix is not fixed.
    QVERIFY2(label.startsWith(reason + QStringLiteral("\nThe file was kept as ") + SettingsFile() + QStringLiteral(".bad-")),
             qPrintable(label));
    QCOMPARE(w.Settings()->PingList.Count(), 0);
    QVERIFY(Close());
    QVERIFY(QFileInfo(SettingsFile()).isFile());
    QVERIFY(ReadSettings().contains(QStringLiteral("<Settings>")));
    // Qt lists named pipes under QDir::System; without that flag the row with the pipe would find
    // nothing. Folders and plain files come with AllEntries.
    const QStringList kept = QDir(Folder()).entryList({"Settings.xml.bad-*"}, QDir::AllEntries | QDir::System);
    QCOMPARE(kept.size(), 1);
  }

  // A folder that cannot be written: the box says why and lets the user close all the same; its
  // default keeps the window open.
  void failedSaveAtCloseOffersToCloseWithoutSaving() {
    WriteSettings({{"127.0.0.1", "Loopback"}});
    TfmMain& w = Start();
    QVERIFY(QFile::remove(SettingsFile()));
    QVERIFY(QDir().mkpath(SettingsFile()));  // no one can write the file
    bool okIsTheDefault = false;
    // This answer inspects the box before it presses anything, since the box is gone once Close()
    // returns. If the button is missing or has another text, the box is closed the plain way, so
    // that the test fails in its checks and does not wait in a modal dialog.
    fDialogs->Expect([&okIsTheDefault](QWidget* AWidget) {
      auto* box = qobject_cast<QMessageBox*>(AWidget);
      okIsTheDefault = box && box->defaultButton() == box->button(QMessageBox::Ok) &&
                       box->escapeButton() == box->button(QMessageBox::Ok);
      auto* closeAnyway = AWidget->findChild<QAbstractButton*>(QStringLiteral("btCloseWithoutSaving"));
      if (closeAnyway && closeAnyway->text() == QStringLiteral("Close Without Saving"))
        closeAnyway->click();
      else
        AWidget->close();
    });
    QVERIFY(Close());
    QVERIFY(!w.isVisible());
    QCOMPARE(int(fDialogs->Seen.size()), 1);
    QCOMPARE(fDialogs->Seen[0].Title, QStringLiteral("Ostavel"));
    QCOMPARE(fDialogs->Seen[0].Label,
             QStringLiteral("Cannot save %1: The settings file is a folder, not a regular file.").arg(SettingsFile()));
    QVERIFY(okIsTheDefault);
    // The folder is still in the file's place, so the window did close without having written
    // anything.
    QVERIFY(QFileInfo(SettingsFile()).isDir());
  }

  // ---- MAC lookups ----

  void refusedLookupThreadsShowOneErrorBoxAndTheRefillGoesOn_data() {
    // A refused device has an empty text in the last column. However many starts are refused in
    // one refill, one box is expected.
    QTest::addColumn<int>("devices");      // from ThreeDevices, in the file at start
    QTest::addColumn<QList<int>>("refused");  // thread starts the system refuses, from the first
    QTest::addColumn<bool>("byAdd");       // the refill under test is the one after adding 127.0.0.9
    QTest::addColumn<QStringList>("macs");
    const QString m1 = QStringLiteral("02:00:00:00:00:01"), m2 = QStringLiteral("02:00:00:00:00:02"),
                  m3 = QStringLiteral("02:00:00:00:00:03"), m9 = QStringLiteral("02:00:00:00:00:09");
    QTest::newRow("one device at start") << 1 << QList<int>{0} << false << QStringList{""};
    QTest::newRow("the second of three at start") << 3 << QList<int>{1} << false << QStringList{m1, "", m3};
    QTest::newRow("all three at start") << 3 << QList<int>{0, 1, 2} << false << QStringList{"", "", ""};
    // The start uses attempts 0, 1 and 2 and all succeed. The refill after the add has four
    // devices, attempts 3 to 6; refusing 3 and 5 leaves the first and third device without a MAC,
    // while the second and the new one get theirs.
    QTest::newRow("two of four after an add") << 3 << QList<int>{3, 5} << true << QStringList{"", m2, "", m9};
  }
  void refusedLookupThreadsShowOneErrorBoxAndTheRefillGoesOn() {
    QFETCH(int, devices);
    QFETCH(QList<int>, refused);
    QFETCH(bool, byAdd);
    QFETCH(QStringList, macs);
    // In place before the window starts, so the attempts in the table are counted from the
    // window's first lookup.
    const TRefusedLookupThreads refusing(refused);
    const auto macColumn = [this] {
      QStringList column;
      for (int row = 1; row < Grid().RowCount(); ++row) column.append(Grid().Cells(ColMAC, row));
      return column;
    };
    WriteSettings(ThreeDevices.mid(0, devices));
    // Where the refusal happens at start, the error box is the first dialog; after an add, the
    // name and address dialogs come before it and all three answers are queued together below.
    if (!byAdd) fDialogs->Expect(TDialogAnswerer::Ok());
    TfmMain& w = Start();
    if (byAdd) {
      // The lookups of the start have to be over before the add. Otherwise the wait for zero
      // threads further down could not tell the two refills apart.
      QTRY_COMPARE_WITH_TIMEOUT(TMacThread::ThreadCount(), 0, 10000);
      fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("D")));
      fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("127.0.0.9")));
      fDialogs->Expect(TDialogAnswerer::Ok());
      w.btAdd->click();
    }
    // The position of the error box in Seen: 2 behind the name and address dialogs of an add, 0
    // when it comes at start.
    const int before = byAdd ? 2 : 0;
    QTRY_COMPARE_WITH_TIMEOUT(int(fDialogs->Seen.size()), before + 1, 5000);
    QCOMPARE(fDialogs->Seen[before].ClassName, QStringLiteral("QMessageBox"));
    QCOMPARE(fDialogs->Seen[before].Title, QStringLiteral("Ostavel"));
    QCOMPARE(fDialogs->Seen[before].Label, QStringLiteral("Thread creation error: Resource temporarily unavailable."));
    // The refill went on past the refused devices: the others got their lookups.
    QTRY_COMPARE_WITH_TIMEOUT(TMacThread::ThreadCount(), 0, 10000);
    // No thread left does not mean that every result has reached the grid; this pass delivers what
    // is still queued for the window.
    QCoreApplication::processEvents();
    QCOMPARE(macColumn(), macs);
    QCOMPARE(Buttons(), QStringLiteral("Stop:0 Pause:0 Run:1 Add:1 Delete:1 Tools:1"));

    // The program goes on: the next refill looks up every device, with no box.
    w.UpdateList();
    QTRY_COMPARE_WITH_TIMEOUT(TMacThread::ThreadCount(), 0, 10000);
    QCoreApplication::processEvents();
    // The expected column is worked out from the list itself, so it also covers the device added
    // in the last row. The refused numbers have all been used up, so every lookup of this refill
    // starts.
    QStringList all;
    for (int i = 0; i < w.Settings()->PingList.Count(); ++i)
      all.append(QString::fromStdString(TRefusedLookupThreads::MacOf(w.Settings()->PingList.GetItem(i)->IP.toStdString())));
    QCOMPARE(macColumn(), all);
    QCOMPARE(int(fDialogs->Seen.size()), before + 1);
  }

  // ---- Add and Delete ----

  void addAppendsTheDeviceAtTheEnd() {
    WriteSettings(ThreeDevices);
    Start();
    // Blanks in front and a tab behind: the name must arrive in the grid without either.
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("  Router\t")));
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral(" 127.0.0.9")));
    fWindow->btAdd->click();
    QCOMPARE(int(fDialogs->Seen.size()), 2);
    QCOMPARE(fDialogs->Seen[0].Title, QStringLiteral("Add New Device"));
    QCOMPARE(fDialogs->Seen[0].Label, QStringLiteral("Name"));
    QCOMPARE(fDialogs->Seen[0].Default, QString());
    QCOMPARE(fDialogs->Seen[1].Title, QStringLiteral("Add New Device"));
    QCOMPARE(fDialogs->Seen[1].Label, QStringLiteral("IP address in x.x.x.x format"));
    QCOMPARE(Names(), (QStringList{"A", "B", "C", "Router"}));
    QCOMPARE(Grid().Cells(ColIP, 4), QStringLiteral("127.0.0.9"));  // trimmed, as Add Many trims it
  }

  void addStopsAtAnEmptyAnswer_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel at the name") << "cancel name";
    QTest::newRow("close at the name") << "close name";
    QTest::newRow("name of blanks") << "blank name";
    QTest::newRow("cancel at the address") << "cancel address";
    QTest::newRow("empty address") << "empty address";
  }
  void addStopsAtAnEmptyAnswer() {
    QFETCH(QString, how);
    WriteSettings(ThreeDevices);
    Start();
    // Text is typed before Cancel or close, so these rows also show that a typed text is dropped
    // and not taken as the answer.
    if (how == "cancel name") fDialogs->Expect(TDialogAnswerer::TypeAndCancel(QStringLiteral("Typed")));
    if (how == "close name") fDialogs->Expect(TDialogAnswerer::TypeAndClose(QStringLiteral("Typed")));
    if (how == "blank name") fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("   ")));
    if (how.endsWith("address")) {
      fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("Router")));
      fDialogs->Expect(how == "cancel address" ? TDialogAnswerer::TypeAndCancel(QStringLiteral("127.0.0.9"))
                                               : TDialogAnswerer::TypeAndOk(QString()));
    }
    fWindow->btAdd->click();
    // Giving up at the name means the address is not asked for, so one dialog is seen; two are
    // seen when the name was accepted and the address was the empty answer.
    QCOMPARE(int(fDialogs->Seen.size()), how.endsWith("address") ? 2 : 1);
    QCOMPARE(Names(), (QStringList{"A", "B", "C"}));
    QCOMPARE(fWindow->Settings()->PingList.Count(), 3);
  }

  // The dialogs read a device as Add Many and CSV import do: what they refuse is refused here
  // with the same reason, in an error box, and nothing is added or changed.
  void addAndEditRefuseWhatAddManyRefuses_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");
    QTest::newRow("host bits") << "N" << "10.0.0.7/24" << "did you mean 10.0.0.0/24";
    QTest::newRow("not an address") << "N" << "not an address!" << "neither an IPv4 address nor a host name";
    QTest::newRow("leading zero") << "N" << "10.0.0.01" << "leading zero";
    // Both ends count, so 1 to 50 makes 50 addresses. The dialogs take one device at a time and
    // refuse a range even though it is well formed.
    QTest::newRow("a range") << "N" << "10.0.0.1-10.0.0.50" << "range or block of 50 addresses";
    QTest::newRow("the whole internet") << "N" << "0.0.0.0/0" << "range or block";
    // 1 << 20 makes 1,048,576 digits. Together with the check on the label's length, this shows
    // that a huge input is not repeated in the error box.
    QTest::newRow("a megabyte") << "N" << QString(1 << 20, u'1') << "over 255";
    QTest::newRow("control character") << QStringLiteral("be") + QChar(7) + QStringLiteral("ll") << "10.0.0.1"
                                       << "control character";
    // One character over the limit of 1,024, with an address that is itself acceptable.
    QTest::newRow("a long name") << QString(1025, u'n') << "10.0.0.1" << "more than 1,024 characters";
  }
  void addAndEditRefuseWhatAddManyRefuses() {
    QFETCH(QString, name);
    QFETCH(QString, address);
    QFETCH(QString, reason);
    WriteSettings(ThreeDevices);
    Start();
    // The two rows that carry this plain address are the ones with a bad name. Their name is
    // refused before the address dialog opens, so no answer may be queued for it.
    const bool badName = address == QStringLiteral("10.0.0.1");
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(name));
    if (!badName) fDialogs->Expect(TDialogAnswerer::TypeAndOk(address));
    fDialogs->Expect(TDialogAnswerer::Ok());
    fWindow->btAdd->click();
    QTRY_VERIFY(fDialogs->AllAnswered());
    QCOMPARE(fDialogs->Seen.back().ClassName, QStringLiteral("QMessageBox"));
    QVERIFY2(fDialogs->Seen.back().Label.contains(reason), qPrintable(fDialogs->Seen.back().Label.left(200)));
    QVERIFY(fDialogs->Seen.back().Label.size() < 200);
    QCOMPARE(fWindow->Settings()->PingList.Count(), 3);

    // The same input goes through the edit of row 2, in the column it belongs to. An edit has a
    // single dialog, followed by the error box.
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(badName ? name : address));
    fDialogs->Expect(TDialogAnswerer::Ok());
    DoubleClick(badName ? ColName : ColIP, 2);
    QTRY_VERIFY(fDialogs->AllAnswered());
    QVERIFY(fDialogs->Seen.back().Label.contains(reason));
    QCOMPARE(Names(), (QStringList{"A", "B", "C"}));
    // List index 1 is the device of grid row 2, the one the refused edit was opened on.
    QCOMPARE(fWindow->Settings()->PingList.GetItem(1)->IP, QStringLiteral("127.0.0.2"));
  }

  void deleteAsksAndRemovesTheCurrentDevice() {
    WriteSettings(ThreeDevices);
    Start();
    // Row 2 is made current first, because Delete acts on the current row: Cancel leaves all three
    // devices and OK takes B.
    Grid().SetRowEx(2);
    fDialogs->Expect(TDialogAnswerer::Cancel());
    fWindow->btDelete->click();
    QCOMPARE(fDialogs->Seen.at(0).Title, QStringLiteral("Confirm"));
    QCOMPARE(fDialogs->Seen.at(0).Label, QStringLiteral("Delete selected item from the list ?"));
    QCOMPARE(Names(), (QStringList{"A", "B", "C"}));
    fDialogs->Expect(TDialogAnswerer::Ok());
    fWindow->btDelete->click();
    QCOMPARE(Names(), (QStringList{"A", "C"}));
  }

  void deletingTheLastDeviceLeavesOneEmptyRow() {
    WriteSettings({{"127.0.0.1", "Only"}});
    Start();
    fDialogs->Expect(TDialogAnswerer::Ok());
    fWindow->btDelete->click();
    QCOMPARE(Grid().RowCount(), 2);
    QCOMPARE(Grid().Cells(ColName, 1), QString());
    QCOMPARE(Buttons(), QStringLiteral("Stop:0 Pause:0 Run:0 Add:1 Delete:0 Tools:1"));
    fWindow->btAddressDeleteClick();  // even when called directly nothing is asked or removed
    // Still the one dialog of the first delete, so the direct call on the empty list returned
    // without asking.
    QCOMPARE(int(fDialogs->Seen.size()), 1);
  }

  // ---- Edit ----

  void doubleClickEditsNameAndAddress() {
    WriteSettings(ThreeDevices);
    Start();
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral(" Bee ")));
    DoubleClick(ColName, 2);
    QCOMPARE(fDialogs->Seen.at(0).Title, QStringLiteral("Edit Device"));
    QCOMPARE(fDialogs->Seen.at(0).Label, QStringLiteral("Name"));
    QCOMPARE(fDialogs->Seen.at(0).Default, QStringLiteral("B"));
    QCOMPARE(Names(), (QStringList{"A", "Bee", "C"}));
    // An edit refills the grid, and the edited row must be current again afterwards, so that the
    // next command acts on the same device.
    QCOMPARE(Grid().GetRowEx(), 2);

    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("127.0.0.33 ")));
    DoubleClick(ColIP, 3);
    QCOMPARE(fDialogs->Seen.at(1).Label, QStringLiteral("IP address in x.x.x.x format"));
    QCOMPARE(fDialogs->Seen.at(1).Default, QStringLiteral("127.0.0.3"));
    QCOMPARE(Grid().Cells(ColIP, 3), QStringLiteral("127.0.0.33"));
    QCOMPARE(Grid().GetRowEx(), 3);

    // A name of blanks is accepted and stored empty; an empty answer changes nothing.
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("   ")));
    // Add gives up on a name of blanks, but an edit stores it as an empty name. An empty answer to
    // the address question leaves the address as it is.
    DoubleClick(ColName, 1);
    QCOMPARE(fWindow->Settings()->PingList.GetItem(0)->Name(), QString());
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QString()));
    DoubleClick(ColIP, 1);
    QCOMPARE(fWindow->Settings()->PingList.GetItem(0)->IP, QStringLiteral("127.0.0.1"));
  }

  void cancelledEditKeepsTheValueAndStillRefills() {
    WriteSettings(ThreeDevices);
    TfmMain& w = Start();
    // Serves as a mark: only a refill empties this cell, so finding it empty after Cancel shows
    // that the grid was filled again though nothing changed.
    w.SetCells(ColMAC, 2, QStringLiteral("02:00:00:00:00:02"));  // as a lookup would show it
    fDialogs->Expect(TDialogAnswerer::TypeAndCancel(QStringLiteral("Changed")));
    DoubleClick(ColName, 2);
    QCOMPARE(Names(), (QStringList{"A", "B", "C"}));
    QCOMPARE(Grid().Cells(ColMAC, 2), QString());  // the grid was refilled
    fDialogs->Expect(TDialogAnswerer::TypeAndClose(QStringLiteral("127.9.9.9")));
    DoubleClick(ColIP, 2);
    QCOMPARE(Grid().Cells(ColIP, 2), QStringLiteral("127.0.0.2"));
  }

  void editOnlyWhileNotRunningAndOnlyNameOrAddress() {
    WriteSettings({{"127.0.0.1", "A"}, {"127.0.0.2", "B"}}, false, 100, 60);
    TfmMain& w = Start();
    DoubleClick(ColMAC, 1);
    DoubleClick(ColResult, 1);
    DoubleClick(ColMarker, 1);
    QCOMPARE(int(fDialogs->Seen.size()), 0);
    w.btPingRun->click();
    DoubleClick(ColName, 1);
    // Calls the handler directly, past any check in the grid's own mouse handling, so the handler
    // itself must refuse while the scan runs.
    w.grAddressesDblClickCell(1, ColIP);
    QCOMPARE(int(fDialogs->Seen.size()), 0);
    // Editing is allowed in a pause, although the Add and Delete buttons stay disabled until Stop.
    w.btPingPause->click();
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("Paused edit")));
    DoubleClick(ColName, 1);
    QCOMPARE(Grid().Cells(ColName, 1), QStringLiteral("Paused edit"));
    // Rows that hold no device.
    w.grAddressesDblClickCell(0, ColName);
    w.grAddressesDblClickCell(3, ColName);
    // Row 0 is the header and row 3 lies past the two devices. The count still stands at one from
    // the edit in the pause, so neither call opened a dialog.
    QCOMPARE(int(fDialogs->Seen.size()), 1);
  }

  void emptyListHasNothingToEdit() {
    Start();
    DoubleClick(ColName, 1);
    QCOMPARE(int(fDialogs->Seen.size()), 0);
  }

  // ---- Reorder ----

  void draggingTheMarkerCellMovesTheRow() {
    WriteSettings(ThreeDevices);
    Start();
    QWidget* viewport = Grid().viewport();
    // The press has to be on the marker column, as a press on another cell selects. The pointer
    // passes row 2 on its way from row 3 to row 1, as it would in a real drag.
    QTest::mousePress(viewport, Qt::LeftButton, {}, CellCentre(ColMarker, 3));
    QTest::mouseMove(viewport, CellCentre(ColMarker, 2));
    QTest::mouseMove(viewport, CellCentre(ColMarker, 1));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, CellCentre(ColMarker, 1));
    QCOMPARE(Names(), (QStringList{"C", "A", "B"}));
    // The list moves along with the grid, so the new order is what a close would save, and the
    // moved device stays the current one.
    QCOMPARE(fWindow->Settings()->PingList.GetItem(0)->Name(), QStringLiteral("C"));
    QCOMPARE(Grid().GetRowEx(), 1);

    // Downwards, through the grid's row-moved path.
    QVERIFY(Grid().MoveRow(1, 3));
    // Starting from C, A, B, moving row 1 to row 3 takes C to the end, which restores the first
    // order.
    QCOMPARE(Names(), (QStringList{"A", "B", "C"}));
  }

  void draggingAnotherCellSelectsInstead() {
    WriteSettings(ThreeDevices);
    Start();
    QWidget* viewport = Grid().viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, CellCentre(ColName, 3));
    QTest::mouseMove(viewport, CellCentre(ColName, 1));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, CellCentre(ColName, 1));
    QCOMPARE(Names(), (QStringList{"A", "B", "C"}));
  }

  void reorderIsRefusedUnlessStoppedWithTwoOrMore() {
    WriteSettings({{"127.0.0.1", "Only"}}, false, 100, 60);
    TfmMain& w = Start();
    bool allow = true;
    // The handler receives the flag as true and must clear it: a single device has nowhere to
    // move.
    w.grAddressesRowMove(1, allow);
    QVERIFY(!allow);
    // Closing writes the settings file. The first window has to be closed before the next file is
    // written, or its save would replace the list of two.
    w.close();
    fWindow.reset();

    WriteSettings({{"127.0.0.1", "A"}, {"127.0.0.2", "B"}}, false, 100, 60);
    TfmMain& two = Start();
    two.grAddressesRowMove(1, allow);
    QVERIFY(allow);
    two.btPingRun->click();
    QVERIFY(!Grid().MoveRow(2, 1));
    two.btPingPause->click();
    // A pause does not free the order either; the move is accepted again after Stop.
    QVERIFY(!Grid().MoveRow(2, 1));
    QCOMPARE(Names(), (QStringList{"A", "B"}));
    two.btPingStop->click();
    QVERIFY(Grid().MoveRow(2, 1));
    QCOMPARE(Names(), (QStringList{"B", "A"}));
  }

  // A drag whose release went to a menu or a dialog is over: the next click only selects.
  void dragWithALostReleaseIsForgotten_data() {
    QTest::addColumn<QString>("interruption");
    QTest::newRow("right click opens the grid menu") << "right click";
    QTest::newRow("Insert opens the add dialog") << "Insert";
    QTest::newRow("Delete opens the confirmation") << "Delete";
    QTest::newRow("Alt+T opens the Tools menu") << "Alt+T";
  }
  void dragWithALostReleaseIsForgotten() {
    QFETCH(QString, interruption);
    WriteSettings(ThreeDevices);
    Start();
    QVERIFY(FocusGrid());
    QWidget* viewport = Grid().viewport();
    // The drag is begun from row 3 and taken to row 1, but the viewport gets no release. The
    // release goes to the menu or dialog that opens next.
    QTest::mousePress(viewport, Qt::LeftButton, {}, CellCentre(ColMarker, 3));
    QTest::mouseMove(viewport, CellCentre(ColMarker, 2));
    QTest::mouseMove(viewport, CellCentre(ColMarker, 1));
    // The menu or dialog gets the release, then goes away without doing anything.
    fDialogs->Expect([interruption](QWidget* AWidget) {
      // The right button's release belongs to the press that asked for the menu; the left one is
      // the release that the drag is missing.
      if (interruption == "right click") QTest::mouseRelease(AWidget, Qt::RightButton, {}, QPoint(2, 2));
      QTest::mouseRelease(AWidget, Qt::LeftButton, {}, QPoint(2, 2));
      // The answer must leave nothing changed: a menu is closed without a choice and a dialog is
      // cancelled. The names checked at the end could otherwise differ for another reason.
      if (qobject_cast<QMenu*>(AWidget))
        AWidget->close();
      else
        TDialogAnswerer::Button(AWidget, QDialogButtonBox::Cancel)->click();
    });
    if (interruption == "right click") {
      // The window system follows the press with the menu request.
      const QPoint at = CellCentre(ColName, 1);
      QTest::mousePress(viewport, Qt::RightButton, {}, at);
      // A simulated press brings no menu request of its own, so the event is made by hand at the
      // same point, with the global position a menu opens at.
      QContextMenuEvent request(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
      QApplication::sendEvent(viewport, &request);
    }
    if (interruption == "Insert") QTest::keyClick(&Grid(), Qt::Key_Insert);
    if (interruption == "Delete") QTest::keyClick(&Grid(), Qt::Key_Delete);
    if (interruption == "Alt+T") QTest::keyClick(&Grid(), Qt::Key_T, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(int(fDialogs->Seen.size()), 1, 5000);
    // A menu or modal dialog still open would take the click that follows, so the test waits until
    // both are gone.
    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget() && !QApplication::activeModalWidget(), 5000);
    QVERIFY(viewport->cursor().shape() != Qt::SizeVerCursor);  // no drag is shown any more

    // If the drag were still alive, this release on row 2 would drop C there. The order must be
    // unchanged and row 2 merely current.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, CellCentre(ColName, 2));
    QCOMPARE(Names(), (QStringList{"A", "B", "C"}));
    QCOMPARE(ListNames(), (QStringList{"A", "B", "C"}));
    QCOMPARE(Grid().GetRowEx(), 2);
  }

  // However it is reached, a move changes the list only while the scan is stopped.
  void rowMovedOnlyWhileStopped_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("F5 during a drag, released after") << "F5 drag";
    QTest::newRow("Ctrl+Up while running") << "Ctrl+Up running";
    QTest::newRow("row moved while running") << "direct running";
    QTest::newRow("row moved while paused") << "direct paused";
  }
  void rowMovedOnlyWhileStopped() {
    QFETCH(QString, how);
    WriteSettings(ThreeDevices, false, 100, 60);
    TfmMain& w = Start();
    QWidget* viewport = Grid().viewport();
    if (how == "F5 drag") {
      QVERIFY(FocusGrid());
      QTest::mousePress(viewport, Qt::LeftButton, {}, CellCentre(ColMarker, 3));
      // The scan is started while the drag is in progress. The release comes after the status has
      // changed, so the state at the time of the drop is what counts.
      QTest::mouseMove(viewport, CellCentre(ColMarker, 1));
      QTest::keyClick(&Grid(), Qt::Key_F5);
      QTRY_COMPARE_WITH_TIMEOUT(w.PingStatus(), psRunning, 5000);
      QTest::mouseRelease(viewport, Qt::LeftButton, {}, CellCentre(ColMarker, 1));
    } else {
      w.btPingRun->click();
      if (how == "direct paused") w.btPingPause->click();
      if (how == "Ctrl+Up running") {
        Grid().SetRowEx(3);
        QTest::keyClick(&Grid(), Qt::Key_Up, Qt::ControlModifier);
      } else {
        // Reports a finished move to the window as the grid would. Since the grid normally asks
        // beforehand, this checks that the window refuses on its own as well.
        w.grAddressesRowMoved(3, 1);
      }
    }
    QCOMPARE(ListNames(), (QStringList{"A", "B", "C"}));
    QCOMPARE(Names(), (QStringList{"A", "B", "C"}));
    // The names would also be unchanged if the scan had not started at all; this rules that out.
    QVERIFY(w.PingStatus() != psStopped);
  }

  // ---- Copy, browser and the grid menu ----

  // The highlighted row is always the current one, the one Copy and Delete act on.
  void exactlyOneRowIsHighlighted_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("click below the last row") << "click below";
    QTest::newRow("Ctrl+click on the highlighted row") << "ctrl click";
    QTest::newRow("Ctrl+click on the highlighted row's marker") << "ctrl click marker";
    QTest::newRow("Ctrl+Space") << "ctrl space";
  }
  void exactlyOneRowIsHighlighted() {
    QFETCH(QString, action);
    WriteSettings(ThreeDevices);
    TfmMain& w = Start();
    QVERIFY(FocusGrid());
    Grid().SetRowEx(2);
    QCOMPARE(HighlightedRows(), QList<int>{2});
    QWidget* viewport = Grid().viewport();
    if (action == "click below") {
      // Model row 2 is the last of the three devices. Two row heights below its centre lies empty
      // viewport, which the next two checks confirm before the click is sent there.
      const QPoint below = CellCentre(ColName, 3) + QPoint(0, 2 * Grid().rowHeight(2));
      QVERIFY(viewport->rect().contains(below));
      QCOMPARE(Grid().rowAt(below.y()), -1);
      QTest::mouseClick(viewport, Qt::LeftButton, {}, below);
    }
    if (action.startsWith("ctrl click")) {
      const int col = action.endsWith("marker") ? ColMarker : ColName;
      // In a plain multiple selection this click would take the highlight off row 2 and leave a
      // current row that is not highlighted.
      QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, CellCentre(col, 2));
    }
    if (action == "ctrl space") QTest::keyClick(&Grid(), Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(HighlightedRows(), QList<int>{Grid().GetRowEx()});
    QCOMPARE(Grid().GetRowEx(), 2);

    w.mnCopyName->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("B"));
    fDialogs->Expect(TDialogAnswerer::Ok());
    w.btDelete->click();
    // Copy and Delete both act on B, the highlighted row, and after the delete there is again one
    // highlighted row, which is the current one.
    QCOMPARE(Names(), (QStringList{"A", "C"}));
    QCOMPARE(HighlightedRows(), QList<int>{Grid().GetRowEx()});
  }

  // ---- Many rows: select, delete, sort, filter ----

  // The rows in the order the view shows them.
  QStringList ShownNames() {
    // Goes through the model, whose rows follow sorting and filtering. Rows hidden by the filter
    // are missing here, while Names() and ListNames() still have them.
    QStringList names;
    for (int row = 0; row < Grid().model()->rowCount(); ++row)
      names.append(Grid().model()->index(row, ColName).data().toString());
    return names;
  }
  // Rounds of results for the devices named: down (no answer) or up, enough for the verdicts.
  void GiveVerdicts(const QStringList& ADown, const QStringList& AUp) {
    // Results that come in while an earlier test's history is read back wait for it: on a
    // loaded machine that is longer than the test looks.
    QTRY_VERIFY_WITH_TIMEOUT(!fWindow->Alerts().Restoring(), 10000);
    TPingOutcomes round;
    const TPingList& list = fWindow->Settings()->PingList;
    for (int i = 0; i < list.Count(); ++i) {
      const TPingItem* item = list.GetItem(i);
      // A device in neither list gets no outcome at all, so its state stays unknown. The sort test
      // needs such a device.
      if (!ADown.contains(item->Name()) && !AUp.contains(item->Name())) continue;
      TPingOutcome outcome;
      outcome.DeviceId = item->Id();
      outcome.IP = item->IP;
      outcome.Name = item->Name();
      outcome.Online = AUp.contains(item->Name());
      outcome.Status = outcome.Online ? rsEcho : rsTimeOut;
      outcome.RoundTripMicros = 500;
      round.append(outcome);
    }
    // The outcomes are sent through the scan's own signal, so everything listening to it gets them
    // as after real pings. Nothing is sent on the network and the scan need not be running.
    for (int i = 0; i < 5; ++i) emit fWindow->ScanCycle().Events().PingResults(round);
  }
  void ClickHeader(int ACol) {
    QHeaderView* header = Grid().horizontalHeader();
    // The middle of the section keeps the click away from its edges, where a header takes the
    // mouse for resizing. The position is in the header's viewport, so it is right for any column
    // width.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(ACol) + header->sectionSize(ACol) / 2, 5));
  }

  // One question for all the rows selected; for one device it is the question it always was.
  void deleteTakesEverySelectedRowAfterOneQuestion_data() {
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("one") << QList<int>{2} << "Delete selected item from the list ?" << QStringList{"A", "C"};
    QTest::newRow("two apart") << QList<int>{1, 3} << "Delete 2 selected devices from the list ?" << QStringList{"B"};
    QTest::newRow("all") << QList<int>{1, 2, 3} << "Delete 3 selected devices from the list ?" << QStringList{};
  }
  void deleteTakesEverySelectedRowAfterOneQuestion() {
    QFETCH(QList<int>, selected);
    QFETCH(QString, question);
    QFETCH(QStringList, left);
    WriteSettings(ThreeDevices);
    TfmMain& w = Start();
    // The row numbers are the grid's, starting at 1. Rows 1 and 3 are not neighbours, so the
    // delete must not take B, which lies between them.
    Grid().SelectRows(std::vector<int>(selected.begin(), selected.end()));
    fDialogs->Expect(TDialogAnswerer::Ok());
    w.btDelete->click();
    QCOMPARE(int(fDialogs->Seen.size()), 1);
    QCOMPARE(fDialogs->Seen.at(0).Label, question);
    QCOMPARE(ListNames(), left);
    // With every device gone the grid shows its one blank row, which Names() reports as a single
    // empty string, while the list itself is empty.
    QCOMPARE(Names(), left.isEmpty() ? QStringList{QString()} : left);
    QCOMPARE(HighlightedRows(), QList<int>{Grid().GetRowEx()});
    QVERIFY(Close());
    // The blank behind the element name matters: without it PingList and PingTimeout would be
    // counted too.
    QCOMPARE(ReadSettings().count(QStringLiteral("<Ping ")), left.size());
  }

  // Shift+Down and Ctrl+click add rows to the selection.
  void shiftAndCtrlSelectMany() {
    WriteSettings(ThreeDevices);
    Start();
    QVERIFY(FocusGrid());
    Grid().SetRowEx(1);
    QTest::keyClick(&Grid(), Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(HighlightedRows(), (QList<int>{1, 2}));
    // Setting the current row reduces the selection to that row again, so the Ctrl+click starts
    // from row 1 and not from the two rows selected before.
    Grid().SetRowEx(1);
    QTest::mouseClick(Grid().viewport(), Qt::LeftButton, Qt::ControlModifier, CellCentre(ColName, 3));
    QCOMPARE(HighlightedRows(), (QList<int>{1, 3}));
    QCOMPARE(Grid().GetRowEx(), 3);  // the row clicked is the one Edit takes
  }

  // A delete takes the rows out and leaves the others as they were: their MACs, results and
  // places in the scan; no refill, no new MAC lookups, no marker left behind.
  void deleteKeepsTheOtherRowsAsTheyAre() {
    // Nothing is refused here; the object is used for its lookups, which give every device a known
    // MAC that can be recognised after the delete.
    TRefusedLookupThreads lookups({});
    WriteSettings({{"127.0.0.1", "A"}, {"127.0.0.2", "B"}, {"127.0.0.3", "C"}, {"127.0.0.4", "D"}, {"127.0.0.5", "E"}});
    TfmMain& w = Start();
    QTRY_COMPARE_WITH_TIMEOUT(Grid().Cells(ColMAC, 5), QStringLiteral("02:00:00:00:00:05"), 5000);
    Grid().AddImageIdx(ColMarker, 5, ImgPingMarker, haCenter, vaCenter);  // one at a time leaves it after a stop
    GiveVerdicts({"B"}, {"A", "C", "D", "E"});
    Grid().SelectRows({2, 4});
    fDialogs->Expect(TDialogAnswerer::Ok());
    w.btDelete->click();
    // Rows 2 and 4 go, so C moves from row 3 to 2 and E from row 5 to 3. Everything kept by row
    // number has to move with them.
    QCOMPARE(Names(), (QStringList{"A", "C", "E"}));
    for (int row = 1; row <= 3; ++row) {
      const TPingItem* item = w.Settings()->PingList.GetItem(row - 1);
      QCOMPARE(Grid().Cells(ColMAC, row), QString::fromStdString(TRefusedLookupThreads::MacOf(item->IP.toStdString())));
      // The scan's own table must point to the new rows as well, or E's next result would still go
      // to row 5. The statistics are found by device id and stay with the device.
      QCOMPARE(w.ScanCycle().Rows().RowOf(item->Id()), row);
      QCOMPARE(Grid().CellImageIdx(ColMarker, row), -1);
      QVERIFY(w.Recorder().StatsOf(item->Id()));
    }
    w.btPingRun->click();
    QTRY_COMPARE_WITH_TIMEOUT(RowsWithResults(), 3, 10000);
    w.btPingStop->click();
  }

  // Sorting shows the rows in another order; the list, and the file, keep theirs.
  void headerClicksSortTheRowsShownOnly_data() {
    // Clicks on one header go round in three steps: ascending, descending, list order.
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("name descending") << int(ColName) << 2 << QStringList{"ten", "nine", "eight"};
    // As text, the address ending in 10 would come before those ending in 8 and 9; compared as
    // numbers it comes last.
    QTest::newRow("addresses as numbers") << int(ColIP) << 1 << QStringList{"eight", "nine", "ten"};
    QTest::newRow("addresses descending") << int(ColIP) << 2 << QStringList{"ten", "nine", "eight"};
    QTest::newRow("result: down, up, unknown") << int(ColResult) << 1 << QStringList{"ten", "eight", "nine"};
    QTest::newRow("third click: list order") << int(ColIP) << 3 << QStringList{"nine", "ten", "eight"};
  }
  void headerClicksSortTheRowsShownOnly() {
    QFETCH(int, column);
    QFETCH(int, clicks);
    QFETCH(QStringList, shown);
    // The list order is neither ascending nor descending by name or by address, so none of the
    // sorted results can be mistaken for it.
    const QList<TDevice> devices = {{"127.0.0.9", "nine"}, {"127.0.0.10", "ten"}, {"127.0.0.8", "eight"}};
    WriteSettings(devices);
    Start();
    QVERIFY(Close());
    // The first start and close let the program write the file in its own layout. The text after
    // sorting can then be compared with it character by character.
    const QString unsorted = ReadSettings();
    TfmMain& w = Start();
    GiveVerdicts({"ten"}, {"eight"});
    for (int i = 0; i < clicks; ++i) ClickHeader(column);
    QCOMPARE(ShownNames(), shown);
    QCOMPARE(ListNames(), (QStringList{"nine", "ten", "eight"}));
    QCOMPARE(Names(), (QStringList{"nine", "ten", "eight"}));
    // One and two clicks leave the view sorted; the third gives the list order back, and the grid
    // then counts as not arranged.
    QCOMPARE(w.grAddresses->Arranged(), clicks < 3);
    QVERIFY(Close());
    QCOMPARE(ReadSettings(), unsorted);
  }

  // Rows are moved in list order only, and the user is told why not otherwise.
  void movingRowsIsRefusedWhileSortedOrFiltered_data() {
    QTest::addColumn<QString>("arrangement");
    QTest::newRow("sorted") << "sorted";
    QTest::newRow("filtered") << "filtered";
  }
  void movingRowsIsRefusedWhileSortedOrFiltered() {
    QFETCH(QString, arrangement);
    WriteSettings(ThreeDevices);
    TfmMain& w = Start();
    if (arrangement == "sorted") ClickHeader(ColName);
    if (arrangement == "filtered") {
      w.pnFilter->Open();
      // All three addresses contain this text, so no row disappears. An active filter is enough to
      // refuse a move, even when every device is still shown.
      QTest::keyClicks(w.pnFilter->edText, QStringLiteral("127"));
    }
    QVERIFY(!Grid().MoveRow(2, 1));
    QCOMPARE(ListNames(), (QStringList{"A", "B", "C"}));
    QVERIFY(QToolTip::text().contains(QStringLiteral("list order")));
  }

  // Ctrl+F opens the bar; what is typed narrows the rows as it is typed; Esc shows them all.
  void filterBarNarrowsTheRowsAndEscShowsAll_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("downOnly");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("escInGrid");  // Esc pressed with the focus back in the grid
    QTest::newRow("name, any case") << "b" << false << QStringList{"B"} << false;
    QTest::newRow("address") << "0.0.3" << false << QStringList{"C"} << false;
    // The MACs come from the last digits, so this text is found in the MAC of B alone, and neither
    // name nor address holds it.
    QTest::newRow("MAC") << "00:02" << false << QStringList{"B"} << true;
    QTest::newRow("nothing matches") << "zzz" << false << QStringList{} << false;
    QTest::newRow("down only") << "" << true << QStringList{"C"} << true;
    QTest::newRow("down only and a name") << "b" << true << QStringList{} << false;
  }
  void filterBarNarrowsTheRowsAndEscShowsAll() {
    QFETCH(QString, typed);
    QFETCH(bool, downOnly);
    QFETCH(QStringList, shown);
    QFETCH(bool, escInGrid);
    TRefusedLookupThreads lookups({});
    WriteSettings(ThreeDevices);
    TfmMain& w = Start();
    // The row that filters by MAC needs the lookups done before anything is typed.
    QTRY_COMPARE_WITH_TIMEOUT(Grid().Cells(ColMAC, 3), QStringLiteral("02:00:00:00:00:03"), 5000);
    GiveVerdicts({"C"}, {"A", "B"});
    QVERIFY(w.pnFilter->isHidden());
    QVERIFY(FocusGrid());
    QTest::keySequence(&w, QKeySequence::Find);
    QVERIFY(w.pnFilter->isVisible());
    QVERIFY(w.pnFilter->edText->hasFocus());
    // For the row that has no text no key is sent, and the check box below is then the only
    // filter. With both given, a device must meet both to be shown.
    QTest::keyClicks(w.pnFilter->edText, typed);
    if (downOnly) w.pnFilter->cbDownOnly->click();
    QCOMPARE(ShownNames(), shown);
    // Esc must work from the text field and from the grid alike, and closing the bar takes the
    // filter off, so all devices are shown again.
    if (escInGrid) {
      QVERIFY(FocusGrid());
      QTest::keyClick(&Grid(), Qt::Key_Escape);
    } else {
      QTest::keyClick(w.pnFilter->edText, Qt::Key_Escape);
    }
    QVERIFY(w.pnFilter->isHidden());
    QCOMPARE(ShownNames(), (QStringList{"A", "B", "C"}));
    QCOMPARE(ListNames(), (QStringList{"A", "B", "C"}));
  }

  // "Select Down Devices" selects them all, for one Delete.
  void selectDownDevicesThenDeleteThem() {
    WriteSettings(ThreeDevices);
    TfmMain& w = Start();
    GiveVerdicts({"A", "C"}, {"B"});
    w.mnSelectDown->trigger();
    QCOMPARE(HighlightedRows(), (QList<int>{1, 3}));
    fDialogs->Expect(TDialogAnswerer::Ok());
    w.btDelete->click();
    QCOMPARE(fDialogs->Seen.at(0).Label, QStringLiteral("Delete 2 selected devices from the list ?"));
    QCOMPARE(ListNames(), QStringList{"B"});
  }

  // The address is stored as typed; the URL is made of it without the blanks around it.
  void sendToBrowserUsesTheTrimmedAddress_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("url");
    QTest::newRow("trailing blank") << "127.0.0.2 " << "http://127.0.0.2";
    QTest::newRow("blanks and tabs around") << " \t127.0.0.2\t " << "http://127.0.0.2";
    QTest::newRow("line end typed along") << "127.0.0.2\r\n" << "http://127.0.0.2";
    QTest::newRow("control character in front") << QString(QChar(1)) + "127.0.0.2" << "http://127.0.0.2";
    QTest::newRow("only blanks: nothing") << "  \t " << "";
    QTest::newRow("blank inside: nothing") << "127.0 .0.2" << "";
  }
  void sendToBrowserUsesTheTrimmedAddress() {
    QFETCH(QString, address);
    QFETCH(QString, url);
    WriteSettings({{"127.0.0.1", "A"}, {"127.0.0.2", "B"}});
    TfmMain& w = Start();
    // Written straight into the list, because the add and edit dialogs would trim or refuse most
    // of these texts. This is how a text with blanks around it reaches the browser command.
    w.Settings()->PingList.GetItem(1)->IP = address;
    Grid().SetRowEx(2);
    w.mnSendToBrowser->trigger();
    w.pmSendToBrowser->trigger();
    // Both menu items were triggered, so a usable address is opened twice and an unusable one not
    // at all.
    const QList<QUrl> expected = url.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(url), QUrl(url)};
    QCOMPARE(fOpenedUrls, expected);
    QCOMPARE(w.Settings()->PingList.GetItem(1)->IP, address);  // still as typed
  }

  void copyPutsTheCurrentDevicesTextsOnTheClipboard() {
    WriteSettings({{"127.0.0.1", "A"}, {"127.0.0.2", "Printer 2"}});
    TfmMain& w = Start();
    Grid().SetRowEx(2);
    w.mnCopyName->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Printer 2"));
    w.mnCopyIPAddress->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("127.0.0.2"));
    // No MAC known for a loopback address: the clipboard keeps what it had.
    QCOMPARE(w.Settings()->PingList.GetItem(1)->MAC(), QString());
    // Copying an empty MAC must not empty the clipboard, so the address copied just before is
    // still there.
    w.mnCopyMACAddress->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("127.0.0.2"));
  }

  void gridMenuEnablingFollowsTheCurrentDevice() {
    // One device with both texts, one without a name and one without an address, so each menu item
    // is seen enabled and disabled. The MAC is not known for any of them and its item stays
    // disabled.
    WriteSettings({{"127.0.0.1", "Named"}, {"127.0.0.2", ""}, {"", "No address"}});
    Start();
    Grid().SetRowEx(1);
    QCOMPARE(GridMenu(), QStringLiteral("Send:1 Name:1 IP:1 MAC:0"));
    Grid().SetRowEx(2);
    QCOMPARE(GridMenu(), QStringLiteral("Send:1 Name:0 IP:1 MAC:0"));
    Grid().SetRowEx(3);
    QCOMPARE(GridMenu(), QStringLiteral("Send:0 Name:1 IP:0 MAC:0"));
    OpenTools();
    QVERIFY(!fWindow->pmSendToBrowser->isEnabled());
    Grid().SetRowEx(1);
    OpenTools();
    QVERIFY(fWindow->pmSendToBrowser->isEnabled());
  }

  void sendToBrowserOpensTheAddressFromBothMenus() {
    WriteSettings({{"127.0.0.1", "A"}, {"127.0.0.2", "B"}});
    TfmMain& w = Start();
    Grid().SetRowEx(2);
    w.mnSendToBrowser->trigger();
    Grid().SetRowEx(1);
    // The current row changes between the two commands, so the order of the two addresses shows
    // that each reads the row at the moment it is triggered.
    w.pmSendToBrowser->trigger();
    QCOMPARE(fOpenedUrls, (QList<QUrl>{QUrl("http://127.0.0.2"), QUrl("http://127.0.0.1")}));
  }

  void rightClickSelectsTheRowThenOpensTheGridMenu() {
    WriteSettings(ThreeDevices);
    Start();
    Grid().SetRowEx(1);
    QPoint shownAt;
    // The position is read while the menu is open, then the menu is closed so that the event loop
    // is free again.
    fDialogs->Expect([&](QWidget* AMenu) {
      shownAt = AMenu->pos();
      AMenu->close();
    });
    const QPoint at = CellCentre(ColMAC, 3);
    // Row 1 is current when the request comes for row 3. Finding row 3 current afterwards shows
    // that the right click chose the row before the menu was set up.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Grid().viewport()->mapToGlobal(at));
    QApplication::sendEvent(Grid().viewport(), &event);
    QTRY_COMPARE_WITH_TIMEOUT(int(fDialogs->Seen.size()), 1, 5000);
    QCOMPARE(fDialogs->Seen[0].ClassName, QStringLiteral("QMenu"));
    QCOMPARE(Grid().GetRowEx(), 3);
    QCOMPARE(shownAt, Grid().viewport()->mapToGlobal(at));
  }

  // ---- Why pings fail ----

  void statusLineStaysHiddenWhileThereIsNothingToSay() {
    TfmMain& w = Start();
    QVERIFY(w.lbStatus);
    QCOMPARE(w.lbStatus->objectName(), QStringLiteral("lbStatus"));
    QVERIFY(w.lbStatus->isHidden());
    QCOMPARE(Grid().geometry(), w.centralWidget()->rect());  // the grid keeps the whole client area

    // The longest text the engine has; the window keeps its size, the line wraps.
    const QString fix = QStringLiteral(
        "Operation not permitted. Pinging needs a raw ICMP socket or the kernel's unprivileged ICMP socket, and "
        "neither may be opened. Give the program the capability: \"setcap cap_net_raw+ep /usr/local/bin/ostavel\" "
        "(as root), or let your group open unprivileged ICMP sockets: \"sysctl -w "
        "net.ipv4.ping_group_range='1000 1000'\" (as root).");
    // The smallest window makes the line wrap most and leaves the grid the least room, so it is
    // the hardest case for the checks below.
    w.resize(w.minimumSize());
    QCoreApplication::processEvents();
    const QSize size = w.size();
    w.ShowStatus(QStringLiteral("Socket Error # 1\r\n") + fix);
    QVERIFY(w.lbStatus->isVisible());
    // The line break arrives as carriage return and line feed and is shown as a plain line feed.
    QCOMPARE(w.lbStatus->text(), QStringLiteral("Socket Error # 1\n") + fix);
    QCoreApplication::processEvents();
    QCOMPARE(w.size(), size);
    QVERIFY(w.lbStatus->geometry().top() > Grid().geometry().bottom());
    QVERIFY(w.centralWidget()->rect().contains(w.lbStatus->geometry()));
    // The grid must keep more than its header, so that at least part of a row stays in sight above
    // the wrapped text.
    QVERIFY(Grid().height() > Grid().horizontalHeader()->height());
    w.ShowStatus(QString());
    QVERIFY(w.lbStatus->isHidden());
    QCoreApplication::processEvents();
    // Hiding the line must give its space back to the grid once the layout has run.
    QCOMPARE(Grid().geometry(), w.centralWidget()->rect());
  }

  void failedPingTellsItsReasonInTheResultTooltipAndTheStatusLine() {
    // A device read without an address is never sent a request: a failure of this machine.
    WriteSettings({{"127.0.0.1", "Loopback"}, {"", "No address"}}, true, 300, 60);
    TfmMain& w = Start();
    QTRY_VERIFY_WITH_TIMEOUT(Grid().CellImageIdx(ColResult, 2) >= 0, 10000);
    QCOMPARE(Grid().CellImageIdx(ColResult, 2), ImgOffline);
    // The number comes from the system's own header, because its value is not the same on every
    // platform.
    const QString reason = QStringLiteral("Socket Error # %1\nHost not found.").arg(EAI_NONAME);
    QCOMPARE(Grid().CellHint(ColResult, 2), reason);
    // Where the machine may ping, row 1 is online without a hint and the line shows the failure of
    // row 2. Where it may not, row 1 fails with a reason of its own, and the text of the line is
    // not compared.
    if (Grid().CellImageIdx(ColResult, 1) == ImgOnline) {
      QCOMPARE(Grid().CellHint(ColResult, 1), QString());
      QCOMPARE(w.lbStatus->text(), reason);
    } else {
      QVERIFY(!Grid().CellHint(ColResult, 1).isEmpty());  // this machine cannot ping at all
    }
    QVERIFY(w.lbStatus->isVisible());

    const QPoint at = CellCentre(ColResult, 2);
    // Sends the help event that hovering would cause, so the test need not wait for the tooltip
    // delay. The tip is hidden afterwards so that it is not still showing in a later check.
    QHelpEvent help(QEvent::ToolTip, at, Grid().viewport()->mapToGlobal(at));
    QApplication::sendEvent(Grid().viewport(), &help);
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
    QVERIFY2(QToolTip::text().contains(QStringLiteral("Host not found.")), qPrintable(QToolTip::text()));
    QToolTip::hideText();

    // Stop empties the Result column, hints included; the line keeps the last local failure.
    QTest::mouseClick(w.btPingStop, Qt::LeftButton);
    QCOMPARE(Grid().CellHint(ColResult, 2), QString());
    QVERIFY(w.lbStatus->isVisible());
  }

  // A device typed as a host name tells in its address cell's tooltip where its pings went; one
  // typed as an address tells nothing. The address is the run's own: the file never holds it.
  void aHostNamesAddressTooltipTellsTheAddressItWasPingedAt() {
    WriteSettings({{"localhost", "By name"}, {"::1", "By address"}}, true, 300, 60);
    TfmMain& w = Start();
    // Reads the text from the model under the tooltip role, which is what the view asks for when
    // it shows a tip.
    const auto tooltip = [this](int ARow) {
      return Grid().model()->index(ARow - 1, ColIP).data(Qt::ToolTipRole).toString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(Grid().CellImageIdx(ColResult, 1) >= 0 && Grid().CellImageIdx(ColResult, 2) >= 0, 10000);
    QVERIFY2(tooltip(1).contains(QStringLiteral("Resolved to 127.0.0.1")), qPrintable(tooltip(1)));
    QCOMPARE(tooltip(2), QString());
    QCOMPARE(w.grAddresses->Cells(ColIP, 1), QStringLiteral("localhost"));
    QVERIFY(Close());
    const QString saved = ReadSettings();
    QVERIFY2(saved.contains(QStringLiteral("<Ping IP=\"localhost\" Name=\"By name\"/>")), qPrintable(saved));
    // The file holds the host name as typed. Saving the resolved address in its place would tie
    // the device to one address from then on.
    QVERIFY2(!saved.contains(QStringLiteral("127.0.0.1")), qPrintable(saved));
  }

  // ---- Tools ----

  void toolsMenuOpensBelowTheButtonWithCurrentCaptions() {
    TfmMain& w = Start();
    QPoint shownAt;
    fDialogs->Expect([&](QWidget* AMenu) {
      shownAt = AMenu->pos();
      AMenu->close();
    });
    // A press without a release, so the menu has to open on the press itself.
    QTest::mousePress(w.btAbout, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(int(fDialogs->Seen.size()), 1, 5000);
    QCOMPARE(fDialogs->Seen[0].ClassName, QStringLiteral("QMenu"));
    // The expected place is the button's lower left corner in screen coordinates.
    QCOMPARE(shownAt, w.btAbout->mapToGlobal(QPoint(0, w.btAbout->height())));
    QCOMPARE(w.mnLocalIP->text(), QStringLiteral("Local IP: ") + LocalIPAddress());
    QCOMPARE(w.mnPingTimeout->text(), QStringLiteral("Ping Timeout (currently 0.3 secs)"));
    QCOMPARE(w.mnScanInterval->text(), QStringLiteral("Scan Interval (currently 1 secs)"));
    QCOMPARE(w.mnSimultaneousPings->text(), QStringLiteral("Simultaneous Pings (currently 1)"));
  }

  void pingTimeoutCaptionUsesTheUsersDecimalSeparator() {
    WriteSettings({}, false, 1500, 12);
    // Set before the window starts; 1500 milliseconds must then be shown with a comma, as 1,5. The
    // dialog reads the same notation, so 0,7 is stored as 700.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    Start();
    OpenTools();
    QCOMPARE(fWindow->mnPingTimeout->text(), QStringLiteral("Ping Timeout (currently 1,5 secs)"));
    QCOMPARE(fWindow->mnScanInterval->text(), QStringLiteral("Scan Interval (currently 12 secs)"));
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("0,7")));
    fWindow->mnPingTimeout->trigger();
    QCOMPARE(fDialogs->Seen.at(0).Default, QStringLiteral("1,5"));
    QCOMPARE(fWindow->Settings()->PingTimeout(), 700);
  }

  // Halves round up, in the caption and in the dialog's text alike; Cancel stores that text.
  void pingTimeoutShownRoundedHalfUp_data() {
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("afterCancel");
    QTest::newRow("150") << 150 << "0.2" << 200;
    QTest::newRow("250") << 250 << "0.3" << 300;
    QTest::newRow("850") << 850 << "0.9" << 900;
    QTest::newRow("1234") << 1234 << "1.2" << 1200;
    // Rounding 2.95 carries into the whole number. The zero behind the point is shown, as one
    // decimal is always written here.
    QTest::newRow("2950") << 2950 << "3.0" << 3000;
  }
  void pingTimeoutShownRoundedHalfUp() {
    QFETCH(int, stored);
    QFETCH(QString, shown);
    QFETCH(int, afterCancel);
    WriteSettings({}, false, stored, 5);
    TfmMain& w = Start();
    QCOMPARE(w.Settings()->PingTimeout(), stored);
    OpenTools();
    QCOMPARE(w.mnPingTimeout->text(), QStringLiteral("Ping Timeout (currently %1 secs)").arg(shown));
    fDialogs->Expect(TDialogAnswerer::Cancel());
    w.mnPingTimeout->trigger();
    QCOMPARE(fDialogs->Seen.at(0).Default, shown);
    // Cancel hands back the text the dialog opened with, and that text is read like an answer:
    // 1234 is shown as 1.2 and is therefore stored as 1200.
    QCOMPARE(w.Settings()->PingTimeout(), afterCancel);
  }

  void pingTimeoutDialog_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("milliseconds");
    // 5 seconds is above the range and becomes its upper end, 3.0 seconds or 3000 milliseconds;
    // 0.05 becomes the lower end, 100.
    QTest::newRow("5 is clamped") << "ok" << "5" << 3000;
    QTest::newRow("0.05 is clamped") << "ok" << "0.05" << 100;
    // Text that is not a number gives 2000 and not the value that was set before.
    QTest::newRow("abc") << "ok" << "abc" << 2000;
    QTest::newRow("1.5") << "ok" << "1.5" << 1500;
    // 0.1234 seconds is 123.4 milliseconds, and the fraction is cut off. The limit to one decimal
    // belongs to the display and not to what may be typed.
    QTest::newRow("0.1234 truncated") << "ok" << "0.1234" << 123;
    QTest::newRow("cancel keeps it") << "cancel" << "2.5" << 300;
    QTest::newRow("close keeps it") << "close" << "2.5" << 300;
  }
  void pingTimeoutDialog() {
    QFETCH(QString, answer);
    QFETCH(QString, text);
    QFETCH(int, milliseconds);
    Start();
    fDialogs->Expect(answer == "ok"       ? TDialogAnswerer::TypeAndOk(text)
                     : answer == "cancel" ? TDialogAnswerer::TypeAndCancel(text)
                                          : TDialogAnswerer::TypeAndClose(text));
    fWindow->mnPingTimeout->trigger();
    QCOMPARE(fDialogs->Seen.at(0).Title, QStringLiteral("Set Ping Timeout"));
    QCOMPARE(fDialogs->Seen.at(0).Label, QStringLiteral("0.1 .. 3.0 seconds"));
    QCOMPARE(fDialogs->Seen.at(0).Default, QStringLiteral("0.3"));
    QCOMPARE(fWindow->Settings()->PingTimeout(), milliseconds);
  }

  void scanIntervalDialog_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds");
    QTest::newRow("0 is clamped") << "ok" << "0" << 1;
    QTest::newRow("120 is clamped") << "ok" << "120" << 60;
    // Text that is not a number gives 10 seconds, although 4 was set. Cancel and close keep the 4.
    QTest::newRow("xyz") << "ok" << "xyz" << 10;
    QTest::newRow("30") << "ok" << "30" << 30;
    QTest::newRow("cancel keeps it") << "cancel" << "30" << 4;
    QTest::newRow("close keeps it") << "close" << "30" << 4;
  }
  void scanIntervalDialog() {
    QFETCH(QString, answer);
    QFETCH(QString, text);
    QFETCH(int, seconds);
    WriteSettings({}, false, 300, 4);
    Start();
    fDialogs->Expect(answer == "ok"       ? TDialogAnswerer::TypeAndOk(text)
                     : answer == "cancel" ? TDialogAnswerer::TypeAndCancel(text)
                                          : TDialogAnswerer::TypeAndClose(text));
    fWindow->mnScanInterval->trigger();
    QCOMPARE(fDialogs->Seen.at(0).Title, QStringLiteral("Set Interval"));
    QCOMPARE(fDialogs->Seen.at(0).Label, QStringLiteral("1 .. 60 seconds"));
    QCOMPARE(fDialogs->Seen.at(0).Default, QStringLiteral("4"));
    QCOMPARE(fWindow->Settings()->ScanInterval(), seconds);
  }

  void simultaneousPingsDialog_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("64") << "ok" << "64" << 64;
    QTest::newRow("0 is clamped") << "ok" << "0" << 1;
    QTest::newRow("5000 is clamped") << "ok" << "5000" << 1024;
    // Here a text that is not a whole number keeps the current 8, unlike the timeout and interval
    // dialogs, which fall back to a fixed value. Whole numbers outside the range are still moved
    // to its nearest end.
    QTest::newRow("abc keeps it") << "ok" << "abc" << 8;
    QTest::newRow("1.5 keeps it") << "ok" << "1.5" << 8;
    QTest::newRow("cancel keeps it") << "cancel" << "30" << 8;
    QTest::newRow("close keeps it") << "close" << "30" << 8;
  }
  void simultaneousPingsDialog() {
    QFETCH(QString, answer);
    QFETCH(QString, text);
    QFETCH(int, count);
    WriteSettingsText(WithOptions(SettingsXml({}, false, 300, 4), QStringLiteral("<SimultaneousPings>8</SimultaneousPings>")));
    TfmMain& w = Start();
    OpenTools();
    QCOMPARE(w.mnSimultaneousPings->text(), QStringLiteral("Simultaneous Pings (currently 8)"));
    fDialogs->Expect(answer == "ok"       ? TDialogAnswerer::TypeAndOk(text)
                     : answer == "cancel" ? TDialogAnswerer::TypeAndCancel(text)
                                          : TDialogAnswerer::TypeAndClose(text));
    w.mnSimultaneousPings->trigger();
    QCOMPARE(fDialogs->Seen.at(0).Title, QStringLiteral("Set Simultaneous Pings"));
    QCOMPARE(fDialogs->Seen.at(0).Label, QStringLiteral("1 .. 1024"));
    QCOMPARE(fDialogs->Seen.at(0).Default, QStringLiteral("8"));
    QCOMPARE(w.Settings()->Options.SimultaneousPings(), count);
  }

  void simultaneousPingsCanBeSetInEveryScanState() {
    WriteSettings(ThreeDevices, true, 300, 60);
    TfmMain& w = Start();
    // Pairs each button handler with the state it leads to. The order matters: the scan starts out
    // running, is then paused and at last stopped.
    const struct {
      void (TScanCycle::*press)();
      TPingStatus state;
    } states[] = {{&TScanCycle::btPingRunClick, psRunning},
                  {&TScanCycle::btPingPauseClick, psPaused},
                  {&TScanCycle::btPingStopClick, psStopped}};
    // A window without this option starts at 1, so 2, 3 and 4 are each a change from the value
    // before, and every state shows that its own answer was stored.
    int expected = 2;
    for (const auto& s : states) {
      (w.ScanCycle().*s.press)();
      QCOMPARE(w.PingStatus(), s.state);
      fDialogs->Expect(TDialogAnswerer::TypeAndOk(QString::number(expected)));
      w.mnSimultaneousPings->trigger();
      QCOMPARE(w.Settings()->Options.SimultaneousPings(), expected);
      ++expected;
    }
  }

  // Several at once over loopback: every row gets its result, and the value is kept in the file.
  void aRoundWithSeveralAtOnceShowsEveryResultAndTheOptionIsSaved() {
    QList<TDevice> devices;
    for (int i = 1; i <= 12; ++i) devices.append({QStringLiteral("127.0.0.%1").arg(i), QStringLiteral("D%1").arg(i)});
    WriteSettingsText(WithOptions(SettingsXml(devices, true, 1000, 60), QStringLiteral("<SimultaneousPings>5</SimultaneousPings>")));
    TfmMain& w = Start();
    // Twelve devices are waiting, but no more than five requests may be out at once. With the
    // interval of 60 seconds, the results counted below come from the first round.
    QVERIFY(w.ScanCycle().PingsOut() <= 5);
    QTRY_COMPARE_WITH_TIMEOUT(RowsWithResults(), 12, 20000);
    QCOMPARE(w.ScanCycle().PingsOut(), 0);
    QVERIFY(Close());
    const QString saved = ReadSettings();
    // The fragment includes indentation and the closing tag of the document, so it also fails if
    // the element is saved elsewhere or another option is written beside it.
    QVERIFY2(saved.contains(QStringLiteral("<Options>\n    <SimultaneousPings>5</SimultaneousPings>\n  </Options>\n</Settings>")),
             qPrintable(saved));
  }

  // Closing drops what is out: nothing is waited for, the settings are saved, and the results
  // that were under way never reach the destroyed window.
  void closingWithPingsOutSavesAndWaitsForNothing() {
    QList<TDevice> devices;
    for (int i = 1; i <= 40; ++i) devices.append({QStringLiteral("127.0.1.%1").arg(i), QStringLiteral("D%1").arg(i)});
    // One request every 100 ms: most of the 40 are still out when the window closes.
    WriteSettingsText(WithOptions(SettingsXml(devices, true, 3000, 60),
                                  QStringLiteral("<SimultaneousPings>40</SimultaneousPings><RequestSpacing>100000</RequestSpacing>")));
    TfmMain& w = Start();
    QVERIFY(w.ScanCycle().PingsOut() > 0);
    QVERIFY(Close());
    // The window has been closed but not destroyed, so it can still be asked: nothing is out and
    // no timer is left to send more.
    QCOMPARE(w.ScanCycle().PingsOut(), 0);
    QVERIFY(!w.PingTimer->isActive());
    QVERIFY2(ReadSettings().contains(QStringLiteral("<Running>-1</Running>")), qPrintable(ReadSettings()));
    fWindow.reset();
    // With the window destroyed, these passes give results that were under way a chance to arrive.
    // One that still held a pointer to the window would crash here.
    for (int pass = 0; pass < 10; ++pass) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  // While a ping is out the window thread is free: clicks are handled at once.
  void theWindowTakesInputWhilePingsAreOut() {
    QList<TDevice> devices;
    for (int i = 1; i <= 10; ++i) devices.append({QStringLiteral("127.0.2.%1").arg(i), QStringLiteral("D%1").arg(i)});
    // 200000 microseconds between requests spreads ten devices over almost two seconds, so a pause
    // clicked right after the start finds most of them not yet sent.
    WriteSettingsText(WithOptions(SettingsXml(devices, true, 3000, 60),
                                  QStringLiteral("<SimultaneousPings>10</SimultaneousPings><RequestSpacing>200000</RequestSpacing>")));
    TfmMain& w = Start();
    QVERIFY(w.ScanCycle().PingsOut() > 0);
    QTest::mouseClick(w.btPingPause, Qt::LeftButton);
    QCOMPARE(w.PingStatus(), psPaused);
    QVERIFY(w.ScanCycle().PingsOut() > 0);  // still out: what left finishes and shows
    // What had not left yet (one request every 200 ms) is taken back: nothing more is sent.
    QTRY_COMPARE_WITH_TIMEOUT(w.ScanCycle().PingsOut(), 0, 20000);
    // At least one request had left and shows its result. Fewer than ten show one, because the
    // requests taken back leave their rows empty.
    QVERIFY(RowsWithResults() >= 1);
    QVERIFY(RowsWithResults() < 10);
    QCOMPARE(Buttons(), QStringLiteral("Stop:1 Pause:0 Run:1 Add:0 Delete:0 Tools:1"));
  }

  void timingsReachTheFileAtClose() {
    Start();
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("1.2")));
    fWindow->mnPingTimeout->trigger();
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("15")));
    fWindow->mnScanInterval->trigger();
    QVERIFY(Close());
    const QString saved = ReadSettings();
    // Typed as 1.2 seconds and saved as 1200 milliseconds; the interval is saved in seconds as
    // typed.
    QVERIFY2(saved.contains(QStringLiteral("<PingTimeout>1200</PingTimeout>")), qPrintable(saved));
    QVERIFY2(saved.contains(QStringLiteral("<ScanInterval>15</ScanInterval>")), qPrintable(saved));
  }

  void aboutOpensModallyWhileTheScanGoesOn() {
    WriteSettings({{"127.0.0.1", "A"}}, true, 100, 1);
    TfmMain& w = Start();
    // This runs inside the box's own event loop. It waits longer than the interval of one second,
    // so the scan's timer has time to fire, and then closes the box with Esc.
    fDialogs->Expect([](QWidget* ABox) {
      // The scan keeps working meanwhile: a result arrives while the box is open.
      QTest::qWait(1500);
      QTest::keyClick(ABox, Qt::Key_Escape);
    });
    w.mnAbout->trigger();
    QCOMPARE(fDialogs->Seen.at(0).ClassName, QStringLiteral("TfmAbout"));
    QCOMPARE(fDialogs->Seen.at(0).Title, QStringLiteral("About"));
    QCOMPARE(w.PingStatus(), psRunning);
  }

  // ---- Keyboard ----

  void everyCommandHasAKey() {
    WriteSettings(ThreeDevices, false, 100, 60);
    TfmMain& w = Start();
    QVERIFY(FocusGrid());

    // Enter edits the name; in the address column it edits the address.
    Grid().SetRowEx(2);
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("Keyed")));
    QTest::keyClick(&Grid(), Qt::Key_Return);
    QCOMPARE(Grid().Cells(ColName, 2), QStringLiteral("Keyed"));
    // Model row 1 is grid row 2. Setting the current cell moves to the address column without a
    // click, and Enter must then open the address question.
    Grid().setCurrentIndex(Grid().model()->index(1, ColIP));
    fDialogs->Expect(TDialogAnswerer::Cancel());
    QTest::keyClick(&Grid(), Qt::Key_Return);
    QCOMPARE(fDialogs->Seen.back().Label, QStringLiteral("IP address in x.x.x.x format"));

    // Ctrl+Up moves the current row up.
    Grid().SetRowEx(3);
    QTest::keyClick(&Grid(), Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(Names(), (QStringList{"A", "C", "Keyed"}));
    QCOMPARE(Grid().GetRowEx(), 2);

    // Delete asks, Insert adds.
    QVERIFY(FocusGrid());
    // Return is pressed in the confirmation in place of a button, so this also shows that OK is
    // its default. The current row is 2, which holds C after the move before.
    fDialogs->Expect(TDialogAnswerer::Key(Qt::Key_Return));
    QTest::keyClick(&Grid(), Qt::Key_Delete);
    QTRY_COMPARE_WITH_TIMEOUT(Names(), (QStringList{"A", "Keyed"}), 5000);
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("Inserted")));
    fDialogs->Expect(TDialogAnswerer::TypeAndOk(QStringLiteral("127.0.0.8")));
    QVERIFY(FocusGrid());
    QTest::keyClick(&Grid(), Qt::Key_Insert);
    QTRY_COMPARE_WITH_TIMEOUT(Names(), (QStringList{"A", "Keyed", "Inserted"}), 5000);

    // F5 runs, F6 pauses, F7 stops.
    QVERIFY(FocusGrid());
    QTest::keyClick(&Grid(), Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(w.PingStatus(), psRunning, 5000);
    QTest::keyClick(&Grid(), Qt::Key_F6);
    QTRY_COMPARE_WITH_TIMEOUT(w.PingStatus(), psPaused, 5000);
    QTest::keyClick(&Grid(), Qt::Key_F7);
    QTRY_COMPARE_WITH_TIMEOUT(w.PingStatus(), psStopped, 5000);
    // While stopped Delete is allowed; while running its key does nothing.
    QTest::keyClick(&Grid(), Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(w.PingStatus(), psRunning, 5000);
    QTest::keyClick(&Grid(), Qt::Key_Delete);
    // There is no result to wait for, so a fixed time is given in which a dialog could open. If
    // one did, cleanup() would report it as unexpected.
    QTest::qWait(300);
    QCOMPARE(Names(), (QStringList{"A", "Keyed", "Inserted"}));

    // Alt+T opens the Tools menu, the menu key the grid menu.
    QVERIFY(FocusGrid());
    fDialogs->Expect(TDialogAnswerer::CloseMenu());
    QTest::keyClick(&Grid(), Qt::Key_T, Qt::AltModifier);
    QTRY_COMPARE_WITH_TIMEOUT(fDialogs->Seen.back().ClassName, QStringLiteral("QMenu"), 5000);
    // The menu opened by Alt+T has the same class name, so the second menu is recognised by the
    // growing count and not by its name.
    const std::size_t seen = fDialogs->Seen.size();
    QVERIFY(FocusGrid());
    fDialogs->Expect(TDialogAnswerer::CloseMenu());
    // A request from the keyboard has no meaningful position under the pointer, so an empty point
    // is passed; the menu has to open all the same.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), Grid().viewport()->mapToGlobal(QPoint()));
    QApplication::sendEvent(Grid().viewport(), &key);
    QTRY_COMPARE_WITH_TIMEOUT(fDialogs->Seen.size(), seen + 1, 5000);
  }

  void tabGoesFromTheGridThroughTheButtons() {
    WriteSettings(ThreeDevices);
    TfmMain& w = Start();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    Grid().setFocus();
    QStringList order;
    for (int i = 0; i < 5; ++i) {
      // Each Tab goes to the widget that has the focus by then. Five presses pass the four enabled
      // buttons and come back to the grid, which shows that the circle is closed.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      order.append(QApplication::focusWidget()->objectName());
    }
    // Stop and Pause are disabled while stopped, so Tab passes them by.
    QCOMPARE(order, (QStringList{"btPingRun", "btAdd", "btDelete", "btAbout", "grAddresses"}));
  }
};

// Supplies main() with a QApplication and runs the slots of the class. The class is declared in a
// source file, so the generated meta-object code has to be included below it.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"

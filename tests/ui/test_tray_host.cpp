// The tray icon under a real tray host on Xvfb and openbox (with_window_manager): the window
// starts with no tray on the screen, then the test starts Debian's trayer, as a panel that
// comes up after the program at login would; the icon is embedded there, and what the screen
// shows in the tray is the icon's colour as the scan's state and the verdicts change. Skipped
// (77) with the reason where trayer is missing. Devices use loopback addresses only, and no
// ping is sent.
#include <sys/prctl.h>

#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

#include "main.h"
#include "uSettings.h"
#include "uTrayIcon.h"

namespace {

const QString Settings = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Misc>\n"
    "    <PingTimeout>300</PingTimeout>\n    <ScanInterval>1</ScanInterval>\n    <Running>0</Running>\n"
    "  </Misc>\n  <PingList>\n    <Ping IP=\"127.0.0.1\" Name=\"A\"/>\n    <Ping IP=\"127.0.0.2\" Name=\"B\"/>\n"
    "  </PingList>\n  <Options><TrayIcon>true</TrayIcon></Options>\n</Settings>\n");

bool Near(const QColor& AColour, const QColor& AExpected) {
  return std::abs(AColour.red() - AExpected.red()) <= 12 && std::abs(AColour.green() - AExpected.green()) <= 12 &&
         std::abs(AColour.blue() - AExpected.blue()) <= 12;
}

}  // namespace

class TestTrayHost : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir fHome;
  std::unique_ptr<TfmMain> fWindow;
  QProcess fTrayer;

  // The colour the screen shows at the middle of the icon in the tray.
  QColor SeenColour() { return SeenColourAt(fWindow->TrayIcon()->SystemIcon().geometry()); }
  static QColor SeenColourAt(const QRect& AWhere) {
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, AWhere.x(), AWhere.y(), AWhere.width(), AWhere.height());
    return shot.toImage().pixelColor(AWhere.width() / 2, AWhere.height() / 2);
  }
  bool WaitSeen(TTrayIcon::TColour AColour) {
    const QColor expected = TTrayIcon::ColourValue(AColour);
    return QTest::qWaitFor([&] { return Near(SeenColour(), expected); }, 10000);
  }
  TPingOutcome Lost(int AIndex) {
    const TPingItem* item = fWindow->Settings()->PingList.GetItem(AIndex);
    TPingOutcome outcome;
    outcome.DeviceId = item->Id();
    outcome.IP = item->IP;
    outcome.Name = item->Name();
    outcome.Status = rsTimeOut;
    outcome.RoundTripMicros = 300000;
    return outcome;
  }

 private slots:
  void initTestCase() {
    QVERIFY(fHome.isValid());
    qputenv("XDG_CONFIG_HOME", (fHome.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (fHome.path() + QStringLiteral("/data")).toLocal8Bit());
    QApplication::setApplicationName(QStringLiteral("Ostavel"));
    QVERIFY(QDir().mkpath(fHome.path() + QStringLiteral("/config/Kelvaro/Ostavel")));
    QFile file(fHome.path() + QStringLiteral("/config/Kelvaro/Ostavel/Settings.xml"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Settings.toUtf8());
  }
  void cleanupTestCase() {
    if (fWindow) fWindow->close();
    fWindow.reset();
    if (fTrayer.state() != QProcess::NotRunning) {
      fTrayer.terminate();
      if (!fTrayer.waitForFinished(5000)) {
        fTrayer.kill();
        fTrayer.waitForFinished(5000);
      }
    }
  }

  void theIconIsEmbeddedOnceATrayAppearsAndShowsTheState() {
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    fWindow = std::make_unique<TfmMain>();
    fWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(fWindow.get()));
    TTrayIcon* tray = fWindow->TrayIcon();
    QVERIFY(tray);
    QVERIFY(!tray->IsShown());  // no tray yet

    // Opaque, so that what is seen in the tray is the icon's own colour.
    fTrayer.setProcessChannelMode(QProcess::ForwardedChannels);
    fTrayer.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });  // dies with the test
    fTrayer.start(QStandardPaths::findExecutable(QStringLiteral("trayer")),
                  {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120", "--height", "32",
                   "--transparent", "false"});
    QVERIFY2(fTrayer.waitForStarted(5000), qPrintable(fTrayer.errorString()));
    QVERIFY2(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 15000),
             "trayer runs but no tray was found");
    QVERIFY(tray->IsShown());
    // Embedded: the tray gave the icon a place on the screen.
    QVERIFY(QTest::qWaitFor([tray] { return !tray->SystemIcon().geometry().isEmpty(); }, 10000));
    const QRect where = tray->SystemIcon().geometry();
    QVERIFY2(QGuiApplication::primaryScreen()->geometry().contains(where), "the icon is off the screen");
    QVERIFY2(WaitSeen(TTrayIcon::TColour::Grey), qPrintable(SeenColour().name()));

    fWindow->ScanCycle().SetPingStatus(psPaused);  // paused: no ping is sent
    QVERIFY2(WaitSeen(TTrayIcon::TColour::Green), qPrintable(SeenColour().name()));
    for (int i = 0; i < 3; ++i) emit fWindow->ScanCycle().Events().PingResults({Lost(1)});
    QTRY_COMPARE_WITH_TIMEOUT(tray->ToolTip(), QStringLiteral("Paused: 1 of 2 down"), 5000);
    QVERIFY2(WaitSeen(TTrayIcon::TColour::Red), qPrintable(SeenColour().name()));

    // Turned off: out of the tray at once.
    fWindow->ScanCycle().SetPingStatus(psStopped);
    fWindow->Settings()->Options.SetBool(opTrayIcon, false);
    fWindow->ApplyAlertOptions();
    QVERIFY(!fWindow->TrayIcon());
    QVERIFY(QTest::qWaitFor([where] { return !Near(SeenColourAt(where), TTrayIcon::ColourValue(TTrayIcon::TColour::Red)); }, 10000));
    fWindow->Settings()->Options.SetBool(opTrayIcon, true);
    fWindow->ApplyAlertOptions();
    QVERIFY(fWindow->TrayIcon() && fWindow->TrayIcon()->IsShown());
    QVERIFY(QTest::qWaitFor([this] { return !fWindow->TrayIcon()->SystemIcon().geometry().isEmpty(); }, 10000));

    // The icon in the tray keeps nothing open: closing the window ends the program's event
    // loop as before (the signal comes only from inside the application's own loop).
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    QTimer::singleShot(0, fWindow.get(), [this] { fWindow->close(); });
    QTimer giveUp;  // the loop would go on
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    giveUp.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QCOMPARE(lastClosed.count(), 1);
  }
};

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
    std::fputs("test_tray_host: skipped: trayer is missing (Debian package trayer; run scripts/setup)\n", stderr);
    return 77;
  }
  TestTrayHost test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_tray_host.moc"

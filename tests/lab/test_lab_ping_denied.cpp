// The real main window in the lab's monitor namespace, run without CAP_NET_RAW: with the lab's
// ping_group_range the unprivileged socket pings and the status line stays hidden; with the
// range closed ("1 0", as on a stock Debian) no socket can be opened, every row shows the cross
// and the window says why and how to fix it, in the status line and in every Result tooltip.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "about.h"
#include "main.h"
#include "uAdvStringGrid.h"

namespace {

constexpr char RangePath[] = "/proc/sys/net/ipv4/ping_group_range";
constexpr char LabNamespace[] = "/run/netns/ostv-mon";

struct TLabDevice {
  const char* IP;
  int Result;         // image of the Result column after one round that could ping
  const char* Hint;   // the Result cell's hint after that round
};

const TLabDevice LabDevices[] = {
    {"10.77.0.11", ImgOnline, ""},
    {"10.77.0.13", ImgOffline, "Timeout"},
    {"10.78.1.1", ImgOffline, "Communication Administratively Prohibited"},
};
constexpr int DeviceCount = static_cast<int>(std::size(LabDevices));

bool InLabNamespace() {
  struct stat self {}, lab {};
  return ::stat("/proc/self/ns/net", &self) == 0 && ::stat(LabNamespace, &lab) == 0 && self.st_dev == lab.st_dev &&
         self.st_ino == lab.st_ino;
}

bool MayOpenRawIcmp() {
  const int handle = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (handle < 0) return false;
  ::close(handle);
  return true;
}

QByteArray ReadRange() {
  QFile file(QString::fromLatin1(RangePath));
  return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

bool WriteRange(const QByteArray& AValue) {
  QFile file(QString::fromLatin1(RangePath));
  return file.open(QIODevice::WriteOnly) && file.write(AValue + '\n') == AValue.size() + 1 && file.flush();
}

// Closes this namespace's ping_group_range for its lifetime and puts the old value back on
// every way out of the scope. (scripts/lab exec --exclusive also resets it before each lab
// test, should this program die without unwinding.)
class TClosedPingGroupRange {
 public:
  TClosedPingGroupRange() : fOld(ReadRange()) { fClosed = !fOld.isEmpty() && WriteRange("1 0"); }
  ~TClosedPingGroupRange() {
    if (fClosed) WriteRange(fOld);
  }
  TClosedPingGroupRange(const TClosedPingGroupRange&) = delete;
  TClosedPingGroupRange& operator=(const TClosedPingGroupRange&) = delete;
  bool Closed() const { return fClosed; }

 private:
  QByteArray fOld;
  bool fClosed = false;
};

}  // namespace

class TestLabPingDenied : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir fConfigHome;
  QTemporaryDir fDataHome;  // the history file's folder

  QString SettingsFile() const { return fConfigHome.path() + QStringLiteral("/Kelvaro/Ostavel/Settings.xml"); }

  // A running scan of the lab devices, one round a second.
  void WriteSettings() {
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Misc>\n"
        "    <PingTimeout>300</PingTimeout>\n    <ScanInterval>1</ScanInterval>\n    <Running>-1</Running>\n"
        "  </Misc>\n  <PingList>\n");
    for (const TLabDevice& device : LabDevices)
      xml += QStringLiteral("    <Ping IP=\"%1\" Name=\"%1\"/>\n").arg(QString::fromLatin1(device.IP));
    xml += QStringLiteral("  </PingList>\n</Settings>\n");
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(xml.toUtf8()), qint64(xml.toUtf8().size()));
  }

  // The scan starts by itself with the window; the last row's result ends its first round.
  static bool AwaitFirstRound(TfmMain& AWindow) {
    return QTest::qWaitFor([&] { return AWindow.grAddresses->CellImageIdx(ColResult, DeviceCount) >= 0; }, 20000);
  }

 private slots:
  void initTestCase() {
    if (!InLabNamespace()) QSKIP("runs only inside the lab's monitor namespace (scripts/lab exec --no-raw)");
    if (MayOpenRawIcmp()) QSKIP("needs a run without CAP_NET_RAW (scripts/lab exec --no-raw)");
    QVERIFY(fConfigHome.isValid());
    qputenv("XDG_CONFIG_HOME", fConfigHome.path().toLocal8Bit());
    QVERIFY(fDataHome.isValid());
    qputenv("XDG_DATA_HOME", fDataHome.path().toLocal8Bit());
    QVERIFY(QDir().mkpath(QFileInfo(SettingsFile()).path()));
  }

  void init() { WriteSettings(); }

  void withTheLabsRangeThePingsGoOutAndTheStatusLineStaysHidden() {
    QCOMPARE(ReadRange(), QByteArray("0\t2147483647"));
    TfmMain window;
    TfmAbout about(&window);
    window.SetAboutBox(&about);
    window.show();
    TAdvStringGrid& grid = *window.grAddresses;
    QVERIFY(AwaitFirstRound(window));
    for (int row = 1; row <= DeviceCount; ++row) {
      const TLabDevice& device = LabDevices[row - 1];
      QVERIFY2(grid.CellImageIdx(ColResult, row) == device.Result, device.IP);
      QCOMPARE(grid.CellHint(ColResult, row), QString::fromLatin1(device.Hint));
    }
    QVERIFY(window.lbStatus->isHidden());
    QVERIFY(window.close());
  }

  void withTheRangeClosedTheWindowSaysHowToFixItUntilPingsGoOutAgain() {
    TfmMain window;
    TfmAbout about(&window);
    window.SetAboutBox(&about);
    TAdvStringGrid& grid = *window.grAddresses;
    {
      TClosedPingGroupRange closed;
      QVERIFY(closed.Closed());
      window.show();
      QVERIFY(AwaitFirstRound(window));

      QVERIFY(window.lbStatus->isVisible());
      const QString status = window.lbStatus->text();
      QVERIFY2(status.contains(QStringLiteral("setcap cap_net_raw+ep ")), qPrintable(status));
      QVERIFY2(status.contains(QStringLiteral("sysctl -w net.ipv4.ping_group_range=")), qPrintable(status));
      for (int row = 1; row <= DeviceCount; ++row) {
        QVERIFY2(grid.CellImageIdx(ColResult, row) == ImgOffline, LabDevices[row - 1].IP);
        QCOMPARE(grid.CellHint(ColResult, row), status);
        const QString tooltip = grid.model()->index(row - 1, ColResult).data(Qt::ToolTipRole).toString();
        QVERIFY2(tooltip.contains(QStringLiteral("setcap cap_net_raw+ep ")), qPrintable(tooltip));
      }
    }
    QCOMPARE(ReadRange(), QByteArray("0\t2147483647"));

    // Pinging works again: a whole round without a local failure hides the line, and each row's
    // hint tells its new outcome (none for an answer).
    QVERIFY(QTest::qWaitFor([&] { return window.lbStatus->isHidden(); }, 20000));
    for (int row = 1; row <= DeviceCount; ++row)
      QCOMPARE(grid.CellHint(ColResult, row), QString::fromLatin1(LabDevices[row - 1].Hint));
    QVERIFY(window.close());
  }
};

QTEST_MAIN(TestLabPingDenied)
#include "test_lab_ping_denied.moc"

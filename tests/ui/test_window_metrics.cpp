// The window serves the metrics where MetricsListen says: the scan's results appear at
// /metrics; an address it cannot listen on is told on the status line.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "HttpClient.h"
#include "about.h"
#include "main.h"

namespace {

// A listening socket on a free loopback port, held for as long as the object lives.
class THeldPort {
 public:
  THeldPort() {
    // The descriptor stays -1 if no socket can be made; bind then fails too, and the port remains
    // 0.
    fFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still zero from the initialiser, so bind lets the kernel pick a free port, and
    // getsockname reads back which one. If any of the three calls fails, fPort keeps its 0, which
    // callers can test for.
    if (::bind(fFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fFd, 1) == 0 &&
        ::getsockname(fFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      fPort = ntohs(address.sin_port);
  }
  ~THeldPort() { ::close(fFd); }
  // A copy would close the same descriptor a second time.
  THeldPort(const THeldPort&) = delete;
  THeldPort& operator=(const THeldPort&) = delete;
  std::uint16_t Port() const { return fPort; }

 private:
  int fFd = -1;
  std::uint16_t fPort = 0;
};

}  // namespace

class TestWindowMetrics : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir fConfigHome;
  QTemporaryDir fDataHome;
  std::unique_ptr<TfmMain> fWindow;

  // AListen goes into the XML as it stands, without escaping. The one Ping entry supplies the name
  // and address that the series in servesTheScansResults is matched against.
  void WriteSettings(const QString& AListen) {
    const QString folder = fConfigHome.path() + QStringLiteral("/Kelvaro/Ostavel/");
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("Settings.xml"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings><Misc><PingTimeout>300</PingTimeout>"
                              "<ScanInterval>1</ScanInterval><Running>true</Running></Misc><PingList>"
                              "<Ping IP=\"127.0.0.1\" Name=\"loop\"/></PingList><Options>"
                              "<MetricsListen>%1</MetricsListen></Options></Settings>\n")
                   .arg(AListen)
                   .toUtf8());
  }
  TfmMain& Start() {
    fWindow = std::make_unique<TfmMain>();
    fWindow->SetAboutBox(new TfmAbout(fWindow.get()));
    fWindow->show();
    // The second pass delivers events that were posted while the first one ran; the status line
    // tests read the label straight after this, without waiting.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return *fWindow;
  }

 private slots:
  void initTestCase() {
    QVERIFY(fConfigHome.isValid());
    QVERIFY(fDataHome.isValid());
    // Set before the first window is built, so settings and data go to the temporary folders and
    // not to the user's own.
    qputenv("XDG_CONFIG_HOME", fConfigHome.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", fDataHome.path().toLocal8Bit());
  }
  void cleanup() {
    // Also runs after a failed check. The pointer is null when the test has already reset the
    // window itself.
    if (fWindow) fWindow->close();
    fWindow.reset();
  }

  void servesTheScansResults() {
    std::uint16_t port = 0;
    {
      const THeldPort free;  // let go just before the window takes it
      port = free.Port();
    }
    QVERIFY(port != 0);
    WriteSettings(QStringLiteral("127.0.0.1:%1").arg(port));
    Start();
    const std::string series = R"(ostavel_requests_total{host="loop",ip="127.0.0.1"})";
    // The macro evaluates its expression anew on each try, so every try sends a fresh request, for
    // up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(Get(port, "/metrics").Body.find(series) != std::string::npos, 10000);
    QVERIFY(Get(port, "/metrics").Body.find("ostavel_build_info{") != std::string::npos);
    QVERIFY(fWindow->lbStatus->isHidden());
    // Closed, it serves no more.
    fWindow->close();
    fWindow.reset();
    QCOMPARE(Get(port, "/metrics").Status, 0);
  }

  void aTakenPortIsToldOnTheStatusLine() {
    // Held until the test returns, so the port is still occupied when the window tries to listen
    // on it.
    const THeldPort taken;
    WriteSettings(QStringLiteral("127.0.0.1:%1").arg(taken.Port()));
    TfmMain& w = Start();
    QVERIFY2(w.lbStatus->text().contains(QStringLiteral("Metrics are not served")), qPrintable(w.lbStatus->text()));
  }

  void aBadAddressIsToldOnTheStatusLine() {
    WriteSettings(QStringLiteral("somewhere:80"));
    TfmMain& w = Start();
    QVERIFY2(w.lbStatus->text().contains(QStringLiteral("Metrics are not served")), qPrintable(w.lbStatus->text()));
  }
};

QTEST_MAIN(TestWindowMetrics)
#include "test_window_metrics.moc"

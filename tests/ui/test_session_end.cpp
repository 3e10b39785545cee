// The program's end from outside the window. The built program, offscreen with folders of its
// own, is sent SIGTERM, SIGINT or SIGHUP: it saves the settings as a close does and closes the
// history file. And a program that quits with Discover's name lookups still out (the name
// server never answers) ends at once instead of waiting for them. Loopback addresses only.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "uDiscoverDialog.h"
#include "uHostDetails.h"
#include "uIPv4.h"
#include "uSweep.h"

namespace {

constexpr const char* DiscoverQuitProbe = "--discover-quit-probe";
// Far beyond what any end takes, far below the name server's silence.
constexpr int EndWaitMs = 30000;

// A settings file as a user might have written it: no Windows element, which every save writes.
const QByteArray HandWrittenSettings =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Misc>\n"
    "    <PingTimeout>300</PingTimeout>\n    <ScanInterval>5</ScanInterval>\n    <Running>0</Running>\n"
    "  </Misc>\n  <PingList>\n    <Ping IP=\"127.0.0.1\" Name=\"Kept\"/>\n  </PingList>\n</Settings>\n";

ino_t InodeOf(const QString& APath) {
  struct stat info {};
  return ::stat(APath.toLocal8Bit().constData(), &info) == 0 ? info.st_ino : 0;
}

std::atomic<int> gLookupsWaiting{0};

// A name server that never answers: the lookup outlasts any test.
QString NeverAnswers(std::uint32_t) {
  ++gLookupsWaiting;
  std::this_thread::sleep_for(std::chrono::hours(1));
  return {};
}

// The probe: Discover lists 40 answering loopback hosts, whose names are looked up with no
// answer coming; the dialog closes and main returns. Reports how many lookups were waiting.
int RunDiscoverQuitProbe(int argc, char** argv) {
  QApplication application(argc, argv);
  SetReverseLookup(NeverAnswers);
  {
    TfmDiscover dialog(QStringList{}, QString{});
    for (quint32 host = 1; host <= 40; ++host) emit dialog.Sweep().AnsweredAddress(IPv4Text((127u << 24) | host), 100);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (gLookupsWaiting.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("waiting %d pending %d\n", gLookupsWaiting.load(), dialog.PendingLookups());
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

class TestSessionEnd : public QObject {
  Q_OBJECT

 private slots:
  void aSignalSavesTheSettingsAndClosesTheHistory_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM (logout, shutdown, kill)") << int(SIGTERM);
    QTest::newRow("SIGINT (Ctrl+C in the terminal)") << int(SIGINT);
    QTest::newRow("SIGHUP (the terminal closed)") << int(SIGHUP);
  }
  void aSignalSavesTheSettingsAndClosesTheHistory() {
    QFETCH(int, signal);
    QTemporaryDir configHome, dataHome;
    QVERIFY(configHome.isValid() && dataHome.isValid());
    const QString folder = configHome.path() + QStringLiteral("/Kelvaro/Ostavel/");
    const QString settings = folder + QStringLiteral("Settings.xml");
    const QString history = dataHome.path() + QStringLiteral("/Kelvaro/Ostavel/History.sqlite");
    QVERIFY(QDir().mkpath(folder));
    {
      QFile file(settings);
      QVERIFY(file.open(QIODevice::WriteOnly));
      QCOMPARE(file.write(HandWrittenSettings), HandWrittenSettings.size());
    }
    const ino_t written = InodeOf(settings);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(OSTAVEL_PROGRAM), {});
    QVERIFY2(program.waitForStarted(EndWaitMs), qPrintable(program.errorString()));
    // The history file is opened once the settings are read, after the signals are caught.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(history) || program.state() == QProcess::NotRunning, EndWaitMs);
    QCOMPARE(program.state(), QProcess::Running);
    QCOMPARE(InodeOf(settings), written);  // not saved before the end

    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
    if (!program.waitForFinished(EndWaitMs)) {
      program.kill();
      program.waitForFinished();
      QFAIL("the program did not end on the signal");
    }
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // not ended by the signal itself
    QCOMPARE(program.exitCode(), 0);
    QVERIFY2(InodeOf(settings) != written, "the settings were not saved");
    QFile file(settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    QVERIFY2(saved.contains("<Windows"), saved.constData());
    QVERIFY2(saved.contains("Name=\"Kept\""), saved.constData());
    // A history file closed by its writer leaves no write-ahead log behind.
    QVERIFY(QFileInfo::exists(history));
    QVERIFY(!QFileInfo::exists(history + QStringLiteral("-wal")));
  }

  void quittingWithNameLookupsPendingEndsAtOnce() {
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(DiscoverQuitProbe)});
    QVERIFY2(probe.waitForStarted(EndWaitMs), qPrintable(probe.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(probe.canReadLine() || probe.state() == QProcess::NotRunning, EndWaitMs);
    const QByteArray report = probe.readLine();
    int waiting = 0, pending = 0;
    QCOMPARE(std::sscanf(report.constData(), "waiting %d pending %d", &waiting, &pending), 2);
    QVERIFY2(waiting > 0 && pending > waiting, report.constData());
    const bool ended = probe.waitForFinished(EndWaitMs);
    if (!ended) {
      probe.kill();
      probe.waitForFinished();
    }
    QVERIFY2(ended, "the program waited for its name lookups");
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
  }
};

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], DiscoverQuitProbe) == 0) return RunDiscoverQuitProbe(argc, argv);
  QApplication application(argc, argv);
  TestSessionEnd test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_session_end.moc"

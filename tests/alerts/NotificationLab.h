// A session bus of the test's own (dbus-daemon with a configuration that activates nothing),
// optionally a real notification server on it (dunst under its own Xvfb), and dbus-monitor
// writing down every call to the notification interface. Everything lives in a temporary
// folder and is stopped when the lab goes.
#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/prctl.h>

#include <csignal>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <vector>

struct TNotifyCall {
  double Time = 0;  // the bus's time, seconds since the epoch
  QString AppName;
  quint32 ReplacesId = 0;
  QString Summary;
  QString Body;
  int Urgency = -1;  // the "urgency" hint; -1 without one
};

class TNotificationLab {
 public:
  static constexpr int kStartMs = 10'000;
  static constexpr int kWaitMs = 5'000;

  ~TNotificationLab() {
    if (fBusOpen) QDBusConnection::disconnectFromBus(kTestConnection);
    // The listener and the server before the bus they are on.
    for (auto it = fProcesses.rbegin(); it != fProcesses.rend(); ++it) Stop(**it);
  }

  // Empty when it runs; else why it cannot (the reason to skip). AMarkup: the server reads
  // bodies as markup and its history's "message" is the body as it was handed to the renderer.
  QString Start(bool AWithServer, bool AMarkup = false) {
    QStringList needed{QStringLiteral("dbus-daemon"), QStringLiteral("dbus-monitor")};
    if (AWithServer) needed << QStringLiteral("dunst") << QStringLiteral("dunstctl") << QStringLiteral("Xvfb");
    for (const QString& program : needed)
      if (QStandardPaths::findExecutable(program).isEmpty()) return program + QStringLiteral(" is not installed");
    if (!fDir.isValid()) return QStringLiteral("no temporary folder");
    for (const char* sub : {"config", "data", "runtime"}) QDir(fDir.path()).mkpath(QString::fromLatin1(sub));
    if (AMarkup) {
      QDir(fDir.path()).mkpath(QStringLiteral("config/dunst"));
      QFile config(fDir.filePath(QStringLiteral("config/dunst/dunstrc")));
      if (!config.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write dunst's configuration");
      config.write("[global]\n    markup = full\n    format = \"%b\"\n");
    }
    if (QString why = StartBus(); !why.isEmpty()) return why;
    if (AWithServer) {
      if (QString why = StartServer(); !why.isEmpty()) return why;
    }
    return StartMonitor();
  }

  const QString& Address() const { return fAddress; }
  // A connection of the test's own to the lab's bus.
  QDBusConnection Bus() const { return QDBusConnection(kTestConnection); }

  // The Notify calls seen so far. First makes a call of its own to the server and waits until
  // the listener wrote it, so every call made before is in.
  std::vector<TNotifyCall> NotifyCalls() {
    const QDBusMessage marker = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
    Bus().call(marker, QDBus::Block, kWaitMs);
    ++fMarkers;
    WaitForOutput([this] { return fOutput.count("member=GetServerInformation") >= fMarkers; });
    return Parse();
  }

  // Without a server to mark the end: waits until at least ACount calls were written.
  std::vector<TNotifyCall> WaitForNotifyCalls(std::size_t ACount) {
    WaitForOutput([this, ACount] { return Parse().size() >= ACount; });
    return Parse();
  }

  // Runs dunstctl on the lab's bus; its standard output.
  QByteArray Dunstctl(const QStringList& AArguments) {
    QProcess process;
    process.setProcessEnvironment(Environment());
    process.start(QStringLiteral("dunstctl"), AArguments);
    if (!process.waitForFinished(kWaitMs)) {
      Stop(process);
      return {};
    }
    return process.readAllStandardOutput();
  }

  QProcessEnvironment Environment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fDir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), fDir.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), fDir.filePath(QStringLiteral("runtime")));
    if (!fAddress.isEmpty()) environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), fAddress);
    if (!fDisplay.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), fDisplay);
    return environment;
  }

 private:
  static constexpr const char* kTestConnection = "notification-lab";
  QTemporaryDir fDir;
  std::vector<std::unique_ptr<QProcess>> fProcesses;
  QString fAddress;
  QString fDisplay;
  bool fBusOpen = false;
  QProcess* fMonitor = nullptr;
  QByteArray fOutput;
  qsizetype fMarkers = 0;

  static void Stop(QProcess& AProcess) {
    if (AProcess.state() == QProcess::NotRunning) return;
    AProcess.terminate();
    if (!AProcess.waitForFinished(2000)) {
      AProcess.kill();
      AProcess.waitForFinished(2000);
    }
  }

  QProcess& Launch(const QString& AProgram, const QStringList& AArguments) {
    fProcesses.push_back(std::make_unique<QProcess>());
    QProcess& process = *fProcesses.back();
    process.setProcessEnvironment(Environment());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Ends with the test even when the test aborts (a sanitizer's report): a bus or X server
    // left behind would keep the lab's lock and stall every later lab test.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(AProgram, AArguments);
    return process;
  }

  // Reads AProcess's output up to the first line, within the start time.
  static QString FirstLine(QProcess& AProcess) {
    QElapsedTimer timer;
    timer.start();
    while (!AProcess.canReadLine() && !timer.hasExpired(kStartMs) && AProcess.state() != QProcess::NotRunning)
      AProcess.waitForReadyRead(100);
    return QString::fromUtf8(AProcess.readLine()).trimmed();
  }

  QString StartBus() {
    const QString config = fDir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write the bus configuration");
    // No service folders: nothing is started on demand, so "no server" stays so.
    file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(fDir.path()).toUtf8());
    file.close();
    QProcess& bus = Launch(QStringLiteral("dbus-daemon"),
                           {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    fAddress = FirstLine(bus);
    if (fAddress.isEmpty()) return QStringLiteral("dbus-daemon did not start: ") + bus.readAllStandardError();
    fBusOpen = true;
    if (!QDBusConnection::connectToBus(fAddress, QString::fromLatin1(kTestConnection)).isConnected())
      return QStringLiteral("cannot connect to the test's bus");
    return {};
  }

  QString StartServer() {
    QProcess& x = Launch(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                  QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    const QString display = FirstLine(x);
    if (display.isEmpty()) return QStringLiteral("Xvfb did not start");
    fDisplay = QStringLiteral(":") + display;
    Launch(QStringLiteral("dunst"), {});
    QElapsedTimer timer;
    timer.start();
    const QString name = QStringLiteral("org.freedesktop.Notifications");
    while (!Bus().interface()->isServiceRegistered(name).value()) {
      if (timer.hasExpired(kStartMs)) return QStringLiteral("dunst did not take its name on the bus");
      QThread::msleep(50);
    }
    return {};
  }

  QString StartMonitor() {
    fMonitor = &Launch(QStringLiteral("dbus-monitor"),
                       {QStringLiteral("--address"), fAddress,
                        QStringLiteral("interface='org.freedesktop.Notifications',type='method_call'")});
    // Becoming a monitor costs it its name: from then on it sees everything.
    if (!WaitForOutput([this] { return fOutput.contains("member=NameLost"); }))
      return QStringLiteral("dbus-monitor did not start");
    return {};
  }

  void Read(int AWaitMs) {
    if (AWaitMs > 0) fMonitor->waitForReadyRead(AWaitMs);
    fOutput += fMonitor->readAllStandardOutput();
  }

  template <typename TDone>
  bool WaitForOutput(TDone ADone) {
    QElapsedTimer timer;
    timer.start();
    Read(0);
    while (!ADone()) {
      if (timer.hasExpired(kWaitMs)) return false;
      Read(50);
    }
    return true;
  }

  static QString Quoted(const QByteArray& ALine) {
    const qsizetype first = ALine.indexOf('"');
    const qsizetype last = ALine.lastIndexOf('"');
    return first < 0 || last <= first ? QString() : QString::fromUtf8(ALine.mid(first + 1, last - first - 1));
  }

  std::vector<TNotifyCall> Parse() const {
    std::vector<TNotifyCall> calls;
    const QList<QByteArray> lines = fOutput.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QByteArray& line = lines[i];
      if (!line.startsWith("method call ") || !line.contains("member=Notify") || i + 5 >= lines.size()) continue;
      TNotifyCall call;
      const qsizetype at = line.indexOf("time=") + 5;
      call.Time = line.mid(at, line.indexOf(' ', at) - at).toDouble();
      call.AppName = Quoted(lines[i + 1]);
      call.ReplacesId = lines[i + 2].trimmed().mid(7).toUInt();  // "uint32 N"
      call.Summary = Quoted(lines[i + 4]);
      call.Body = Quoted(lines[i + 5]);
      // The hints follow: "string \"urgency\"", then "variant byte N", before the next call.
      for (qsizetype j = i + 6; j + 1 < lines.size() && !lines[j].startsWith("method call "); ++j)
        if (lines[j].contains("\"urgency\"")) {
          const QByteArray value = lines[j + 1].trimmed();
          call.Urgency = value.mid(value.lastIndexOf(' ') + 1).toInt();
          break;
        }
      calls.push_back(call);
    }
    return calls;
  }
};

// The desktop notifier against a real session bus and a real notification server (dunst
// under Xvfb), both of the test's own; what was sent is read with dbus-monitor and dunstctl.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>
#include <QXmlStreamReader>

#include <cstdio>
#include <unistd.h>

#include "NotificationLab.h"
#include "uDesktopNotifier.h"

namespace {

constexpr THistoryTime At140952 = 1'779'977'392'000;  // 14:09:52 UTC; the test runs with TZ=UTC

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_uDesktopNotifier";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

TAlert Change(std::uint64_t AId, const QString& AName, TAlertState AOld, TAlertState ANew) {
  TAlert alert;
  alert.DeviceId = AId;
  alert.Name = AName;
  alert.Address = QStringLiteral("10.77.0.%1").arg(AId);
  alert.Old = AOld;
  alert.New = ANew;
  alert.Since = At140952;
  alert.At = At140952 + 2000;
  alert.OutageMs = ANew == TAlertState::Up ? 192'000 : 0;
  return alert;
}

// What stderr receives while it lives.
class TStderrCapture {
 public:
  TStderrCapture() {
    fFile.open();
    std::fflush(stderr);
    fSaved = ::dup(STDERR_FILENO);
    ::dup2(fFile.handle(), STDERR_FILENO);
  }
  ~TStderrCapture() { Restore(); }
  QStringList Lines() {
    Restore();
    fFile.seek(0);
    return QString::fromUtf8(fFile.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

 private:
  QTemporaryFile fFile;
  int fSaved = -1;
  void Restore() {
    if (fSaved < 0) return;
    std::fflush(stderr);
    ::dup2(fSaved, STDERR_FILENO);
    ::close(fSaved);
    fSaved = -1;
  }
};

class NotifierFixture : public testing::Test {
 protected:
  void Open(bool AWithServer) {
    App();
    const QString why = lab.Start(AWithServer);
    if (!why.isEmpty()) GTEST_SKIP() << why.toStdString();
    bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(lab.Address(), QStringLiteral("notifier")));
    notifier = std::make_unique<TDesktopNotifier>(*bus);
    QObject::connect(notifier.get(), &TDesktopNotifier::CallFinished,
                     [this](bool AOk, quint32 AId) { finished.push_back({AOk, AId}); });
  }
  void TearDown() override {
    notifier.reset();
    bus.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("notifier"));
  }
  // Runs the event loop until ACount calls came back; false when they did not in time.
  bool WaitForCalls(std::size_t ACount) {
    QElapsedTimer timer;
    timer.start();
    while (finished.size() < ACount && !timer.hasExpired(TNotificationLab::kWaitMs))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return finished.size() >= ACount;
  }

  TNotificationLab lab;
  std::unique_ptr<QDBusConnection> bus;
  std::unique_ptr<TDesktopNotifier> notifier;
  std::vector<std::pair<bool, quint32>> finished;
};

TEST_F(NotifierFixture, OneDownIsOneNotification) {
  Open(true);
  if (IsSkipped()) return;
  TAlert quiet = Change(2, QStringLiteral("NAS"), TAlertState::Down, TAlertState::Up);
  quiet.Notify = false;  // a flapping device's change: not told
  notifier->Show(quiet);
  notifier->Show(Change(1, QStringLiteral("Printer"), TAlertState::Up, TAlertState::Down));
  ASSERT_TRUE(WaitForCalls(1));
  EXPECT_TRUE(finished[0].first);
  EXPECT_NE(finished[0].second, 0u);

  const std::vector<TNotifyCall> calls = lab.NotifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].AppName, QStringLiteral("Ostavel"));
  EXPECT_EQ(calls[0].ReplacesId, 0u);
  EXPECT_EQ(calls[0].Summary, QStringLiteral("Printer is down"));
  EXPECT_EQ(calls[0].Body, QStringLiteral("10.77.0.1 — no answer since 14:09:52"));
  // The server showed it: closed, it is in its history.
  lab.Dunstctl({QStringLiteral("close-all")});
  const QByteArray history = lab.Dunstctl({QStringLiteral("history")});
  EXPECT_TRUE(history.contains("Printer is down")) << history.constData();
  EXPECT_FALSE(history.contains("NAS")) << history.constData();
}

TEST_F(NotifierFixture, ABurstIsTheFirstThenOneGroupedReplacement) {
  Open(true);
  if (IsSkipped()) return;
  const QString names[] = {QStringLiteral("Printer"), QStringLiteral("NAS"), QStringLiteral("Router"),
                           QStringLiteral("Camera")};
  for (std::uint64_t i = 0; i < 4; ++i) notifier->Show(Change(i + 1, names[i], TAlertState::Up, TAlertState::Down));
  notifier->Show(Change(9, QStringLiteral("Switch"), TAlertState::Down, TAlertState::Up));
  ASSERT_TRUE(WaitForCalls(2));
  const quint32 id = finished[0].second;
  ASSERT_NE(id, 0u);

  std::vector<TNotifyCall> calls = lab.NotifyCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ReplacesId, 0u);
  EXPECT_EQ(calls[0].Summary, QStringLiteral("Printer is down"));
  EXPECT_EQ(calls[1].ReplacesId, id);
  EXPECT_EQ(calls[1].Summary, QStringLiteral("4 devices down, 1 up"));
  EXPECT_EQ(calls[1].Body, QStringLiteral("down: Printer, NAS, Router, Camera; up: Switch"));

  // A device's second change within the group replaces its first in the same notification.
  notifier->Show(Change(1, names[0], TAlertState::Down, TAlertState::Up));
  ASSERT_TRUE(WaitForCalls(3));
  calls = lab.NotifyCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].ReplacesId, id);
  EXPECT_EQ(calls[2].Summary, QStringLiteral("3 devices down, 2 up"));

  lab.Dunstctl({QStringLiteral("close-all")});
  const QByteArray history = lab.Dunstctl({QStringLiteral("history")});
  EXPECT_TRUE(history.contains("3 devices down, 2 up")) << history.constData();
  EXPECT_FALSE(history.contains("Printer is down")) << history.constData();  // replaced, not shown twice
}

// With the server's markup on, names show as typed: "<Core> router" is no tag and "&" no entity.
TEST_F(NotifierFixture, NamesShowAsTypedWhereTheServerReadsMarkup) {
  App();
  if (const QString why = lab.Start(true, true); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(lab.Address(), QStringLiteral("notifier")));
  notifier = std::make_unique<TDesktopNotifier>(*bus);
  QObject::connect(notifier.get(), &TDesktopNotifier::CallFinished,
                   [this](bool AOk, quint32 AId) { finished.push_back({AOk, AId}); });
  notifier->Show(Change(1, QStringLiteral("Printer"), TAlertState::Up, TAlertState::Down));
  notifier->Show(Change(2, QStringLiteral("<Core> router"), TAlertState::Up, TAlertState::Down));
  notifier->Show(Change(3, QStringLiteral("R&D <lab> &amp;"), TAlertState::Up, TAlertState::Down));
  ASSERT_TRUE(WaitForCalls(2));
  lab.Dunstctl({QStringLiteral("close-all")});
  const QJsonDocument history = QJsonDocument::fromJson(lab.Dunstctl({QStringLiteral("history")}));
  const QJsonArray shown = history.object().value(QStringLiteral("data")).toArray().at(0).toArray();
  ASSERT_FALSE(shown.isEmpty()) << history.toJson().constData();
  // The body as dunst handed it to its renderer (its format is the body alone), read as markup.
  const QString message =
      shown.at(0).toObject().value(QStringLiteral("message")).toObject().value(QStringLiteral("data")).toString();
  QXmlStreamReader markup(QStringLiteral("<markup>") + message + QStringLiteral("</markup>"));
  ASSERT_TRUE(markup.readNextStartElement());
  const QString read = markup.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
  EXPECT_FALSE(markup.hasError()) << message.toStdString();
  EXPECT_EQ(read, QStringLiteral("Printer, <Core> router, R&D <lab> &amp;")) << message.toStdString();
}

TEST_F(NotifierFixture, NoServerNoFailureAndOneLineOnStderr) {
  Open(false);
  if (IsSkipped()) return;
  TStderrCapture capture;
  for (std::uint64_t i = 1; i <= 3; ++i)
    notifier->Show(Change(i, QStringLiteral("d%1").arg(i), TAlertState::Up, TAlertState::Down));
  ASSERT_TRUE(WaitForCalls(2));  // the first, then the group that came while it was out
  for (const auto& [ok, id] : finished) EXPECT_FALSE(ok);
  EXPECT_EQ(lab.WaitForNotifyCalls(2).size(), 2u);  // it asked, nobody answered
  notifier->Show(Change(4, QStringLiteral("d4"), TAlertState::Up, TAlertState::Down));
  ASSERT_TRUE(WaitForCalls(3));
  const QStringList lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(lines[0].contains(QStringLiteral("desktop notifications are not shown")));
}

// Takes every call and never answers: a hung server.
class TSilentServer : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

TEST_F(NotifierFixture, AServerThatNeverAnswersTimesOut) {
  Open(false);
  if (IsSkipped()) return;
  TSilentServer silent;
  ASSERT_TRUE(lab.Bus().registerService(QStringLiteral("org.freedesktop.Notifications")));
  ASSERT_TRUE(lab.Bus().registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &silent));
  TStderrCapture capture;
  notifier->Show(Change(1, QStringLiteral("Printer"), TAlertState::Up, TAlertState::Down));
  ASSERT_TRUE(WaitForCalls(1));  // the time-out is well within the wait
  EXPECT_FALSE(finished[0].first);
  EXPECT_EQ(capture.Lines().size(), 1);
  lab.Bus().unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

// Answers as a server that shows bodies as plain text: no "body-markup" among its capabilities.
class TPlainTextServer : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& AMessage, const QDBusConnection& ABus) override {
    if (AMessage.member() == QStringLiteral("GetCapabilities")) {
      ABus.send(AMessage.createReply(QVariant(QStringList{QStringLiteral("body")})));
    } else if (AMessage.member() == QStringLiteral("Notify")) {
      bodies << AMessage.arguments().value(4).toString();
      ABus.send(AMessage.createReply(QVariant::fromValue(quint32(bodies.size()))));
    }
    return true;
  }
  QStringList bodies;
};

// A server without markup shows the body as it comes: names go plain, not as entities.
TEST_F(NotifierFixture, NamesGoPlainWhereTheServerShowsPlainText) {
  App();
  if (const QString why = lab.Start(false); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  TPlainTextServer server;
  ASSERT_TRUE(lab.Bus().registerService(QStringLiteral("org.freedesktop.Notifications")));
  ASSERT_TRUE(lab.Bus().registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &server));
  // The notifier starts after the server, as a desktop session has it.
  bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(lab.Address(), QStringLiteral("notifier")));
  notifier = std::make_unique<TDesktopNotifier>(*bus);
  QObject::connect(notifier.get(), &TDesktopNotifier::CallFinished,
                   [this](bool AOk, quint32 AId) { finished.push_back({AOk, AId}); });
  notifier->Show(Change(1, QStringLiteral("<Core> router"), TAlertState::Up, TAlertState::Down));
  ASSERT_TRUE(WaitForCalls(1));
  notifier->Show(Change(2, QStringLiteral("R&D"), TAlertState::Up, TAlertState::Down));
  ASSERT_TRUE(WaitForCalls(2));
  EXPECT_TRUE(finished[0].first && finished[1].first);
  EXPECT_EQ(server.bodies, (QStringList{QStringLiteral("10.77.0.1 — no answer since 14:09:52"),
                                        QStringLiteral("<Core> router, R&D")}));
  lab.Bus().unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

// Past the group's window a change opens a new notification, but the way back from down goes
// into the notification that said down: the screen never goes on showing a device down that is up.
TEST_F(NotifierFixture, TheWayUpReplacesTheDownItAnswersAtNormalUrgency) {
  App();
  if (const QString why = lab.Start(true); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
  bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(lab.Address(), QStringLiteral("notifier")));
  notifier = std::make_unique<TDesktopNotifier>(*bus, nullptr, 1);  // every group closes at once
  QObject::connect(notifier.get(), &TDesktopNotifier::CallFinished,
                   [this](bool AOk, quint32 AId) { finished.push_back({AOk, AId}); });
  notifier->Show(Change(1, QStringLiteral("Printer"), TAlertState::Up, TAlertState::Down));
  ASSERT_TRUE(WaitForCalls(1));
  notifier->Show(Change(2, QStringLiteral("NAS"), TAlertState::Up, TAlertState::Down));
  ASSERT_TRUE(WaitForCalls(2));
  notifier->Show(Change(1, QStringLiteral("Printer"), TAlertState::Down, TAlertState::Up));
  ASSERT_TRUE(WaitForCalls(3));
  notifier->Show(Change(2, QStringLiteral("NAS"), TAlertState::Down, TAlertState::Slow));
  ASSERT_TRUE(WaitForCalls(4));
  notifier->Show(Change(3, QStringLiteral("Camera"), TAlertState::Unknown, TAlertState::Slow));
  ASSERT_TRUE(WaitForCalls(5));
  const std::vector<TNotifyCall> calls = lab.NotifyCalls();
  ASSERT_EQ(calls.size(), 5u);
  const struct {
    quint32 replaces;
    const char* summary;
    int urgency;
  } expected[] = {
      {0, "Printer is down", 2},        {0, "NAS is down", 2},
      {finished[0].second, "Printer is up", 1},  // the down it answers, at normal urgency
      {finished[1].second, "NAS is slow", 1},    // away from down, as well
      {0, "Camera is slow", 1},         // never shown down: a notification of its own
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].ReplacesId, expected[i].replaces);
    EXPECT_EQ(calls[i].Summary, QString::fromLatin1(expected[i].summary));
    EXPECT_EQ(calls[i].Urgency, expected[i].urgency);
  }
  // What the screen showed last: no device down.
  lab.Dunstctl({QStringLiteral("close-all")});
  const QByteArray history = lab.Dunstctl({QStringLiteral("history")});
  EXPECT_FALSE(history.contains(" is down")) << history.constData();
  EXPECT_TRUE(history.contains("Printer is up")) << history.constData();
}

TEST(DesktopNotifier, NoSessionBusNoFailure) {
  App();
  TStderrCapture capture;
  TDesktopNotifier notifier(QDBusConnection(QStringLiteral("never-opened")));
  int failed = 0;
  QObject::connect(&notifier, &TDesktopNotifier::CallFinished, [&failed](bool AOk, quint32) { failed += AOk ? 0 : 1; });
  notifier.Show(Change(1, QStringLiteral("Printer"), TAlertState::Up, TAlertState::Down));
  notifier.Show(Change(2, QStringLiteral("NAS"), TAlertState::Up, TAlertState::Down));
  EXPECT_EQ(failed, 2);
  const QStringList lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].contains(QStringLiteral("no session bus")));
}

}  // namespace

// One monitor, two front ends: the window and `ostavel --headless` run side by side on one
// settings file in the lab while the alert host's link goes down and up. Both must tell the
// same state changes in the same order (their times differ by when each started).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

#include "HeadlessProcess.h"
#include "LabAlertHost.h"
#include "about.h"
#include "main.h"
#include "uAlertTypes.h"

namespace {

// Puts the host's link back up, whatever the test left.
struct THostRestorer {
  ~THostRestorer() { SetAlertHostLink(true); }
};

// The alert host changes; Nobody never answers, so it turns down once, in a round of its own.
const char kSettings[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Misc>\n"
    "    <PingTimeout>400</PingTimeout>\n    <ScanInterval>1</ScanInterval>\n    <Running>-1</Running>\n"
    "  </Misc>\n  <PingList>\n"
    "    <Ping IP=\"10.77.0.15\" Name=\"Alert host\"/>\n"
    "    <Ping IP=\"10.77.0.99\" Name=\"Nobody\"/>\n"
    "  </PingList>\n</Settings>\n";

// A headless state line without its time: name, address and change, tab-separated.
QStringList WithoutTimes(const QString& AOut) {
  QStringList lines;
  for (const QString& line : AOut.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    lines << line.section(QLatin1Char('\t'), 1);
  return lines;
}

QString LineOf(const TAlert& AAlert) {
  return QStringLiteral("%1\t%2\t%3 → %4")
      .arg(AAlert.Name, AAlert.Address, AlertStateName(AAlert.Old), AlertStateName(AAlert.New));
}

bool RunUntil(const std::function<bool()>& ADone, int AMs) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!ADone() && !elapsed.hasExpired(AMs)) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return ADone();
}

}  // namespace

TEST(LabFrontEnds, TheWindowAndTheHeadlessMonitorTellTheSameChangesInTheSameOrder) {
  if (!InAlertHost({QStringLiteral("true")})) GTEST_SKIP() << "the lab's alert host (ostv-alert) is not there";
  THostRestorer restorer;
  QTemporaryDir windowHome;
  QTemporaryDir headlessHome;
  ASSERT_TRUE(windowHome.isValid() && headlessHome.isValid());
  // Each its own history file: a second store of one account does not record.
  qputenv("XDG_CONFIG_HOME", (windowHome.path() + "/config").toLocal8Bit());
  qputenv("XDG_DATA_HOME", (windowHome.path() + "/data").toLocal8Bit());
  const QString settingsFile = windowHome.path() + "/config/Kelvaro/Ostavel/Settings.xml";
  ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFile).path()));
  for (const char* folder : {"config", "data", "runtime"}) ASSERT_TRUE(QDir(headlessHome.path()).mkpath(folder));
  QFile::setPermissions(headlessHome.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  {
    QFile file(settingsFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(kSettings), qint64(sizeof kSettings - 1));
  }

  QStringList window;
  auto form = std::make_unique<TfmMain>();
  form->SetAboutBox(new TfmAbout(form.get()));  // the window's child
  QObject::connect(&form->Monitor(), &TMonitor::StateChanged, [&window](const TAlert& AAlert) { window << LineOf(AAlert); });
  form->show();
  THeadlessProcess headless(headlessHome.path());
  ASSERT_TRUE(headless.Start({"--headless", "--settings", settingsFile, "--listen", "127.0.0.1:0"}))
      << headless.Err().toStdString();

  const auto bothTold = [&](const QString& AChange) {
    return RunUntil([&] { return window.contains(AChange) && WithoutTimes(headless.Out()).contains(AChange); }, 30'000);
  };
  ASSERT_TRUE(bothTold(QStringLiteral("Alert host\t10.77.0.15\tunknown → up")))
      << window.join('\n').toStdString() << "\n--\n" << headless.Out().toStdString() << headless.Err().toStdString();
  ASSERT_TRUE(bothTold(QStringLiteral("Nobody\t10.77.0.99\tunknown → down")))
      << window.join('\n').toStdString() << "\n--\n" << headless.Out().toStdString();
  ASSERT_TRUE(SetAlertHostLink(false));
  ASSERT_TRUE(bothTold(QStringLiteral("Alert host\t10.77.0.15\tup → down")))
      << window.join('\n').toStdString() << "\n--\n" << headless.Out().toStdString();
  ASSERT_TRUE(SetAlertHostLink(true));
  ASSERT_TRUE(bothTold(QStringLiteral("Alert host\t10.77.0.15\tdown → up")))
      << window.join('\n').toStdString() << "\n--\n" << headless.Out().toStdString();

  headless.Signal(SIGTERM);
  ASSERT_TRUE(headless.WaitEnded(10'000));
  form->close();
  form.reset();
  // Up to the way back up: what either told later (flapping, say) depends on when it stopped.
  const QString back = QStringLiteral("Alert host\t10.77.0.15\tdown → up");
  const QStringList told = WithoutTimes(headless.Out());
  EXPECT_EQ(told.mid(0, told.indexOf(back) + 1), window.mid(0, window.indexOf(back) + 1)) << headless.Out().toStdString();
}

// The application ends before the program's statics do: Qt's own go at exit.
int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

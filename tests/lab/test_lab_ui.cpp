// The real main window in the lab's monitor namespace: a settings file of lab devices with
// a running scan; after one round the Result column shows who answered, the MAC column the
// lab's fixed MACs, and closing writes everything back.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "about.h"
#include "main.h"
#include "uAdvStringGrid.h"
#include "uSettings.h"

namespace {

struct TLabDevice {
  const char* IP;
  const char* Name;
  int Result;       // image of the Result column after one round
  const char* MAC;  // what the MAC column shows
};

const TLabDevice LabDevices[] = {
    {"10.77.0.11", "Host one", ImgOnline, "02:4F:53:00:00:11"},
    {"10.77.0.12", "Host two", ImgOnline, "02:4F:53:00:00:12"},
    {"10.77.0.13", "Quiet & deaf", ImgOffline, "02:4F:53:00:00:13"},
    {"10.77.0.99", "Nobody", ImgOffline, ""},
};
constexpr int DeviceCount = static_cast<int>(std::size(LabDevices));

}  // namespace

class TestLabUi : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir fConfigHome;
  QTemporaryDir fDataHome;  // the history file's folder

  QString SettingsFile() const { return fConfigHome.path() + QStringLiteral("/Kelvaro/Ostavel/Settings.xml"); }

 private slots:
  void initTestCase() {
    QVERIFY(fConfigHome.isValid());
    qputenv("XDG_CONFIG_HOME", fConfigHome.path().toLocal8Bit());
    QVERIFY(fDataHome.isValid());
    qputenv("XDG_DATA_HOME", fDataHome.path().toLocal8Bit());
    QVERIFY(QDir().mkpath(QFileInfo(SettingsFile()).path()));
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Misc>\n"
        "    <PingTimeout>400</PingTimeout>\n    <ScanInterval>60</ScanInterval>\n    <Running>-1</Running>\n"
        "  </Misc>\n  <PingList>\n");
    for (const TLabDevice& device : LabDevices)
      xml += QStringLiteral("    <Ping IP=\"%1\" Name=\"%2\"/>\n")
                 .arg(QString::fromLatin1(device.IP), QString::fromLatin1(device.Name).toHtmlEscaped());
    xml += QStringLiteral("  </PingList>\n</Settings>\n");
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(xml.toUtf8()), qint64(xml.toUtf8().size()));
  }

  void oneRoundShowsResultsAndMacsAndCloseRecordsEverything() {
    TfmMain window;
    TfmAbout about(&window);
    window.SetAboutBox(&about);
    window.show();
    TAdvStringGrid& grid = *window.grAddresses;

    // The scan resumes by itself; one round of four devices ends within a few seconds.
    QTRY_VERIFY_WITH_TIMEOUT(grid.CellImageIdx(ColResult, DeviceCount) >= 0, 20000);
    QCOMPARE(window.PingStatus(), psRunning);
    for (int row = 1; row <= DeviceCount; ++row) {
      const TLabDevice& device = LabDevices[row - 1];
      QCOMPARE(grid.Cells(ColName, row), QString::fromLatin1(device.Name));
      QCOMPARE(grid.Cells(ColIP, row), QString::fromLatin1(device.IP));
      QVERIFY2(grid.CellImageIdx(ColResult, row) == device.Result, device.IP);
    }
    // MAC lookups of addresses nobody holds give up after a few seconds.
    for (int row = 1; row <= DeviceCount; ++row)
      QTRY_COMPARE_WITH_TIMEOUT(grid.Cells(ColMAC, row), QString::fromLatin1(LabDevices[row - 1].MAC), 10000);

    // A known MAC can be copied.
    grid.SetRowEx(3);
    window.pmGrid->popup(QPoint(0, 0));
    window.pmGrid->hide();
    QVERIFY(window.mnCopyMACAddress->isEnabled());
    window.mnCopyMACAddress->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("02:4F:53:00:00:13"));

    QVERIFY(window.close());
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(file.readAll());
    QVERIFY2(saved.contains(QStringLiteral("<PingTimeout>400</PingTimeout>")), qPrintable(saved));
    QVERIFY2(saved.contains(QStringLiteral("<ScanInterval>60</ScanInterval>")), qPrintable(saved));
    QVERIFY2(saved.contains(QStringLiteral("<Running>-1</Running>")), qPrintable(saved));
    QVERIFY2(saved.contains(QStringLiteral("<fmMain ")), qPrintable(saved));
    qsizetype at = 0;
    for (const TLabDevice& device : LabDevices) {
      const QString element = QStringLiteral("<Ping IP=\"%1\" Name=\"%2\"/>")
                                  .arg(QString::fromLatin1(device.IP), QString::fromLatin1(device.Name).toHtmlEscaped());
      at = saved.indexOf(element, at);
      QVERIFY2(at >= 0, qPrintable(element));  // every device, in order
    }
  }
};

QTEST_MAIN(TestLabUi)
#include "test_lab_ui.moc"

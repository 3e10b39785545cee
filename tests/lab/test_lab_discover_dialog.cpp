// Discover from the real main window in the lab's monitor namespace (which has no default
// route, and whose name lookups read only its hosts file): the range box starts empty; a
// sweep of the LAN lists the answering hosts in address order with their MACs, the one
// already in the list unticked; Add appends the ticked ones as rows named by their address.
// Unreadable ranges are explained and not swept; Cancel stops a sweep part way. ff02::1%eth0
// lists the link's IPv6 hosts with their MACs and makers, one in the list (typed another way)
// unticked.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <sys/stat.h>

#include <memory>

#include "about.h"
#include "main.h"
#include "uDialogAnswerer.h"
#include "uDiscoverDialog.h"
#include "uMacMakers.h"
#include "uSettings.h"

namespace {

bool InLabNamespace() {
  struct stat self {}, lab {};
  return ::stat("/proc/self/ns/net", &self) == 0 && ::stat("/run/netns/ostv-mon", &lab) == 0 &&
         self.st_ino == lab.st_ino && self.st_dev == lab.st_dev;
}

struct THostRow {
  QString Address;
  QString MAC;
  bool Ticked;
};

}  // namespace

class TestLabDiscoverDialog : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir fConfigHome;
  QTemporaryDir fDataHome;
  QString fStartRange;
  QList<THostRow> fRows;
  bool fSweepEnded = false;

  QString SettingsFile() const { return fConfigHome.path() + QStringLiteral("/Kelvaro/Ostavel/Settings.xml"); }

 private slots:
  void initTestCase() {
    if (!InLabNamespace()) QSKIP("runs only in the lab's monitor namespace");
    qputenv("XDG_CONFIG_HOME", fConfigHome.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", fDataHome.path().toLocal8Bit());
    QVERIFY(QDir().mkpath(QFileInfo(SettingsFile()).path()));
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Misc>\n"
               "    <PingTimeout>400</PingTimeout>\n    <ScanInterval>60</ScanInterval>\n    <Running>0</Running>\n"
               "  </Misc>\n  <PingList>\n    <Ping IP=\"10.77.0.11\" Name=\"Host one\"/>\n  </PingList>\n</Settings>\n");
  }

  void discoverAddsTheTickedAnsweringHosts() {
    TfmMain window;
    window.SetAboutBox(new TfmAbout(&window));
    window.show();
    QCoreApplication::processEvents();
    TDialogAnswerer dialogs;
    dialogs.Expect([this](QWidget* AWidget) {
      auto* dialog = qobject_cast<TfmDiscover*>(AWidget);
      if (dialog) {
        fStartRange = dialog->edRange->text();
        dialog->edRange->setText(QStringLiteral("10.77.0.0/24"));
        dialog->btStart->click();
        fSweepEnded =
            QTest::qWaitFor([dialog] { return !dialog->Sweeping() && dialog->PendingLookups() == 0; }, 30000);
        for (int i = 0; i < dialog->grHosts->topLevelItemCount(); ++i) {
          const QTreeWidgetItem* item = dialog->grHosts->topLevelItem(i);
          fRows.append({item->text(TfmDiscover::ColAddress), item->text(TfmDiscover::ColMAC),
                        item->checkState(TfmDiscover::ColAddress) == Qt::Checked});
        }
        if (dialog->btAddDevices->isEnabled()) dialog->btAddDevices->click();
      }
      if (AWidget->isVisible()) AWidget->close();
    });
    window.mnDiscover->trigger();
    QVERIFY(dialogs.AllAnswered());
    QCOMPARE(dialogs.Unexpected, 0);
    QVERIFY2(fSweepEnded, "the sweep or its lookups never ended");
    QCOMPARE(fStartRange, QString());  // the monitor has no default route

    // The documented hosts, in address order; the shared lab may hold more between them.
    const QStringList expected = {"10.77.0.1", "10.77.0.11", "10.77.0.12", "10.77.0.14", "10.77.0.254"};
    QStringList listed;
    for (const THostRow& row : fRows)
      if (expected.contains(row.Address)) listed << row.Address;
    QCOMPARE(listed, expected);
    for (const THostRow& row : fRows) {
      QVERIFY2(row.Address != QStringLiteral("10.77.0.13"), "the quiet host ignores echo");
      QCOMPARE(row.Ticked, row.Address != QStringLiteral("10.77.0.11"));
      if (expected.contains(row.Address))
        QCOMPARE(row.MAC, QStringLiteral("02:4F:53:00:00:%1")
                              .arg(row.Address == u"10.77.0.254" ? QStringLiteral("FE")
                                                                  : row.Address.section(u'.', 3).rightJustified(2, u'0')));
    }

    const TPingList& list = window.Settings()->PingList;
    QCOMPARE(list.Count(), fRows.size());  // Host one, then every ticked host
    QCOMPARE(list.GetItem(0)->Name(), QStringLiteral("Host one"));
    for (int i = 1; i < list.Count(); ++i) {
      QCOMPARE(list.GetItem(i)->IP, list.GetItem(i)->Name());
      QVERIFY(list.GetItem(i)->IP != QStringLiteral("10.77.0.11"));
    }
    window.close();
  }

  void aRangeItCannotReadIsExplainedAndNotSwept_data() {
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("reason");
    QTest::newRow("host name") << "nas.example" << "not a host name";
    QTest::newRow("too wide") << "10.0.0.0/15" << "more than 65536";
    QTest::newRow("reversed") << "10.77.0.9-1" << "reversed";
    QTest::newRow("IPv6 too wide") << "fd77::/64" << "a /64 block of";
    QTest::newRow("link without interface") << "ff02::1" << "ff02::1 needs its interface";
    QTest::newRow("link-local range") << "fe80::1-ff" << "link-local address is swept alone";
  }
  void aRangeItCannotReadIsExplainedAndNotSwept() {
    QFETCH(QString, range);
    QFETCH(QString, reason);
    TfmDiscover dialog({}, QString());
    dialog.edRange->setText(range);
    dialog.btStart->click();
    QVERIFY(!dialog.Sweeping());
    QVERIFY2(dialog.lbSummary->text().contains(reason), qPrintable(dialog.lbSummary->text()));
  }

  void theLinksIPv6HostsAreListedWithTheirMacsAndMakers() {
    const std::shared_ptr<const TMacMakers> makers = TMacMakers::Read();
    TfmDiscover dialog({QStringLiteral("FD77:0::11")}, QString());
    dialog.show();
    dialog.edRange->setText(QStringLiteral("ff02::1%eth0"));
    dialog.btStart->click();
    QVERIFY(dialog.Sweeping());
    QCOMPARE(dialog.pbSweep->maximum(), 1);
    QVERIFY(QTest::qWaitFor([&dialog] { return !dialog.Sweeping() && dialog.PendingLookups() == 0; }, 20000));
    QCOMPARE(dialog.pbSweep->value(), 1);
    const QStringList expected = {"fd77::1", "fd77::11", "fd77::12"};
    // The makers are read on a worker of their own: wait until every row has its registry's.
    auto row = [&dialog](int AIndex) { return dialog.grHosts->topLevelItem(AIndex); };
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          for (int i = 0; i < dialog.grHosts->topLevelItemCount(); ++i)
            if (row(i)->text(TfmDiscover::ColMaker) != makers->Maker(row(i)->text(TfmDiscover::ColMAC))) return false;
          return true;
        }(),
        10000);
    QStringList listed;
    for (int i = 0; i < dialog.grHosts->topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = row(i);
      const QString address = item->text(TfmDiscover::ColAddress);
      if (!expected.contains(address)) continue;
      listed << address;
      const QString lastGroup = address.section(u':', -1).rightJustified(2, u'0');
      QCOMPARE(item->text(TfmDiscover::ColMAC), QStringLiteral("02:4F:53:00:00:%1").arg(lastGroup));
      QCOMPARE(item->checkState(TfmDiscover::ColAddress) == Qt::Checked, address != u"fd77::11");
    }
    QCOMPARE(listed, expected);
    QVERIFY2(dialog.lbSummary->text().contains(QStringLiteral("answered")), qPrintable(dialog.lbSummary->text()));
    QVERIFY2(!dialog.lbSummary->text().contains(QStringLiteral("failed")), qPrintable(dialog.lbSummary->text()));
    // Added as typed in the list's form: the compressed address, named by itself.
    const TAddManyPreview selection = dialog.Selection();
    bool hasHostTwo = false;
    for (const auto& device : selection.Devices) hasHostTwo = hasHostTwo || device.Address == u"fd77::12";
    QVERIFY(hasHostTwo);
  }

  // Cancel stops the sweep part way: the progress bar stays where it was, Start is offered.
  void cancelStopsTheSweep() {
    TfmDiscover dialog({}, QString());
    dialog.edRange->setText(QStringLiteral("10.77.0.1-254"));
    dialog.btStart->click();
    QVERIFY(dialog.Sweeping());
    QVERIFY(!dialog.btStart->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.pbSweep->value() > 0, 10000);
    dialog.btStop->click();
    QVERIFY(!dialog.Sweeping());
    QVERIFY(dialog.btStart->isEnabled());
    const int stoppedAt = dialog.pbSweep->value();
    QTest::qWait(1500);  // past every time-out of the requests that were out
    QCOMPARE(dialog.pbSweep->value(), stoppedAt);
    QVERIFY(stoppedAt < 254);
  }
};

QTEST_MAIN(TestLabDiscoverDialog)
#include "test_lab_discover_dialog.moc"

// The keys of the windows around the list and what they show: the focus the main window
// starts with, Esc and Ctrl+W in the History, Events and Discover windows, Tab in the Add Many
// box, the Events window's device box, and the History chart's latency ticks. No history is
// recorded and no ping is sent.
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include "about.h"
#include "main.h"
#include "uAddManyDialog.h"
#include "uAdvStringGrid.h"
#include "uDiscoverDialog.h"
#include "uEventLog.h"
#include "uEventsWindow.h"
#include "uHistoryView.h"
#include "uHistoryWindow.h"
#include "uPasteBox.h"

namespace {

// The data rows carry this value instead of a window, because rows are built before the test body
// runs and each row needs a fresh window of its own, made by MakeWindow.
enum class TWindow { History, Events, Discover };

// The labels the latency axis shows, as the chart prints them.
QStringList TickLabels(const TAxisTicks& ATicks) {
  // Count includes both ends of the axis, so there are Count - 1 steps between ticks. With Max 3
  // and Count 4, tick 1 is 3 * 1 / 3 = 1 and the last tick is Max itself.
  QStringList labels;
  // Kept in a named variable so that the pointer from constData stays valid through the loop.
  const QByteArray format = ATicks.LabelFormat().toLatin1();
  for (int i = 0; i < ATicks.Count; ++i)
    labels.append(QString::asprintf(format.constData(), ATicks.Max * i / (ATicks.Count - 1)));
  return labels;
}

}  // namespace

// Apart from the sorting and tick tests, each test shows a real window and waits until it is
// active before it looks at the focus or sends keys, since QApplication::focusWidget() gives null
// while no window of the application has the focus.
class TestColumnsAndKeys : public QObject {
  Q_OBJECT

 private:
  // Removed with its contents when the test object is destroyed. The config, data and history
  // paths all lie below it, so the user's own files stay out of the tests.
  QTemporaryDir fHome;

  // No test here creates this file, so the windows opened on it have no recorded history to show.
  QString HistoryPath() const { return fHome.path() + QStringLiteral("/data/none.sqlite"); }
  // The caller owns the window returned and must allow for one that deletes itself on close.
  QWidget* MakeWindow(TWindow AWindow) {
    switch (AWindow) {
      case TWindow::History:
        return new TfmHistory(QStringLiteral("Printer"), QStringLiteral("127.0.0.1"),
                              TfmHistory::TSource{HistoryPath(), THistoryClock(), THistoryRetention()});
      case TWindow::Events:
        return new TfmEvents(HistoryPath());
      case TWindow::Discover:
        return new TfmDiscover(QStringList{}, QString{});
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new enumerator lacks its case.
    return nullptr;
  }

 private slots:
  // Qt Test runs this once before the other tests, so the variables are in place before the first
  // window is built.
  void initTestCase() {
    QVERIFY(fHome.isValid());
    qputenv("XDG_CONFIG_HOME", (fHome.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (fHome.path() + QStringLiteral("/data")).toLocal8Bit());
    QApplication::setApplicationName(QStringLiteral("Ostavel"));
  }

  void theMainWindowStartsWithTheFocusOnTheList() {
    TfmMain window;
    // The main window is the box's parent and deletes it, so the test must not.
    window.SetAboutBox(new TfmAbout(&window));
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // QCOMPARE needs the same type on both sides, hence the cast to QWidget*.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(window.grAddresses));
    window.close();
  }

  void escAndCtrlWCloseTheWindow_data() {
    QTest::addColumn<TWindow>("window");
    QTest::addColumn<QKeyCombination>("key");
    const QKeyCombination esc(Qt::Key_Escape), ctrlW(Qt::ControlModifier, Qt::Key_W);
    QTest::newRow("History, Esc") << TWindow::History << esc;
    QTest::newRow("History, Ctrl+W") << TWindow::History << ctrlW;
    QTest::newRow("Events, Esc") << TWindow::Events << esc;
    QTest::newRow("Events, Ctrl+W") << TWindow::Events << ctrlW;
    QTest::newRow("Discover, Esc") << TWindow::Discover << esc;
    QTest::newRow("Discover, Ctrl+W") << TWindow::Discover << ctrlW;
  }
  void escAndCtrlWCloseTheWindow() {
    QFETCH(TWindow, window);
    QFETCH(QKeyCombination, key);
    std::unique_ptr<QWidget> owner(MakeWindow(window));
    // History and Events delete themselves when closed.
    QPointer<QWidget> shown = owner.get();
    // A window that deletes itself on close must not be deleted by the unique_ptr too. Discover
    // stays owned here, and closing it merely hides it.
    if (owner->testAttribute(Qt::WA_DeleteOnClose)) owner.release();
    shown->show();
    shown->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(shown));
    // The key goes where a user's typing would land, so a child that swallowed Esc would fail the
    // test. The window itself receives it if nothing has the focus.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : shown.data();
    QTest::keyClick(focus, key.key(), key.keyboardModifiers());
    // Deletion on close waits for the event loop, so the condition is polled. The QPointer turns
    // null once the window is gone, and it has to be tested before isVisible is called.
    QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), 5000);
    if (!owner) delete shown.data();  // one left open by a failure
  }

  void tabLeavesTheAddManyBox() {
    TfmAddMany dialog(QStringList{});
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.edLines->setFocus();
    QTest::keyClicks(dialog.edLines, QStringLiteral("10.0.0.1"));
    QTest::keyClick(dialog.edLines, Qt::Key_Tab);
    QCOMPARE(dialog.edLines->toPlainText(), QStringLiteral("10.0.0.1"));
    // Unchanged text shows only that no tab was inserted; this shows that the focus moved on too.
    QVERIFY(QApplication::focusWidget() != dialog.edLines);
  }

  void theEventsDeviceBoxNarrowsAsOneTypes() {
    TfmEvents window(HistoryPath());
    QSignalSpy shown(&window, &TfmEvents::LogShown);
    // The read has to end before the devices are added, or its result could disturb the items the
    // counts below rely on.
    QVERIFY(shown.wait(5000));  // the read that fills the box is over
    for (const char* device : {"Printer (10.0.0.12)", "Switch (10.0.0.2)", "Router (10.0.1.1)", "Printer 2 (10.0.0.120)"})
      window.cbDevice->addItem(QString::fromLatin1(device));
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QVERIFY(window.cbDevice->isEditable());
    window.cbDevice->setFocus();
    window.cbDevice->lineEdit()->clear();  // "All devices" until then
    // Typed key by key, because a completer reacts to edits by the user and not to text set by
    // code. The lower-case word has to find both "Printer" entries.
    QTest::keyClicks(window.cbDevice->lineEdit(), QStringLiteral("printer"));
    QCOMPARE(window.cbDevice->completer()->completionCount(), 2);
    window.cbDevice->lineEdit()->clear();
    QTest::keyClicks(window.cbDevice->lineEdit(), QStringLiteral("0.0.1"));
    QCOMPARE(window.cbDevice->completer()->completionCount(), 3);  // 10.0.0.12, 10.0.0.120, 10.0.1.1
  }

  void theEventsDevicesAreInAddressOrder_data() {
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<QStringList>("sorted");
    QTest::newRow("last field as a number") << QStringList{"10.0.0.10", "10.0.0.9", "10.0.0.100", "10.0.0.2"}
                                            << QStringList{"10.0.0.2", "10.0.0.9", "10.0.0.10", "10.0.0.100"};
    QTest::newRow("every field as a number") << QStringList{"192.168.1.1", "10.200.0.1", "10.3.0.1", "9.255.255.255"}
                                             << QStringList{"9.255.255.255", "10.3.0.1", "10.200.0.1", "192.168.1.1"};
    // IPv6 groups compare as hexadecimal numbers: 9, then 11 (17), then 1:0 (65536). As text,
    // "fd77::11" would come first.
    QTest::newRow("IPv6 after IPv4, names last")
        << QStringList{"printer.lan", "fd77::11", "10.0.0.1", "fd77::9", "Alpha", "fd77::1:0"}
        << QStringList{"10.0.0.1", "fd77::9", "fd77::11", "fd77::1:0", "Alpha", "printer.lan"};
  }
  void theEventsDevicesAreInAddressOrder() {
    QFETCH(QStringList, targets);
    QFETCH(QStringList, sorted);
    std::vector<THistoryEventTarget> list;
    // All entries share one name, so the order can come only from the target.
    for (const QString& target : targets) list.push_back({target, QStringLiteral("name")});
    SortByAddress(list);
    QStringList order;
    for (const THistoryEventTarget& target : list) order.append(target.Target);
    QCOMPARE(order, sorted);
  }

  // The decimals follow the step: two for 0.05, one for 2.5, none for 25. The axis also leaves
  // room above the highest value: 0.2 gets 0.25, and 2900 gets 4000 although 3000 would hold it.
  void latencyTicksAreRoundForTheRangeShown_data() {
    QTest::addColumn<double>("highest");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("nothing yet") << 0.0 << QStringList{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"};
    QTest::newRow("a fifth of a ms") << 0.2 << QStringList{"0.00", "0.05", "0.10", "0.15", "0.20", "0.25"};
    QTest::newRow("below a ms") << 0.9 << QStringList{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"};
    QTest::newRow("a few ms") << 2.3 << QStringList{"0", "1", "2", "3"};
    QTest::newRow("tens of ms") << 48.0 << QStringList{"0", "20", "40", "60"};
    QTest::newRow("steps of 25") << 110.0 << QStringList{"0", "25", "50", "75", "100", "125"};
    QTest::newRow("steps of 2.5") << 11.0 << QStringList{"0.0", "2.5", "5.0", "7.5", "10.0", "12.5"};
    QTest::newRow("seconds") << 2900.0 << QStringList{"0", "1000", "2000", "3000", "4000"};
  }
  void latencyTicksAreRoundForTheRangeShown() {
    QFETCH(double, highest);
    QFETCH(QStringList, labels);
    const TAxisTicks ticks = LatencyAxisTicks(highest);
    QCOMPARE(TickLabels(ticks), labels);
    // The labels are rounded text, so the limit itself is checked against the value it has to
    // hold.
    QVERIFY(ticks.Max >= highest);
  }
};

QTEST_MAIN(TestColumnsAndKeys)
#include "test_columns_and_keys.moc"

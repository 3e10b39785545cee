// The window's helpers on their own: the timings as typed, the routing table, the choice
// of the local address, and the device grid's cell operations.
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <climits>

#include "uAdvStringGrid.h"
#include "uImageList.h"
#include "uLocalAddress.h"
#include "uRouteTable.h"
#include "uTimingInput.h"

// Exercises the window's helper functions and the device grid by comparing their results with
// fixed expectations. Qt Test calls each private slot as a test; where a slot has a partner ending
// in _data, the partner fills a table first and the test runs once per row, reading the columns by
// name with QFETCH. The tests keep no state in the class: each builds its own grid on the stack,
// acts on it, then reads back the cells, the model or the recorded signals. Grid calls take the
// column before the row, and grid row 0 is the header, so grid row n is model row n - 1 while
// nothing is sorted or filtered.
class TestUiUnits : public QObject {
  Q_OBJECT

 private slots:
  // Text in seconds becomes whole milliseconds. Text that gives no finite number yields 2000,
  // while a number outside a sensible range is passed on as it is, so the caller has to clamp it.
  void pingTimeoutFromText_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("milliseconds");
    QTest::newRow("whole seconds") << "C" << "5" << 5000;
    QTest::newRow("below range, unclamped") << "C" << "0.05" << 50;
    QTest::newRow("letters") << "C" << "abc" << 2000;
    QTest::newRow("empty") << "C" << "" << 2000;
    QTest::newRow("one and a half") << "C" << "1.5" << 1500;
    // 0.1234 s is 123.4 ms, and the fraction is dropped.
    QTest::newRow("truncated toward zero") << "C" << "0.1234" << 123;
    // -0.0019 s is -1.9 ms. Expecting -1 tells truncation apart from rounding or flooring, which
    // would both give -2.
    QTest::newRow("negative truncated toward zero") << "C" << "-0.0019" << -1;
    QTest::newRow("blanks around") << "C" << " 0.3 " << 300;
    // The comma is the C locale's group separator. If it were accepted, this text would turn into
    // a timeout of 1500 seconds.
    QTest::newRow("group separator is no number") << "C" << "1,500" << 2000;
    // 1e300 does not fit an int, and converting such a double directly is undefined in C++, so the
    // result has to stop at the limits of int.
    QTest::newRow("huge stays in range") << "C" << "1e300" << INT_MAX;
    QTest::newRow("hugely negative") << "C" << "-1e300" << INT_MIN;
    // Infinity gets the fallback and not INT_MAX, unlike a finite number that is merely too large.
    QTest::newRow("infinity is no timeout") << "C" << "inf" << 2000;
    QTest::newRow("nan is no timeout") << "C" << "nan" << 2000;
    QTest::newRow("comma locale") << "de_DE" << "1,5" << 1500;
    // In German the point separates groups, so "1.5" is neither one and a half nor fifteen here;
    // it falls back to 2000.
    QTest::newRow("point in a comma locale") << "de_DE" << "1.5" << 2000;
  }
  void pingTimeoutFromText() {
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QFETCH(int, milliseconds);
    // The locale is handed in explicitly, so the outcome does not depend on the settings of the
    // machine running the test.
    QCOMPARE(PingTimeoutFromText(text, QLocale(locale)), milliseconds);
  }

  void pingTimeoutTextUsesTheLocalesSeparator() {
    QCOMPARE(PingTimeoutText(300, QLocale::c()), QStringLiteral("0.3"));
    // One decimal is kept even when it is zero, so 3000 ms reads "3.0" and not "3".
    QCOMPARE(PingTimeoutText(3000, QLocale::c()), QStringLiteral("3.0"));
    QCOMPARE(PingTimeoutText(1500, QLocale(QStringLiteral("de_DE"))), QStringLiteral("1,5"));
  }

  // Milliseconds become seconds with one decimal, and an exact half goes up. Formatting the
  // quotient as a double would not keep this rule: 0.15 and 0.85 are stored slightly below the
  // half, and 0.25 is an exact tie that may round to even.
  void pingTimeoutTextRoundsHalfUp_data() {
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("150") << 150 << "0.2";
    QTest::newRow("250") << 250 << "0.3";
    QTest::newRow("850") << 850 << "0.9";
    QTest::newRow("1234") << 1234 << "1.2";
    // 1249 and 1250 sit on either side of the half: 12.49 tenths round to 12, 12.5 tenths round to
    // 13.
    QTest::newRow("1249") << 1249 << "1.2";
    QTest::newRow("1250") << 1250 << "1.3";
    // The carry reaches the whole seconds: 29.5 tenths become 30, shown as "3.0".
    QTest::newRow("2950") << 2950 << "3.0";
    QTest::newRow("49") << 49 << "0.0";
    QTest::newRow("zero") << 0 << "0.0";
    // Up means toward positive infinity, also below zero: -1.5 tenths become -1, not -2.
    QTest::newRow("-150 rounds up too") << -150 << "-0.1";
    // Adding half a tenth to INT_MAX in int arithmetic would overflow, so this row needs a wider
    // type or a method without that sum.
    QTest::newRow("largest") << INT_MAX << "2147483.6";
    QTest::newRow("smallest") << INT_MIN << "-2147483.6";
  }
  void pingTimeoutTextRoundsHalfUp() {
    QFETCH(int, milliseconds);
    QFETCH(QString, text);
    QCOMPARE(PingTimeoutText(milliseconds, QLocale::c()), text);
  }

  // Only whole seconds count, and anything else gives 10. Values such as 0 or 120 are returned
  // unchanged, which leaves the range check to the caller.
  void scanIntervalFromText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("seconds");
    QTest::newRow("plain") << "5" << 5;
    QTest::newRow("zero, unclamped") << "0" << 0;
    QTest::newRow("large, unclamped") << "120" << 120;
    QTest::newRow("letters") << "xyz" << 10;
    QTest::newRow("empty") << "" << 10;
    // A decimal is refused as a whole; it is not cut down to 1.
    QTest::newRow("decimal") << "1.5" << 10;
    QTest::newRow("blanks around") << " 7 " << 7;
    // A number too large for an int gets the fallback. The ping timeout differs here: it stops at
    // the limit of int.
    QTest::newRow("beyond 32 bits") << "99999999999" << 10;
  }
  void scanIntervalFromText() {
    QFETCH(QString, text);
    QFETCH(int, seconds);
    QCOMPARE(ScanIntervalFromText(text), seconds);
  }

  // Unreadable text returns the current count passed in, not a fixed default. The rows use
  // different current values so that a constant fallback could not pass them all.
  void simultaneousPingsFromText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("count");
    QTest::newRow("plain") << "64" << 1 << 64;
    QTest::newRow("zero, unclamped") << "0" << 8 << 0;
    QTest::newRow("above the range, unclamped") << "5000" << 8 << 5000;
    QTest::newRow("letters keep the current") << "many" << 8 << 8;
    QTest::newRow("empty keeps the current") << "" << 16 << 16;
    QTest::newRow("decimal keeps the current") << "2.5" << 3 << 3;
    QTest::newRow("blanks around") << " 12 " << 1 << 12;
    QTest::newRow("beyond 32 bits keeps the current") << "99999999999" << 4 << 4;
  }
  void simultaneousPingsFromText() {
    QFETCH(QString, text);
    QFETCH(int, current);
    QFETCH(int, count);
    QCOMPARE(SimultaneousPingsFromText(text, current), count);
  }

  // The tables follow the layout of Linux's /proc/net/route: tab-separated columns with
  // hexadecimal addresses. A default route has an all-zero destination and mask, and the name in
  // its first column is the wanted result.
  void defaultRouteInterface_data() {
    const QByteArray header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("interface");
    // Both lines name eth0, but only the first is a default route; the second has a nonzero
    // destination and mask.
    QTest::newRow("this machine's shape")
        << header + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                    "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        << "eth0";
    // The route with metric 600 comes first in the table, so taking the first match would give
    // wlan0. The metric of 100 must win whatever the order.
    QTest::newRow("lowest metric wins")
        << header + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                    "enp3s0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        << "enp3s0";
    // Flags 0002 lack the lowest bit, the one that marks a route as up. With no other candidate
    // the answer is empty.
    QTest::newRow("route down is skipped")
        << header + "eth1\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n" << "";
    QTest::newRow("no default route") << header + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                                      << "";
    QTest::newRow("header only") << header << "";
    QTest::newRow("empty") << QByteArray() << "";
    // The first line has letters that are not hexadecimal in its destination, and the second stops
    // after two fields. Reading either leniently would return eth9 or eth8. The last line has no
    // newline at its end and must still count.
    QTest::newRow("damaged lines are skipped")
        << header + "eth9\t0000zz00\t0\t0003\t0\t0\t0\t00000000\n"
                    "eth8\t00000000\n"
                    "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0"
        << "eth0";
  }
  void defaultRouteInterface() {
    QFETCH(QByteArray, table);
    QFETCH(QString, interface);
    // The view is built from pointer and size, so the parser gets the exact length and an empty
    // table is simply a view of length zero. It borrows the bytes of table, which outlives the
    // call.
    QCOMPARE(QString::fromStdString(DefaultRouteInterface(std::string_view(table.constData(), table.size()))),
             interface);
  }

  // The first resolved address that is not loopback wins. If all of them are loopback, the route's
  // address is used, and without one the first resolved address stays.
  void chooseLocalIP_data() {
    QTest::addColumn<QStringList>("resolved");
    QTest::addColumn<QString>("routeAddress");
    QTest::addColumn<QString>("shown");
    QTest::newRow("first address") << QStringList{"192.168.1.20", "10.0.0.3"} << "192.0.2.2" << "192.168.1.20";
    QTest::newRow("loopback only: the default route's interface")
        << QStringList{"127.0.1.1"} << "192.0.2.2" << "192.0.2.2";
    QTest::newRow("loopback first, a real one after") << QStringList{"127.0.0.1", "10.0.0.3"} << "192.0.2.2"
                                                      << "10.0.0.3";
    QTest::newRow("loopback and no default route") << QStringList{"127.0.1.1"} << "" << "127.0.1.1";
    // With nothing resolved the result is empty even though a route address is known; the route
    // only replaces loopback addresses.
    QTest::newRow("name does not resolve") << QStringList{} << "192.0.2.2" << "";
  }
  void chooseLocalIP() {
    QFETCH(QStringList, resolved);
    QFETCH(QString, routeAddress);
    QFETCH(QString, shown);
    QCOMPARE(ChooseLocalIP(resolved, routeAddress), shown);
  }

  // On this machine: whatever the name resolves to, the result is no loopback address when
  // there is a default route, and it is one of the machine's own.
  void localIPAddressIsOneOfOurs() {
    const QString route = DefaultRouteAddress();
    const QString shown = LocalIPAddress();
    // Without a default route a loopback address is a legitimate answer, so the check applies only
    // when a route address was found.
    if (!route.isEmpty()) QVERIFY2(!shown.startsWith(QStringLiteral("127.")), qPrintable(shown));
    // An empty result is accepted, since a machine's name may not resolve. Anything else must have
    // the four dotted parts of an IPv4 address.
    if (!shown.isEmpty()) QVERIFY2(QStringList(shown.split('.')).size() == 4, qPrintable(shown));
  }

  void gridCellsImagesAndRows() {
    // The image list is declared before the grid, so it is destroyed after it and the pointer
    // given to the grid stays valid for the grid's whole life.
    TImageList images;
    TAdvStringGrid grid;
    grid.SetImageList(&images);
    // A new grid already has two rows: the header and one row under it.
    QCOMPARE(grid.RowCount(), 2);
    grid.SetRowCount(4);
    QCOMPARE(grid.RowCount(), 4);
    grid.SetCells(1, 3, QStringLiteral("Printer"));
    grid.AddImageIdx(4, 3, 3, haLeft, vaCenter);
    grid.AddImageIdx(4, 2, 4, haLeft, vaCenter);
    grid.AddImageIdx(0, 1, 15, haCenter, vaCenter);
    QCOMPARE(grid.Cells(1, 3), QStringLiteral("Printer"));
    QCOMPARE(grid.CellImageIdx(4, 3), 3);
    grid.RemoveImageIdx(4, 3);
    // -1 means the cell has no image. It cannot be confused with an image, because indexes start
    // at 0.
    QCOMPARE(grid.CellImageIdx(4, 3), -1);
    QCOMPARE(grid.Cells(1, 3), QStringLiteral("Printer"));

    grid.SetCells(4, 1, QStringLiteral("x"));
    // Clearing a column takes both the images and the texts of its rows: the image in row 2 and
    // the text in row 1 go together.
    grid.ClearNormalCols(4, 1);
    QCOMPARE(grid.CellImageIdx(4, 2), -1);
    QCOMPARE(grid.Cells(4, 1), QString());
    QCOMPARE(grid.CellImageIdx(0, 1), 15);  // other columns keep theirs

    // Rows 1 to 3 are emptied across all columns, but the rows themselves remain, as the row count
    // of 4 checked below shows.
    grid.ClearRows(1, 3);
    QCOMPARE(grid.CellImageIdx(0, 1), -1);
    QCOMPARE(grid.Cells(1, 3), QString());

    // Out-of-range cells are ignored rather than created.
    grid.SetCells(1, 9, QStringLiteral("nowhere"));
    grid.AddImageIdx(7, 1, 3, haLeft, vaCenter);
    QCOMPARE(grid.RowCount(), 4);
    QCOMPARE(grid.Cells(1, 9), QString());
  }

  // Qt's model tester watches every signal of the grid's model while the window's usual
  // operations run, and fails on any announcement that disagrees with the contents.
  void gridModelPassesTheModelTester() {
    TAdvStringGrid grid;
    // In QtTest mode a broken model rule is reported as a failure of the running test. The tester
    // is declared after the grid, so it goes away before the model it watches.
    QAbstractItemModelTester tester(grid.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    grid.SetColumnHeader(ColName, QStringLiteral("Name"));
    grid.SetRowCount(6);
    for (int row = 1; row <= 5; ++row) grid.SetCells(ColName, row, QStringLiteral("Device %1").arg(row));
    grid.SetRowEx(4);
    grid.AddImageIdx(ColMarker, 4, ImgPingMarker, haCenter, vaCenter);
    grid.SetCellHint(ColResult, 2, QStringLiteral("No route to host"));
    {
      // The scope object opens a batch and closes it at the brace, so the changes collected inside
      // are announced there, after the row count has already dropped.
      TAdvStringGrid::TUpdateScope round(grid);
      for (int row = 1; row <= 5; ++row)
        grid.AddImageIdx(ColResult, row, row % 2 ? ImgOnline : ImgOffline, haLeft, vaCenter);
      grid.SetRowCount(3);  // rows changed in the batch and then removed are not announced
    }
    grid.ClearNormalCols(ColResult, 1);
    grid.ClearRows(1, 1);
    grid.SetRowCount(2);
    // The count includes the header, so the last row is 16381, the one written next.
    grid.SetRowCount(16382);
    grid.SetCells(ColIP, 16381, QStringLiteral("10.0.63.254"));
    // Row 4 was removed with its marker and then grown back empty, so there is nothing to remove
    // and the call must do no harm.
    grid.RemoveImageIdx(ColMarker, 4);
    QCOMPARE(grid.model()->headerData(ColName, Qt::Horizontal).toString(), QStringLiteral("Name"));
    QCOMPARE(grid.Cells(ColIP, 16381), QStringLiteral("10.0.63.254"));
    QCOMPARE(grid.Cells(ColName, 2), QString());  // removed, then grown back empty
  }

  // The hint is kept as given; the tooltip shows it as rich text, so a long line wraps.
  void gridHintAndTooltip() {
    TAdvStringGrid grid;
    grid.SetRowCount(3);
    // The text contains angle brackets and an ampersand on purpose: put into rich text unescaped,
    // <program> would be taken for a tag and vanish from the tooltip.
    const QString hint = QStringLiteral("Sending needs setcap cap_net_raw+ep <program> & a restart");
    grid.SetCellHint(ColResult, 2, hint);
    QCOMPARE(grid.CellHint(ColResult, 2), hint);
    // Grid row 2 is row 1 of the model, which has no header row.
    const QString tooltip = grid.model()->index(1, ColResult).data(Qt::ToolTipRole).toString();
    QVERIFY2(Qt::mightBeRichText(tooltip), qPrintable(tooltip));
    QVERIFY2(tooltip.contains(QStringLiteral("&lt;program&gt; &amp; a restart")), qPrintable(tooltip));
    // A cell without a hint returns an invalid variant, not an empty text, so the view has no
    // tooltip to show.
    QVERIFY(!grid.model()->index(0, ColResult).data(Qt::ToolTipRole).isValid());
    // Setting an empty hint is how a hint is removed.
    grid.SetCellHint(ColResult, 2, QString());
    QCOMPARE(grid.CellHint(ColResult, 2), QString());
    QVERIFY(!grid.model()->index(1, ColResult).data(Qt::ToolTipRole).isValid());
  }

  // A round of results inside a batch reaches the view as one change covering every cell it
  // touched; readers inside the batch already see the new values.
  void gridBatchAnnouncesOneMergedChange() {
    TAdvStringGrid grid;
    grid.SetRowCount(101);
    QSignalSpy changes(grid.model(), &QAbstractItemModel::dataChanged);
    grid.BeginUpdate();
    // The loop touches 88 rows in one column, and the later name in row 10 adds a second column to
    // the collected area.
    for (int row = 3; row <= 90; ++row) {
      grid.AddImageIdx(ColResult, row, ImgOffline, haLeft, vaCenter);
      QCOMPARE(grid.CellImageIdx(ColResult, row), ImgOffline);
    }
    grid.SetCells(ColName, 10, QStringLiteral("Router"));
    QCOMPARE(grid.Cells(ColName, 10), QStringLiteral("Router"));
    QCOMPARE(grid.model()->index(9, ColName).data().toString(), QStringLiteral("Router"));
    // Reads through the grid and the model already give the new values here, yet no signal may
    // have gone out before EndUpdate.
    QCOMPARE(changes.count(), 0);
    grid.EndUpdate();
    QCOMPARE(changes.count(), 1);
    const QModelIndex topLeft = changes.at(0).at(0).toModelIndex();
    const QModelIndex bottomRight = changes.at(0).at(1).toModelIndex();
    // The points hold column and row. Grid rows 3 to 90 are model rows 2 to 89, and the name in
    // row 10 widens the rectangle to the left, so it also covers cells that did not change.
    QCOMPARE(QPoint(topLeft.column(), topLeft.row()), QPoint(ColName, 2));
    QCOMPARE(QPoint(bottomRight.column(), bottomRight.row()), QPoint(ColResult, 89));
  }

  void gridNestedBatchesAnnounceAtTheOutermostEnd() {
    TAdvStringGrid grid;
    grid.SetRowCount(5);
    QSignalSpy changes(grid.model(), &QAbstractItemModel::dataChanged);
    grid.BeginUpdate();
    grid.SetCells(ColName, 1, QStringLiteral("A"));
    {
      // Leaving this block ends only the inner batch. The outer one is still open, so the signal
      // count must stay at 0.
      TAdvStringGrid::TUpdateScope inner(grid);
      grid.SetCellHint(ColResult, 4, QStringLiteral("Timed out"));
    }
    QCOMPARE(changes.count(), 0);
    grid.EndUpdate();
    QCOMPARE(changes.count(), 1);
    // Changes from both levels are merged: the name in grid row 1 and the hint in grid row 4 span
    // model rows 0 to 3.
    QCOMPARE(changes.at(0).at(0).toModelIndex(), grid.model()->index(0, ColName));
    QCOMPARE(changes.at(0).at(1).toModelIndex(), grid.model()->index(3, ColResult));

    // An extra EndUpdate opens no hole: the next batch still waits for its own end.
    grid.EndUpdate();
    // If the surplus EndUpdate had taken the nesting depth to -1, this call would only bring it
    // back to 0 and the next change would be announced at once. The count staying at 1 rules that
    // out.
    grid.BeginUpdate();
    grid.SetCells(ColName, 2, QStringLiteral("B"));
    QCOMPARE(changes.count(), 1);
    grid.EndUpdate();
    QCOMPARE(changes.count(), 2);
  }

  // Outside a batch a change announces itself at once, and only the cell it changed; writing
  // what a cell already holds, or a batch that changes nothing, announces nothing.
  void gridChangesOutsideABatch() {
    TAdvStringGrid grid;
    grid.SetRowCount(5);
    grid.SetCells(ColName, 2, QStringLiteral("A"));
    grid.AddImageIdx(ColResult, 3, ImgOnline, haLeft, vaCenter);
    // The spy is created after the setup, so the signals of the first writes are not counted.
    QSignalSpy changes(grid.model(), &QAbstractItemModel::dataChanged);
    // From here to EndUpdate each call leaves its cell as it was: same text, same image, no image
    // to remove, no hint to clear, a row that is already empty.
    grid.SetCells(ColName, 2, QStringLiteral("A"));
    grid.AddImageIdx(ColResult, 3, ImgOnline, haLeft, vaCenter);
    grid.RemoveImageIdx(ColResult, 4);
    grid.SetCellHint(ColResult, 4, QString());
    grid.ClearRows(4, 1);
    grid.BeginUpdate();
    grid.SetCells(ColName, 2, QStringLiteral("A"));
    grid.EndUpdate();
    QCOMPARE(changes.count(), 0);

    // The same cell gets a different image, so this one counts, and both corners of the change are
    // that cell.
    grid.AddImageIdx(ColResult, 3, ImgOffline, haLeft, vaCenter);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toModelIndex(), grid.model()->index(2, ColResult));
    QCOMPARE(changes.at(0).at(1).toModelIndex(), grid.model()->index(2, ColResult));

    // Clearing a column is one change over the cells it emptied, not one per row.
    grid.AddImageIdx(ColResult, 1, ImgOnline, haLeft, vaCenter);
    // Drops the signals recorded so far, including the one for the image just added in row 1, so
    // that only the clearing is counted.
    changes.clear();
    grid.ClearNormalCols(ColResult, 1);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toModelIndex(), grid.model()->index(0, ColResult));
    // Only grid rows 1 and 3 held images. The single change spans model rows 0 to 2 and so
    // includes the empty row between them.
    QCOMPARE(changes.at(0).at(1).toModelIndex(), grid.model()->index(2, ColResult));
  }

  // A grid for a /18 is one insertion of plain rows, whatever the rows held before.
  void gridGrowsInOneInsertion() {
    TAdvStringGrid grid;
    grid.SetCells(ColName, 1, QStringLiteral("first"));
    QSignalSpy inserted(grid.model(), &QAbstractItemModel::rowsInserted);
    // A /18 has 16384 addresses, less the network and broadcast ones 16382; the header makes it
    // 16383 rows.
    grid.SetRowCount(16383);
    QCOMPARE(inserted.count(), 1);
    // Arguments 1 and 2 of rowsInserted are the first and last new row. The grid started with
    // model row 0, so the new ones are 1 to 16381.
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 16381);
    QCOMPARE(grid.RowCount(), 16383);
    QCOMPARE(grid.Cells(ColName, 1), QStringLiteral("first"));
    QCOMPARE(grid.Cells(ColName, 16382), QString());
    QCOMPARE(grid.CellImageIdx(ColResult, 16382), -1);
  }

  void gridCurrentRowNeverTheHeader() {
    TAdvStringGrid grid;
    grid.SetRowCount(5);
    grid.SetRowEx(3);
    QCOMPARE(grid.GetRowEx(), 3);
    // Row 0 is the header and cannot be current; the request lands on row 1.
    grid.SetRowEx(0);
    QCOMPARE(grid.GetRowEx(), 1);
    grid.SetRowEx(4);
    // The current row 4 no longer exists once only row 1 is left, so it moves to the last
    // remaining row.
    grid.SetRowCount(2);  // the current row shrinks with the grid
    QCOMPARE(grid.GetRowEx(), 1);
    QCOMPARE(grid.RowCount(), 2);
    grid.SetRowCount(0);  // a header and one row at least
    QCOMPARE(grid.RowCount(), 2);
  }

  void gridMoveRowAsksFirst() {
    TAdvStringGrid grid;
    grid.SetRowCount(4);
    bool allow = false;
    QList<QPair<int, int>> moved;
    // The handler decides through its reference parameter. It captures allow by reference, so
    // changing the local variable below changes its answer.
    grid.OnRowMove = [&](int, bool& Allow) { Allow = allow; };
    grid.OnRowMoved = [&](int From, int To) { moved.append({From, To}); };
    QVERIFY(!grid.MoveRow(3, 1));
    allow = true;
    // Even with permission, moving a row onto itself is refused, and so is row 5 in a grid whose
    // last row is 3.
    QVERIFY(!grid.MoveRow(3, 3));
    QVERIFY(!grid.MoveRow(3, 4 + 1));
    QVERIFY(grid.MoveRow(3, 1));
    // Only the move that took place is reported; the refused ones must not reach OnRowMoved.
    QCOMPARE(moved, (QList<QPair<int, int>>{{3, 1}}));
  }

  // Whatever took the release of a marker drag, the grid forgets the drag: a release that
  // reaches it later drops nothing.
  void gridForgetsADragWhoseReleaseItNeverSaw_data() {
    QTest::addColumn<QString>("interruption");
    // This row is the control: without an interruption the same press, move and release must move
    // row 3 to row 1, which proves that the gesture really starts a drag.
    QTest::newRow("none: the drag drops") << "none";
    QTest::newRow("focus taken by a dialog") << "focus out";
    QTest::newRow("focus taken by a popup") << "popup focus out";
    QTest::newRow("grid hidden") << "hide";
    QTest::newRow("mouse moved with the button up") << "move without button";
    QTest::newRow("another button pressed") << "right press";
  }
  void gridForgetsADragWhoseReleaseItNeverSaw() {
    QFETCH(QString, interruption);
    TAdvStringGrid grid;
    grid.resize(300, 200);
    grid.SetRowCount(4);
    // The grid has to be visible, because a widget that is not shown would receive no hide event
    // in the case that hides it.
    grid.show();
    QList<QPair<int, int>> moved;
    grid.OnRowMove = [](int, bool& Allow) { Allow = true; };
    grid.OnRowMoved = [&](int From, int To) { moved.append({From, To}); };
    QWidget* viewport = grid.viewport();
    // Gives the middle of a row's marker cell in viewport coordinates, translating the grid row to
    // the model row above it.
    auto centre = [&](int ARow) { return grid.visualRect(grid.model()->index(ARow - 1, ColMarker)).center(); };

    QTest::mousePress(viewport, Qt::LeftButton, {}, centre(3));
    QTest::mouseMove(viewport, centre(1));
    if (interruption == "focus out" || interruption == "popup focus out") {
      // Both reasons have to cancel the drag. A popup's focus change has a reason of its own,
      // which code could easily treat as harmless.
      const Qt::FocusReason reason = interruption == "focus out" ? Qt::ActiveWindowFocusReason : Qt::PopupFocusReason;
      QFocusEvent out(QEvent::FocusOut, reason);
      QApplication::sendEvent(&grid, &out);
    }
    if (interruption == "hide") {
      // The grid is shown again so that the release below reaches a visible widget, as in the
      // other cases.
      grid.hide();
      grid.show();
    }
    if (interruption == "move without button") {
      // Built by hand because it must state that no button is held: such a move shows that the
      // release happened somewhere else.
      QMouseEvent move(QEvent::MouseMove, QPointF(centre(2)), QPointF(viewport->mapToGlobal(centre(2))), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &move);
    }
    if (interruption == "right press") {
      // The right button is the one pressed, while the button state still includes the left, as it
      // would in the middle of a drag.
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(centre(1)), QPointF(viewport->mapToGlobal(centre(1))),
                        Qt::RightButton, Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &press);
    }
    // The release is the same in every case, so the outcome depends only on whether the grid still
    // remembers the drag.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, centre(1));
    const QList<QPair<int, int>> expected =
        interruption == "none" ? QList<QPair<int, int>>{{3, 1}} : QList<QPair<int, int>>{};
    QCOMPARE(moved, expected);
  }

  // ---- Many rows: removal, sort, filter, copy ----

  // Five named rows ("r1".."r5", addresses 10.0.0.1..), the MAC column saying which row each was.
  static void FillFive(TAdvStringGrid& AGrid, const QStringList& ANames = {"r1", "r2", "r3", "r4", "r5"}) {
    // One row more than there are names, for the header. Changing the count also drops surplus
    // rows from an earlier filling.
    AGrid.SetRowCount(static_cast<int>(ANames.size()) + 1);
    for (int row = 1; row <= ANames.size(); ++row) {
      AGrid.SetCells(ColName, row, ANames.at(row - 1));
      AGrid.SetCells(ColIP, row, QStringLiteral("10.0.0.%1").arg(row));
      // Tying the MAC text to the name lets later checks detect a row whose cells were separated
      // or mixed with another's.
      AGrid.SetCells(ColMAC, row, QStringLiteral("mac of ") + ANames.at(row - 1));
    }
  }
  // Names in the table's own order, by grid row, whatever the view is sorted or filtered by.
  static QStringList TableNames(const TAdvStringGrid& AGrid) {
    QStringList names;
    for (int row = 1; row < AGrid.RowCount(); ++row) names.append(AGrid.Cells(ColName, row));
    return names;
  }
  // Names as the view shows them, read from the model, so sorting and filtering affect the result.
  static QStringList ShownNames(const TAdvStringGrid& AGrid) {
    QStringList names;
    for (int row = 0; row < AGrid.model()->rowCount(); ++row)
      names.append(AGrid.model()->index(row, ColName).data().toString());
    return names;
  }

  // Every run of rows is announced on its own, and whatever the view reads between two runs
  // is the table as it stands then: each row's cells still together.
  void gridRemovesRowsRunByRun_data() {
    QTest::addColumn<QList<int>>("remove");
    QTest::addColumn<int>("sortColumn");  // -1: list order
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("runs");
    // The name expected in the current row afterwards: the row now at the place of the topmost
    // removed one, or the last row if none follows. Removing row 3 makes r4 current, although r1
    // was current before and still exists.
    QTest::addColumn<QString>("current");
    QTest::newRow("one row") << QList<int>{3} << -1 << QStringList{"r1", "r2", "r4", "r5"} << 1 << "r4";
    QTest::newRow("scattered") << QList<int>{1, 3, 5} << -1 << QStringList{"r2", "r4"} << 3 << "r2";
    // Rows 2 and 3 are neighbours and form one run, row 5 another, so two announcements are
    // expected despite the mixed order.
    QTest::newRow("a run and a row, unordered") << QList<int>{5, 2, 3} << -1 << QStringList{"r1", "r4"} << 2 << "r4";
    // Row 4 is given twice but removed once. The header row 0 and row 9, beyond the end, are
    // ignored.
    QTest::newRow("repeats and rows outside") << QList<int>{4, 4, 0, 9} << -1 << QStringList{"r1", "r2", "r3", "r5"} << 1
                                              << "r5";
    QTest::newRow("the last rows") << QList<int>{4, 5} << -1 << QStringList{"r1", "r2", "r3"} << 1 << "r3";
    // In descending order the view starts r5, r4, r3. The topmost removed row is r4, so r3 takes
    // its place. No rowsRemoved signal is expected while sorted.
    QTest::newRow("sorted descending") << QList<int>{2, 4} << ColName << QStringList{"r1", "r3", "r5"} << 0 << "r3";
  }
  void gridRemovesRowsRunByRun() {
    QFETCH(QList<int>, remove);
    QFETCH(int, sortColumn);
    QFETCH(QStringList, left);
    QFETCH(int, runs);
    QFETCH(QString, current);
    TAdvStringGrid grid;
    QAbstractItemModelTester tester(grid.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    FillFive(grid);
    if (sortColumn >= 0) grid.SortByColumn(sortColumn, Qt::DescendingOrder);
    grid.SetRowEx(1);
    int announced = 0;
    // Mismatches are collected and compared later, because a failing QCOMPARE inside the lambda
    // would only leave the lambda and not the test.
    QStringList torn;
    connect(grid.model(), &QAbstractItemModel::rowsRemoved, this, [&] {
      ++announced;
      for (int row = 1; row < grid.RowCount(); ++row)
        if (grid.Cells(ColMAC, row) != QStringLiteral("mac of ") + grid.Cells(ColName, row))
          torn.append(grid.Cells(ColName, row));
    });
    grid.RemoveRows(std::vector<int>(remove.begin(), remove.end()));
    QCOMPARE(announced, runs);
    QCOMPARE(torn, QStringList());
    QCOMPARE(TableNames(grid), left);
    for (int row = 1; row < grid.RowCount(); ++row)
      QCOMPARE(grid.Cells(ColMAC, row), QStringLiteral("mac of ") + grid.Cells(ColName, row));
    QCOMPARE(grid.Cells(ColName, grid.GetRowEx()), current);
    // After a removal the selection consists of the current row alone.
    QCOMPARE(grid.SelectedRows(), std::vector<int>{grid.GetRowEx()});
  }

  // Past TGridProxy::MaxRunsAnnounced runs the view is reset once instead, with the same rows
  // left and each row's cells still together.
  void gridRemovingManyRunsResetsTheViewOnce() {
    TAdvStringGrid grid;
    QAbstractItemModelTester tester(grid.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Removing every other row makes each removed row a run of its own: half of the rows,
    // MaxRunsAnnounced + 5 runs, which is just past the limit.
    const int rows = 2 * static_cast<int>(TGridProxy::MaxRunsAnnounced) + 10;
    QStringList names;
    for (int row = 1; row <= rows; ++row) names.append(QStringLiteral("r%1").arg(row));
    FillFive(grid, names);
    std::vector<int> odd;
    QStringList left;
    for (int row = 1; row <= rows; ++row) {
      if (row % 2) odd.push_back(row);
      else left.append(names.at(row - 1));
    }
    QSignalSpy removed(grid.model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(grid.model(), &QAbstractItemModel::modelReset);
    grid.RemoveRows(odd);
    // The reset replaces the row announcements; a view receiving both would count the removed rows
    // twice.
    QCOMPARE(removed.count(), 0);
    QCOMPARE(reset.count(), 1);
    QCOMPARE(TableNames(grid), left);
    QCOMPARE(ShownNames(grid), left);
    for (int row = 1; row < grid.RowCount(); ++row)
      QCOMPARE(grid.Cells(ColMAC, row), QStringLiteral("mac of ") + grid.Cells(ColName, row));
    // r1 was the topmost row removed, and r2 now stands in its place.
    QCOMPARE(grid.Cells(ColName, grid.GetRowEx()), QStringLiteral("r2"));
  }

  // A header click steps ascending, descending, list order; the table's rows never move.
  void gridHeaderClicksSortTheViewOnly_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QStringList>("shown");
    const QStringList names{"beta", "Alpha", "gamma", "alpha", "Delta"};
    QTest::newRow("name, once") << int(ColName) << 1 << QStringList{"Alpha", "alpha", "beta", "Delta", "gamma"};
    // Alpha and alpha compare as equal, since case is ignored, and keep their list order in both
    // directions. Descending is therefore not simply the ascending result reversed.
    QTest::newRow("name, twice") << int(ColName) << 2 << QStringList{"gamma", "Delta", "beta", "Alpha", "alpha"};
    QTest::newRow("name, three times") << int(ColName) << 3 << names;
    QTest::newRow("marker column sorts nothing") << int(ColMarker) << 1 << names;
  }
  void gridHeaderClicksSortTheViewOnly() {
    QFETCH(int, column);
    QFETCH(int, clicks);
    QFETCH(QStringList, shown);
    const QStringList names{"beta", "Alpha", "gamma", "alpha", "Delta"};
    TAdvStringGrid grid;
    grid.resize(400, 300);
    grid.show();
    FillFive(grid, names);
    QHeaderView* header = grid.horizontalHeader();
    for (int i = 0; i < clicks; ++i)
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, 5));
    // The view must show the new order while the table, read by grid row, still has the names as
    // they were filled in.
    QCOMPARE(ShownNames(grid), shown);
    QCOMPARE(TableNames(grid), names);
    QCOMPARE(grid.Arranged(), shown != names);
    // An indicator section of -1 means no column is marked, both after the third click and after a
    // click on the marker column.
    QCOMPARE(header->sortIndicatorSection(), shown != names ? column : -1);
  }

  // Sort keys from the window: numbers before texts; rows equal in key keep list order.
  void gridSortUsesTheKeysGiven() {
    TAdvStringGrid grid;
    FillFive(grid, {"10.0.0.10", "10.0.0.9", "host", "10.0.0.9", "10.0.1.1"});
    // The key function receives the row before the column, the reverse of Cells. Its first member
    // ranks the kind of value, so addresses with 0 come before other texts with 1.
    grid.SetSortKey([&grid](int ARow, int ACol) {
      const QString text = grid.Cells(ACol, ARow);
      const QStringList parts = text.split(QLatin1Char('.'));
      if (parts.size() != 4) return TGridSortKey{1, 0, text};
      double number = 0;
      for (const QString& part : parts) number = number * 256 + part.toInt();
      return TGridSortKey{0, number, QString()};
    });
    // Rows 2 and 4 have the same address, so only this mark shows which of them comes first in the
    // view.
    grid.SetCells(ColMAC, 2, QStringLiteral("first nine"));
    grid.SortByColumn(ColName, Qt::AscendingOrder);
    QCOMPARE(ShownNames(grid), (QStringList{"10.0.0.9", "10.0.0.9", "10.0.0.10", "10.0.1.1", "host"}));
    QCOMPARE(grid.model()->index(0, ColMAC).data().toString(), QStringLiteral("first nine"));
    grid.SortByColumn(ColName, Qt::DescendingOrder);
    QCOMPARE(ShownNames(grid), (QStringList{"host", "10.0.1.1", "10.0.0.10", "10.0.0.9", "10.0.0.9"}));
    // The equal rows are last now, yet row 2 is still ahead of row 4.
    QCOMPARE(grid.model()->index(3, ColMAC).data().toString(), QStringLiteral("first nine"));
  }

  // The filter hides rows from the view; the rows still shown keep their selection and the
  // current row; grid rows stay the table's.
  void gridFilterHidesRowsAndKeepsTheSelection() {
    TAdvStringGrid grid;
    QAbstractItemModelTester tester(grid.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    FillFive(grid);
    grid.SelectRows({2, 3, 5});
    grid.SetRowEx(3);
    // Selected again after the current row was set, so the check does not depend on what SetRowEx
    // does to a selection.
    grid.SelectRows({2, 3, 5});
    // The filter gets the grid row and returns true for rows to keep.
    grid.SetRowFilter([](int ARow) { return ARow != 2; });
    QCOMPARE(ShownNames(grid), (QStringList{"r1", "r3", "r4", "r5"}));
    // Row 2 is hidden and so leaves the selection. The others are still reported by grid row, 3
    // and 5, not by their new places in the view.
    QCOMPARE(grid.SelectedRows(), (std::vector<int>{3, 5}));
    grid.SetCells(ColName, 4, QStringLiteral("four"));  // by grid row, through the filter
    QCOMPARE(grid.model()->index(2, ColName).data().toString(), QStringLiteral("four"));
    grid.SetRowFilter([](int) { return false; });
    QCOMPARE(grid.model()->rowCount(), 0);
    // With no row shown there is no current row, and 0 says so. Callers have to check for it, as
    // row 0 is the header.
    QCOMPARE(grid.GetRowEx(), 0);  // no device to act on
    // A null function removes the filter, and every row comes back in table order.
    grid.SetRowFilter(nullptr);
    QCOMPARE(ShownNames(grid), (QStringList{"r1", "r2", "r3", "four", "r5"}));
    QVERIFY(!grid.Arranged());
  }

  // Rows added or removed by the window's refill while sorted are sorted again once idle.
  void gridRefillWhileSortedIsSortedAgain() {
    TAdvStringGrid grid;
    QAbstractItemModelTester tester(grid.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    FillFive(grid);
    grid.SortByColumn(ColName, Qt::DescendingOrder);
    grid.SetRowCount(2);
    FillFive(grid, {"b", "d", "a", "c"});
    // The new sort is carried out from the event loop, so pending events must be processed before
    // the view is read.
    QCoreApplication::processEvents();
    QCOMPARE(ShownNames(grid), (QStringList{"d", "c", "b", "a"}));
    QCOMPARE(TableNames(grid), (QStringList{"b", "d", "a", "c"}));
  }

  // Ctrl+C: many rows copy as tab-separated name, address and MAC; one row copies the
  // current cell as before.
  void gridCopiesTheSelectedRows_data() {
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("copied");
    QTest::newRow("one row: the current cell") << QList<int>{2} << "r2";
    // The rows are selected as 4, 2 but copied from top to bottom. Lines are separated by a
    // newline, with none after the last.
    QTest::newRow("two rows") << QList<int>{4, 2} << "r2\t10.0.0.2\tmac of r2\nr4\t10.0.0.4\tmac of r4";
  }
  void gridCopiesTheSelectedRows() {
    QFETCH(QList<int>, rows);
    QFETCH(QString, copied);
    TAdvStringGrid grid;
    FillFive(grid);
    grid.SelectRows(std::vector<int>(rows.begin(), rows.end()));
    // Emptied first, so text left from an earlier case cannot make this one pass.
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(&grid, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
  }

  void imageListHasSeventeenImages() {
    TImageList images;
    for (int i = 0; i < TImageList::Count; ++i) QVERIFY2(!images.Icon(i).isNull(), qPrintable(QString::number(i)));
    // Valid indexes run from 0 to Count - 1; one past the end and -1 give a null icon.
    QVERIFY(images.Icon(TImageList::Count).isNull());
    QVERIFY(images.Icon(-1).isNull());
    // The number in the path is padded to two digits.
    QCOMPARE(TImageList::ResourcePath(7), QStringLiteral(":/images/07.svg"));
  }
};

// Supplies main and the application object, which must exist before any widget or the clipboard is
// used. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(TestUiUnits)
#include "test_ui_units.moc"

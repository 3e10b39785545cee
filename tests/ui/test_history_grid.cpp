// The real main window on the offscreen platform with the optional history columns: Tools >
// Columns, the option that keeps the choice, the cells and the Result cell's tooltip fed by
// results handed to the scan's event, and a window that looks and saves as before with the
// defaults. Devices use loopback addresses only, and no ping is sent.
#include <QDeadlineTimer>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "about.h"
#include "main.h"
#include "uAlertCenter.h"
#include "uAdvStringGrid.h"
#include "uHistoryGrid.h"
#include "uSettings.h"

namespace {

// Two loopback devices with Running at 0, so a window starts with its scan stopped and results
// come only from Deliver. There is no Options element, which the test of the defaults depends on.
const QString Devices = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Misc>\n"
    "    <PingTimeout>300</PingTimeout>\n    <ScanInterval>1</ScanInterval>\n    <Running>0</Running>\n"
    "  </Misc>\n  <PingList>\n    <Ping IP=\"127.0.0.1\" Name=\"A\"/>\n    <Ping IP=\"127.0.0.2\" Name=\"B\"/>\n"
    "  </PingList>\n</Settings>\n");

// The XML is taken by value because replace edits the string in place. The Options element goes in
// right before the one closing Settings tag.
QString WithOptions(QString AXml, const QString& AOptions) {
  return AXml.replace(QStringLiteral("</Settings>"),
                      QStringLiteral("  <Options>") + AOptions + QStringLiteral("</Options>\n</Settings>"));
}

}  // namespace

// Each test writes a settings file, opens the real main window on it with Start, drives the column
// menu or hands in results, and reads the grid back. Tests of saving then call Close and read the
// file, since the window writes its settings as it closes. The config folder is emptied before
// each test, but the data folder is kept.
class TestHistoryGrid : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir fHome;
  // Null until Start and again after Close. Grid, ColumnItem, Checked, Outcome and Deliver
  // dereference it unchecked, so they belong between those two calls.
  std::unique_ptr<TfmMain> fWindow;

  // Has to match the path the window works out from XDG_CONFIG_HOME and the application name, both
  // set in initTestCase.
  QString SettingsFile() const { return fHome.path() + QStringLiteral("/config/Kelvaro/Ostavel/Settings.xml"); }
  // Makes the folder first, because init removes the whole config tree. A failed open marks the
  // test as failed but returns from this helper only.
  void WriteSettings(const QString& AText) {
    QDir().mkpath(QFileInfo(SettingsFile()).path());
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(AText.toUtf8());
  }
  // A file that cannot be opened reads as empty bytes, so a check for text that should have been
  // saved fails.
  QByteArray ReadSettings() const {
    QFile file(SettingsFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // The unique_ptr drops an old window only after the new one is built, so a test that restarts
  // calls Close first and two windows never share the settings file.
  TfmMain& Start() {
    fWindow = std::make_unique<TfmMain>();
    fWindow->SetAboutBox(new TfmAbout(fWindow.get()));
    fWindow->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // An earlier test's history is read back first: results meanwhile would wait for it.
    const QDeadlineTimer deadline(10000);
    // processEvents returns as soon as nothing is pending, so this polls Restoring rather than
    // sleeping on an event. After ten seconds it gives up and returns the window anyway, leaving
    // the test's own checks to fail.
    while (fWindow->Alerts().Restoring() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return *fWindow;
  }
  // A refused close leaves the window visible, so visibility is read after close and before the
  // window is destroyed. The window is gone afterwards in either case.
  bool Close() {
    fWindow->close();
    const bool closed = !fWindow->isVisible();
    fWindow.reset();
    return closed;
  }
  // Looked up on each call, so it follows a restart; a reference kept across Close would dangle.
  TAdvStringGrid& Grid() { return *fWindow->grAddresses; }
  // The list index is the grid column. The five fixed columns fill 0 to 4, so mid(5) gives just
  // the optional ones.
  QStringList Headers() {
    QStringList headers;
    for (int col = 0; col < Grid().ColCount(); ++col) headers.append(Grid().model()->headerData(col, Qt::Horizontal).toString());
    return headers;
  }
  // Finds the menu action by object name, for example Loss as mnColumnLoss. An unknown name gives
  // null, which the callers do not expect.
  QAction* ColumnItem(const char* AName) {
    return fWindow->findChild<QAction*>(QStringLiteral("mnColumn") + QString::fromLatin1(AName));
  }
  // The ticked items in menu order joined by commas, for example Latency,History, and an empty
  // string when none is ticked.
  QString Checked() {
    QStringList checked;
    for (QAction* item : fWindow->pmColumns->actions())
      if (item->isChecked()) checked.append(item->text());
    return checked.join(QLatin1Char(','));
  }
  // AIndex counts from 0 in the device list while Text and Tooltip count rows from 1, so
  // Outcome(0, ...) is about row 1. The id comes from the list as it stands now, so a result has
  // to be built after any change to the list. Times are in microseconds: 420 is shown as 0.42 ms.
  TPingOutcome Outcome(int AIndex, bool AOnline, std::int64_t AMicros, const QString& AReason = {}) {
    const TPingItem* item = fWindow->Settings()->PingList.GetItem(AIndex);
    TPingOutcome outcome;
    outcome.DeviceId = item->Id();
    outcome.IP = item->IP;
    outcome.Name = item->Name();
    outcome.Online = AOnline;
    outcome.Status = AOnline ? rsEcho : rsTimeOut;
    outcome.RoundTripMicros = AMicros;
    outcome.Failure.Reason = AReason;
    return outcome;
  }
  // Raises the scan's own event, so the window reacts as to a real burst although nothing was
  // pinged. The tests read the cells right after it returns, without processing events in between.
  void Deliver(const TPingOutcomes& AOutcomes) {
    TScanCycle& scan = fWindow->ScanCycle();
    // As the cycle hands a burst over: inside one update of the grid.
    fWindow->BeginUpdate();
    emit scan.Events().PingResults(AOutcomes);
    fWindow->EndUpdate();
  }
  QString Text(int ACol, int ARow) { return Grid().Cells(ACol, ARow); }
  // Asks the model, as a hovering mouse would, rather than CellHint, which holds only the reason.
  // Model rows leave out the header row, so grid row 1 is model row 0, while columns are numbered
  // alike.
  QString Tooltip(int ARow) {
    return Grid().model()->index(ARow - 1, ColResult).data(Qt::ToolTipRole).toString();
  }

 private slots:
  // The variables have to be set before the first window is built, so that settings and history
  // land in the temporary folder and not in the user's own.
  void initTestCase() {
    QVERIFY(fHome.isValid());
    qputenv("XDG_CONFIG_HOME", (fHome.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", (fHome.path() + QStringLiteral("/data")).toLocal8Bit());
    QApplication::setApplicationName(QStringLiteral("Ostavel"));
  }
  void init() { QDir(fHome.path() + QStringLiteral("/config")).removeRecursively(); }
  // Also runs after a failed check, which returns from the test before its Close, so the window
  // may still be open here.
  void cleanup() {
    if (fWindow && fWindow->isVisible()) fWindow->close();
    fWindow.reset();
  }

  // The baseline is what the first close writes, not the handwritten Devices text, since the
  // window saves in its own form. The second session has to reproduce it byte for byte.
  void defaultsKeepTheFiveColumnsAndTheFile() {
    WriteSettings(Devices);
    Start();
    QCOMPARE(Headers(), (QStringList{"", "Name", "IP Address", "MAC Address", "Result"}));
    QCOMPARE(Checked(), QString());
    QCOMPARE(Grid().horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(Grid().horizontalHeader()->sectionResizeMode(ColName), QHeaderView::Stretch);
    QVERIFY(Close());
    const QByteArray first = ReadSettings();
    QVERIFY(!first.contains("Options"));

    // Columns turned on and off again leave the file as it was.
    Start();
    // trigger acts like a click and flips the tick, so the first call shows the sixth column and
    // the second one hides it.
    ColumnItem("Loss")->trigger();
    QCOMPARE(Grid().ColCount(), 6);
    ColumnItem("Loss")->trigger();
    QCOMPARE(Grid().ColCount(), 5);
    // Hiding the last optional column has to put the fixed layout back as well: Name stretches
    // again and the sideways scroll bar is off.
    QCOMPARE(Grid().horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(Grid().horizontalHeader()->sectionResizeMode(ColName), QHeaderView::Stretch);
    QVERIFY(Close());
    QCOMPARE(ReadSettings(), first);
  }

  void theChoiceIsSavedAndRestored() {
    WriteSettings(Devices);
    Start();
    QVERIFY(fWindow->pmTools->actions().indexOf(fWindow->mnColumns) ==
            fWindow->pmTools->actions().indexOf(fWindow->mnEvents) - 1);
    // Ticked in the reverse of their order in the grid, to show that headers and the saved option
    // follow the grid's order and not the order of the clicks.
    ColumnItem("History")->trigger();
    ColumnItem("Latency")->trigger();
    QCOMPARE(Headers(), (QStringList{"", "Name", "IP Address", "MAC Address", "Result", "Latency", "History"}));
    QCOMPARE(fWindow->Settings()->Options.Columns(), QStringLiteral("Latency,History"));
    QVERIFY(Close());
    QVERIFY(ReadSettings().contains("<Columns>Latency,History</Columns>"));

    Start();
    QCOMPARE(Headers(), (QStringList{"", "Name", "IP Address", "MAC Address", "Result", "Latency", "History"}));
    QCOMPARE(Checked(), QStringLiteral("Latency,History"));
    // Since is added before Loss, yet Loss lands at 6 and Since at 7, between Latency at 5 and
    // History at 8.
    ColumnItem("Since")->trigger();
    ColumnItem("Loss")->trigger();
    QCOMPARE(Headers().mid(5), (QStringList{"Latency", "Loss", "Since", "History"}));
    QCOMPARE(fWindow->HistoryGrid().GridColumnOf(THistoryColumn::Since), 7);
    // History is painted by a delegate of its own, set on its column index. It has to sit on 8,
    // where History has moved, and not on its neighbour 7.
    QCOMPARE(Grid().itemDelegateForColumn(8) != nullptr, true);
    QVERIFY(Grid().itemDelegateForColumn(7) == nullptr);
    // All off: the option is empty again and leaves the file.
    for (const char* name : {"Latency", "Loss", "Since", "History"}) ColumnItem(name)->trigger();
    QCOMPARE(Grid().ColCount(), 5);
    // The delegate has to go with its column, or the next column to take index 8 would be painted
    // as a history.
    QVERIFY(Grid().itemDelegateForColumn(8) == nullptr);
    QVERIFY(Close());
    QVERIFY(!ReadSettings().contains("Options"));
  }

  // Jitter names no column and is dropped without spoiling the rest, and since matches Since
  // whatever its case.
  void unknownNamesInTheOptionAreIgnored() {
    WriteSettings(WithOptions(Devices, QStringLiteral("<Columns>Jitter,since</Columns>")));
    Start();
    QCOMPARE(Headers().mid(5), QStringList{"Since"});
    QCOMPARE(Checked(), QStringLiteral("Since"));
  }

  // DownAfter is 1, so a single lost result is enough to call B down.
  void resultsFillTheColumnsAndTheTooltip() {
    WriteSettings(WithOptions(Devices, QStringLiteral("<DownAfter>1</DownAfter><Columns>Latency,Loss,Since,History</Columns>")));
    Start();
    // Before the first result the optional cells and the tooltip are empty, not zero.
    for (int col = 5; col < 9; ++col) QCOMPARE(Text(col, 1), QString());
    QCOMPARE(Tooltip(1), QString());

    // A answers in 420 microseconds, so 0 of 1 is lost and the loss is 0 %. B loses its only ping,
    // 1 of 1, which makes 100 %.
    Deliver({Outcome(0, true, 420), Outcome(1, false, 300'000, QStringLiteral("Timeout"))});
    QCOMPARE(Text(5, 1), QStringLiteral("0.42 ms"));
    QCOMPARE(Text(6, 1), QStringLiteral("0 %"));
    QVERIFY(Text(7, 1).startsWith(QStringLiteral("up ")));
    QCOMPARE(Text(8, 1), QString());  // painted, not written
    QCOMPARE(Text(5, 2), QStringLiteral("\u2014"));  // down: no latency of its now
    QCOMPARE(Text(6, 2), QStringLiteral("100 %"));
    QVERIFY(Text(7, 2).startsWith(QStringLiteral("down ")));  // DownAfter 1 from the options
    // The tooltip is rich text that puts the reason for the failure first and the summary of the
    // statistics below it.
    const QString tip = Tooltip(2);
    QVERIFY2(tip.startsWith(QStringLiteral("<p")) && tip.contains(QStringLiteral("Timeout")), qPrintable(tip));
    QVERIFY2(tip.indexOf(QStringLiteral("Timeout")) < tip.indexOf(QStringLiteral("Last round trip: none yet")), qPrintable(tip));
    QVERIFY2(tip.contains(QStringLiteral("Loss over the last hour: 100 %")) && tip.contains(QStringLiteral("Down since ")),
             qPrintable(tip));
    QVERIFY2(Tooltip(1).contains(QStringLiteral("Last round trip: 0.42 ms")), qPrintable(Tooltip(1)));
    QCOMPARE(Grid().CellHint(ColResult, 2), QStringLiteral("Timeout"));  // the reason stays the cell's own

    // A device that leaves the list is forgotten with it.
    const std::uint64_t first = fWindow->Settings()->PingList.GetItem(0)->Id();
    QVERIFY(fWindow->Recorder().StatsOf(first) != nullptr);
    fWindow->Settings()->PingList.Delete(0);
    fWindow->UpdateList();
    QVERIFY(fWindow->Recorder().StatsOf(first) == nullptr);
    QCOMPARE(Text(6, 1), QStringLiteral("100 %"));  // B moved up, its stats with it
  }

  // Watches dataChanged, since its index range is what makes the view repaint. The spy is attached
  // after Start, so the filling of the grid is not counted.
  void onlyTheRowsOfAResultAndTheTimeCellsOnScreenAreRepainted() {
    WriteSettings(WithOptions(Devices, QStringLiteral("<Columns>Loss,Since</Columns>")));
    Start();
    QSignalSpy changed(Grid().model(), &QAbstractItemModel::dataChanged);
    Deliver({Outcome(1, true, 900)});
    QCOMPARE(changed.count(), 1);  // one announcement per burst
    const QModelIndex topLeft = changed.at(0).at(0).toModelIndex();
    const QModelIndex bottomRight = changed.at(0).at(1).toModelIndex();
    // Row 2's Result image and its two optional cells, nothing of row 1.
    QCOMPARE(QList<int>({topLeft.row(), bottomRight.row()}), QList<int>({1, 1}));
    QCOMPARE(QList<int>({topLeft.column(), bottomRight.column()}), QList<int>({ColResult, 6}));

    // Loss covers the last hour and Since grows with the clock, so both age without a new result.
    // The refresh therefore spans columns 5 to 6 of both devices in one announcement.
    changed.clear();
    fWindow->HistoryGrid().RefreshTimeCells();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), Grid().model()->index(0, 5));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), Grid().model()->index(1, 6));

    // Since alone.
    fWindow->findChild<QAction*>(QStringLiteral("mnColumnLoss"))->trigger();
    // Emptied after the trigger, so that whatever hiding Loss announces is not counted. Since has
    // moved from 6 to 5, and the refreshed range has to move with it.
    changed.clear();
    fWindow->HistoryGrid().RefreshTimeCells();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), Grid().model()->index(0, 5));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), Grid().model()->index(1, 5));
    fWindow->findChild<QAction*>(QStringLiteral("mnColumnLoss"))->trigger();

    // Without the optional columns a burst touches the Result cells alone.
    fWindow->findChild<QAction*>(QStringLiteral("mnColumnLoss"))->trigger();
    fWindow->findChild<QAction*>(QStringLiteral("mnColumnSince"))->trigger();
    changed.clear();
    Deliver({Outcome(0, true, 900)});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(1).toModelIndex().column(), ColResult);
    changed.clear();
    fWindow->HistoryGrid().RefreshTimeCells();
    // Neither time column is shown, so the refresh has nothing to announce.
    QCOMPARE(changed.count(), 0);
  }

  // With DownAfter at 2 the first loss leaves the device up and its latency in place, the second
  // turns it down and shows the dash, the third keeps it, and one answer brings the value back.
  void latencyShowsADashWhileTheDeviceIsDown() {
    WriteSettings(WithOptions(Devices, QStringLiteral("<DownAfter>2</DownAfter><Columns>Latency</Columns>")));
    Start();
    struct TStep {
      bool Online;
      const char* Shown;
    };
    // Down only after the second loss; the last round trip stays until then.
    const TStep steps[] = {{true, "0.42 ms"}, {false, "0.42 ms"}, {false, "\u2014"}, {false, "\u2014"}, {true, "0.42 ms"}};
    // The steps build on each other, since the verdict counts losses in a row; their order
    // matters.
    for (const TStep& step : steps) {
      Deliver({Outcome(0, step.Online, 420)});
      QCOMPARE(Text(5, 1), QString::fromUtf8(step.Shown));
    }
  }

  void theColumnsFitTheirLongestTextAndTheMouseResizesThem() {
    WriteSettings(WithOptions(Devices, QStringLiteral("<Columns>Latency,Loss,Since,History</Columns>")));
    Start().resize(1400, 400);  // Name wider than its least, so it has room to give
    QCoreApplication::processEvents();
    QHeaderView* header = Grid().horizontalHeader();
    const QFontMetrics metrics = Grid().fontMetrics();
    // Long sample texts, made by the same functions that fill the cells: 12 and 59 minutes, 400
    // days, and figures just below a round value. The LL keeps 400 times 86'400'000 ms from
    // overflowing an int.
    const struct {
      THistoryColumn Column;
      QString Text;
    } longest[] = {{THistoryColumn::Since, SinceText(TVerdict::Down, 0, 12 * 60'000)},
                   {THistoryColumn::Since, SinceText(TVerdict::Down, 0, 59 * 60'000)},
                   {THistoryColumn::Since, SinceText(TVerdict::Down, 0, 400LL * 86'400'000)},
                   {THistoryColumn::Loss, LossText(99.95)},
                   {THistoryColumn::Latency, LatencyText(9'994)}};
    for (const auto& text : longest) {
      const int col = fWindow->HistoryGrid().GridColumnOf(text.Column);
      // The cell's text is drawn inside a margin on either side.
      QVERIFY2(metrics.horizontalAdvance(text.Text) + 8 <= Grid().columnWidth(col), qPrintable(text.Text));
    }
    // Interactive is the resize mode that lets the user drag a section's edge, which the next
    // steps do.
    for (int col = 5; col < 9; ++col) QCOMPARE(header->sectionResizeMode(col), QHeaderView::Interactive);

    // A drag on the right edge of Since's header widens it; Name gives up the room.
    const int since = fWindow->HistoryGrid().GridColumnOf(THistoryColumn::Since);
    const int width = Grid().columnWidth(since);
    const int nameWidth = Grid().columnWidth(ColName);
    // The last pixel inside the section, where the header takes a press as a grip on the edge. The
    // point is in viewport coordinates, so the mouse events go to the header's viewport.
    const QPoint edge(header->sectionViewportPosition(since) + width - 1, header->height() / 2);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, edge);
    QTest::mouseMove(header->viewport(), edge + QPoint(30, 0));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, edge + QPoint(30, 0));
    QCOMPARE(Grid().columnWidth(since), width + 30);
    QVERIFY(Grid().columnWidth(ColName) < nameWidth);
  }

  // A width is saved only while it differs from the fitted one, so the first close, with nothing
  // dragged, sets the baseline for the end of the test.
  void widthsAreKeptOnlyWhenChanged() {
    WriteSettings(WithOptions(Devices, QStringLiteral("<Columns>Loss,Since</Columns>")));
    Start();
    const int since = fWindow->HistoryGrid().GridColumnOf(THistoryColumn::Since);
    const int fitted = Grid().columnWidth(since);
    QVERIFY(Close());
    const QByteArray untouched = ReadSettings();
    QVERIFY(!untouched.contains("ColumnWidths"));

    Start();
    Grid().horizontalHeader()->resizeSection(since, fitted + 40);  // as a drag ends
    QVERIFY(Close());
    // Only Since is listed: Loss is still at its fitted width and is left out.
    QVERIFY2(ReadSettings().contains(QStringLiteral("<ColumnWidths>Since:%1</ColumnWidths>").arg(fitted + 40).toUtf8()),
             ReadSettings().constData());

    // Kept across a restart and a change of the columns shown.
    Start();
    QCOMPARE(Grid().columnWidth(since), fitted + 40);
    fWindow->findChild<QAction*>(QStringLiteral("mnColumnLoss"))->trigger();
    // With Loss hidden Since moves from column 6 to 5, so the kept width has to follow the
    // column's name and not its index.
    QCOMPARE(Grid().columnWidth(fWindow->HistoryGrid().GridColumnOf(THistoryColumn::Since)), fitted + 40);
    fWindow->findChild<QAction*>(QStringLiteral("mnColumnLoss"))->trigger();
    // Back at its own width: forgotten, and the file is as before.
    Grid().horizontalHeader()->resizeSection(since, fitted);
    QVERIFY(Close());
    QCOMPARE(ReadSettings(), untouched);
  }

  // Reading and writing back gives the normal form: names in the grid's order and spelling,
  // entries without a usable number dropped, and widths held between 16 and 2000, so 3 becomes 16
  // and 99999 becomes 2000.
  void widthsInTheOptionAreReadWithinBounds_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("kept");
    QTest::newRow("one") << "Since:96" << "Since:96";
    QTest::newRow("in the grid's order, any case") << "since:96, LOSS:70" << "Loss:70,Since:96";
    QTest::newRow("unknown names and bad widths ignored") << "Jitter:50,Loss:wide,Since:" << "";
    QTest::newRow("too narrow, too wide") << "Latency:3,History:99999" << "Latency:16,History:2000";
  }
  void widthsInTheOptionAreReadWithinBounds() {
    QFETCH(QString, option);
    QFETCH(QString, kept);
    QCOMPARE(HistoryColumnWidthsOption(HistoryColumnWidthsFromOption(option)), kept);
  }

  // With all four optional columns at the smallest window size, Name stops shrinking at its least
  // width and the rest is reached by scrolling.
  void aNarrowWindowScrollsSideways() {
    WriteSettings(WithOptions(Devices, QStringLiteral("<Columns>Latency,Loss,Since,History</Columns>")));
    TfmMain& w = Start();
    w.resize(w.minimumSize());
    QCoreApplication::processEvents();
    QCOMPARE(Grid().horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QVERIFY(Grid().columnWidth(ColName) >= 131);
    // Retried, because the scroll range is worked out again only once the new layout has been
    // applied.
    QTRY_VERIFY(Grid().horizontalScrollBar()->maximum() > 0);
    // Wide enough for all: Name takes what is left, and nothing scrolls.
    w.resize(1400, 400);
    QTRY_COMPARE(Grid().horizontalScrollBar()->maximum(), 0);
    // Adds up every column but Name. Name has to fill the remaining viewport exactly, leaving
    // neither a gap nor anything to scroll.
    int others = 0;
    for (int col = 0; col < Grid().ColCount(); ++col)
      if (col != ColName) others += Grid().columnWidth(col);
    QCOMPARE(Grid().columnWidth(ColName), Grid().viewport()->width() - others);
  }
};

QTEST_MAIN(TestHistoryGrid)
#include "test_history_grid.moc"

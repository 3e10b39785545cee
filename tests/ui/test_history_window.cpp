// The History window over a file prepared by the real store under a simulated clock: the
// points and outages of a range, the CSV export, what it says when history is not recorded;
// and the main window's side: the grid menu item, the store it owns, the status line, and
// the settings file that never learns where a History window was. Loopback addresses only.
#include <QAction>
#include <QAreaSeries>
#include <QChartView>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "main.h"
#include "uAdvStringGrid.h"
#include "uDialogAnswerer.h"
#include "uHistoryReader.h"
#include "uHistoryStore.h"
#include "uHistoryWindow.h"
#include "uSettings.h"

namespace {

// History times are milliseconds since the epoch, so a second is 1000 and sums of these constants
// can be added to a time directly.
constexpr THistoryTime Second = 1000;
constexpr THistoryTime Minute = 60 * Second;
constexpr THistoryTime Hour = 60 * Minute;
// A fixed moment, so that ranges and their edges are exact.
const THistoryTime SimulatedNow = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
const QString Target = QStringLiteral("127.0.0.1");
const QString OtherTarget = QStringLiteral("127.0.0.2");

// The round trip is in microseconds. The last field repeats the target here and is empty in Lost.
THistoryResult Answered(THistoryTime AAt, const QString& ATarget, std::int64_t AMicros) {
  return {AAt, ATarget, static_cast<std::int32_t>(rsEcho), AMicros, ATarget};
}
// A round trip of -1 marks a result without an answer; InRange tells answered results by a value
// of 0 or more.
THistoryResult Lost(THistoryTime AAt, const QString& ATarget) {
  return {AAt, ATarget, static_cast<std::int32_t>(rsTimeOut), -1, QString()};
}
// Events are recorded for Target alone. AOutage is the length of an outage and is passed only with
// the change that ends it.
THistoryEvent Change(THistoryTime AAt, const char* AOld, const char* ANew, THistoryTime AOutage = 0) {
  return {AAt, Target, QStringLiteral("Router"), QString::fromLatin1(AOld), QString::fromLatin1(ANew), AOutage};
}

// What the test recorded, to count against what the window shows.
struct TPrepared {
  std::vector<THistoryResult> Results;
  THistoryOutage Closed;
  // Its End stays 0, which stands for an outage that has not ended.
  THistoryOutage Ongoing;

  // Counts for Target only, with AFrom included and ATo left out, so the other device's results
  // must not turn up in the window's figures.
  int InRange(THistoryTime AFrom, THistoryTime ATo, bool AAnsweredOnly) const {
    int count = 0;
    for (const THistoryResult& result : Results)
      if (result.Target == Target && result.At >= AFrom && result.At < ATo && (!AAnsweredOnly || result.RoundTripMicros >= 0))
        ++count;
    return count;
  }
};

// Two hours of one result every 10 s for the device (every seventh lost, the round trip
// growing with the index), 5 s off the edges, and a few for another one; the results on both
// edges of the last hour (a target has one result a millisecond); an outage that ended and one
// that goes on.
TPrepared PrepareHistory(const QString& APath) {
  TPrepared prepared;
  for (int i = 0; i < 720; ++i) {
    // The first result is 2 hours less 5 s before now and the last, i = 719, is 5 s before now.
    // Result 360 is the first inside the last hour, 5 s after its edge, so none of them falls on
    // an edge.
    const THistoryTime at = SimulatedNow - 2 * Hour + 5 * Second + i * 10 * Second;
    // Lost are i = 3, 10, 17 and so on. The rest take 1000 microseconds plus 37 for each step, so
    // no two answers in this loop are alike.
    prepared.Results.push_back(i % 7 == 3 ? Lost(at, Target) : Answered(at, Target, 1000 + 37 * i));
  }
  prepared.Results.push_back(Answered(SimulatedNow - Hour, Target, 5000));      // just before the last hour
  prepared.Results.push_back(Answered(SimulatedNow - Hour + 1, Target, 6000));  // its first millisecond
  prepared.Results.push_back(Answered(SimulatedNow, Target, 7000));             // now: shown
  // One result a minute up to now for the other device, in the same file and the same hour, to
  // show that the window keeps the two apart.
  for (int i = 0; i < 50; ++i) prepared.Results.push_back(Answered(SimulatedNow - i * Minute, OtherTarget, 900));
  // The closed outage begins 40 minutes before now and lasts 3 min 20 s, that is 200 s. The other
  // began 5 minutes before now and has no end.
  prepared.Closed = {SimulatedNow - 40 * Minute, SimulatedNow - 40 * Minute + 3 * Minute + 20 * Second};
  prepared.Ongoing = {SimulatedNow - 5 * Minute, 0};

  // The clock stands still. The store's lambda holds it by reference, so it is declared before the
  // store and outlives it.
  THistoryTime clock = SimulatedNow;
  THistoryStore store(APath, [&clock] { return clock; }, THistoryRetention{});
  store.Record(prepared.Results);
  // The device comes up 100 minutes before now, before the last hour begins, so a view of that
  // hour starts with a device already known to be up.
  store.RecordEvent(Change(prepared.Closed.Start - Hour, "unknown", "up"));
  store.RecordEvent(Change(prepared.Closed.Start, "up", "down"));
  store.RecordEvent(Change(prepared.Closed.End, "down", "up", prepared.Closed.End - prepared.Closed.Start));
  // No change back to up follows, which is what keeps this outage open.
  store.RecordEvent(Change(prepared.Ongoing.Start, "up", "down"));
  store.CatchUp();  // the minutes and hours aggregated
  // The store is destroyed as the function returns, so the caller goes on to read a file that no
  // store of this test still holds.
  return prepared;
}

// Local time, as the outage table shows it; the CSV export writes UTC instead.
QString LocalTime(THistoryTime AAt) {
  return QDateTime::fromMSecsSinceEpoch(AAt).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The index in HistoryRanges serves as the index in the range box too, so both have to list the
// ranges in the same order. An unknown caption gives -1.
int RangeIndex(const char* ACaption) {
  const auto& ranges = HistoryRanges();
  for (std::size_t i = 0; i < ranges.size(); ++i)
    if (QLatin1String(ranges[i].Caption) == QLatin1String(ACaption)) return static_cast<int>(i);
  return -1;
}

// Series are told apart by object name. The result is null when no series has the name or when the
// one that has it is not a line, and the callers use it unchecked.
QLineSeries* SeriesNamed(const TfmHistory& AWindow, const char* AName) {
  for (QAbstractSeries* series : AWindow.chHistory->chart()->series())
    if (series->objectName() == QLatin1String(AName)) return qobject_cast<QLineSeries*>(series);
  return nullptr;
}

// The min-max band's points.
qsizetype BandCount(const TfmHistory& AWindow) {
  for (QAbstractSeries* series : AWindow.chHistory->chart()->series())
    if (auto* band = qobject_cast<QAreaSeries*>(series)) {
      const qsizetype top = band->upperSeries()->count();
      return top == band->lowerSeries()->count() ? top : -1;
    }
  return -1;
}

// An answer for the export's save dialog: this file name, then Save.
TDialogAnswerer::TAnswer SaveAs(const QString& AFileName) {
  return [AFileName](QWidget* AWidget) {
    auto* dialog = qobject_cast<QFileDialog*>(AWidget);
    // On the wrong kind of dialog this fails the test and leaves the lambda, so the null pointer
    // is not used.
    QVERIFY(dialog);
    dialog->selectFile(AFileName);
    static_cast<QDialog*>(dialog)->accept();  // public there
  };
}

// Splits at every comma without regard to quotes, which is enough for times and numbers. A blank
// line becomes a row with one empty string, and a file that cannot be opened gives no rows.
QList<QStringList> CsvRows(const QString& AFileName) {
  QFile file(AFileName);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QList<QStringList> rows;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
    rows.append(line.split(QLatin1Char(',')));
  return rows;
}

}  // namespace

// The first tests open a History window of their own over a prepared file and a fixed clock. The
// later ones start the main window, reach the History window through its grid menu, and look at
// the store and the settings behind it. Every test starts with empty config and data folders and
// ends with a check that each expected dialog opened and no other did.
class TestHistoryWindow : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir fConfigHome;
  QTemporaryDir fDataHome;
  // Holds the exported files. Unlike the other two folders it is not emptied between tests.
  QTemporaryDir fScratch;
  std::unique_ptr<TDialogAnswerer> fDialogs;
  std::unique_ptr<TfmMain> fMain;

  QString SettingsFile() const { return fConfigHome.path() + QStringLiteral("/Kelvaro/Ostavel/Settings.xml"); }
  // Running is stored as -1 for yes and 0 for no. With no options given the Options element is
  // left out altogether.
  void WriteSettings(bool ARunning, const QString& AOptions = QString()) {
    QDir().mkpath(fConfigHome.path() + QStringLiteral("/Kelvaro/Ostavel"));
    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QString xml = QStringLiteral(
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Misc>\n    <PingTimeout>300</PingTimeout>\n"
                      "    <ScanInterval>1</ScanInterval>\n    <Running>%1</Running>\n  </Misc>\n  <PingList>\n"
                      "    <Ping IP=\"127.0.0.1\" Name=\"Router\"/>\n    <Ping IP=\"127.0.0.2\" Name=\"Printer\"/>\n"
                      "  </PingList>\n")
                      .arg(ARunning ? "-1" : "0");
    if (!AOptions.isEmpty()) xml += QStringLiteral("  <Options>%1</Options>\n").arg(AOptions);
    file.write((xml + QStringLiteral("</Settings>\n")).toUtf8());
  }
  TfmMain& StartMain() {
    fMain = std::make_unique<TfmMain>();
    fMain->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return *fMain;
  }
  // popup returns at once, where exec would block, yet it runs the handler that enables the items
  // for the current row. The menu is hidden again before the state is read.
  bool HistoryItemEnabled() {
    fMain->pmGrid->popup(QPoint(0, 0));  // the opening handler sets the items
    fMain->pmGrid->hide();
    return fMain->mnHistory->isEnabled();
  }
  // The menu item works on the current row, so the row is selected first. The window is then
  // recognised by the device's address in its title. Null means that the item was disabled or that
  // no visible window matches.
  TfmHistory* OpenHistoryOfRow(int ARow) {
    fMain->grAddresses->SetRowEx(ARow);
    if (!HistoryItemEnabled()) return nullptr;
    fMain->mnHistory->trigger();
    const auto windows = fMain->findChildren<TfmHistory*>();
    for (TfmHistory* window : windows)
      if (window->isVisible() && window->windowTitle().contains(fMain->grAddresses->Cells(ColIP, ARow))) return window;
    return nullptr;
  }
  // A window over the prepared file whose clock stands at the simulated now.
  std::unique_ptr<TfmHistory> SimulatedWindow() {
    auto window = std::make_unique<TfmHistory>(QStringLiteral("Router"), Target,
                                               TfmHistory::TSource{DefaultHistoryPath(), [] { return SimulatedNow; }, {}});
    window->show();
    return window;
  }
  // The first view: the export waits for something to be shown.
  static bool WaitShown(TfmHistory& AWindow) {
    // The button is enabled for an empty view as well, which the tests without a history file rely
    // on.
    return QTest::qWaitFor([&AWindow] { return AWindow.btExportCsv->isEnabled(); }, 20000);
  }
  // The caption has to differ from the current one: choosing the same index again changes nothing,
  // so no view would be shown and the wait would run out and return false.
  static bool ShowRange(TfmHistory& AWindow, const char* ACaption) {
    QSignalSpy shown(&AWindow, &TfmHistory::ViewShown);
    AWindow.cbRange->setCurrentIndex(RangeIndex(ACaption));
    return shown.wait(20000);
  }

 private slots:
  void initTestCase() {
    QVERIFY(fConfigHome.isValid() && fDataHome.isValid() && fScratch.isValid());
    qputenv("XDG_CONFIG_HOME", fConfigHome.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", fDataHome.path().toLocal8Bit());
    QApplication::setApplicationName(QStringLiteral("Ostavel"));
    // Makes sure that the history path follows the variable, so that no test reads or writes the
    // user's own history.
    QVERIFY(DefaultHistoryPath().startsWith(fDataHome.path()));
  }
  // removeRecursively takes away the folder itself too, so both are made again. Each test thus
  // begins without a history file or settings.
  void init() {
    QDir(fConfigHome.path()).removeRecursively();
    QDir(fDataHome.path()).removeRecursively();
    QDir().mkpath(fConfigHome.path());
    QDir().mkpath(fDataHome.path());
    fDialogs = std::make_unique<TDialogAnswerer>();
  }
  // The main window is closed and destroyed before the dialogs are counted, so a dialog that opens
  // on closing is still caught as unexpected.
  void cleanup() {
    if (fMain && fMain->isVisible()) fMain->close();
    fMain.reset();
    QVERIFY2(fDialogs->AllAnswered(), "a dialog that the test answers never opened");
    QCOMPARE(fDialogs->Unexpected, 0);
    fDialogs.reset();
  }

  // ---- The window over a prepared file ----

  void lastHourShowsItsPointsAndOutages() {
    QDir().mkpath(QFileInfo(DefaultHistoryPath()).path());
    const TPrepared prepared = PrepareHistory(DefaultHistoryPath());
    auto window = SimulatedWindow();
    QVERIFY(WaitShown(*window));
    QCOMPARE(window->cbRange->currentText(), QStringLiteral("Last hour"));
    const THistoryView& view = window->View();
    QCOMPARE(view.To - view.From, Hour);
    QCOMPARE(view.Tier, THistoryTier::Raw);
    QVERIFY2(view.Problem.isEmpty(), qPrintable(view.Problem));

    // 360 of the regular results fall inside the hour, and the ones on its first millisecond and
    // at now make 362.
    const int points = prepared.InRange(view.From, view.To, false);
    QVERIFY(points > 300);
    QCOMPARE(static_cast<int>(view.Points.size()), points);
    // Every result has a point in the loss line, but only the answered ones have a round trip to
    // put in the median line.
    QCOMPARE(SeriesNamed(*window, "seLoss")->count(), points);
    QCOMPARE(SeriesNamed(*window, "seMedian")->count(), prepared.InRange(view.From, view.To, true));
    // The hour runs from one millisecond past its start up to and including now. The result
    // exactly an hour old is therefore left out, and the span is still one hour.
    QCOMPARE(view.Points.front().At, SimulatedNow - Hour + 1);
    QCOMPARE(view.Points.back().At, SimulatedNow);
    // The chart's time axis is in milliseconds since the epoch and its values are in milliseconds,
    // so 7000 microseconds is drawn at 7.0.
    QCOMPARE(SeriesNamed(*window, "seMedian")->points().back(), QPointF(SimulatedNow, 7.0));
    QCOMPARE(BandCount(*window), 0);  // a raw result has no spread to draw
    QVERIFY(window->lbHistoryState->isHidden());

    // The older outage comes first. The open one has no end, so its duration is counted up to the
    // window's clock, which makes 5 min.
    QTableWidget& outages = *window->grOutages;
    QCOMPARE(outages.rowCount(), 2);
    QCOMPARE(outages.item(0, 0)->text(), LocalTime(prepared.Closed.Start));
    QCOMPARE(outages.item(0, 1)->text(), LocalTime(prepared.Closed.End));
    QCOMPARE(outages.item(0, 2)->text(), QStringLiteral("3 min 20 s"));
    QCOMPARE(outages.item(1, 0)->text(), LocalTime(prepared.Ongoing.Start));
    QCOMPARE(outages.item(1, 1)->text(), QStringLiteral("ongoing"));
    QCOMPARE(outages.item(1, 2)->text(), QStringLiteral("5 min"));
  }

  void longerRangesReadTheTierTheReaderPicks_data() {
    QTest::addColumn<QString>("caption");
    // Last hour is not among them, because the window opens with it and choosing it again would
    // show no new view.
    for (const char* caption : {"24 hours", "7 days", "30 days", "Year"}) QTest::newRow(caption) << QString::fromLatin1(caption);
  }
  void longerRangesReadTheTierTheReaderPicks() {
    QFETCH(QString, caption);
    QDir().mkpath(QFileInfo(DefaultHistoryPath()).path());
    const TPrepared prepared = PrepareHistory(DefaultHistoryPath());
    auto window = SimulatedWindow();
    QVERIFY(WaitShown(*window));
    const int index = RangeIndex(qPrintable(caption));
    QVERIFY(ShowRange(*window, qPrintable(caption)));
    const THistoryView& view = window->View();
    QCOMPARE(view.To - view.From, HistoryRanges()[static_cast<std::size_t>(index)].Span);
    // The expected tier is asked of the reader itself, so the test stays right when the limits
    // between the tiers change.
    QCOMPARE(view.Tier, THistoryReader::TierFor(view.From, view.To, SimulatedNow, THistoryRetention{}));
    // Whatever the tier, the outages are the same two, and the points hold every result.
    QCOMPARE(window->grOutages->rowCount(), 2);
    // Sent says how many results stand behind a point. The total is held against the recorded
    // count for the raw tier only.
    int sent = 0;
    for (const THistoryPoint& point : view.Points) sent += point.Sent;
    if (view.Tier == THistoryTier::Raw) QCOMPARE(sent, prepared.InRange(view.From, view.To, false));
    QCOMPARE(SeriesNamed(*window, "seLoss")->count(), static_cast<int>(view.Points.size()));
    const int median = SeriesNamed(*window, "seMedian")->count();
    QVERIFY(median > 0);
    // Above the raw tier a point with an answer has a least and a greatest round trip as well, so
    // the band has as many points as the median line.
    QCOMPARE(BandCount(*window), view.Tier == THistoryTier::Raw ? 0 : median);
  }

  void aNewerRangeSupersedesAReadUnderWayAndClosingWhileReadingIsSafe() {
    QDir().mkpath(QFileInfo(DefaultHistoryPath()).path());
    PrepareHistory(DefaultHistoryPath());
    auto window = SimulatedWindow();
    QSignalSpy shown(window.get(), &TfmHistory::ViewShown);
    // No events are processed between the two choices, so the read for the year has not been shown
    // when the hour is asked for.
    window->cbRange->setCurrentIndex(RangeIndex("Year"));
    window->cbRange->setCurrentIndex(RangeIndex("Last hour"));
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && !window->Reading(), 20000);
    // One more round of events gives a late answer for the year the chance to arrive; the view has
    // to stay on the hour.
    QCoreApplication::processEvents();
    QCOMPARE(window->View().To - window->View().From, Hour);
    window->cbRange->setCurrentIndex(RangeIndex("30 days"));
    window.reset();  // the read goes on with nothing to tell
    // Leaves the orphaned read time to finish while the test still runs, so that a late delivery
    // to the destroyed window would show here.
    QTest::qWait(50);
  }

  void exportWritesThePointsAndOutagesShown() {
    QDir().mkpath(QFileInfo(DefaultHistoryPath()).path());
    const TPrepared prepared = PrepareHistory(DefaultHistoryPath());
    auto window = SimulatedWindow();
    QVERIFY(WaitShown(*window));
    const QString fileName = fScratch.filePath(QStringLiteral("router.csv"));
    fDialogs->Expect(SaveAs(fileName));
    window->btExportCsv->click();
    QVERIFY(fDialogs->AllAnswered());

    const QList<QStringList> rows = CsvRows(fileName);
    const auto& points = window->View().Points;
    QCOMPARE(rows.value(0), QStringList({"time", "sent", "lost", "min_ms", "median_ms", "max_ms", "mean_ms"}));
    // One heading, a row for each point, a blank line, the heading of the outages and two outages:
    // the number of points plus 5.
    QVERIFY(rows.size() >= static_cast<int>(points.size()) + 5);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const QStringList& row = rows[static_cast<int>(i) + 1];
      QCOMPARE(row.size(), 7);
      const QDateTime at = QDateTime::fromString(row[0], Qt::ISODateWithMs);
      QCOMPARE(at.timeSpec(), Qt::UTC);
      QCOMPARE(at.toMSecsSinceEpoch(), points[i].At);
      QCOMPARE(row[1].toInt(), points[i].Sent);
      QCOMPARE(row[2].toInt(), points[i].Lost);
      // A point without an answer leaves its cell empty rather than writing -1. Otherwise the file
      // has milliseconds with three decimals, so times 1000 and rounded gives back the exact
      // microseconds.
      if (points[i].MedianMicros < 0)
        QCOMPARE(row[4], QString());
      else
        QCOMPARE(qRound64(row[4].toDouble() * 1000), points[i].MedianMicros);
    }
    // The last point is the result of now, 7 ms.
    QCOMPARE(rows[static_cast<int>(points.size())][4], QStringLiteral("7.000"));
    // Row 0 is the heading and the points fill the rows after it, so this is the blank line that
    // parts the two tables.
    int at = static_cast<int>(points.size()) + 1;
    QCOMPARE(rows[at++], QStringList({QString()}));
    QCOMPARE(rows[at++], QStringList({"outage_start", "outage_end", "duration_s"}));
    QCOMPARE(QDateTime::fromString(rows[at][0], Qt::ISODateWithMs).toMSecsSinceEpoch(), prepared.Closed.Start);
    QCOMPARE(QDateTime::fromString(rows[at][1], Qt::ISODateWithMs).toMSecsSinceEpoch(), prepared.Closed.End);
    QCOMPARE(rows[at++][2], QStringLiteral("200"));
    // An open outage has the word ongoing in place of its end, and its 300 s run up to the
    // simulated now.
    QCOMPARE(rows[at++], QStringList({QDateTime::fromMSecsSinceEpoch(prepared.Ongoing.Start, Qt::UTC).toString(Qt::ISODateWithMs),
                                      "ongoing", "300"}));
  }

  // The folder in the file name does not exist, so the file cannot be created. Two dialogs are
  // expected in this order: the save dialog, then the message that gives the reason.
  void anExportThatCannotBeWrittenSaysWhy() {
    auto window = SimulatedWindow();
    QVERIFY(WaitShown(*window));
    const QString fileName = fScratch.filePath(QStringLiteral("no-such-folder/router.csv"));
    fDialogs->Expect(SaveAs(fileName));
    fDialogs->Expect(TDialogAnswerer::Ok());
    window->btExportCsv->click();
    // Retried, because the message need not have been answered by the time the click returns.
    QTRY_VERIFY_WITH_TIMEOUT(fDialogs->AllAnswered(), 5000);
    QVERIFY(!QFile::exists(fileName));
    QCOMPARE(fDialogs->Seen.back().ClassName, QStringLiteral("QMessageBox"));
    QVERIFY2(fDialogs->Seen.back().Label.startsWith(QStringLiteral("The history could not be written to ") + fileName + ": "),
             qPrintable(fDialogs->Seen.back().Label));
  }

  // The line has up to two parts: why nothing is being recorded, then what the read itself found.
  // It is hidden only when both are empty.
  void theLineAboveTheChartSaysWhyThereIsNoHistory() {
    // No file at all.
    auto window = SimulatedWindow();
    QVERIFY(WaitShown(*window));
    QVERIFY(window->View().Points.empty());
    QCOMPARE(window->lbHistoryState->text(), QStringLiteral("No history has been recorded yet."));
    QVERIFY(!window->lbHistoryState->isHidden());
    // Recording turned off, then a problem of the store, then recording again.
    window->SetRecordingState({false, QString(), QString()});
    QCOMPARE(window->lbHistoryState->text(), QStringLiteral("History is not recorded: recording is turned off.\n"
                                                            "No history has been recorded yet."));
    // A problem reported by the store takes the place of that general sentence.
    window->SetRecordingState({false, QStringLiteral("History is not recorded: the disk is full."), QString()});
    QVERIFY(window->lbHistoryState->text().startsWith(QStringLiteral("History is not recorded: the disk is full.\n")));
    QDir().mkpath(QFileInfo(DefaultHistoryPath()).path());
    PrepareHistory(DefaultHistoryPath());
    // Clears the first part of the line; the second goes with Refresh, which reads the file made
    // while the window was open.
    window->SetRecordingState({true, QString(), QString()});
    QSignalSpy shown(window.get(), &TfmHistory::ViewShown);
    window->Refresh();
    QVERIFY(shown.wait(20000));
    QVERIFY(window->lbHistoryState->isHidden());
  }

  // ---- The main window's side ----

  void theGridMenuOpensOneWindowPerDeviceInEveryScanState() {
    WriteSettings(true);
    TfmMain& w = StartMain();
    QCOMPARE(w.PingStatus(), psRunning);
    QList<QAction*> items = w.pmGrid->actions();
    QVERIFY(items.contains(w.mnHistory));
    QCOMPARE(w.mnHistory->text(), QStringLiteral("History..."));

    TfmHistory* first = OpenHistoryOfRow(1);
    QVERIFY(first);
    QCOMPARE(first->windowTitle(), QStringLiteral("History of Router (127.0.0.1)"));
    w.btPingPause->click();
    TfmHistory* second = OpenHistoryOfRow(2);
    QVERIFY(second);
    QVERIFY(second != first);
    QCOMPARE(second->windowTitle(), QStringLiteral("History of Printer (127.0.0.2)"));
    w.btPingStop->click();
    QCOMPARE(OpenHistoryOfRow(1), first);  // raised again, not opened twice
    QCOMPARE(w.findChildren<TfmHistory*>().size(), 2);
    // Lets both windows finish their first read before the test ends and the main window is
    // closed.
    QVERIFY(WaitShown(*first) && WaitShown(*second));
  }

  void resultsAreRecordedAndTheWindowPlaceIsNotKept() {
    WriteSettings(true);
    TfmMain& w = StartMain();
    QVERIFY(w.HistorySink());
    // The Result cell gets an image with the device's first result, so from here on there is
    // something to record.
    QTRY_VERIFY_WITH_TIMEOUT(w.grAddresses->CellImageIdx(ColResult, 1) >= 0, 10000);
    TfmHistory* window = OpenHistoryOfRow(1);
    QVERIFY(window);
    // A place and size set on purpose, which would show up in the settings file if the window were
    // saved there.
    window->setGeometry(130, 170, 610, 430);
    QVERIFY(WaitShown(*window));
    // Closing does not destroy the window, which fMain still owns, so it can be asked for its
    // store afterwards.
    QVERIFY(w.close());
    QVERIFY(!w.HistorySink());  // the store closed with the window, after the settings were saved

    const THistoryReader reader(DefaultHistoryPath());
    QVERIFY2(reader.Problem().isEmpty(), qPrintable(reader.Problem()));
    const THistoryTime now = SystemHistoryTime();
    // The end of a range is left out, hence now + 1 to take in a result of this very millisecond.
    QVERIFY(!reader.Series(Target, now - Hour, now + 1, THistoryTier::Raw).empty());

    QFile file(SettingsFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(file.readAll());
    const qsizetype windowsStart = saved.indexOf(QStringLiteral("<Windows>"));
    const qsizetype windowsEnd = saved.indexOf(QStringLiteral("</Windows>"));
    QVERIFY2(windowsStart >= 0 && windowsEnd > windowsStart, qPrintable(saved));
    // 9 is the length of the opening Windows tag. A single opening bracket in what is left means
    // that fmMain is the only entry.
    const QString windows = saved.mid(windowsStart + 9, windowsEnd - windowsStart - 9).trimmed();
    QVERIFY2(windows.startsWith(QStringLiteral("<fmMain ")) && windows.count(QLatin1Char('<')) == 1, qPrintable(saved));
    QVERIFY(!saved.contains(QStringLiteral("fmHistory")));
  }

  // Turning recording off is the user's choice and not a fault, so the status line stays hidden
  // while the History window still opens and explains itself.
  void recordingTurnedOffKeepsNoFileAndSaysSo() {
    WriteSettings(false, QStringLiteral("<RecordHistory>0</RecordHistory>"));
    TfmMain& w = StartMain();
    QVERIFY(!w.HistorySink());
    QVERIFY(!w.HistoryState().Recording);
    TfmHistory* window = OpenHistoryOfRow(1);
    QVERIFY(window);
    QVERIFY(WaitShown(*window));
    QVERIFY(window->lbHistoryState->text().startsWith(QStringLiteral("History is not recorded: recording is turned off.")));
    QVERIFY(w.lbStatus->isHidden());
    QVERIFY(w.close());
    // Checked after the History window has read and the main window has closed, so neither of them
    // may create the file.
    QVERIFY(!QFile::exists(DefaultHistoryPath()));
  }

  void aStoreProblemShowsOnceInTheStatusLineAndStaysInTheWindow() {
    WriteSettings(false);
    QDir().mkpath(QFileInfo(DefaultHistoryPath()).path());
    // Another running monitor of this account holds the file.
    THistoryStore other(DefaultHistoryPath(), SystemHistoryTime, THistoryRetention{});
    // Makes the store open the file before the main window starts, so the main window is the one
    // turned away. The store lives to the end of the test and keeps its hold throughout.
    other.Flush();
    QVERIFY(other.State().Recording);
    TfmMain& w = StartMain();
    // The problem is waited for, since the main window may learn of it only after it has started.
    QTRY_VERIFY_WITH_TIMEOUT(!w.HistoryState().Problem.isEmpty(), 10000);
    const QString problem = w.HistoryState().Problem;
    QVERIFY(!w.HistoryState().Recording);
    QCOMPARE(w.lbStatus->text(), problem);
    QVERIFY(!w.lbStatus->isHidden());

    TfmHistory* window = OpenHistoryOfRow(1);
    QVERIFY(window);
    QVERIFY(WaitShown(*window));
    QVERIFY(window->lbHistoryState->text().startsWith(problem));
    // Once told, the line is the scan's again: the same problem is not told twice.
    w.ShowStatus(QString());
    w.ApplyHistoryOptions();
    QTest::qWait(100);
    QVERIFY(w.lbStatus->isHidden());
    QVERIFY(window->lbHistoryState->text().startsWith(problem));
  }
};

QTEST_MAIN(TestHistoryWindow)
#include "test_history_window.moc"

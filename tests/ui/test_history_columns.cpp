// The texts of the optional history columns and the Result cell's tooltip, and the
// sparkline's bars, as tables of cases.
#include <QTest>

#include "uHistoryColumns.h"

namespace {

// Times are in milliseconds, as toMSecsSinceEpoch gives them for Morning.
constexpr THistoryTime Second = 1000;
constexpr THistoryTime Minute = 60 * Second;
constexpr THistoryTime Hour = 60 * Minute;
constexpr THistoryTime Day = 24 * Hour;
// 2026-12-16 10:00:00 UTC.
const THistoryTime Morning = QDateTime(QDate(2026, 12, 16), QTime(10, 0), QTimeZone::utc()).toMSecsSinceEpoch();

}  // namespace

// The functions under test receive the current time and the time zone as arguments, so the
// expected texts hold whatever the clock and zone of the machine. Each _data function fills the
// table for the test of the same name, which runs once per row.
class TestHistoryColumns : public QObject {
  Q_OBJECT

 private slots:
  // Input is in microseconds. Below 10 ms the text has two decimals, from there on none, and
  // halves round up. A negative value means no round trip and gives an empty text.
  void latency_data() {
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<QString>("text");
    QTest::newRow("no answer yet") << qint64(-1) << "";
    QTest::newRow("zero") << qint64(0) << "0.00 ms";
    QTest::newRow("sub-millisecond") << qint64(420) << "0.42 ms";
    QTest::newRow("rounds down") << qint64(4) << "0.00 ms";
    QTest::newRow("rounds up") << qint64(5) << "0.01 ms";
    QTest::newRow("just below 10 ms") << qint64(9994) << "9.99 ms";
    // 9.995 ms rounds to 10.00, so the format has to be chosen by the rounded value; choosing by
    // the raw one would print "10.00 ms".
    QTest::newRow("rounds to 10 ms") << qint64(9995) << "10 ms";
    QTest::newRow("10 ms") << qint64(10000) << "10 ms";
    QTest::newRow("whole ms from 10") << qint64(10499) << "10 ms";
    QTest::newRow("half up") << qint64(10500) << "11 ms";
    QTest::newRow("slow") << qint64(153'000) << "153 ms";
    QTest::newRow("seconds in ms") << qint64(2'500'000) << "2500 ms";
  }
  void latency() {
    QFETCH(qint64, micros);
    QFETCH(QString, text);
    QCOMPARE(LatencyText(micros), text);
  }

  // A negative percentage stands for no pings and gives an empty text, unlike 0, which is a real
  // result. A zero decimal is dropped, as in "50 %".
  void loss_data() {
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("text");
    QTest::newRow("no ping in the hour") << -1.0 << "";
    QTest::newRow("none lost") << 0.0 << "0 %";
    QTest::newRow("one decimal") << 12.5 << "12.5 %";
    QTest::newRow("whole") << 50.0 << "50 %";
    QTest::newRow("a third") << 100.0 / 3 << "33.3 %";
    // One ping lost of 3600 is about 0.028 %, which would round to 0 and read as no loss at all.
    QTest::newRow("tiny loss is not none") << 100.0 / 3600 << "< 0.1 %";
    QTest::newRow("rounds to a tenth") << 0.05 << "0.1 %";
    QTest::newRow("nearly all") << 99.94 << "99.9 %";
    // The same rule at the other end: about 99.97 % would round to 100 although one ping was
    // answered.
    QTest::newRow("nearly all is not all") << 100.0 * 3599 / 3600 << "> 99.9 %";
    QTest::newRow("all") << 100.0 << "100 %";
  }
  void loss() {
    QFETCH(double, percent);
    QFETCH(QString, text);
    QCOMPARE(LossText(percent), text);
  }

  // Durations show their largest unit alone and are cut off, not rounded: 2 days and 23 hours read
  // "2 d", and one millisecond short of a minute reads "59 s".
  void since_data() {
    QTest::addColumn<int>("verdict");
    QTest::addColumn<qint64>("lasted");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("slowFor");  // 0: not slow
    const int up = static_cast<int>(TVerdict::Up);
    const int down = static_cast<int>(TVerdict::Down);
    QTest::newRow("unknown") << static_cast<int>(TVerdict::Unknown) << qint64(5 * Minute) << "" << qint64(0);
    QTest::newRow("just now") << up << qint64(0) << "up 0 s" << qint64(0);
    QTest::newRow("seconds") << up << qint64(42 * Second + 999) << "up 42 s" << qint64(0);
    QTest::newRow("below a minute") << down << qint64(Minute - 1) << "down 59 s" << qint64(0);
    QTest::newRow("a minute") << up << qint64(Minute) << "up 1 min" << qint64(0);
    QTest::newRow("minutes") << down << qint64(3 * Minute + 59 * Second) << "down 3 min" << qint64(0);
    QTest::newRow("below an hour") << up << qint64(Hour - 1) << "up 59 min" << qint64(0);
    QTest::newRow("an hour") << down << qint64(Hour) << "down 1 h" << qint64(0);
    QTest::newRow("hours") << up << qint64(5 * Hour + 30 * Minute) << "up 5 h" << qint64(0);
    QTest::newRow("below a day") << down << qint64(Day - 1) << "down 23 h" << qint64(0);
    QTest::newRow("days") << down << qint64(2 * Day + 23 * Hour) << "down 2 d" << qint64(0);
    // The state began 10 seconds after the current time, so the duration is negative and shows as
    // 0.
    QTest::newRow("clock set back") << up << qint64(-10 * Second) << "up 0 s" << qint64(0);
    // Up, but answering slowly: how long it has been slow.
    QTest::newRow("slow minutes") << up << qint64(2 * Hour) << "slow 3 min" << qint64(3 * Minute + 10 * Second);
    QTest::newRow("slow seconds") << up << qint64(Day) << "slow 5 s" << qint64(5 * Second);
    // A device that is down shows its time down, even when a slow start is given.
    QTest::newRow("down is not slow") << down << qint64(Minute) << "down 1 min" << qint64(5 * Second);
  }
  void since() {
    QFETCH(int, verdict);
    QFETCH(qint64, lasted);
    QFETCH(QString, text);
    QFETCH(qint64, slowFor);
    // The first member is the time the slowness began, with 0 for not slow. The limit of 200 does
    // not appear in any expected text.
    const TSlowness slow{slowFor > 0 ? Morning - slowFor : 0, 200};
    QCOMPARE(SinceText(static_cast<TVerdict>(verdict), Morning - lasted, Morning, slow), text);
  }

  // Each row gives the option as read, the columns it yields, and the option as written back from
  // those columns, so reading and writing are checked together.
  void option_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("written");
    QTest::newRow("none") << "" << QStringList{} << "";
    QTest::newRow("one") << "Latency" << QStringList{"Latency"} << "Latency";
    // The columns come out in a fixed order, whatever order the option names them in.
    QTest::newRow("the grid's order") << "History,Latency" << QStringList{"Latency", "History"} << "Latency,History";
    QTest::newRow("all") << "Latency,Loss,Since,History" << QStringList{"Latency", "Loss", "Since", "History"}
                         << "Latency,Loss,Since,History";
    // Blanks around a name and its case are ignored, the unknown "Foo" is dropped, and the second
    // "Loss" adds no second column.
    QTest::newRow("blanks, case, twice, unknown") << " Loss, since ,Foo,Loss" << QStringList{"Loss", "Since"}
                                                  << "Loss,Since";
    QTest::newRow("only unknown") << "Jitter" << QStringList{} << "";
  }
  void option() {
    QFETCH(QString, option);
    QFETCH(QStringList, shown);
    QFETCH(QString, written);
    const std::vector<THistoryColumn> columns = HistoryColumnsFromOption(option);
    QStringList names;
    for (THistoryColumn column : columns) names.append(HistoryColumnName(column));
    QCOMPARE(names, shown);
    QCOMPARE(HistoryColumnsOption(columns), written);
  }

  void tooltip() {
    // The recorder's clock reads this variable by reference, so assigning to it moves the
    // recorder's time. It has to be declared before the recorders that use it.
    THistoryTime now = Morning - 2 * Minute;
    THistoryRecorder recorder([&now] { return now; }, nullptr);
    auto ping = [&](bool AOnline, std::int64_t AMicros) {
      TPingOutcome outcome;
      outcome.DeviceId = 1;
      outcome.IP = QStringLiteral("127.0.0.1");
      outcome.Online = AOnline;
      outcome.RoundTripMicros = AMicros;
      recorder.PingResults({outcome});
    };
    // Without statistics the tooltip is the result text alone, and empty if that is empty.
    QCOMPARE(ResultTooltip(QStringLiteral("Timeout"), nullptr, now, QTimeZone::utc()), QStringLiteral("Timeout"));
    QCOMPARE(ResultTooltip(QString(), nullptr, now, QTimeZone::utc()), QString());

    ping(true, 420);
    now = Morning;
    // The lost ping's 1'000'000 must not replace 0.42 ms as the last round trip. One lost of two
    // gives 50 %, and this single loss leaves the device up since the first ping at 09:58.
    ping(false, 1'000'000);
    QCOMPARE(ResultTooltip(QStringLiteral("Timeout"), recorder.StatsOf(1), now, QTimeZone::utc()),
             QStringLiteral("Timeout\nLast round trip: 0.42 ms\nLoss over the last hour: 50 %\nUp since 09:58:00"));
    // Slow, as the alerts judge it: since when, and against what.
    QCOMPARE(ResultTooltip(QString(), recorder.StatsOf(1), now, QTimeZone::utc(), {Morning - 3 * Minute, 250}),
             QStringLiteral("Last round trip: 0.42 ms\nLoss over the last hour: 50 %\n"
                            "Slow since 09:57:00 (round trips above 250 ms)"));
    // Down since late yesterday in UTC: the date shows where that is another day than now.
    now = Morning - 11 * Hour + 15 * Second;
    THistoryRecorder night([&now] { return now; }, nullptr);
    // With thresholds of 1, the single lost ping below is enough to count as down.
    night.SetThresholds(1, 1);
    TPingOutcome lost;
    lost.DeviceId = 2;
    lost.IP = QStringLiteral("127.0.0.2");
    night.PingResults({lost});
    // Now the lost ping is nearly 11 hours old and outside the last hour, hence "no pings" while
    // the device still counts as down.
    now = Morning;
    // Two hours behind UTC, the start is 21:00:15 on the 15th and now is 08:00 on the 16th, so the
    // date is needed.
    QCOMPARE(ResultTooltip(QString(), night.StatsOf(2), now, QTimeZone(-2 * 3600)),
             QStringLiteral("Last round trip: none yet\nLoss over the last hour: no pings\n"
                            "Down since 2026-12-15 21:00:15"));
    // Two hours ahead of UTC, the same start is 01:00:15 on the 16th, the same day as now, so the
    // time alone will do.
    QCOMPARE(ResultTooltip(QString(), night.StatsOf(2), now, QTimeZone(2 * 3600)),
             QStringLiteral("Last round trip: none yet\nLoss over the last hour: no pings\nDown since 01:00:15"));
  }

  void sparkline() {
    // Newest at the right edge, heights against the slowest shown, lost ones full height.
    const std::vector<TSparkBar> bars = SparklineBars({1000, -1, 500}, QRect(10, 5, 120, 20));
    QCOMPARE(bars.size(), std::size_t(3));
    const QRect expected[] = {QRect(124, 5, 2, 20), QRect(126, 5, 2, 20), QRect(128, 15, 2, 10)};
    const bool lost[] = {false, true, false};
    for (std::size_t i = 0; i < bars.size(); ++i) {
      QCOMPARE(bars[i].Rect, expected[i]);
      QCOMPARE(bars[i].Lost, lost[i]);
    }
    // A tiny round trip still shows; a narrow cell shows the newest that fit.
    std::deque<std::int64_t> many;
    // The last entry is the newest. Against 100'000, a value of 1 would scale to a height of 0 in
    // this cell and has to be raised to one pixel.
    for (int i = 0; i < 60; ++i) many.push_back(i == 59 ? 1 : 100'000);
    const std::vector<TSparkBar> narrow = SparklineBars(many, QRect(0, 0, 21, 10));
    // 21 pixels hold ten bars of 2. The odd pixel stays free at the left, so the oldest bar shown
    // starts at 1 and the newest at 19.
    QCOMPARE(narrow.size(), std::size_t(10));
    QCOMPARE(narrow.back().Rect, QRect(19, 9, 2, 1));
    QCOMPARE(narrow.front().Rect.left(), 1);
    QVERIFY(SparklineBars({}, QRect(0, 0, 100, 20)).empty());
    // A cell without width has room for no bar, even with pings to show.
    QVERIFY(SparklineBars({-1, -1}, QRect(0, 0, 0, 20)).empty());
  }
};

// No widget is created here, so a QCoreApplication is enough and the tests run without a display.
QTEST_GUILESS_MAIN(TestHistoryColumns)
#include "test_history_columns.moc"

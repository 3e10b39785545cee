#include "uHistoryReader.h"

#include <sqlite3.h>

#include <algorithm>

#include "uHistoryMaintenance.h"
#include "uSqlite.h"

namespace {

// A chart shows no more than this many points; raw results are counted as one a second.
constexpr THistoryTime kMaxPoints = 5000;
constexpr THistoryTime kRawStepMs = 1000;

std::int64_t OrMissing(const TSqliteStatement& AQuery, int AColumn) {
  return AQuery.IsNull(AColumn) ? -1 : AQuery.Integer(AColumn);
}

// at, address, name, old state, new state, outage.
THistoryEvent EventOf(const TSqliteStatement& AQuery) {
  return {AQuery.Integer(0), AQuery.Text(1), AQuery.Text(2), AQuery.Text(3), AQuery.Text(4), AQuery.Integer(5)};
}

void NothingToBind(TSqliteStatement&) {}

}  // namespace

struct THistoryReader::TConnection {
  explicit TConnection(const QString& APath) : Db(APath, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX) {
    Db.Execute("PRAGMA busy_timeout = 2000");
  }
  TSqliteConnection Db;
};

THistoryReader::THistoryReader(const QString& APath) {
  try {
    fConnection = std::make_unique<TConnection>(APath);
  } catch (const ESqlite& e) {
    fProblem = QStringLiteral("The history cannot be read: %1.").arg(QString::fromUtf8(e.what()));
  }
}

THistoryReader::~THistoryReader() = default;

const QString& THistoryReader::Problem() const { return fProblem; }

// The finest tier whose retention still reaches back to AFrom and whose points over the range
// stay within kMaxPoints (raw: one a second; minute: 1440 a day; hour: the coarsest, taken when
// nothing finer fits). So 1 h gives raw results, 24 h minutes, 7 days and more hours.
THistoryTier THistoryReader::TierFor(THistoryTime AFrom, THistoryTime ATo, THistoryTime ANow,
                                     const THistoryRetention& ARetention) {
  const THistoryTime span = ATo - AFrom;
  if (AFrom >= RawCutoff(ANow, ARetention) && span / kRawStepMs <= kMaxPoints) return THistoryTier::Raw;
  if (AFrom >= MinuteCutoff(ANow, ARetention) && span / kMinuteMs <= kMaxPoints) return THistoryTier::Minute;
  return THistoryTier::Hour;
}

std::vector<THistoryPoint> THistoryReader::Series(const QString& ATarget, THistoryTime AFrom, THistoryTime ATo,
                                                  THistoryTier ATier) const {
  std::vector<THistoryPoint> points;
  if (!fConnection) return points;
  // Raw results are in time order: one seek for each second of the range that the table holds.
  static constexpr const char* kRaw =
      "WITH RECURSIVE"
      " target(id) AS (SELECT id FROM targets WHERE address = ?1),"
      " span(first, last) AS (SELECT max(?2 / 1000, (SELECT min(second) FROM results)),"
      "   min((?3 - 1) / 1000, (SELECT max(second) FROM results))),"
      " seconds(second) AS (SELECT first FROM span WHERE first <= last"
      "   UNION ALL SELECT second + 1 FROM seconds, span WHERE second < last)"
      " SELECT r.at, r.kind, r.rtt_us FROM target CROSS JOIN seconds CROSS JOIN results r"
      " WHERE r.second = seconds.second AND r.target = target.id AND r.at >= ?2 AND r.at < ?3 ORDER BY r.at";
  static constexpr const char* kMinutes =
      "SELECT a.at, a.sent, a.lost, a.min_us, a.median_us, a.max_us, a.mean_us FROM minutes a"
      " JOIN targets t ON t.id = a.target WHERE t.address = ?1 AND a.at >= ?2 AND a.at < ?3 ORDER BY a.at";
  static constexpr const char* kHours =
      "SELECT a.at, a.sent, a.lost, a.min_us, a.median_us, a.max_us, a.mean_us FROM hours a"
      " JOIN targets t ON t.id = a.target WHERE t.address = ?1 AND a.at >= ?2 AND a.at < ?3 ORDER BY a.at";
  try {
    const char* sql = ATier == THistoryTier::Raw ? kRaw : ATier == THistoryTier::Minute ? kMinutes : kHours;
    TSqliteStatement query(fConnection->Db, sql);
    query.Bind(1, ATarget);
    query.Bind(2, AFrom);
    query.Bind(3, ATo);
    while (query.Step()) {
      THistoryPoint point;
      point.At = query.Integer(0);
      if (ATier == THistoryTier::Raw) {
        const bool answered = query.Integer(1) == 0 && !query.IsNull(2);
        point.Sent = 1;
        point.Lost = answered ? 0 : 1;
        if (answered) {
          point.MinMicros = point.MedianMicros = point.MaxMicros = query.Integer(2);
          point.MeanMicros = static_cast<double>(query.Integer(2));
        }
      } else {
        point.Sent = static_cast<std::int32_t>(query.Integer(1));
        point.Lost = static_cast<std::int32_t>(query.Integer(2));
        point.MinMicros = OrMissing(query, 3);
        point.MedianMicros = OrMissing(query, 4);
        point.MaxMicros = OrMissing(query, 5);
        point.MeanMicros = query.IsNull(6) ? -1 : query.Real(6);
      }
      points.push_back(point);
    }
  } catch (const ESqlite&) {
    points.clear();  // a file without our tables, or gone: nothing to show
  }
  return points;
}

template <typename TRow, typename TBind, typename TRead>
std::vector<TRow> THistoryReader::Rows(const char* ASql, TBind ABind, TRead ARead) const {
  std::vector<TRow> rows;
  if (!fConnection) return rows;
  try {
    TSqliteStatement query(fConnection->Db, ASql);
    ABind(query);
    while (query.Step()) rows.push_back(ARead(query));
  } catch (const ESqlite&) {
    rows.clear();  // a file without our tables, or gone: nothing to show
  }
  return rows;
}

std::vector<THistoryOutage> THistoryReader::Outages(const QString& ATarget, THistoryTime AFrom,
                                                    THistoryTime ATo) const {
  return Rows<THistoryOutage>(
      "SELECT o.started_at, o.ended_at FROM outages o JOIN targets t ON t.id = o.target"
      " WHERE t.address = ?1 AND o.started_at < ?3 AND (o.ended_at IS NULL OR o.ended_at > ?2)"
      " ORDER BY o.started_at",
      [&](TSqliteStatement& AQuery) {
        AQuery.Bind(1, ATarget);
        AQuery.Bind(2, AFrom);
        AQuery.Bind(3, ATo);
      },
      [](const TSqliteStatement& AQuery) {
        return THistoryOutage{AQuery.Integer(0), AQuery.IsNull(1) ? 0 : AQuery.Integer(1)};
      });
}

std::vector<THistoryEvent> THistoryReader::Events(const QString& ATarget, THistoryTime AFrom, THistoryTime ATo,
                                                  std::int32_t ALimit) const {
  return Rows<THistoryEvent>(
      "SELECT e.at, t.address, e.name, e.old_state, e.new_state, e.outage_ms"
      " FROM events e JOIN targets t ON t.id = e.target"
      " WHERE (?1 = '' OR t.address = ?1) AND e.at >= ?2 AND e.at < ?3"
      " ORDER BY e.at DESC, e.id DESC LIMIT ?4",
      [&](TSqliteStatement& AQuery) {
        AQuery.Bind(1, ATarget);
        AQuery.Bind(2, AFrom);
        AQuery.Bind(3, ATo);
        AQuery.Bind(4, std::int64_t{ALimit});
      },
      EventOf);
}

const char* THistoryReader::NewestEventsQuery(const QString& ATarget, const QString& ANewState) {
  // One shape per filter, so that each walks its index newest first and stops at the limit
  // (a "?1 = '' OR" in one query for all would scan every event). Events lead the join, the
  // target's id is looked up once; events_by_target serves a target with or without a state.
  if (!ATarget.isEmpty())
    return "SELECT e.at, t.address, e.name, e.old_state, e.new_state, e.outage_ms FROM events e CROSS JOIN targets t"
           " WHERE t.id = e.target AND e.target = (SELECT id FROM targets WHERE address = ?1)"
           " AND (?2 = '' OR e.new_state = ?2) ORDER BY e.at DESC, e.id DESC LIMIT ?3";
  if (!ANewState.isEmpty())
    return "SELECT e.at, t.address, e.name, e.old_state, e.new_state, e.outage_ms FROM events e CROSS JOIN targets t"
           " WHERE t.id = e.target AND e.new_state = ?2 ORDER BY e.at DESC, e.id DESC LIMIT ?3";
  return "SELECT e.at, t.address, e.name, e.old_state, e.new_state, e.outage_ms FROM events e CROSS JOIN targets t"
         " WHERE t.id = e.target ORDER BY e.at DESC, e.id DESC LIMIT ?3";
}

std::vector<THistoryEvent> THistoryReader::NewestEvents(const QString& ATarget, const QString& ANewState,
                                                        std::int32_t ALimit) const {
  if (ALimit <= 0) return {};
  return Rows<THistoryEvent>(
      NewestEventsQuery(ATarget, ANewState),
      [&](TSqliteStatement& AQuery) {
        AQuery.Bind(1, ATarget);
        AQuery.Bind(2, ANewState);
        AQuery.Bind(3, std::int64_t{ALimit});
      },
      EventOf);
}

std::vector<THistoryEventTarget> THistoryReader::EventTargets() const {
  // Each target's newest event through events_by_target, not a scan of all events per target.
  return Rows<THistoryEventTarget>(
      "SELECT t.address, (SELECT e.name FROM events e WHERE e.target = t.id"
      "   ORDER BY e.at DESC, e.id DESC LIMIT 1) AS name"
      " FROM targets t WHERE name IS NOT NULL ORDER BY t.address",
      NothingToBind, [](const TSqliteStatement& AQuery) {
        return THistoryEventTarget{AQuery.Text(0), AQuery.Text(1)};
      });
}

std::vector<QString> THistoryReader::EventStates() const {
  return Rows<QString>(EventStatesQuery(), NothingToBind, [](const TSqliteStatement& AQuery) { return AQuery.Text(0); });
}

const char* THistoryReader::EventStatesQuery() {
  // From one state to the next through events_by_state: a seek per state, not a pass over
  // every event.
  return "WITH RECURSIVE states(state) AS (SELECT min(new_state) FROM events"
         " UNION ALL SELECT (SELECT min(new_state) FROM events WHERE new_state > states.state) FROM states"
         " WHERE states.state IS NOT NULL)"
         " SELECT state FROM states WHERE state IS NOT NULL";
}

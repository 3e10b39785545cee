// Reads the history file on a connection of its own, for the History window and the event
// log. Each call may take a while on a large file: call it off the window thread.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "uHistoryTypes.h"

class THistoryReader {
 public:
  // Opens APath read-only; a file that is missing or cannot be read gives empty answers and
  // Problem() says why.
  explicit THistoryReader(const QString& APath);
  ~THistoryReader();
  THistoryReader(const THistoryReader&) = delete;
  THistoryReader& operator=(const THistoryReader&) = delete;

  const QString& Problem() const;
  // The finest tier that still covers AFrom (raw results are kept KeepRawHours, ...) and that
  // gives a chart no more than a few thousand points.
  static THistoryTier TierFor(THistoryTime AFrom, THistoryTime ATo, THistoryTime ANow,
                              const THistoryRetention& ARetention);
  // The target's points from AFrom up to (not including) ATo, oldest first.
  std::vector<THistoryPoint> Series(const QString& ATarget, THistoryTime AFrom, THistoryTime ATo,
                                    THistoryTier ATier) const;
  // The target's outages that overlap [AFrom, ATo), oldest first.
  std::vector<THistoryOutage> Outages(const QString& ATarget, THistoryTime AFrom, THistoryTime ATo) const;
  // Events newest first; an empty ATarget means every target. At most ALimit.
  std::vector<THistoryEvent> Events(const QString& ATarget, THistoryTime AFrom, THistoryTime ATo,
                                    std::int32_t ALimit) const;
  // The newest ALimit events of all time, newest first, for the event log. An empty ATarget
  // means every target, an empty ANewState every state entered.
  std::vector<THistoryEvent> NewestEvents(const QString& ATarget, const QString& ANewState,
                                          std::int32_t ALimit) const;
  // The targets that have events, by address, each with the name of its newest event.
  std::vector<THistoryEventTarget> EventTargets() const;
  // The states events entered, sorted by name.
  std::vector<QString> EventStates() const;
  // The SQL behind NewestEvents for a filter of this shape (?1 target, ?2 state, ?3 limit), and
  // behind EventStates: for tests of their query plans.
  static const char* NewestEventsQuery(const QString& ATarget, const QString& ANewState);
  static const char* EventStatesQuery();

 private:
  struct TConnection;
  // Every row of ASql, bound by ABind and read by ARead; empty when the file cannot answer.
  template <typename TRow, typename TBind, typename TRead>
  std::vector<TRow> Rows(const char* ASql, TBind ABind, TRead ARead) const;

  std::unique_ptr<TConnection> fConnection;
  QString fProblem;
};

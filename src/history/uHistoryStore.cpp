/*
 * Passes the store's calls straight to one shared writer, which holds the queue, the state and the
 * thread; only the default path and the close at destruction are decided here.
 */
#include "uHistoryStore.h"

#include <QDir>
#include <QStandardPaths>

#include "uHistoryWriter.h"

QString DefaultHistoryPath() {
  // GenericDataLocation is $XDG_DATA_HOME, else ~/.local/share.
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QDir(base).filePath(QStringLiteral("Kelvaro/Ostavel/History.sqlite"));
}

THistoryStore::THistoryStore(const QString& APath, THistoryClock AClock, THistoryRetention ARetention,
                             std::function<void(const THistoryState&)> AOnStateChanged)
    : fWriter(TWriter::Start(APath, std::move(AClock), ARetention, std::move(AOnStateChanged))) {}

// The writer's thread holds a shared pointer to the writer too, so releasing fWriter alone would
// never end it: Close asks it to stop, then joins it or, when the wait runs out, detaches it.
THistoryStore::~THistoryStore() { fWriter->Close(); }

void THistoryStore::Record(std::vector<THistoryResult> AResults) { fWriter->Record(std::move(AResults)); }

void THistoryStore::RecordEvent(const THistoryEvent& AEvent) { fWriter->RecordEvent(AEvent); }

void THistoryStore::SetRetention(THistoryRetention ARetention) { fWriter->SetRetention(ARetention); }

THistoryState THistoryStore::State() const { return fWriter->State(); }

const QString& THistoryStore::Path() const { return fWriter->Path(); }

void THistoryStore::Flush() { fWriter->Flush(); }

void THistoryStore::CatchUp() { fWriter->CatchUp(); }

std::chrono::nanoseconds THistoryStore::WriterCpuTime() const { return fWriter->CpuTime(); }

// The settings file's bytes on disk: only a regular file is read, never waited on, and only up
// to a bound; a save replaces the file through a temporary one beside it that is on the disk
// before the rename, so that a crash or a power cut leaves the old file or the new one whole.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

// what() is the reason for the user, one sentence without the file's name or a full stop.
class ESettingsFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole file; nullopt when nothing is at APath (a link that leads nowhere included).
// A folder, a named pipe, a device or a socket is refused without being opened for long
// (nor waited on), a file larger than AMaxBytes without being read.
std::optional<QByteArray> ReadSettingsBytes(const QString& APath, std::int64_t AMaxBytes);

// Replaces the file at APath (or at the end of its links) with AData. The data goes to a
// temporary file in the same folder, is flushed to the disk, and is renamed over the file; the
// folder is flushed after. Temporary files that an interrupted save left are removed first.
// On failure the previous file is untouched and no temporary file stays.
void WriteSettingsBytes(const QString& APath, const QByteArray& AData);

// What the temporary files of a save of APath begin with.
QString SavingPrefix(const QString& APath);

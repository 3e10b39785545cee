#include "uSettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "uUniqueFd.h"

namespace {

constexpr int MaxNameAttempts = 100;
constexpr std::size_t ReadChunkBytes = 64 * 1024;

std::string SystemReason(int AErrno) { return std::strerror(AErrno); }

// Why a file of this type is no settings file, or nullptr for a regular file.
const char* NotAFileReason(mode_t AMode) {
  if (S_ISREG(AMode)) return nullptr;
  if (S_ISDIR(AMode)) return "The settings file is a folder, not a regular file";
  if (S_ISFIFO(AMode)) return "The settings file is a named pipe, not a regular file";
  if (S_ISCHR(AMode) || S_ISBLK(AMode)) return "The settings file is a device, not a regular file";
  if (S_ISSOCK(AMode)) return "The settings file is a socket, not a regular file";
  return "The settings file is not a regular file";
}

void RequireRegular(const struct stat& AStat) {
  if (const char* reason = NotAFileReason(AStat.st_mode)) throw ESettingsFileError(reason);
}

[[noreturn]] void FailTooLarge(std::int64_t AMaxBytes) {
  throw ESettingsFileError("The file is larger than " + std::to_string(AMaxBytes / (1024 * 1024)) +
                           " MB, more than any settings file needs");
}

bool WriteAll(int AFd, const QByteArray& AData) {
  const char* next = AData.constData();
  std::size_t left = static_cast<std::size_t>(AData.size());
  while (left > 0) {
    const ssize_t count = ::write(AFd, next, left);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    next += count;
    left -= static_cast<std::size_t>(count);
  }
  return true;
}

bool SameFile(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// The file a save replaces: a link is followed, so that a settings file kept elsewhere (a
// folder of dot files) stays where it is and the link stays a link.
QString SaveTarget(const QString& APath) {
  const QFileInfo info(APath);
  if (!info.isSymLink()) return APath;
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? info.symLinkTarget() : canonical;
}

// A save holds an exclusive lock on its temporary file from its creation to the rename, so a
// temporary file that can be locked belongs to no save in progress (of this program or another).
void RemoveLeftovers(const QString& ATarget) {
  const QFileInfo target(ATarget);
  const QString prefix = target.fileName() + QStringLiteral(".saving-");
  const QDir folder = target.dir();
  const QStringList names = folder.entryList({prefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    const QByteArray path = QFile::encodeName(folder.filePath(name));
    TUniqueFd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    struct stat named {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (::lstat(path.constData(), &named) == 0 && SameFile(opened, named)) ::unlink(path.constData());
  }
}

struct TTemporary {
  TUniqueFd Fd;
  QByteArray Path;
};

// Creates and locks a temporary file beside ATarget with AMode (the umask applies to a new one).
void CreateTemporary(const QString& ATarget, mode_t AMode, bool ACopyMode, TTemporary& ATemp) {
  const QString prefix = SavingPrefix(ATarget);
  for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
    QString suffix;
    for (int i = 0; i < 6; ++i) suffix += QChar(u'a' + QRandomGenerator::global()->bounded(26));
    const QByteArray path = QFile::encodeName(prefix + suffix);
    TUniqueFd fd(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, AMode));
    if (fd.Get() < 0 && errno == EEXIST) continue;
    if (fd.Get() < 0) throw ESettingsFileError(SystemReason(errno));
    // Another save's clean-up may take the name between the creation and the lock.
    struct stat opened {};
    struct stat named {};
    if (::flock(fd.Get(), LOCK_EX) != 0 || ::fstat(fd.Get(), &opened) != 0 || ::lstat(path.constData(), &named) != 0 ||
        !SameFile(opened, named))
      continue;
    if (ACopyMode && ::fchmod(fd.Get(), AMode) != 0) {
      const int error = errno;
      ::unlink(path.constData());
      throw ESettingsFileError(SystemReason(error));
    }
    ATemp.Fd.Reset(fd.Release());
    ATemp.Path = path;
    return;
  }
  throw ESettingsFileError("No free name for a temporary file");
}

}  // namespace

QString SavingPrefix(const QString& APath) { return APath + QStringLiteral(".saving-"); }

std::optional<QByteArray> ReadSettingsBytes(const QString& APath, std::int64_t AMaxBytes) {
  const QByteArray path = QFile::encodeName(APath);
  struct stat named {};
  if (::stat(path.constData(), &named) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw ESettingsFileError(SystemReason(errno));
  }
  // Checked before the open: opening a device can have effects of its own, and a named pipe
  // would wait for a writer.
  RequireRegular(named);
  if (named.st_size > AMaxBytes) FailTooLarge(AMaxBytes);
  TUniqueFd fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw ESettingsFileError(SystemReason(errno));
  }
  struct stat opened {};
  if (::fstat(fd.Get(), &opened) != 0) throw ESettingsFileError(SystemReason(errno));
  RequireRegular(opened);  // the path may have changed since the look
  if (opened.st_size > AMaxBytes) FailTooLarge(AMaxBytes);
  // Up to one byte past the bound, so that a file that grows meanwhile is noticed.
  QByteArray data;
  data.reserve(static_cast<qsizetype>(opened.st_size) + 1);
  char piece[ReadChunkBytes];
  while (data.size() <= AMaxBytes) {
    const std::size_t want = std::min<std::size_t>(ReadChunkBytes, static_cast<std::size_t>(AMaxBytes + 1 - data.size()));
    const ssize_t count = ::read(fd.Get(), piece, want);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) throw ESettingsFileError(SystemReason(errno));
    if (count == 0) break;
    data.append(piece, static_cast<qsizetype>(count));
  }
  if (data.size() > AMaxBytes) FailTooLarge(AMaxBytes);
  return data;
}

void WriteSettingsBytes(const QString& APath, const QByteArray& AData) {
  const QString target = SaveTarget(APath);
  const QByteArray targetPath = QFile::encodeName(target);
  mode_t mode = 0666;
  struct stat existing {};
  const bool exists = ::stat(targetPath.constData(), &existing) == 0;
  if (exists) {
    RequireRegular(existing);  // never renamed over: a folder fails, a device would be replaced
    mode = existing.st_mode & 07777;
  }
  RemoveLeftovers(target);
  TTemporary temp;
  CreateTemporary(target, mode, exists, temp);
  const auto fail = [&temp](int AErrno) {
    ::unlink(temp.Path.constData());
    throw ESettingsFileError(SystemReason(AErrno));
  };
  if (!WriteAll(temp.Fd.Get(), AData)) fail(errno);
  // On the disk before the rename: some file systems otherwise commit the rename first, and a
  // power cut then leaves an empty file.
  if (::fsync(temp.Fd.Get()) != 0) fail(errno);
  if (::rename(temp.Path.constData(), targetPath.constData()) != 0) fail(errno);
  temp.Fd.Close();  // the lock goes with it, after the rename
  // The rename itself is on the disk once the folder is. A file system that cannot flush a
  // folder (EINVAL) still has the new file in place, so the save stands either way.
  const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
  TUniqueFd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) ::fsync(dir.Get());
}

#include "uSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

#include "uXMLDocument.h"
#include "uXMLHelpers.h"

namespace {

constexpr std::int32_t MinPingTimeout = 100;
constexpr std::int32_t MaxPingTimeout = 3000;
constexpr std::int32_t MinScanInterval = 1;
constexpr std::int32_t MaxScanInterval = 60;
// What Misc's children read as when they are missing or unreadable.
constexpr std::int32_t ReadDefaultPingTimeout = 1000;
constexpr std::int32_t ReadDefaultScanInterval = 1;
// A settings file of 10,000 devices takes about 600 KB, and a scan that pings one device
// at a time takes over a quarter of an hour to go round that many; 8 MB (some 140,000
// devices) is beyond any real list, and bounds what a hostile file can cost.
constexpr std::int64_t MaxFileBytes = TXMLParseLimits().MaxBytes;
constexpr qint64 ReadChunkBytes = 16 * 1024;
constexpr int MaxKeepAsideAttempts = 100;

QString WithFullStop(QString Text) {
  if (!Text.endsWith(u'.')) Text += u'.';
  return Text;
}

QByteArray ReadWholeFile(const QString& APath) {
  QFile file(APath);
  if (!file.open(QIODevice::ReadOnly)) throw EXMLError(file.errorString().toStdString());
  // The file's own size first, then in pieces until the end or one byte past the limit,
  // so that a larger file (or an endless device) is noticed without holding more.
  QByteArray data = file.read(std::clamp<qint64>(file.size(), 0, MaxFileBytes) + 1);
  char piece[ReadChunkBytes];
  while (data.size() <= MaxFileBytes) {
    const qint64 count = file.read(piece, std::min<qint64>(ReadChunkBytes, MaxFileBytes + 1 - data.size()));
    if (count <= 0) break;
    data.append(piece, static_cast<qsizetype>(count));
  }
  if (file.error() != QFileDevice::NoError) throw EXMLError(file.errorString().toStdString());
  if (data.size() > MaxFileBytes)
    throw EXMLError("The file is larger than " + std::to_string(MaxFileBytes / (1024 * 1024)) +
                    " MB, more than any settings file needs");
  return data;
}

// Qt reports a short write (a full disk, a file size limit) as success without a reason;
// the write that follows fails with the system's reason.
bool WriteAll(QSaveFile& AFile, const QByteArray& AData) {
  qint64 written = 0;
  while (written < AData.size()) {
    const qint64 count = AFile.write(AData.constData() + written, AData.size() - written);
    if (count <= 0) return false;
    written += count;
  }
  return true;
}

// Renames the file that failed to load beside itself, so that the next save cannot
// replace it, and returns the sentence that says where it went.
QString KeepAside(const QString& APath) {
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString failure;
  for (int attempt = 0; attempt < MaxKeepAsideAttempts; ++attempt) {
    QString target = APath + QStringLiteral(".bad-") + stamp;
    if (attempt > 0) target += u'-' + QString::number(attempt);
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) continue;
    QFile file(APath);
    if (file.rename(target)) return QStringLiteral("The file was kept as %1.").arg(QDir::toNativeSeparators(target));
    failure = file.errorString();
    break;
  }
  if (failure.isEmpty()) failure = QStringLiteral("too many files of that name");
  return QStringLiteral("The file could not be kept aside: %1.").arg(failure);
}

}  // namespace

TSettings::TSettings(TPingStatus* APingStatus, QWidget* const* AMainFormPtr)
    : MainFormPos(AMainFormPtr), fPingStatus(APingStatus) {
  SetDefaults();
}

void TSettings::SetPingTimeout(std::int32_t Value) {
  fPingTimeout = std::clamp(Value, MinPingTimeout, MaxPingTimeout);
}

void TSettings::SetScanInterval(std::int32_t Value) {
  fScanInterval = std::clamp(Value, MinScanInterval, MaxScanInterval);
}

void TSettings::SetDefaults() {
  SetPingTimeout(300);
  SetScanInterval(1);
}

void TSettings::Load() { LoadFile(/*AKeepAsideOnFailure=*/true); }

void TSettings::LoadReadOnly() { LoadFile(/*AKeepAsideOnFailure=*/false); }

void TSettings::LoadFile(bool AKeepAsideOnFailure) {
  if (FileName.isEmpty() || !QFileInfo::exists(FileName)) return;
  TXMLDocument document;
  try {
    document = TXMLDocument::Parse(ReadWholeFile(FileName));
  } catch (const EXMLError& error) {
    const QString reason = WithFullStop(QString::fromStdString(error.what()));
    if (!AKeepAsideOnFailure) throw ESettingsError(reason.toStdString());
    throw ESettingsError((reason + u'\n' + KeepAside(FileName)).toStdString());
  }
  const TXMLNode& root = *document.DocumentElement();  // its name does not matter
  if (const TXMLNode* windows = root.FindChild(QStringLiteral("Windows"))) MainFormPos.XMLRead(*windows);
  if (const TXMLNode* misc = root.FindChild(QStringLiteral("Misc"))) {
    SetPingTimeout(GetChildInt(*misc, QStringLiteral("PingTimeout"), ReadDefaultPingTimeout));
    SetScanInterval(GetChildInt(*misc, QStringLiteral("ScanInterval"), ReadDefaultScanInterval));
    // Only ever starts the scan; a false flag leaves the state as the window set it.
    if (GetChildBool(*misc, QStringLiteral("Running"), false) && fPingStatus != nullptr) *fPingStatus = psRunning;
  }
  if (const TXMLNode* list = root.FindChild(QStringLiteral("PingList"))) {
    const std::int32_t count = list->ChildCount();
    for (std::int32_t i = 0; i < count; ++i) {
      const TXMLNode& child = *list->Child(i);
      if (!child.IsElement() || child.NodeName() != u"Ping") continue;
      auto item = std::make_unique<TPingItem>();
      item->IP = GetAttrStr(child, QStringLiteral("IP"), QString());
      item->SetName(GetAttrStr(child, QStringLiteral("Name"), QString()));
      PingList.Add(std::move(item));
    }
  }
  Options.XMLRead(root);
}

void TSettings::Save() {
  if (FileName.isEmpty()) return;
  const QString where = QDir::toNativeSeparators(FileName);
  QByteArray data;
  try {
    TXMLDocument document;
    TXMLNode& settings = document.AddDocumentElement(QStringLiteral("Settings"));
    MainFormPos.XMLWrite(settings.AddChild(QStringLiteral("Windows")));
    TXMLNode& misc = settings.AddChild(QStringLiteral("Misc"));
    AddChildInt(misc, QStringLiteral("PingTimeout"), PingTimeout());
    AddChildInt(misc, QStringLiteral("ScanInterval"), ScanInterval());
    AddChildBool(misc, QStringLiteral("Running"), fPingStatus != nullptr && *fPingStatus == psRunning);
    TXMLNode& list = settings.AddChild(QStringLiteral("PingList"));
    for (std::int32_t i = 0; i < PingList.Count(); ++i) {
      const TPingItem& item = *PingList.GetItem(i);
      TXMLNode& ping = list.AddChild(QStringLiteral("Ping"));
      AddAttrStr(ping, QStringLiteral("IP"), item.IP);
      AddAttrStr(ping, QStringLiteral("Name"), item.Name());
    }
    Options.XMLWrite(settings);
    data = document.Serialize();
  } catch (const EXMLError& error) {
    throw ESettingsError(QStringLiteral("Cannot save %1: %2").arg(where, QString::fromStdString(error.what())).toStdString());
  }
  // Written beside the old file and renamed over it only once complete, so a full disk
  // or a crash never leaves a truncated settings file.
  QSaveFile file(FileName);
  if (!file.open(QIODevice::WriteOnly) || !WriteAll(file, data) || !file.commit()) {
    const QString reason = file.errorString();
    file.cancelWriting();
    throw ESettingsError(QStringLiteral("Cannot save %1: %2").arg(where, reason).toStdString());
  }
}

QString SettingsFolder(const QString& ACompanyName, const QString& AProductName) {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  const QString folder = base + u'/' + ACompanyName + u'/' + AProductName + u'/';
  QDir().mkpath(folder);
  return folder;
}

QString SettingsFolder() {
  return SettingsFolder(QStringLiteral(OSTAVEL_COMPANY_NAME), QStringLiteral(OSTAVEL_PRODUCT_NAME));
}

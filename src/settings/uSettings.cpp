#include "uSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "uSettingsFile.h"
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
constexpr int MaxKeepAsideAttempts = 100;

QString WithFullStop(QString Text) {
  if (!Text.endsWith(u'.')) Text += u'.';
  return Text;
}

// The name of the document element Save writes; a file with another is not ours.
const QString RootName = QStringLiteral("Settings");
constexpr qsizetype MaxQuotedName = 40;

// Refuses a well-formed document of another program (an empty list would replace it unseen).
void RequireOurRoot(const TXMLNode& ARoot) {
  if (ARoot.NodeName() == RootName) return;
  QString name = ARoot.NodeName();
  if (name.size() > MaxQuotedName) name = name.left(MaxQuotedName) + QChar(0x2026);
  throw EXMLError(QStringLiteral("This is not an Ostavel settings file: its document element is %1, not %2")
                      .arg(name, RootName)
                      .toStdString());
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
    // rename(2) itself: QFile falls back on copying, which would open a named pipe and wait.
    if (std::rename(QFile::encodeName(APath).constData(), QFile::encodeName(target).constData()) == 0)
      return QStringLiteral("The file was kept as %1.").arg(QDir::toNativeSeparators(target));
    failure = QString::fromLocal8Bit(std::strerror(errno));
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

void TSettings::Refuse(const char* AReason, bool AReadOnly) const {
  const QString reason = WithFullStop(QString::fromStdString(AReason));
  if (AReadOnly) throw ESettingsError(reason.toStdString());
  throw ESettingsError((reason + u'\n' + KeepAside(FileName)).toStdString());
}

void TSettings::Load() { LoadFile(/*AReadOnly=*/false); }

void TSettings::LoadReadOnly() { LoadFile(/*AReadOnly=*/true); }

void TSettings::LoadFile(bool AReadOnly) {
  if (FileName.isEmpty()) return;
  TXMLDocument document;
  try {
    const std::optional<QByteArray> data = ReadSettingsBytes(FileName, MaxFileBytes);
    if (!data && !AReadOnly) return;
    if (!data) throw ESettingsFileError("No such file");
    document = TXMLDocument::Parse(*data);
    RequireOurRoot(*document.DocumentElement());
  } catch (const ESettingsFileError& error) {
    Refuse(error.what(), AReadOnly);
  } catch (const EXMLError& error) {
    Refuse(error.what(), AReadOnly);
  }
  const TXMLNode& root = *document.DocumentElement();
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
    TXMLNode& settings = document.AddDocumentElement(RootName);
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
  try {
    WriteSettingsBytes(FileName, data);
  } catch (const ESettingsFileError& error) {
    throw ESettingsError(QStringLiteral("Cannot save %1: %2").arg(where, QString::fromStdString(error.what())).toStdString());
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

/*
 * Builds a settings file as XML text and writes it below a given configuration folder, creating
 * the folders and replacing an earlier file. Both public overloads go through SettingsXml and then
 * WriteFile; they differ in where the addresses, time-out and running state come from. A file that
 * cannot be opened or written ends in an exception.
 */
#include "bench_settings.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace {

void WriteFile(const QString& AConfigHome, const QString& AXml) {
  const QString folder = AConfigHome + QStringLiteral("/Kelvaro/Ostavel");
  QDir().mkpath(folder);
  QFile file(folder + QStringLiteral("/Settings.xml"));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(AXml.toUtf8()) < 0)
    throw std::runtime_error("cannot write the benchmark's settings file");
}

// Running is written as -1 for true and 0 for false.
QString SettingsXml(const QStringList& AAddresses, int APingTimeoutMs, bool ARunning) {
  QString xml = QStringLiteral(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Misc>\n    <PingTimeout>%1</PingTimeout>\n"
                    "    <ScanInterval>1</ScanInterval>\n    <Running>%2</Running>\n  </Misc>\n  <PingList>\n")
                    .arg(APingTimeoutMs)
                    .arg(ARunning ? -1 : 0);
  for (int i = 0; i < AAddresses.size(); ++i)
    xml += QStringLiteral("    <Ping IP=\"%1\" Name=\"Device %2\"/>\n").arg(AAddresses[i]).arg(i + 1);
  return xml + QStringLiteral("  </PingList>\n</Settings>\n");
}

}  // namespace

void WriteBenchSettings(const QString& AConfigHome, int ADevices) {
  QStringList addresses;
  // The last number stays within 1 to 250; index 65535 becomes 127.1.12.36.
  for (int i = 0; i < ADevices; ++i)
    addresses << QStringLiteral("127.%1.%2.%3").arg(i / 250 / 250 % 250).arg(i / 250 % 250).arg(i % 250 + 1);
  WriteFile(AConfigHome, SettingsXml(addresses, 300, false));
}

void WriteBenchSettings(const QString& AConfigHome, const QStringList& AAddresses, int APingTimeoutMs, bool ARunning) {
  WriteFile(AConfigHome, SettingsXml(AAddresses, APingTimeoutMs, ARunning));
}

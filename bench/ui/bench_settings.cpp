#include "bench_settings.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

void WriteBenchSettings(const QString& AConfigHome, int ADevices) {
  const QString folder = AConfigHome + QStringLiteral("/Kelvaro/Ostavel");
  QDir().mkpath(folder);
  QString xml = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Misc>\n    <PingTimeout>300</PingTimeout>\n"
      "    <ScanInterval>1</ScanInterval>\n    <Running>0</Running>\n  </Misc>\n  <PingList>\n");
  for (int i = 0; i < ADevices; ++i)
    xml += QStringLiteral("    <Ping IP=\"127.%1.%2.%3\" Name=\"Device %4\"/>\n")
               .arg(i / 250 / 250 % 250)
               .arg(i / 250 % 250)
               .arg(i % 250 + 1)
               .arg(i + 1);
  xml += QStringLiteral("  </PingList>\n</Settings>\n");
  QFile file(folder + QStringLiteral("/Settings.xml"));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(xml.toUtf8()) < 0)
    throw std::runtime_error("cannot write the benchmark's settings file");
}

/*
 * Collects names and addresses in list order, has them formatted as CSV and saves the bytes
 * through a temporary file.
 */
#include "uListExport.h"

#include "uDeviceCsv.h"
#include "uPingList.h"

#include <QSaveFile>

QString ExportPingList(const TPingList& AList, const QString& APath) {
  std::vector<std::pair<QString, QString>> devices;
  devices.reserve(static_cast<std::size_t>(AList.Count()));
  for (std::int32_t i = 0; i < AList.Count(); ++i) devices.emplace_back(AList.GetItem(i)->Name(), AList.GetItem(i)->IP);
  const QByteArray bytes = DeviceCsv(devices);
  QSaveFile file(APath);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  // Returning before commit discards the temporary file, so an existing file at APath stays
  // unchanged.
  if (file.write(bytes) != bytes.size()) return file.errorString();
  if (!file.commit()) return file.errorString();
  return QString();
}

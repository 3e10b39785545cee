/*
 * Finds the maker of a MAC address by its longest registered prefix. Both factories fill a new
 * object with AddFile, call Index once after the last file and hand the object out as const;
 * Maker's binary search depends on that sorting. A block holds its prefix, the prefix length and
 * an index into the list of names.
 */
#include "uMacMakers.h"

#include "uCsvFile.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <tuple>

namespace {

constexpr const char* RegistryFiles[] = {"oui.csv", "mam.csv", "oui36.csv", "iab.csv"};
// Far beyond the biggest registry today, and bounded all the same.
constexpr std::size_t MaxRegistryRecords = 1 << 20;

int HexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

// An assignment of 6, 7 or 9 hexadecimal digits, left-aligned in 48 bits.
bool ReadAssignment(const QString& AText, std::uint64_t& APrefix, std::uint8_t& ABits) {
  const QString digits = AText.trimmed();
  if (digits.size() != 6 && digits.size() != 7 && digits.size() != 9) return false;
  std::uint64_t value = 0;
  for (QChar c : digits) {
    const int v = HexValue(c);
    if (v < 0) return false;
    value = (value << 4) | static_cast<std::uint64_t>(v);
  }
  ABits = static_cast<std::uint8_t>(digits.size() * 4);
  // Left alignment makes prefixes of different lengths comparable with a masked MAC: "0011223" has
  // 28 bits and is shifted by 20, giving 0x001122300000.
  APrefix = value << (48 - ABits);
  return true;
}

// The top ABits of 48 set: 24 gives 0xFFFFFF000000.
std::uint64_t Mask(std::uint8_t ABits) { return ((std::uint64_t{1} << ABits) - 1) << (48 - ABits); }

}  // namespace

// Takes exactly twelve hexadecimal digits, with or without separators: "00:11:22:33:44:55" and
// "001122334455" both give 0x001122334455. AValue is written only on success.
bool ReadMac48(const QString& AMAC, std::uint64_t& AValue) {
  std::uint64_t value = 0;
  int digits = 0;
  for (qsizetype i = 0; i < AMAC.size(); ++i) {
    const int v = HexValue(AMAC[i]);
    if (v >= 0) {
      if (++digits > 12) return false;
      value = (value << 4) | static_cast<std::uint64_t>(v);
      continue;
    }
    // Separators only between pairs.
    if ((AMAC[i] != u':' && AMAC[i] != u'-') || digits % 2 != 0 || digits == 0) return false;
  }
  if (digits != 12) return false;
  AValue = value;
  return true;
}

std::shared_ptr<const TMacMakers> TMacMakers::Read(const QString& AFolder) {
  auto makers = std::make_shared<TMacMakers>();
  const QDir folder(AFolder);
  for (const char* name : RegistryFiles) {
    QFile file(folder.filePath(QString::fromLatin1(name)));
    // A missing registry is skipped silently; one that exists but cannot be opened is listed as a
    // problem, and the others are still read.
    if (!file.exists()) continue;
    if (!file.open(QIODevice::ReadOnly)) {
      makers->fProblems << QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
      continue;
    }
    makers->AddFile(file.readAll(), file.fileName());
  }
  makers->Index();
  return makers;
}

std::shared_ptr<const TMacMakers> TMacMakers::FromFiles(const std::vector<QByteArray>& AFiles) {
  auto makers = std::make_shared<TMacMakers>();
  for (std::size_t i = 0; i < AFiles.size(); ++i) makers->AddFile(AFiles[i], QStringLiteral("file %1").arg(i + 1));
  makers->Index();
  return makers;
}

void TMacMakers::AddFile(const QByteArray& ABytes, const QString& AName) {
  const TCsvTable table = ReadCsv(ABytes, MaxRegistryRecords);
  if (!table.Error.isEmpty()) fProblems << QStringLiteral("%1: %2").arg(AName, table.Error);
  // Many blocks share a maker (one company, many MA-L blocks): each name is kept once.
  QHash<QString, std::uint32_t> known;
  // Names from earlier files are entered first, so a maker found in several registries keeps one
  // index.
  for (std::size_t i = 0; i < fMakers.size(); ++i) known.insert(fMakers[i], static_cast<std::uint32_t>(i));
  for (const QStringList& record : table.Records) {
    TBlock block;
    if (record.size() < 3 || !ReadAssignment(record[1], block.Prefix, block.Bits)) continue;  // the header too
    const QString maker = record[2].trimmed();
    auto found = known.constFind(maker);
    if (found == known.constEnd()) {
      found = known.insert(maker, static_cast<std::uint32_t>(fMakers.size()));
      fMakers.push_back(maker);
    }
    block.Maker = *found;
    fBlocks.push_back(block);
  }
}

void TMacMakers::Index() {
  // Sorting by length first puts blocks of equal length side by side, ordered by prefix, so each
  // length becomes one searchable range.
  std::sort(fBlocks.begin(), fBlocks.end(), [](const TBlock& A, const TBlock& B) {
    return std::tie(A.Bits, A.Prefix) < std::tie(B.Bits, B.Prefix);
  });
  fRanges.clear();
  for (std::size_t i = 0; i < fBlocks.size();) {
    std::size_t end = i;
    while (end < fBlocks.size() && fBlocks[end].Bits == fBlocks[i].Bits) ++end;
    fRanges.push_back({fBlocks[i].Bits, i, end});
    i = end;
  }
  // Longest prefixes first, so a small block inside a larger one is found before the larger one.
  std::reverse(fRanges.begin(), fRanges.end());
}

QString TMacMakers::Maker(std::uint64_t AMAC48) const {
  for (const TRange& range : fRanges) {
    // For 0x001122334455 the 36-bit range is searched for 0x001122334000, the 28-bit one for
    // 0x001122300000 and the 24-bit one for 0x001122000000.
    const std::uint64_t prefix = AMAC48 & Mask(range.Bits);
    const auto begin = fBlocks.begin() + static_cast<std::ptrdiff_t>(range.Begin);
    const auto end = fBlocks.begin() + static_cast<std::ptrdiff_t>(range.End);
    const auto found =
        std::lower_bound(begin, end, prefix, [](const TBlock& B, std::uint64_t P) { return B.Prefix < P; });
    // lower_bound gives the first prefix not below the one sought, which may be a different block,
    // so equality is checked as well.
    if (found != end && found->Prefix == prefix) return fMakers[found->Maker];
  }
  return QString();
}

QString TMacMakers::Maker(const QString& AMAC) const {
  std::uint64_t value = 0;
  return ReadMac48(AMAC, value) ? Maker(value) : QString();
}

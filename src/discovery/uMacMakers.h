// The makers of network cards by the first bits of their MAC addresses, from the IEEE
// registries Debian's ieee-data package keeps in /usr/share/ieee-data: oui.csv (MA-L, 24
// bits), mam.csv (MA-M, 28 bits), oui36.csv (MA-S, 36 bits) and iab.csv (IAB, 36 bits).
// Each is CSV: "Registry,Assignment,Organization Name,Organization Address" with the
// assignment in hexadecimal digits. The longest matching prefix wins: an MA-S block inside
// an MA-L one names its own maker.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// The folder Debian's ieee-data package installs.
inline constexpr const char* IeeeDataFolder = "/usr/share/ieee-data";

class TMacMakers {
 public:
  // Reads the registry files found in AFolder; missing files or a missing folder leave the
  // registry without them (a lookup then gives an empty text). Blocking: call it off the
  // window thread.
  static std::shared_ptr<const TMacMakers> Read(const QString& AFolder = QString::fromLatin1(IeeeDataFolder));
  // Reads registry texts given as file contents (any of the four files' format).
  static std::shared_ptr<const TMacMakers> FromFiles(const std::vector<QByteArray>& AFiles);

  // The maker of a MAC address written as six hexadecimal pairs with ":" or "-" between
  // them, or twelve digits; empty when unknown or unreadable.
  QString Maker(const QString& AMAC) const;
  QString Maker(std::uint64_t AMAC48) const;
  std::size_t Count() const { return fBlocks.size(); }
  // Files that were present but could not be read, with the reason; for the log.
  const QStringList& Problems() const { return fProblems; }

 private:
  // A block: the prefix's bits left-aligned in 48 bits, its length, and its maker.
  struct TBlock {
    std::uint64_t Prefix = 0;
    std::uint8_t Bits = 0;
    std::uint32_t Maker = 0;  // index into fMakers
  };
  std::vector<TBlock> fBlocks;  // sorted by (Bits, Prefix)
  std::vector<QString> fMakers;
  QStringList fProblems;
  // Where each prefix length's blocks start and end in fBlocks.
  struct TRange {
    std::uint8_t Bits;
    std::size_t Begin;
    std::size_t End;
  };
  std::vector<TRange> fRanges;  // longest prefix first

  void AddFile(const QByteArray& ABytes, const QString& AName);
  void Index();
};

// Reads AMAC ("aa:bb:cc:dd:ee:ff", "AA-BB-...", "aabbccddeeff") as 48 bits; false when
// unreadable.
bool ReadMac48(const QString& AMAC, std::uint64_t& AValue);

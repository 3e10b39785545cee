// Discover: sweeps a range (IPv4 or IPv6; ff02::1%eth0 for every IPv6 host on a link), lists
// what answers with its reverse DNS name, MAC address and the MAC's maker, and adds the ticked
// hosts. Names and MACs are looked up on a small pool of their own; the list fills in as they
// come and the window never waits.
#pragma once

#include <QDialog>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "uAddManyPreview.h"
#include "uMacMakers.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TSweep;

class TfmDiscover : public QDialog {
  Q_OBJECT
 public:
  enum TColumn { ColAddress, ColName, ColMAC, ColMaker, ColumnCount };
  // Each request waits this long for its answer.
  static constexpr std::int32_t SweepTimeoutMs = 1000;

  // AListAddresses: the list's addresses now; hosts already listed start unticked.
  // ADefaultRange: what the range box starts with (empty without a default route).
  TfmDiscover(QStringList AListAddresses, const QString& ADefaultRange, QWidget* AParent = nullptr);
  ~TfmDiscover() override;

  // Components, named as their object names.
  QLineEdit* edRange;
  QPushButton* btStart;
  QPushButton* btStop;
  QProgressBar* pbSweep;
  QTreeWidget* grHosts;
  QLabel* lbSummary;
  QDialogButtonBox* bbButtons;
  QPushButton* btAddDevices;

  void btStartClick();
  void btStopClick();
  bool Sweeping() const;
  TSweep& Sweep() { return *fSweep; }
  // The ticked hosts as devices (named by their reverse name, else their address), with the
  // list's limit and its duplicates applied as Add Many applies them.
  TAddManyPreview Selection() const;
  // Lookups of names and MACs not yet back.
  int PendingLookups() const { return fPendingLookups; }

  void accept() override;

 signals:
  // A host's name or MAC arrived, or the sweep ended.
  void HostsChanged();

 private:
  void CreateComponents();
  // Hosts are kept in address order: IPv4 ones (as ::ffff:a.b.c.d) before IPv6 ones.
  using THostKey = std::array<std::uint8_t, 16>;
  static THostKey HostKey(const QString& AAddress);
  void HostAnswered(const QString& AAddress);
  void LookUpDetails(const THostKey& AKey, const QString& AAddress, QTreeWidgetItem* AItem);
  void SetMaker(QTreeWidgetItem* AItem);
  void ShowState();

  const QStringList fListAddresses;
  const QSet<QString> fListed;  // the same, to find a host in the list at once
  // Coalesces the summary's updates: a sweep of thousands of answers redraws it a few times a
  // second, not once an answer.
  QTimer fStateTimer;
  std::unique_ptr<TSweep> fSweep;
  std::map<THostKey, QTreeWidgetItem*> fHosts;  // in address order
  QString fFailure;  // why the last sweep could not be made
  std::shared_ptr<const TMacMakers> fMakers;         // null until read
  int fPendingLookups = 0;
};

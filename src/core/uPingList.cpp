#include "uPingList.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

bool IsBlank(QChar c) { return c.unicode() <= 32; }

std::uint64_t NewDeviceId() {
  static std::atomic<std::uint64_t> lastId{0};
  return ++lastId;
}

// A position outside the list is a caller's mistake; fail loudly rather than corrupt memory.
void CheckIndex(std::int32_t Index, std::int32_t Count) {
  if (Index < 0 || Index >= Count)
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
}

}  // namespace

QString ReplyFailureText(const TReplyStatus& AReplyStatus) {
  if (!AReplyStatus.Msg().empty()) return QString::fromStdString(AReplyStatus.Msg());
  return AReplyStatus.ReplyStatusType() == rsTimeOut ? QStringLiteral("Timeout") : QStringLiteral("No echo reply");
}

TPingItem::TPingItem() : TPingItem(std::make_unique<TIdIcmpClient>()) {}

TPingItem::TPingItem(std::unique_ptr<TIdIcmpClient> AICMPClient)
    : fId(NewDeviceId()), fICMPClient(std::move(AICMPClient)) {
  fICMPClient->OnReply = [this](TIdCustomIcmpClient* ASender, const TReplyStatus& AReplyStatus) {
    ICMPReply(ASender, AReplyStatus);
  };
}

TPingItem::~TPingItem() {
  // Those still queued are dropped; the completions of the others will still run on the
  // window thread, and must then touch nothing here.
  for (TMacThread* lookup : fPendingMacThreads)
    if (!TMacThread::Withdraw(lookup)) lookup->OnTerminate = nullptr;
}

QString TrimBlanks(const QString& AText) {
  qsizetype first = 0;
  qsizetype last = AText.size();
  while (first < last && IsBlank(AText[first])) ++first;
  while (last > first && IsBlank(AText[last - 1])) --last;
  return AText.mid(first, last - first);
}

void TPingItem::SetName(const QString& Value) { fName = TrimBlanks(Value); }

void TPingItem::Ping() {
  fReported = false;
  try {
    fICMPClient->SetHost(IP.toStdString());
    fICMPClient->SetReceiveTimeout(PingTimeout);
    fICMPClient->Ping(std::string(), 0);
  } catch (const std::exception& error) {
    // Any failure, an unresolvable address included, means the device did not answer; the
    // error's text is kept, as it tells what keeps this machine from pinging.
    ReportLocalFailure(QString::fromUtf8(error.what()));
  } catch (...) {
    ReportLocalFailure(QStringLiteral("Unknown error"));
  }
}

void TPingItem::ReportLocalFailure(const QString& AText) {
  // A failing result handler must not cause a second report.
  if (!fReported) ReportFailure({AText, true});
}

void TPingItem::ReportFailure(const TPingFailure& AFailure) {
  fReported = true;
  fLastFailure = AFailure;
  if (OnPingFailure) OnPingFailure(IP, AFailure);
  if (OnPingResult) OnPingResult(IP, false);
}

void TPingItem::ICMPReply(TIdCustomIcmpClient* /*ASender*/, const TReplyStatus& AReplyStatus) {
  if (AReplyStatus.ReplyStatusType() != rsEcho) {
    ReportFailure({ReplyFailureText(AReplyStatus), false});
    return;
  }
  fReported = true;
  fLastFailure = TPingFailure();
  if (OnPingResult) OnPingResult(IP, true);
}

void TPingItem::UpdateMAC() {
  fPendingMacThreads.reserve(fPendingMacThreads.size() + 1);  // recording the lookup below cannot fail
  TMacThread* lookup = TMacThread::Create(IP, [this](TMacThread* Sender) { MacThreadTerminate(Sender); });
  // Only the newest lookup is applied: the older ones still queued need not run at all.
  std::erase_if(fPendingMacThreads, [](TMacThread* older) { return TMacThread::Withdraw(older); });
  fPendingMacThreads.push_back(lookup);
  fMacThread = lookup;
}

void TPingItem::MacThreadTerminate(TMacThread* Sender) {
  std::erase(fPendingMacThreads, Sender);
  if (Sender != fMacThread) return;  // an older lookup overtaken by a newer one
  fMAC = Sender->MAC;
  fMacThread = nullptr;
  if (OnMacUpdate) OnMacUpdate(IP, fMAC);
}

std::int32_t TPingList::Add(std::unique_ptr<TPingItem> AItem) {
  fItems.push_back(std::move(AItem));
  return Count() - 1;
}

void TPingList::Delete(std::int32_t Index) {
  CheckIndex(Index, Count());
  fItems.erase(fItems.begin() + Index);
}

void TPingList::DeleteMany(std::vector<std::int32_t> AIndexes) {
  std::vector<bool> doomed(fItems.size(), false);
  for (std::int32_t index : AIndexes)
    if (index >= 0 && index < Count()) doomed[static_cast<std::size_t>(index)] = true;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < fItems.size(); ++i)
    if (!doomed[i]) fItems[kept++] = std::move(fItems[i]);
  fItems.resize(kept);
}

std::unique_ptr<TPingItem> TPingList::Take(std::int32_t Index) {
  CheckIndex(Index, Count());
  std::unique_ptr<TPingItem> item = std::move(fItems[static_cast<std::size_t>(Index)]);
  fItems.erase(fItems.begin() + Index);
  return item;
}

void TPingList::Move(std::int32_t CurIndex, std::int32_t NewIndex) {
  CheckIndex(CurIndex, Count());
  CheckIndex(NewIndex, Count());
  if (CurIndex == NewIndex) return;
  const auto cur = fItems.begin() + CurIndex;
  const auto dest = fItems.begin() + NewIndex;
  if (CurIndex < NewIndex)
    std::rotate(cur, cur + 1, dest + 1);
  else
    std::rotate(dest, cur, cur + 1);
}

std::int32_t TPingList::IndexOfIP(const QString& AIP) const {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (fItems[static_cast<std::size_t>(i)]->IP == AIP) return i;
  return -1;
}

void TPingList::UpdateMACs() {
  // A refused thread costs one device its lookup, not the devices after it.
  std::exception_ptr firstRefusal;
  for (auto& item : fItems) {
    try {
      item->UpdateMAC();
    } catch (const EThread&) {
      if (!firstRefusal) firstRefusal = std::current_exception();
    }
  }
  if (firstRefusal) std::rethrow_exception(firstRefusal);
}

// What the desktop is told: single changes and groups. Run with TZ=UTC (set on the test), so
// the clock times below are the local ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uNotificationText.h"

namespace {

constexpr THistoryTime At140952 = 1'779'977'392'000;  // 2026-05-28 14:09:52 UTC
// The expected bodies are built from this text, so it has to change together with At140952.
const QString Clock = QStringLiteral("14:09:52");

// The device id is hashed from the address, so two alerts with the same address carry the same id;
// the groups below give each device an address of its own. AOutageMs is passed only for changes
// away from Down and stays 0 for the rest.
TAlert Change(const char* AName, const char* AAddress, TAlertState AOld, TAlertState ANew, THistoryTime AOutageMs = 0) {
  TAlert alert;
  alert.DeviceId = qHash(QByteArray(AAddress));
  alert.Name = QString::fromUtf8(AName);
  alert.Address = QString::fromLatin1(AAddress);
  alert.Old = AOld;
  alert.New = ANew;
  alert.Since = At140952;
  alert.OutageMs = AOutageMs;
  return alert;
}

using enum TAlertState;

// Parts are cut, not rounded: 59'999 ms stays 59 s. A zero part is left out, so 3'600'000 ms is
// plain 1 h, while 192'000 ms is 3 times 60 s and 12 s more. A negative span reads as 0 s, without
// a minus sign.
TEST(NotificationText, Durations) {
  const struct {
    THistoryTime Ms;
    const char* Text;
  } cases[] = {{0, "0 s"},           {999, "0 s"},           {45'000, "45 s"},          {59'999, "59 s"},
               {60'000, "1 min"}, {192'000, "3 min 12 s"}, {3'599'000, "59 min 59 s"}, {3'600'000, "1 h"},
               {7'500'000, "2 h 5 min"}, {97'200'000, "1 d 3 h"}, {-5, "0 s"}};
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.Ms), QString::fromUtf8(c.Text)) << c.Ms;
}

// The body depends on the old state as well as the new one: Up is worded by the outage length
// after Down, as answering after Unknown, as in time after Slow and as stable after Flapping. With
// an empty name the address stands in the summary too.
TEST(NotificationText, OneChange) {
  const struct {
    TAlert Alert;
    const char* Summary;
    // A QString, unlike the summary, because the rows join Clock to it at run time.
    QString Body;
  } cases[] = {
      {Change("Printer", "10.77.0.12", Up, Down), "Printer is down", "10.77.0.12 — no answer since " + Clock},
      {Change("Printer", "10.77.0.12", Down, Up, 192'000), "Printer is up", "10.77.0.12 — down for 3 min 12 s"},
      {Change("Printer", "10.77.0.12", Unknown, Up), "Printer is up", "10.77.0.12 — answering since " + Clock},
      {Change("NAS", "nas.lan", Up, Slow), "NAS is slow", "nas.lan — slow answers since " + Clock},
      {Change("NAS", "nas.lan", Slow, Up), "NAS is up", "nas.lan — answering in time since " + Clock},
      {Change("NAS", "nas.lan", Down, Slow, 45'000), "NAS is slow",
       "nas.lan — slow answers since " + Clock + ", after 45 s down"},
      {Change("NAS", "nas.lan", Up, Flapping), "NAS is flapping", "nas.lan — changing state often since " + Clock},
      {Change("NAS", "nas.lan", Flapping, Up), "NAS is up", "nas.lan — stable since " + Clock},
      {Change("", "10.0.0.5", Up, Down), "10.0.0.5 is down", "10.0.0.5 — no answer since " + Clock},
  };
  for (const auto& c : cases) {
    const TNotificationText text = NotificationTextOf(c.Alert);
    EXPECT_EQ(text.Summary, QString::fromUtf8(c.Summary));
    EXPECT_EQ(text.Body, c.Body);
  }
}

TEST(NotificationText, Groups) {
  std::vector<TAlert> tenDown;
  // Ten is two more than the eight names the body lists before its ellipsis; the summary must
  // still count all ten.
  for (int i = 0; i < 10; ++i) {
    const std::string address = "10.0.0." + std::to_string(i);
    const std::string name = "d" + std::to_string(i);
    tenDown.push_back(Change(name.c_str(), address.c_str(), Up, Down));
  }
  const struct {
    const char* Name;
    // The text orders the states itself: in the mixed row Cam comes first but is named last, being
    // up. Within a state the names keep the order of the alerts, Printer before Router.
    std::vector<TAlert> Alerts;
    const char* Summary;
    const char* Body;
  } cases[] = {
      {"one device reads as itself", {Change("Printer", "10.77.0.12", Up, Down)}, "Printer is down", nullptr},
      {"one state",
       {Change("Printer", "a", Up, Down), Change("NAS", "b", Up, Down), Change("Router", "c", Up, Down)},
       "3 devices down", "Printer, NAS, Router"},
      {"mixed, bad news first",
       {Change("Cam", "e", Down, Up, 1000), Change("Printer", "a", Up, Down), Change("NAS", "b", Up, Slow),
        Change("Router", "c", Up, Down), Change("Switch", "d", Up, Flapping)},
       "2 devices down, 1 slow, 1 flapping, 1 up", "down: Printer, Router; slow: NAS; flapping: Switch; up: Cam"},
      {"one of a state", {Change("Printer", "a", Up, Down), Change("Cam", "e", Down, Up, 1000)},
       "1 device down, 1 up", "down: Printer; up: Cam"},
      {"a bounded list of names", tenDown, "10 devices down", "d0, d1, d2, d3, d4, d5, d6, d7, …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TNotificationText text = GroupTextOf(c.Alerts);
    EXPECT_EQ(text.Summary, QString::fromUtf8(c.Summary));
    // A null Body leaves the body unchecked: a group of one reads as a single change, and
    // OneChange covers that wording.
    if (c.Body) {
      EXPECT_EQ(text.Body, QString::fromUtf8(c.Body));
    }
  }
}

// The body is markup: a name or address is escaped there, the summary stays plain text.
TEST(NotificationText, TheBodyIsEscapedForMarkup) {
  // A lone device puts its address in the body and a group puts its names there, so the two rows
  // cover both kinds of text. A name typed as "&lt;" has to become "&amp;lt;"; left as it is,
  // markup would show it as a bare bracket.
  const struct {
    const char* Name;
    std::vector<TAlert> Alerts;
    const char* Summary;
    QString Body;
  } cases[] = {
      {"one device", {Change("<Core> router", "a&b.lan", Up, Down)}, "<Core> router is down",
       "a&amp;b.lan — no answer since " + Clock},
      {"a group",
       {Change("<Core> router", "a", Up, Down), Change("R&D <lab>", "b", Up, Down), Change("&lt;", "c", Down, Up, 1000)},
       "2 devices down, 1 up", "down: &lt;Core&gt; router, R&amp;D &lt;lab&gt;; up: &amp;lt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TNotificationText text = GroupTextOf(c.Alerts);
    EXPECT_EQ(text.Summary, QString::fromUtf8(c.Summary));
    EXPECT_EQ(text.Body, c.Body);
  }
}

}  // namespace

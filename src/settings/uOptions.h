// The options that came after the first release. Settings.xml keeps them in one element,
// Options, the last child of the document element, holding one child per option that
// differs from its default, in the order the options were introduced. With every option at
// its default the element is left out, so the file is what earlier versions wrote.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TXMLNode;

// In the order the options were introduced; new ones are appended.
enum TOptionId : std::uint8_t {
  opSimultaneousPings,
  opRequestSpacing,
  opDownAfter,
  opUpAfter,
  opRecordHistory,
  opKeepRawHours,
  opKeepMinuteDays,
  opKeepHourYears,
  opColumns,
  opNotify,
  opTrayIcon,
  opAlertCommand,
  opFlapChanges,
  opSlowAboveMs,
  opMetricsListen,
  opColumnWidths,
  opCount
};

enum class TOptionKind : std::uint8_t { Integer, Boolean, Text };

struct TOptionInfo {
  const char* Name;
  TOptionKind Kind;
  std::int32_t Default;  // Integer and Boolean options (a Boolean's is 0 or 1)
  std::int32_t Min;
  std::int32_t Max;
  const char* DefaultText;  // Text options
};

// What each option is called in the file, its kind, default and range.
const TOptionInfo& OptionInfo(TOptionId AId);

class TOptions {
 public:
  TOptions();
  ~TOptions();
  TOptions(const TOptions&) = delete;
  TOptions& operator=(const TOptions&) = delete;

  // Devices pinged at once, 1..1024; 1 pings one device after another.
  std::int32_t SimultaneousPings() const { return Int(opSimultaneousPings); }
  void SetSimultaneousPings(std::int32_t Value) { SetInt(opSimultaneousPings, Value); }
  // Microseconds between two requests, 0..1,000,000; 0 leaves only the in-flight limit.
  std::int32_t RequestSpacing() const { return Int(opRequestSpacing); }
  void SetRequestSpacing(std::int32_t Value) { SetInt(opRequestSpacing, Value); }
  // Lost pings in a row, 1..1000, that make a device down; answers in a row that make it up.
  std::int32_t DownAfter() const { return Int(opDownAfter); }
  std::int32_t UpAfter() const { return Int(opUpAfter); }
  // Whether results are kept in the history file, and for how long each tier is kept.
  bool RecordHistory() const { return Bool(opRecordHistory); }
  std::int32_t KeepRawHours() const { return Int(opKeepRawHours); }
  std::int32_t KeepMinuteDays() const { return Int(opKeepMinuteDays); }
  std::int32_t KeepHourYears() const { return Int(opKeepHourYears); }
  // The optional grid columns shown, by name, comma separated ("Latency,Loss"); empty for none.
  const QString& Columns() const { return Text(opColumns); }
  void SetColumns(const QString& Value) { SetText(opColumns, Value); }
  // Alerts: desktop notifications, the tray icon, and a program started on every change.
  bool Notify() const { return Bool(opNotify); }
  bool TrayIcon() const { return Bool(opTrayIcon); }
  const QString& AlertCommand() const { return Text(opAlertCommand); }
  // Changes of state within 10 minutes, 1..1000, beyond which a device is flapping.
  std::int32_t FlapChanges() const { return Int(opFlapChanges); }
  // Round trips above this many ms make a device slow, 0..60,000; 0 turns it off.
  std::int32_t SlowAboveMs() const { return Int(opSlowAboveMs); }
  // Where the window serves /metrics for Prometheus ("127.0.0.1:29427"); empty for nowhere.
  const QString& MetricsListen() const { return Text(opMetricsListen); }
  // The optional columns the user widened or narrowed, by name ("Since:96,Loss:70"); the others
  // fit their longest text.
  const QString& ColumnWidths() const { return Text(opColumnWidths); }
  void SetColumnWidths(const QString& Value) { SetText(opColumnWidths, Value); }

  // Typed access by id; setters keep values within the option's range.
  std::int32_t Int(TOptionId AId) const { return fNumbers[AId]; }
  void SetInt(TOptionId AId, std::int32_t Value);
  bool Bool(TOptionId AId) const { return fNumbers[AId] != 0; }
  void SetBool(TOptionId AId, bool Value) { fNumbers[AId] = Value ? 1 : 0; }
  const QString& Text(TOptionId AId) const { return fTexts[AId]; }
  void SetText(TOptionId AId, const QString& Value) { fTexts[AId] = Value; }

  bool IsDefault(TOptionId AId) const;
  // Every option at its default; children of Options that this version does not know are
  // forgotten too.
  void SetDefaults();

  // Appends Options to the document element when anything is to be kept in it. Failures
  // propagate.
  void XMLWrite(TXMLNode& ADocumentElement) const;
  // Reads the first Options child of the document element, if there is one. A value that
  // is missing or does not convert reads as the default; numbers are clamped. Children
  // this version does not know (a newer version's options) are kept as they were and
  // written back after the known ones, so saving here does not lose them.
  void XMLRead(const TXMLNode& ADocumentElement);

 private:
  std::array<std::int32_t, opCount> fNumbers{};
  std::array<QString, opCount> fTexts;
  std::vector<std::unique_ptr<TXMLNode>> fUnknown;
};

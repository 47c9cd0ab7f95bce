#pragma once

// What a software trigger is told: one record that a module embeds and binds its trigger
// parameters to. Triggers keep a reference and read it on every sample, so a parameter change
// takes effect on the next sample without re-creating the trigger.

#include <cstdint>
#include <string>

namespace quvane {

struct PathSignalPair;

/// Trigger type codes of `TriggerSettings::type`.
enum TriggerType : uint64_t {
  kTriggerNone = 0,
  kTriggerEdge = 1,
  kTriggerDigital = 2,
  kTriggerPulse = 3,
  kTriggerTrackingEdge = 4,
  kTriggerChange = 5,
  kTriggerHardware = 6,
  kTriggerTrackingPulse = 7,
  kTriggerEventCount = 8,
};

/// Signal index of a hardware trigger source: `hwtrigsource` holds the bit mask.
inline constexpr uint64_t kHardwareTriggerSource = 254;
// The modes of the event-count trigger: it fires on every sample, or on each increase of the count.
inline constexpr uint64_t kEventCountEverySample = 1;
inline constexpr uint64_t kEventCountIncrease = 2;
// The largest grid the triggers fill, in columns and rows.
inline constexpr uint32_t kMaxGridCols = 8388608;  // 2^23
inline constexpr uint32_t kMaxGridRows = 16381;
/// The most memory one grid of one signal may take. Rows and columns within their own bounds can
/// still multiply to a grid that ends the module on its first row for want of memory.
inline constexpr uint64_t kMaxGridBytes = uint64_t{1} << 30;

/// Refuses a grid of `rows` × `columns` cells of `cellBytes` each that takes more than
/// kMaxGridBytes: QVAPIException (0x801F) naming the two parameters (as the user addresses them),
/// their values and the bytes the grid would take.
void refuseOversizedGrid(uint64_t rows, uint64_t columns, uint64_t cellBytes, const std::string& rowsName,
                         const std::string& columnsName);

struct TriggerSettings {
  explicit TriggerSettings(uint64_t triggerIndex) : index(triggerIndex) {}

  /// Stores the hysteresis and recomputes both offsets from the current edge bits; a later
  /// change of `edge` alone keeps the offsets.
  void setHysteresis(double h);

  std::string triggernode;
  std::string path;
  std::string triggerPath;
  uint64_t type = kTriggerNone;
  /// Bit 0 rising / positive / reached, bit 1 falling / negative / left.
  uint64_t edge = 1;
  uint64_t source = 2;
  uint64_t eventcountMode = 1;
  uint64_t count = 1;
  double level = 0.0;
  double hysteresis = 0.0;
  double lowerOffset = 0.0;
  double upperOffset = 0.0;
  bool findlevel = false;
  uint64_t holdoffCount = 0;
  double holdoffTime = 0.2;
  double delay = -0.001;
  double duration = 0.01;
  double bandwidth = 0.0;
  uint64_t bits = 1;
  uint32_t bitmask = 1;
  uint64_t hwtrigsource = 4;
  bool retrigger = false;
  double pulseMin = 0.0;
  double pulseMax = 0.001;
  bool endless = false;
  int32_t gridMode = 0;
  int32_t gridOperation = 1;
  uint32_t gridCols = 512;
  uint32_t gridRows = 1;
  uint32_t gridRepetitions = 1;
  bool gridRowRepetition = false;
  int32_t gridDirection = 0;
  uint64_t index;
};

/// The signal index of a trigger source (node path and signal); raises QVAPIException
/// "Illegal source path/signal for trigger: <source>." for a path or signal it does not know.
uint64_t signalIndexFromNode(const PathSignalPair& source);

/// The trigger bit mask of a hardware trigger source (a single bit, at most bit 17); raises
/// QVAPIException "Illegal source path/signal for HW trigger: <source>.".
uint64_t hwTriggerIndexFromNode(const PathSignalPair& source);

}  // namespace quvane

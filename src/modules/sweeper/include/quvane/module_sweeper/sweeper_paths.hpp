#pragma once

// The device node paths the sweepers recognise (grid nodes, the demodulator of a sample path),
// paths relative to their device, and the sweeper's save object.

#include <cstdint>
#include <optional>
#include <string>

#include "quvane/foundation/compiled_regex.hpp"
#include "quvane/foundation/node_path.hpp"

namespace quvane {

class BasicCoreModule;
class ModuleSave;

namespace threading {
class ExceptionHandler;
}

// Case-insensitive expressions, compiled once.
/// "^[a-z0-9\/]+$": a relative grid node of letters, digits and "/".
const CompiledRegex& gridNodeCharactersRegex();
/// "oscs/[0-9]/freq", matched as a whole.
const CompiledRegex& oscFrequencyGridNodeRegex();
/// "^awgs/[0-9]/sweep/awgtrigs/([0-3])$"; group 1 the trigger index.
const CompiledRegex& awgTriggerGridNodeRegex();
/// "(\/(dev[0-9]+)\/oscs\/([0-9]+)\/)freq$"; group 2 the device, 3 the oscillator.
const CompiledRegex& oscFrequencyNodeRegex();

/// Without a trailing "/", then without a device or server root, else without a leading "/".
std::string relativeNodePath(const std::string& path);
/// The one-digit demodulator index of a demodulator sample path.
std::optional<uint64_t> demodIndexFromPath(const NodePath& path);

/// The save object of a sweeper, made in place in its member initialiser: subfolder the module's
/// second construction text, default file name the module's name, save name "sweeper".
/// `saveDirectory` is the module's save directory member.
ModuleSave makeSweeperSave(threading::ExceptionHandler& carrier, BasicCoreModule& module, std::string& saveDirectory);

}  // namespace quvane

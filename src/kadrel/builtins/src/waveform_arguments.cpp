#include "quvane/kadrel_builtins/waveform_arguments.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/error_messages.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_builtins/custom_functions_exception.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

#include "builtin_support.hpp"

namespace quvane::kadrel {

namespace {

bool isWaveName(const EvalResultValue& v) { return v.type == VarType::wave || v.type == VarType::string; }

bool isUnresolved(const EvalResultValue& v) { return v.attribute == VarType::attrArg; }

EvalResultValue continuationEntry() {
  EvalResultValue v;
  v.type = VarType::constType;
  v.value = Value(-1);
  v.reg = -1;
  return v;
}

}  // namespace

bool WaveformArgument::isContinuation() const { return argument.type == VarType::constType; }

WaveformArguments::WaveformArguments(const AWGCompilerConfig& config, std::shared_ptr<Wavetable> wavetable,
                                     WarningCallback warningCallback, std::string functionName,
                                     std::uint8_t outputKind)
    : wavetable(std::move(wavetable)),
      warningCallback(std::move(warningCallback)),
      functionName(std::move(functionName)),
      channelsPerCore(outputKind == auxiliaryOutputs ? config.maxIndexedPlayChannels : config.maxPlayChannels),
      channelCount(static_cast<std::uint16_t>(channelsPerCore * config.coreCount)),
      coreLists(config.coreCount) {}

std::size_t WaveformArguments::collect(const Arguments& args) {
  if (args.empty()) throw CustomFunctionsException(ErrorMessages::format(153, functionName));
  std::size_t last = args.size();
  bool anyName = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (isUnresolved(args[i])) hasUnresolved = true;
    if (isWaveName(args[i])) {
      last = i + 1;
      anyName = true;
    }
  }
  if (!anyName) last = args.size();
  const std::size_t used = isWaveName(args[0]) ? collectSequential(args, last) : collectNumbered(args, last);
  if (used > channelCount) {
    throw CustomFunctionsValueException(ErrorMessages::format(154, functionName, channelCount, used), 0);
  }
  return last;
}

std::size_t WaveformArguments::collectSequential(const Arguments& args, std::size_t last) {
  std::uint32_t channel = 0;
  for (std::size_t p = 0; p < last; ++p) {
    const EvalResultValue& a = args[p];
    if (builtin::isNumberKind(a)) throw CustomFunctionsValueException(ErrorMessages::format(232, functionName), p);
    if (!assignChannel(channel, a)) {
      throw CustomFunctionsValueException(ErrorMessages::format(230, channel + 1, channelCount), p);
    }
    if (isUnresolved(a)) {
      ++channel;
      continue;
    }
    const auto waveform = resolveWaveform(a.value.toString(), p);
    const std::uint16_t n = waveform->signal.channels;
    if (n < 2) {
      ++channel;
      continue;
    }
    for (std::uint32_t k = 1; k < n; ++k) {
      if (!assignChannel(channel + k, continuationEntry())) {
        throw CustomFunctionsValueException(ErrorMessages::format(230, channel + k + 1, channelCount), p);
      }
    }
    channel += n;
  }
  return channel;
}

std::size_t WaveformArguments::collectNumbered(const Arguments& args, std::size_t last) {
  std::size_t count = 0;
  std::size_t p = 0;
  while (p < last) {
    if (!builtin::isNumberKind(args[p])) throw CustomFunctionsValueException(ErrorMessages::format(232, functionName), p);
    std::map<std::uint64_t, std::vector<std::uint32_t>> run;
    std::set<std::int64_t> seen;
    while (p < last && args[p].type == VarType::constType) {
      if (!isUnresolved(args[p])) {
        const std::int32_t c = args[p].value.toInt();
        if (c < 1 || c > channelCount) {
          throw CustomFunctionsValueException(ErrorMessages::format(230, c, channelCount), p);
        }
        if (!seen.insert(c).second) throw CustomFunctionsValueException(ErrorMessages::format(234, c), p);
        const auto global = static_cast<std::uint32_t>(c - 1);
        run[global / channelsPerCore].push_back(global % channelsPerCore + 1);
      }
      ++p;
    }
    if (p == last) throw CustomFunctionsValueException(ErrorMessages::format(233, functionName), last);
    const EvalResultValue& w = args[p];
    // A var lives only in a register at run time; there is no waveform name to look up.
    if (w.type == VarType::var) {
      throw CustomFunctionsValueException(
          ErrorMessages::format(153, functionName) + "; a var cannot be played as a waveform", p);
    }
    if (!isUnresolved(w)) {
      const std::string text = w.value.toString();
      if (!text.empty()) {
        const auto waveform = resolveWaveform(text, p);
        if (waveform->signal.channels >= 2) {
          throw CustomFunctionsValueException(
              ErrorMessages::format(231, text, 1, static_cast<unsigned>(waveform->signal.channels)), p);
        }
      }
    }
    for (auto& [core, channels] : run) {
      coreLists[core].push_back(WaveformArgument{w, std::move(channels)});
      ++count;
    }
    ++p;
  }
  return count;
}

bool WaveformArguments::assignChannel(std::uint32_t channel, const EvalResultValue& argument) {
  if (channel >= channelCount) return false;
  coreLists[channel / channelsPerCore].push_back(WaveformArgument{argument, {channel % channelsPerCore + 1}});
  return true;
}

std::shared_ptr<Waveform> WaveformArguments::resolveWaveform(const std::string& name, std::size_t position) const {
  auto waveform = wavetable->getWaveform(name);
  if (!waveform) throw CustomFunctionsValueException(ErrorMessages::format(221, name), position);
  if (waveform->notUnique) {
    warningCallback(ErrorMessages::format(229, name, waveform->file ? waveform->file->path : std::string()));
  }
  try {
    wavetable->openWaveformFile(waveform);
  } catch (const WavetableException& e) {
    throw CustomFunctionsValueException(e.what(), position);
  }
  return waveform;
}

std::uint32_t WaveformArguments::maxWaveformLength() const {
  std::uint32_t longest = 0;
  for (const auto& list : coreLists) {
    for (const auto& entry : list) {
      if (entry.isContinuation()) continue;
      const std::string text = entry.argument.value.toString();
      if (text.empty()) continue;
      const auto waveform = wavetable->getWaveform(text);
      if (!waveform) throw CustomFunctionsValueException(ErrorMessages::format(227, text), 0);
      if (!waveform->file && waveform->generatorName.empty()) {
        throw CustomFunctionsValueException(ErrorMessages::text(228), 0);
      }
      longest = std::max(longest, static_cast<std::uint32_t>(waveform->signal.length));
    }
  }
  return longest;
}

}  // namespace quvane::kadrel

// What the play-like built-ins take from the waveform arguments of the compiled core: the values
// that name its waveforms, the mask of the outputs it plays and whether the combined waveform
// goes to the second output. Shared by the play engines and the built-ins with routines of their
// own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "quvane/kadrel_front/node.hpp"
#include "quvane/kadrel_front/var_type.hpp"
#include "quvane/kadrel_backend/eval_results.hpp"
#include "quvane/kadrel_builtins/waveform_arguments.hpp"

namespace quvane::kadrel::detail {

constexpr std::int32_t kAllOutputsIdle = 0x3fff;
constexpr std::int32_t kAuxiliaryOutputMask = 0x3fc3;

struct CoreItems {
  std::vector<EvalResultValue> items;
  std::int32_t outputMask = kAllOutputsIdle;
  /// The text of item `emptyIndex` is empty while at least two items exist.
  bool secondChannel = false;
};

/// Items leave out the continuation entries; entry j (continuations counted) with a name clears
/// bit (c - 1) + 7 j of the mask for each of its channels c.
inline CoreItems coreItems(const std::vector<WaveformArgument>& list, std::size_t emptyIndex = 0) {
  CoreItems out;
  for (std::size_t j = 0; j < list.size(); ++j) {
    const WaveformArgument& entry = list[j];
    if (!entry.isContinuation()) out.items.push_back(entry.argument);
    if (entry.argument.value.toString().empty()) continue;
    for (const std::uint32_t c : entry.channels) {
      const std::uint64_t bit = (c - 1) + 7 * j;
      if (bit < 14) out.outputMask &= ~static_cast<std::int32_t>(1u << bit);
    }
  }
  out.secondChannel = out.items.size() >= 2 && out.items[emptyIndex].value.toString().empty();
  return out;
}

/// The node of the entry becomes the result's node, or its successor when it has one.
inline void attachNode(EvalResults& result, AsmList::Asm entry) {
  if (!result.node) {
    result.node = entry.node;
  } else {
    result.node->next = entry.node;
  }
  result.append(std::move(entry));
}

}  // namespace quvane::kadrel::detail

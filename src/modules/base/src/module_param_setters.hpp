#pragma once

// The tasks that carry a caller's value to a parameter on the module thread. Each dispatches on
// the parameter's class: an accepted pair sets the value through the parameter's own set (with its
// conversion and clamping), every other pair throws QVTypeMismatchException naming both. That
// refusal comes from the maker, on the caller's thread, so that it fails the set that caused it.

#include <complex>
#include <memory>
#include <optional>
#include <string>

#include "quvane/threading/task_queue.hpp"

namespace quvane {

class CoreVectorData;
class ModuleParam;

namespace detail {

std::unique_ptr<threading::Task> makeParamSetter(std::shared_ptr<ModuleParam> param, std::string value);
/// Where a number's setter leaves the warning that names the value taken (none when it was taken
/// as given), for a caller that waits for it.
using SetNote = std::optional<std::string>;

std::unique_ptr<threading::Task> makeParamSetter(std::shared_ptr<ModuleParam> param, long long value,
                                                 std::shared_ptr<SetNote> note = nullptr);
std::unique_ptr<threading::Task> makeParamSetter(std::shared_ptr<ModuleParam> param, double value,
                                                 std::shared_ptr<SetNote> note = nullptr);
std::unique_ptr<threading::Task> makeParamSetter(std::shared_ptr<ModuleParam> param, std::complex<double> value);
/// The copy shares the record's element bytes.
std::unique_ptr<threading::Task> makeParamSetter(std::shared_ptr<ModuleParam> param, const CoreVectorData& value);

}  // namespace detail
}  // namespace quvane

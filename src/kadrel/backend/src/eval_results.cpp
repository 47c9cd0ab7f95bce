#include "quvane/kadrel_backend/eval_results.hpp"

#include <iterator>

namespace quvane::kadrel {

void EvalResults::setSingle(std::int32_t type) { values.assign(1, EvalResultValue{type, 0, Value(), -1}); }

void EvalResults::setSingle(std::int32_t type, std::int32_t reg) {
  values.assign(1, EvalResultValue{type, 0, Value(), reg});
}

void EvalResults::setSingle(std::int32_t type, std::int32_t attribute, Value value) {
  values.assign(1, EvalResultValue{type, attribute, std::move(value), -1});
}

void EvalResults::setSingle(std::int32_t type, std::int32_t attribute, Value value, std::int32_t reg) {
  values.assign(1, EvalResultValue{type, attribute, std::move(value), reg});
}

void EvalResults::setSingle(std::int32_t type, Value value, std::int32_t reg) {
  values.assign(1, EvalResultValue{type, 0, std::move(value), reg});
}

void EvalResults::setSingleValue(std::int32_t type, Value value) {
  values.assign(1, EvalResultValue{type, 0, std::move(value), -1});
}

void EvalResults::setConst(Value value) { values.assign(1, EvalResultValue{4, 0, std::move(value), -1}); }

std::int32_t EvalResults::singleType() const { return values.size() == 1 ? values.front().type : 0; }

void EvalResults::takeCode(std::vector<AsmList::Asm>& other) {
  if (asmList.empty()) {
    asmList.swap(other);
  } else if (asmList.size() < other.size() && other.capacity() - other.size() >= asmList.size()) {
    // A few entries in front of a long list that has room: the long list's block is kept rather
    // than copied to a new one, whose first touch of every page costs more than the copy.
    other.insert(other.begin(), std::make_move_iterator(asmList.begin()), std::make_move_iterator(asmList.end()));
    asmList.swap(other);
  } else {
    asmList.insert(asmList.end(), std::make_move_iterator(other.begin()),
                   std::make_move_iterator(other.end()));
  }
  other.clear();
}

}  // namespace quvane::kadrel

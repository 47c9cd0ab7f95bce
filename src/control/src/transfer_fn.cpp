#include "quvane/control/transfer_fn.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "quvane/control/polynomial.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/text.hpp"

namespace quvane::control {

TransferFn::TransferFn(const std::vector<double>& numerator, const std::vector<double>& denominator,
                       const TransferFnProps& properties)
    : num(numerator), den(denominator), props(properties) {
  normalise();
}

TransferFn::TransferFn(const TransferFn& other) : num(other.num), den(other.den), props(other.props) { normalise(); }

TransferFn::TransferFn(TransferFn&& other) noexcept
    : num(std::move(other.num)), den(std::move(other.den)), props(std::move(other.props)) {
  other.num.clear();
  other.den.clear();
  other.props.inputName.clear();
  other.props.outputName.clear();
  other.props.name.clear();
}

TransferFn& TransferFn::operator=(const TransferFn& other) {
  num = other.num;
  den = other.den;
  props = other.props;
  return *this;
}

TransferFn& TransferFn::operator=(TransferFn&& other) noexcept {
  if (this != &other) {
    num = std::move(other.num);
    den = std::move(other.den);
    props = std::move(other.props);
    other.num.clear();
    other.den.clear();
    other.props.inputName.clear();
    other.props.outputName.clear();
    other.props.name.clear();
  }
  return *this;
}

void TransferFn::normalise() {
  if (den.size() < num.size()) {
    den.insert(den.begin(), num.size() - den.size(), 0.0);
  } else if (num.size() < den.size()) {
    num.insert(num.begin(), den.size() - num.size(), 0.0);
  }
  size_t zeros = 0;
  while (zeros < num.size() && floatEqual(num[zeros], 0.0) && floatEqual(den[zeros], 0.0)) {
    ++zeros;
  }
  num.erase(num.begin(), num.begin() + static_cast<std::ptrdiff_t>(zeros));
  den.erase(den.begin(), den.begin() + static_cast<std::ptrdiff_t>(zeros));
}

TransferFn& TransferFn::power(uint64_t n) {
  if (n == 0) {
    num = {1.0};
    den = {1.0};
  } else if (n >= 2) {
    const TransferFn factor(*this);
    TransferFn result(*this);
    for (uint64_t i = 1; i < n; ++i) {
      result = mult(result, factor);
    }
    num = std::move(result.num);
    den = std::move(result.den);
    props = std::move(result.props);
  }
  props.name.clear();
  return *this;
}

TransferFn mult(const TransferFn& a, const TransferFn& b) {
  if (!floatEqual(a.props.samplingTime, b.props.samplingTime)) {
    QV_THROW(QVException("Sampling times must agree."));
  }
  TransferFnProps props;
  props.samplingTime = a.props.samplingTime;
  props.delay = a.props.delay + b.props.delay;
  // A Padé factor contributes no labels when the other factor is an ordinary function.
  const bool aPade = a.isPade();
  const bool bPade = b.isPade();
  props.inputName = (!aPade && bPade) ? a.props.inputName : b.props.inputName;
  props.outputName = (aPade && !bPade) ? b.props.outputName : a.props.outputName;
  return TransferFn(polyMult(a.num, b.num), polyMult(a.den, b.den), props);
}

TransferFn feedback(const TransferFn& g, const TransferFn& h, double sign) {
  RealPoly num = polyMult(g.num, h.den);
  RealPoly den = polyCombine(polyMult(g.den, h.den), polyMult(g.num, h.num), 1.0, -sign);
  if (std::all_of(den.begin(), den.end(), [](double v) { return std::fabs(v) < DBL_EPSILON; })) {
    QV_THROW(QVException("Feedback interconnection has infinite gain at all frequencies due to singular algebraic loops."));
  }
  TransferFnProps props;
  props.samplingTime = g.props.samplingTime;
  props.delay = g.props.delay + h.props.delay;
  props.inputName = g.props.inputName;
  props.outputName = g.props.outputName;
  return TransferFn(num, den, props);
}

}  // namespace quvane::control

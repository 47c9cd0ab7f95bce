#include "quvane/control/pade.hpp"

#include <algorithm>
#include <cmath>

#include "quvane/foundation/text.hpp"

namespace quvane::control {

namespace {

// The rational factor that stands in for a dead time; the series product leaves its labels out.
class TransferFnPade : public TransferFn {
 public:
  using TransferFn::TransferFn;
  bool isPade() const override { return true; }
};

std::size_t automaticOrder(double delay) {
  if (delay > 0) {
    return static_cast<std::size_t>(std::min(std::ceil(delay + 3.0), 10.0));
  }
  return 0;
}

}  // namespace

std::pair<std::vector<double>, std::vector<double>> pade(std::size_t order, double delay) {
  if (floatEqual(delay, 0.0)) {
    return {{1.0}, {1.0}};
  }
  const std::size_t n = order;
  std::vector<double> p(n + 1, 0.0);
  std::vector<double> q(n + 1, 0.0);
  p[n] = 1.0;
  q[n] = 1.0;
  for (std::size_t k = 1; k <= n; ++k) {
    const double c = (static_cast<double>(n - k + 1) * delay / static_cast<double>(2 * n - k + 1)) / static_cast<double>(k);
    const std::size_t m = n - k;
    q[m] = c * q[m + 1];
    p[m] = -c * p[m + 1];
  }
  const double lead = q[0];
  for (std::size_t i = 0; i <= n; ++i) {
    p[i] /= lead;
    q[i] /= lead;
  }
  return {std::move(p), std::move(q)};
}

TransferFn removeDelay(const TransferFn& tf, std::size_t order) {
  TransferFnProps props = tf.props;
  props.delay = 0.0;
  if (floatEqual(tf.props.samplingTime, 0.0)) {
    auto [p, q] = pade(order, tf.props.delay);
    const TransferFnPade factor(p, q, TransferFnProps{tf.props.samplingTime, 0.0, "pade", "pade", "pade"});
    TransferFn result = mult(tf, factor);
    result.props = props;
    return result;
  }
  if (tf.props.delay <= 0) {
    return tf;
  }
  const auto samples = static_cast<std::size_t>(tf.props.delay);
  std::vector<double> num = tf.num;
  std::vector<double> den = tf.den;
  num.insert(num.begin(), samples, 0.0);
  den.insert(den.end(), samples, 0.0);
  return TransferFn(num, den, props);
}

TransferFn removeDelay(const TransferFn& tf) { return removeDelay(tf, automaticOrder(tf.props.delay)); }

TransferFn TransferFn::pade(const TransferFn& tf) { return removeDelay(tf); }

}  // namespace quvane::control

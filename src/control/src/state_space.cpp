#include "quvane/control/state_space.hpp"

// uBLAS's debug checks re-multiply every LU solve and throw when the residual exceeds sqrt(eps)
// of the right-hand side, which a correct solve of a stiff loop's step matrix can do; they also
// make a Debug build's integration many times slower. Only this file uses uBLAS.
#define BOOST_UBLAS_NDEBUG 1

#include <cmath>

#include <boost/numeric/odeint/stepper/rosenbrock4.hpp>
#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane::control {

namespace {

namespace ublas = boost::numeric::ublas;
using State = ublas::vector<double>;
using Jacobian = ublas::matrix<double>;

// dx/dt = A x + B for a unit step; reads the caller's flag at every evaluation.
class StepSystem {
 public:
  StepSystem(const Jacobian& a, const State& b, const std::atomic<bool>* interruptFlag)
      : a_(a), b_(b), interrupt_(interruptFlag) {}
  void operator()(const State& x, State& dxdt, double /*t*/) const {
    if (interrupt_->load(std::memory_order_relaxed)) {
      QV_THROW(QVInterruptException());
    }
    dxdt = ublas::prod(a_, x) + b_;
  }

 private:
  const Jacobian& a_;
  const State& b_;
  const std::atomic<bool>* interrupt_;
};

// The system is linear and time-invariant: J = A and df/dt = 0.
class StepJacobian {
 public:
  explicit StepJacobian(const Jacobian& a) : a_(a) {}
  void operator()(const State& /*x*/, Jacobian& j, double /*t*/, State& dfdt) const {
    j = a_;
    dfdt = ublas::zero_vector<double>(a_.size1());
  }

 private:
  const Jacobian& a_;
};

// The power of two nearest to the geometric mean of the characteristic polynomial's roots, read
// from the companion form's first row, whose entries -a'k grow like that frequency to the power k.
// 0 when there is nothing to balance.
int timeScaleExponent(const Matrix& a) {
  const size_t n = a.size1();
  for (size_t k = n; k > 0; --k) {
    const double coefficient = std::fabs(a(0, k - 1));
    if (coefficient != 0.0) {
      const double exponent = std::round(std::log2(coefficient) / static_cast<double>(k));
      return std::isfinite(exponent) ? static_cast<int>(exponent) : 0;
    }
  }
  return 0;
}

// With t' = 2^e t and x~ = S x, S = diag(2^(e i)): dx~/dt' = 2^-e (S A S^-1 x~ + S B) and
// y = C S^-1 x~ + D. Powers of two keep every scaled entry exact.
struct ScaledSystem {
  Jacobian a;
  State b;
  State c;
  State x0;
};

/// False when a finite entry overflows under exponent e.
bool scale(const StateSpace& model, double initialValue, int e, ScaledSystem& out) {
  const size_t n = model.A.size1();
  out.a = Jacobian(n, n);
  out.b = State(n);
  out.c = State(n);
  out.x0 = State(n);
  bool overflow = false;
  const auto times2To = [&](double v, std::ptrdiff_t power) {
    const double r = std::ldexp(v, static_cast<int>(e * power));
    overflow = overflow || (std::isfinite(v) && !std::isfinite(r));
    return r;
  };
  for (size_t i = 0; i < n; ++i) {
    const auto row = static_cast<std::ptrdiff_t>(i);
    for (size_t j = 0; j < n; ++j) out.a(i, j) = times2To(model.A(i, j), row - static_cast<std::ptrdiff_t>(j) - 1);
    out.b(i) = times2To(model.B(i, 0), row - 1);
    out.c(i) = times2To(model.C(0, i), -row);
    out.x0(i) = times2To(initialValue, row);
  }
  return !overflow;
}

}  // namespace

StateSpace::StateSpace(const TransferFn& tf) {
  if (tf.den.empty()) {
    // Both lists were entirely zero: the zero function, without states.
    D = Matrix(1, 1);
    C = Matrix(1, 0);
    return;
  }
  const size_t n = tf.den.size() - 1;
  A = Matrix(n, n);
  B = Matrix(n, 1);
  C = Matrix(1, n);
  D = Matrix(1, 1);
  const double a0 = tf.den[0];
  std::vector<double> b(n + 1);
  std::vector<double> a(n + 1);
  for (size_t k = 0; k <= n; ++k) {
    b[k] = tf.num[k] / a0;
    a[k] = tf.den[k] / a0;
  }
  D(0, 0) = b[0];
  if (n == 0) {
    return;
  }
  for (size_t k = 1; k <= n; ++k) {
    A(0, k - 1) = -a[k];
    C(0, k - 1) = b[k] - b[0] * a[k];
  }
  for (size_t row = 1; row < n; ++row) {
    A(row, row - 1) = 1.0;
  }
  B(0, 0) = 1.0;
  delay = tf.props.delay;
  samplingTime = tf.props.samplingTime;
}

std::vector<std::pair<double, double>> StateSpace::integrate(std::size_t count,
                                                             const std::atomic<bool>* interruptFlag, double tStart,
                                                             double tEnd, double initialValue) const {
  if (count < 2) {
    QV_LOG(warning) << "At least two time points needed to integrate state space..";
    return {};
  }
  const size_t n = A.size1();
  int e = timeScaleExponent(A);
  ScaledSystem scaled;
  if (!scale(*this, initialValue, e, scaled)) {
    e = 0;
    scale(*this, initialValue, e, scaled);
  }
  const double d = D(0, 0);
  State x = scaled.x0;
  // The output follows the step at once through D, so y = C x + D from the first point on.
  auto output = [&](const State& state) { return ublas::inner_prod(scaled.c, state) + d; };

  const StepSystem system(scaled.a, scaled.b, interruptFlag);
  const StepJacobian jacobian(scaled.a);
  boost::numeric::odeint::rosenbrock4<double> stepper;
  const double dt = (tEnd - tStart) / static_cast<double>(count - 1);
  std::vector<std::pair<double, double>> result;
  result.reserve(count);
  double t = tStart;
  for (size_t i = 1; i < count; ++i) {
    result.emplace_back(t, output(x));
    if (n == 0) {
      // Nothing to integrate; the flag still ends a long response.
      if (interruptFlag->load(std::memory_order_relaxed)) {
        QV_THROW(QVInterruptException());
      }
    } else {
      // One step per grid interval, no error control.
      stepper.do_step(std::make_pair(system, jacobian), x, std::ldexp(t, e), std::ldexp(dt, e));
    }
    t = static_cast<double>(i) * dt + tStart;
  }
  result.emplace_back(t, output(x));
  return result;
}

}  // namespace quvane::control

#include "quvane/control/state_space.hpp"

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
  StepSystem(const Jacobian& a, const State& b, const bool* interruptFlag) : a_(a), b_(b), interrupt_(interruptFlag) {}
  void operator()(const State& x, State& dxdt, double /*t*/) const {
    if (*interrupt_) {
      QV_THROW(QVInterruptException());
    }
    dxdt = ublas::prod(a_, x) + b_;
  }

 private:
  const Jacobian& a_;
  const State& b_;
  const bool* interrupt_;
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

std::vector<std::pair<double, double>> StateSpace::integrate(std::size_t count, const bool* interruptFlag,
                                                             double tStart, double tEnd, double initialValue) const {
  if (count < 2) {
    QV_LOG(warning) << "At least two time points needed to integrate state space..";
    return {};
  }
  const size_t n = A.size1();
  Jacobian a(n, n);
  State b(n);
  State c(n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      a(i, j) = A(i, j);
    }
    b(i) = B(i, 0);
    c(i) = C(0, i);
  }
  const double d = D(0, 0);
  State x(n, initialValue);
  // The output follows the step at once through D, so y = C x + D from the first point on.
  auto output = [&](const State& state) { return ublas::inner_prod(c, state) + d; };

  const StepSystem system(a, b, interruptFlag);
  const StepJacobian jacobian(a);
  boost::numeric::odeint::rosenbrock4<double> stepper;
  const double dt = (tEnd - tStart) / static_cast<double>(count - 1);
  std::vector<std::pair<double, double>> result;
  result.reserve(count);
  double t = tStart;
  for (size_t i = 1; i < count; ++i) {
    result.emplace_back(t, output(x));
    if (n == 0) {
      // Nothing to integrate; the flag still ends a long response.
      if (*interruptFlag) {
        QV_THROW(QVInterruptException());
      }
    } else {
      // One step per grid interval, no error control.
      stepper.do_step(std::make_pair(system, jacobian), x, t, dt);
    }
    t = static_cast<double>(i) * dt + tStart;
  }
  result.emplace_back(t, output(x));
  return result;
}

}  // namespace quvane::control

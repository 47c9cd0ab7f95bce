// Every numerical routine of the control library ends on coefficients that are not finite, within
// a deadline, and says so with results that are not numbers instead of made-up margins.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "quvane/control/control.hpp"
#include "quvane/control/state_space.hpp"
#include "quvane/test/non_finite.hpp"

namespace quvane::control {
namespace {

using test::kInf;
using test::kNaN;

using Coefficients = std::vector<double>;
// Generous for a sanitized build on a loaded machine; a routine that loops never meets it.
constexpr auto kDeadline = std::chrono::seconds(20);

/// Runs `work` on a thread of its own and tells whether it returned before the deadline. A routine
/// that never returns keeps its thread, which the test's process ends with it.
bool endsInTime(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([work = std::move(work), done] {
    try {
      work();
    } catch (...) {
    }
    done->set_value();
  }).detach();
  return ended.wait_for(kDeadline) == std::future_status::ready;
}

bool allNaN(const std::vector<std::complex<double>>& values) {
  for (const auto& v : values) {
    if (!std::isnan(v.real()) || !std::isnan(v.imag())) return false;
  }
  return true;
}

bool notANumber(const StabilityMargins& m) {
  return m.gainMargins.size() == 1 && std::isnan(m.gainMargins[0]) && m.phaseMargins.size() == 1 &&
         std::isnan(m.phaseMargins[0]) && !m.stable;
}

struct Value {
  const char* name;
  double value;
};
const Value kValues[] = {{"NaN", kNaN}, {"+inf", kInf}, {"-inf", -kInf}};

TEST(NonFinite, RootsOfEveryDegreeAreNotANumberWhereverTheValueIs) {
  for (const Value& v : kValues) {
    for (size_t degree = 1; degree <= 6; ++degree) {
      for (size_t at = 0; at <= degree; ++at) {
        Coefficients c(degree + 1, 1.0);
        c[at] = v.value;
        std::vector<std::complex<double>> found;
        ASSERT_TRUE(endsInTime([&] { found = roots(c); }))
            << "roots of degree " << degree << " with " << v.name << " at " << at << " never returned";
        // An infinite leading coefficient is no polynomial of this degree: no root is made up.
        EXPECT_TRUE(allNaN(found)) << "degree " << degree << ", " << v.name << " at " << at;
      }
    }
  }
}

TEST(NonFinite, LoopsWithAValueThatIsNotANumberHaveNoMarginsOrBandwidth) {
  for (const Value& v : kValues) {
    // Third-order loops (the degree at which the root finder iterates), the value in each place,
    // and in the sampling time and the delay.
    std::vector<std::pair<std::string, TransferFn>> loops;
    for (size_t at = 0; at < 4; ++at) {
      Coefficients den = {1, 3, 3, 1};
      den[at] = v.value;
      loops.emplace_back("den[" + std::to_string(at) + "]", TransferFn({0, 0, 0, 2}, den, {}));
      Coefficients num = {0, 1, 2, 1};
      num[at] = v.value;
      loops.emplace_back("num[" + std::to_string(at) + "]", TransferFn(num, {1, 3, 3, 1}, {}));
    }
    loops.emplace_back("delay", TransferFn({0, 0, 0, 2}, {1, 3, 3, 1}, {0.0, v.value, "", "", ""}));
    loops.emplace_back("first order", TransferFn({0, 1}, {1, v.value}, {}));
    for (const auto& [where, loop] : loops) {
      SCOPED_TRACE(std::string(v.name) + " in " + where);
      StabilityMargins all, decisive;
      double hertz = 0;
      double radians = 0;
      ASSERT_TRUE(endsInTime([&, &loop = loop] {
        all = allMargins(loop);
        decisive = margins(loop);
        hertz = bandwidth(loop, true);
        radians = bandwidth(loop, false);
      }));
      EXPECT_TRUE(notANumber(all));
      EXPECT_TRUE(notANumber(decisive));
      EXPECT_TRUE(std::isnan(hertz)) << hertz;
      EXPECT_TRUE(std::isnan(radians)) << radians;
    }
  }
}

TEST(NonFinite, TheOtherRoutinesEndOnTheSameLoops) {
  const std::vector<double> frequencies = logspace(20, -2, 3);
  for (const Value& v : kValues) {
    for (size_t at = 0; at < 4; ++at) {
      SCOPED_TRACE(std::string(v.name) + " at " + std::to_string(at));
      Coefficients den = {1, 3, 3, 1};
      den[at] = v.value;
      const TransferFn loop({0, 0, 1, 2}, den, {});
      ASSERT_TRUE(endsInTime([&] {
        (void)dcGain(loop);
        (void)freqResp(loop, frequencies, true);
        (void)bode(loop, frequencies, false);
        (void)zpkData(loop);
        (void)feedback(loop, TransferFn({1}, {1}, {}));
        (void)removeDelay(TransferFn({1}, den, {0.0, v.value, "", "", ""}), 4);
        (void)pade(4, v.value);
        const std::atomic<bool> never{false};
        (void)StateSpace(loop).stepResponse(50, &never, 0.0, 1.0, 0.0);
      }));
    }
  }
}

}  // namespace
}  // namespace quvane::control

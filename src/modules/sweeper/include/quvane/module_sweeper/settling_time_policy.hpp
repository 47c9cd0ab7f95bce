#pragma once

// How long each grid point of a Fenvik sweep waits before its data counts: the user's minimum or
// the settling of the slowest demodulator filter in force, whichever is longer.

#include <boost/signals2/connection.hpp>

namespace quvane::detail {

struct FenvikSweeperParameters;

class SettlingTimePolicy {
 public:
  /// Follows the published filter settings; publishes 0 at once.
  explicit SettlingTimePolicy(FenvikSweeperParameters& parameters);

  void setSettlingTime(double seconds);
  void setInaccuracy(double inaccuracy);

 private:
  void update();

  FenvikSweeperParameters& parameters_;
  double settlingTime_;
  double inaccuracy_;
  boost::signals2::scoped_connection demodulatorConnection_;
};

}  // namespace quvane::detail

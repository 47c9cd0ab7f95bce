#pragma once

// Shared between the logger set-up and the record code; not part of the public interface.

#include <atomic>
#include <cstdint>

#include <boost/log/sources/severity_logger.hpp>

#include "quvane/foundation/logging.hpp"

namespace quvane::logging {

using SeverityLogger = boost::log::sources::severity_logger_mt<Severity>;

/// The process-wide severity logger, made on first use.
SeverityLogger& qvLogger();

namespace detail {

/// The "LineID" of the next record. Every record opened while logging is enabled takes one,
/// whether or not a sink shows it.
extern std::atomic<uint32_t> nextLineId;

/// The lower of the console and the file threshold. A record below it is counted and numbered
/// but never reaches the logging core.
extern std::atomic<int> lowestThreshold;

/// The statistics of the newest initialisation.
extern StatisticsLoggerBackend statisticsBackend;

/// Hands the number taken by the record being opened on this thread to the "LineID"
/// attribute while the core opens it.
class PendingLineId {
 public:
  explicit PendingLineId(uint32_t lineId) noexcept;
  ~PendingLineId();
  PendingLineId(const PendingLineId&) = delete;
  PendingLineId& operator=(const PendingLineId&) = delete;
};

}  // namespace detail
}  // namespace quvane::logging

#pragma once

// The log's lines on the standard error stream: the console sink's back end, and the notices the
// file sink gives there. Used by the logger set-up and the file sink; not part of the public
// interface.

#include <iosfwd>
#include <string>
#include <string_view>

#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>

namespace quvane::logging::detail {

/// Writes one line (a line end is added where it lacks one) meant for `stream`, std::clog or
/// std::cerr. While a host or a test has given the stream another buffer, the line goes there.
/// Else it goes to the standard error stream, for which the caller waits at most a second when a
/// pipe or terminal is full. A stream that took nothing for that long (a pipe nobody reads), is
/// closed or has lost its reader (no SIGPIPE is raised) drops lines without waiting until it has
/// room again, counts them and tells the count in a line of its own before the first line it
/// takes then. A line taken in part is finished before any other. Safe from any thread.
void writeLogLine(std::ostream& stream, std::string_view line);

/// The console sink's back end: each formatted record a line for std::clog, as writeLogLine
/// writes it.
class ConsoleLogBackend
    : public boost::log::sinks::basic_formatted_sink_backend<char, boost::log::sinks::synchronized_feeding> {
 public:
  void consume(const boost::log::record_view& record, const std::string& line);
};

}  // namespace quvane::logging::detail

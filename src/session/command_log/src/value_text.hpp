#pragma once

// Value texts of command-log lines, shared by command lines and transaction items.

#include <complex>
#include <string>

#include "quvane/command_log/api_command_info.hpp"
#include "quvane/command_log/log_formatter.hpp"

namespace quvane::detail {

std::string valueText(const LogFormatter& formatter, const std::string& value);
std::string valueText(const LogFormatter& formatter, unsigned int value);
std::string valueText(const LogFormatter& formatter, long long value);
std::string valueText(const LogFormatter& formatter, double value);
std::string valueText(const LogFormatter& formatter, std::complex<double> value);
std::string valueText(const LogFormatter& formatter, const VectorParams& value);

}  // namespace quvane::detail

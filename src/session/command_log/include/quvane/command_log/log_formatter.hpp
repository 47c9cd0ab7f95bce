#pragma once

// The syntaxes of the API command log. A formatter only builds texts; the writer puts them
// together and writes them.
//
// Every text that comes from a caller (paths, values, host names, module names) is escaped for
// its syntax, so that replaying a log does only what was logged.

#include <cstdint>
#include <memory>
#include <string>

namespace quvane {

class LogFormatter {
 public:
  virtual ~LogFormatter() = default;

  /// First line(s) of a log with the local date and time; std::runtime_error when the local
  /// time cannot be determined.
  virtual std::string header() const = 0;
  /// Creates a module named `handle`; also decides whether `moduleLoop` gives its template.
  virtual std::string startModule(const std::string& handle, const std::string& moduleName) = 0;
  virtual std::string connect(const std::string& host, uint16_t port, int32_t apiLevel) const = 0;
  std::string emptyText() const { return {}; }
  virtual std::string argSeparator() const = 0;
  /// The text as a string literal of the syntax.
  virtual std::string quote(const std::string& text) const = 0;
  /// Opening of an API command line, up to its first argument.
  virtual std::string apiCommand(uint32_t code) const = 0;
  /// Opening of a module command line.
  virtual std::string moduleCommand(uint32_t code, const std::string& handle) const = 0;
  virtual std::string argsOpen() const = 0;
  std::string listOpen() const { return "["; }
  std::string listClose() const { return "]"; }
  std::string listIndent() const { return "         "; }
  virtual std::string elementSeparator() const = 0;
  virtual std::string commandEnd() const = 0;
  /// A commented read loop after a module's execute, or an empty text.
  std::string moduleLoop(uint32_t code, const std::string& handle) const;
  virtual std::string complexValue(double real, double imag) const = 0;

  bool moduleLoopEnabled() const noexcept { return moduleLoopEnabled_; }

 protected:
  LogFormatter() = default;
  /// Sets `moduleLoopEnabled` from the module name and returns the time stamp of the line.
  std::string beginModule(const std::string& moduleName);
  virtual std::string moduleLoopText(const std::string& handle) const = 0;

 private:
  bool moduleLoopEnabled_ = true;
};

/// The syntaxes in the order of their format numbers.
enum class LogSyntax { telnet, matlab, python, net };

/// The formatter of one syntax; log_formatter_syntaxes.cpp gives each syntax its texts and
/// instantiates the four.
template <LogSyntax syntax>
class SyntaxLogFormatter final : public LogFormatter {
 public:
  std::string header() const override;
  std::string startModule(const std::string& handle, const std::string& moduleName) override;
  std::string connect(const std::string& host, uint16_t port, int32_t apiLevel) const override;
  std::string argSeparator() const override;
  std::string quote(const std::string& text) const override;
  std::string apiCommand(uint32_t code) const override;
  std::string moduleCommand(uint32_t code, const std::string& handle) const override;
  std::string argsOpen() const override;
  std::string elementSeparator() const override;
  std::string commandEnd() const override;
  std::string complexValue(double real, double imag) const override;

 private:
  std::string moduleLoopText(const std::string& handle) const override;
};

using LogFormatterTelnet = SyntaxLogFormatter<LogSyntax::telnet>;
using LogFormatterMatlab = SyntaxLogFormatter<LogSyntax::matlab>;
using LogFormatterPython = SyntaxLogFormatter<LogSyntax::python>;
using LogFormatterNet = SyntaxLogFormatter<LogSyntax::net>;

// Each syntax's own texts are specialisations in log_formatter_syntaxes.cpp, which also
// instantiates the four; a specialisation must be declared wherever the class is used.
#define QUVANE_LOG_SYNTAX_TEXTS(syntax)                                                                          \
  template <>                                                                                                   \
  std::string SyntaxLogFormatter<syntax>::header() const;                                                       \
  template <>                                                                                                   \
  std::string SyntaxLogFormatter<syntax>::startModule(const std::string& handle, const std::string& moduleName); \
  template <>                                                                                                   \
  std::string SyntaxLogFormatter<syntax>::connect(const std::string& host, uint16_t port, int32_t apiLevel)      \
      const;                                                                                                    \
  template <>                                                                                                   \
  std::string SyntaxLogFormatter<syntax>::quote(const std::string& text) const;                                 \
  template <>                                                                                                   \
  std::string SyntaxLogFormatter<syntax>::apiCommand(uint32_t code) const;                                      \
  template <>                                                                                                   \
  std::string SyntaxLogFormatter<syntax>::moduleCommand(uint32_t code, const std::string& handle) const;        \
  template <>                                                                                                   \
  std::string SyntaxLogFormatter<syntax>::complexValue(double real, double imag) const;                         \
  template <>                                                                                                   \
  std::string SyntaxLogFormatter<syntax>::moduleLoopText(const std::string& handle) const;                      \
  extern template class SyntaxLogFormatter<syntax>;
QUVANE_LOG_SYNTAX_TEXTS(LogSyntax::telnet)
QUVANE_LOG_SYNTAX_TEXTS(LogSyntax::matlab)
QUVANE_LOG_SYNTAX_TEXTS(LogSyntax::python)
QUVANE_LOG_SYNTAX_TEXTS(LogSyntax::net)
#undef QUVANE_LOG_SYNTAX_TEXTS

/// The formatter of a format number: 0 Telnet, 1 MATLAB, 2 Python, 3 .NET. Any other number
/// writes the error record "Unknown format type for logger. Will fall back to default." and
/// gives Telnet.
std::unique_ptr<LogFormatter> makeLogFormatter(int32_t format);

/// The command that creates a module of the name in MATLAB and Python ("trigger" gives
/// "record"); empty, with a warning record, for a name it does not know.
std::string creationName(const std::string& moduleName);
/// The .NET method that creates a module of the name ("trigger" gives "swTrigger").
std::string dotNetCreationName(const std::string& moduleName);

namespace detail {
/// "%Y/%m/%d %H:%M:%S" of the local time now.
std::string logTimestamp();
/// The number text of a table value without SI prefix and unit: fixed with `precision`
/// decimals for 0 and magnitudes from 1e-8 to below 1e11, else a 14-character exponent form.
std::string formatTableNumber(double value, int precision);
}  // namespace detail

}  // namespace quvane

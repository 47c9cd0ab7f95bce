#include <sstream>

#include "literal_escaping.hpp"
#include "quvane/command_log/log_formatter.hpp"

namespace quvane {
namespace {

struct ApiName {
  uint32_t code;
  const char* name;
  const char* dotNet;  // nullptr: the same as name
  const char* telnet;
};

constexpr ApiName apiNames[] = {
    {0x00000001, "setDouble", nullptr, "set"},
    {0x00000002, "setInt", nullptr, "set"},
    {0x00000004, "setByte", nullptr, "set"},
    {0x00000008, "setString", nullptr, "set"},
    {0x00000010, "syncSetDouble", nullptr, "syncSet"},
    {0x00000020, "syncSetInt", nullptr, "syncSet"},
    {0x00000040, "syncSetByte", nullptr, "syncSet"},
    {0x00000080, "syncSetString", nullptr, "syncSet"},
    {0x00000100, "getDouble", nullptr, "?"},
    {0x00000200, "getInt", nullptr, "?"},
    {0x00000400, "getByte", nullptr, "?"},
    {0x00000800, "getString", nullptr, "?"},
    {0x00001000, "getSample", "getDemodSample", "?"},
    {0x00002000, "getDIO", "getDIOSample", "?"},
    {0x00004000, "getAuxInSample", nullptr, "?"},
    {0x00008000, "getComplex", nullptr, "?"},
    {0x00010000, "listNodes", nullptr, "ls"},
    {0x00020000, "subscribe", nullptr, "subs"},
    {0x00040000, "unsubscribe", nullptr, "unsubs"},
    {0x00080000, "getAsEvent", nullptr, "# getAsEvent"},
    {0x00100000, "update", nullptr, "update"},
    {0x00200000, "pollEvent", nullptr, "# pollEvent"},
    {0x00400000, "poll", nullptr, "# poll"},
    {0x00800000, "connectDevice", nullptr, "# connectDevice"},
    {0x01000000, "disconnectDevice", nullptr, "# disconnectDevice"},
    {0x02000000, "sync", nullptr, "# sync"},
    {0x04000000, "echoDevice", nullptr, "# echoDevice"},
    {0x08000000, "get", nullptr, "?"},
    {0x10000000, "setComplex", nullptr, "set"},
    {0x20000000, "setVector", nullptr, "set"},
};

struct ModuleCommandName {
  uint32_t code;
  const char* name;
  const char* dotNet;
  const char* telnet;
};

constexpr ModuleCommandName moduleCommandNames[] = {
    {0x00000001, "set", "set", "set"},
    {0x00000002, "set", "setDouble", "set"},
    {0x00000004, "set", "setInt", "set"},
    {0x00000008, "set", "setString", "set"},
    {0x10000000, "set", "setComplex", "set"},
    {0x00000010, "get", "get", "get"},
    {0x00000020, "getDouble", "getDouble", "get"},
    {0x00000040, "getInt", "getInt", "get"},
    {0x00000080, "getString", "getString", "get"},
    {0x00000100, "subscribe", "subscribe", "subscribe"},
    {0x00000200, "unsubscribe", "unsubscribe", "unsubscribe"},
    {0x00001000, "execute", "execute", "execute"},
    {0x00002000, "start", "start", "start"},
    {0x00004000, "finish", "finish", "finish"},
    {0x00008000, "stop", "stop", "stop"},
    {0x00010000, "trigger", "trigger", "trigger"},
    {0x00020000, "save", "save", "save"},
    {0x00040000, "read", "read", "read"},
    {0x00100000, "finished", "finished", "finished"},
    {0x00200000, "stopped", "stopped", "stopped"},
    {0x00400000, "progress", "progress", "progress"},
};

const ApiName* findApi(uint32_t code) {
  for (const auto& entry : apiNames) {
    if (entry.code == code) {
      return &entry;
    }
  }
  return nullptr;
}

const ModuleCommandName* findModuleCommand(uint32_t code) {
  for (const auto& entry : moduleCommandNames) {
    if (entry.code == code) {
      return &entry;
    }
  }
  return nullptr;
}

/// Numbers as a default stream writes them: six significant digits for doubles.
template <typename... Parts>
std::string join(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

std::string complexText(double real, double imag, const char* before, const char* middle, const char* after) {
  return join(before, real, middle, imag, after);
}

/// The comment block that explains the read loop of a module, for the comment mark.
std::string readLoopComment(const std::string& mark) {
  return "\n" + mark + " To read the acquired data from the module, use a\n" + mark +
         " while loop like the one below. This will allow the\n" + mark +
         " data to be plotted while the measurement is ongoing.\n" + mark +
         " Note that any device nodes that enable the streaming\n" + mark +
         " of data to be acquired, must be set before the while loop.";
}

struct Punctuation {
  const char* argSeparator;
  const char* argsOpen;
  const char* elementSeparator;
  const char* commandEnd;
};

// In the order of LogSyntax.
constexpr Punctuation punctuation[] = {
    {" ", " ", " ", ""},       // Telnet
    {", ", ", ", ", ", ");"},  // MATLAB
    {", ", "", ",", ")"},      // Python
    {", ", "", ",", ");"},     // .NET
};

}  // namespace

// ---- Punctuation ----------------------------------------------------------------------------

template <LogSyntax syntax>
std::string SyntaxLogFormatter<syntax>::argSeparator() const {
  return punctuation[static_cast<int>(syntax)].argSeparator;
}

template <LogSyntax syntax>
std::string SyntaxLogFormatter<syntax>::argsOpen() const {
  return punctuation[static_cast<int>(syntax)].argsOpen;
}

template <LogSyntax syntax>
std::string SyntaxLogFormatter<syntax>::elementSeparator() const {
  return punctuation[static_cast<int>(syntax)].elementSeparator;
}

template <LogSyntax syntax>
std::string SyntaxLogFormatter<syntax>::commandEnd() const {
  return punctuation[static_cast<int>(syntax)].commandEnd;
}

// ---- Telnet ---------------------------------------------------------------------------------

template <>
std::string LogFormatterTelnet::quote(const std::string& text) const { return detail::telnetArgument(text); }

template <>
std::string LogFormatterTelnet::header() const { return "# Log sequence recorded on " + detail::logTimestamp(); }

template <>
std::string LogFormatterTelnet::startModule(const std::string& /*handle*/, const std::string& moduleName) {
  const std::string time = beginModule(moduleName);
  return "# Starting module " + detail::commentText(moduleName) + " on " + time;
}

template <>
std::string LogFormatterTelnet::connect(const std::string&, uint16_t, int32_t) const { return {}; }

template <>
std::string LogFormatterTelnet::apiCommand(uint32_t code) const {
  const auto* entry = findApi(code);
  return entry != nullptr ? entry->telnet : "# unknown";
}

template <>
std::string LogFormatterTelnet::moduleCommand(uint32_t code, const std::string&) const {
  const auto* entry = findModuleCommand(code);
  return std::string("# module ") + (entry != nullptr ? entry->telnet : "unknown");
}

template <>
std::string LogFormatterTelnet::complexValue(double real, double imag) const {
  return complexText(real, imag, "", " + ", "i");
}

template <>
std::string LogFormatterTelnet::moduleLoopText(const std::string&) const { return {}; }

// ---- MATLAB ---------------------------------------------------------------------------------

template <>
std::string LogFormatterMatlab::quote(const std::string& text) const { return detail::matlabLiteral(text); }

template <>
std::string LogFormatterMatlab::header() const { return "% Log sequence recorded on " + detail::logTimestamp(); }

template <>
std::string LogFormatterMatlab::startModule(const std::string& handle, const std::string& moduleName) {
  const std::string time = beginModule(moduleName);
  return "% Starting module " + detail::commentText(moduleName) + " on " + time + "\n" + handle +
         " = qvDAQ('" + creationName(moduleName) + "');";
}

template <>
std::string LogFormatterMatlab::connect(const std::string& host, uint16_t port, int32_t apiLevel) const {
  return join("qvDAQ('connect', ", quote(host), ", ", port, ", ", apiLevel, ");");
}

template <>
std::string LogFormatterMatlab::apiCommand(uint32_t code) const {
  const auto* entry = findApi(code);
  if (entry == nullptr) {
    return "% Unknown command code for qvDAQ('nnn'";
  }
  return std::string("qvDAQ('") + entry->name + "'";
}

template <>
std::string LogFormatterMatlab::moduleCommand(uint32_t code, const std::string& handle) const {
  const auto* entry = findModuleCommand(code);
  if (entry == nullptr) {
    return "% Unknown command code for qvDAQ('nnn', " + handle;
  }
  return std::string("qvDAQ('") + entry->name + "', " + handle;
}

template <>
std::string LogFormatterMatlab::complexValue(double real, double imag) const {
  return complexText(real, imag, "", " + ", "i");
}

template <>
std::string LogFormatterMatlab::moduleLoopText(const std::string& handle) const {
  return readLoopComment("%") + "\n% result = [];" + "\n% while ~qvDAQ('finished', " + handle + ")" +
         "\n%   pause(1);" + "\n%   result = qvDAQ('read', " + handle + ");" +
         "\n%   fprintf('Progress %0.0f%%\\n', qvDAQ('progress', " + handle + ") * 100);" + "\n% end";
}

// ---- Python ---------------------------------------------------------------------------------

template <>
std::string LogFormatterPython::quote(const std::string& text) const { return detail::pythonLiteral(text); }

template <>
std::string LogFormatterPython::header() const {
  return "# Log sequence recorded on " + detail::logTimestamp() + "\nimport time\nimport quvane.core\n";
}

template <>
std::string LogFormatterPython::startModule(const std::string& handle, const std::string& moduleName) {
  const std::string time = beginModule(moduleName);
  return "# Starting module " + detail::commentText(moduleName) + " on " + time + "\n" + handle + " = daq." +
         creationName(moduleName) + "()";
}

template <>
std::string LogFormatterPython::connect(const std::string& host, uint16_t port, int32_t apiLevel) const {
  return join("daq = quvane.core.qvDAQServer(", quote(host), ", ", port, ", ", apiLevel, ")");
}

template <>
std::string LogFormatterPython::apiCommand(uint32_t code) const {
  if (const auto* entry = findApi(code)) {
    return std::string("daq.") + entry->name + "(";
  }
  switch (code) {
    case 0x40000000: return "daq.set([";
    case 0x40000001: return "]";
    case 0x40000002: return {};
    default: return join("# Unknown command code ", code);
  }
}

template <>
std::string LogFormatterPython::moduleCommand(uint32_t code, const std::string& handle) const {
  const auto* entry = findModuleCommand(code);
  if (entry == nullptr) {
    return join("# Unknown command code ", code);
  }
  return handle + "." + entry->name + "(";
}

template <>
std::string LogFormatterPython::complexValue(double real, double imag) const {
  return complexText(real, imag, "", " + ", "j");
}

template <>
std::string LogFormatterPython::moduleLoopText(const std::string& handle) const {
  return readLoopComment("#") + "\n# result = 0" + "\n# while not " + handle + ".finished():" +
         "\n#     time.sleep(1)" + "\n#     result = " + handle + ".read()" + "\n#     print(f\"Progress {float(" +
         handle + ".progress()) * 100:.2f} %\\r\")";
}

// ---- .NET -----------------------------------------------------------------------------------

template <>
std::string LogFormatterNet::quote(const std::string& text) const { return detail::dotNetLiteral(text); }

template <>
std::string LogFormatterNet::header() const {
  return "// Log sequence recorded on " + detail::logTimestamp() + "\nqvDotNET daq = new qvDotNET();";
}

template <>
std::string LogFormatterNet::startModule(const std::string& handle, const std::string& moduleName) {
  const std::string time = beginModule(moduleName);
  return "// Starting module " + detail::commentText(moduleName) + " on " + time + "\n" + handle + " = daq." +
         dotNetCreationName(moduleName) + "()";
}

template <>
std::string LogFormatterNet::connect(const std::string& host, uint16_t port, int32_t apiLevel) const {
  return join("daq.init(", quote(host), ", Convert.ToUInt16(", port, "), (QVAPIVersion_enum)", apiLevel, ");");
}

template <>
std::string LogFormatterNet::apiCommand(uint32_t code) const {
  const auto* entry = findApi(code);
  if (entry == nullptr) {
    return join("// Unknown command code ", code);
  }
  return std::string("daq.") + (entry->dotNet != nullptr ? entry->dotNet : entry->name) + "(";
}

template <>
std::string LogFormatterNet::moduleCommand(uint32_t code, const std::string& handle) const {
  const auto* entry = findModuleCommand(code);
  if (entry == nullptr) {
    return join("// Unknown command code ", code);
  }
  return handle + "." + entry->dotNet + "(";
}

template <>
std::string LogFormatterNet::complexValue(double real, double imag) const {
  return complexText(real, imag, "new Complex(", ", ", ")");
}

template <>
std::string LogFormatterNet::moduleLoopText(const std::string& handle) const {
  return readLoopComment("//") + "\n// while (!" + handle + ".finished())\n// {\n//   System.Threading.Thread.Sleep(100);" +
         "\n//   quvane.Lookup lookup = " + handle + ".read();\n//   double progress = " + handle +
         ".progress() * 100;\n//   System.Diagnostics.Trace.WriteLine(progress, \"Progress\");\n// }";
}

template class SyntaxLogFormatter<LogSyntax::telnet>;
template class SyntaxLogFormatter<LogSyntax::matlab>;
template class SyntaxLogFormatter<LogSyntax::python>;
template class SyntaxLogFormatter<LogSyntax::net>;

}  // namespace quvane

// The Kadrel compiler's command: compiles a program into an image file; its other modes parse a
// program and print the dumps the debug flags select, so each stage can be checked from outside.
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "modes.hpp"
#include "quvane/kadrel_front/compiler_inputs.hpp"
#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/parser.hpp"
#include "quvane/kadrel_front/parser_context.hpp"
#include "quvane/kadrel_front/syntax_tree_dump.hpp"
#include "quvane/kadrel_compiler/awg_device_props.hpp"
#include "register_map_mode.hpp"

#include "compile_mode.hpp"
#include "optimize_mode.hpp"
#include "plan_tree_mode.hpp"
#include "records_mode.hpp"
#include "user_mode.hpp"

namespace {

constexpr int kDumpSyntaxTree = 2;
constexpr int kDumpScopes = 8;

// The help text names the device models from the table the compile call of the C interface uses.
void printUsage(std::ostream& out) {
  std::string models = "   ";
  std::size_t lineStart = 0;
  for (const auto& model : quvane::kadrel::awgDeviceModels()) {
    if (models.size() - lineStart + model.size() > 90) {
      models += "\n   ";
      lineStart = models.size() - 3;
    }
    models += " " + model;
  }
  out << "usage: kadrelc [--device TYPE] [--sequencer qa|sg] [-o IMAGE] [--set KEY=VALUE]... [--wave PATH]... FILE|-\n"
         "  compiles the Kadrel program in FILE (\"-\": standard input) into the image IMAGE, by default\n"
         "  FILE with the extension .elf; messages go to standard error as \"FILE:LINE: error: text\"\n"
         "  (warning, info), and a successful compile says on standard output what it wrote.\n"
         "  TYPE: the device model as the device reports it in features/devtype (any case):\n"
         << models << "\n"
         "    FENVIKQC with --sequencer qa or sg; or the code of the AWG generation (1, 2, 4, 8, 16, 32),\n"
         "    default 1\n"
         "  KEY: fifo, nocache, cores, core, group, option, rate, optimizer, format (compile settings);\n"
         "    option=ME gives the larger image of a device with the memory extension\n"
         "  PATH: a waveform file (.bin or .wave of 16-bit words, .csv or .txt of text) or a folder of\n"
         "    them; the program names a waveform after its file, without the extension\n"
         "\n"
         "Modes for looking into the compiler (messages printed as the compiler words them):\n"
         "       kadrelc --debug FLAGS [--device TYPE] FILE|-   (parse only)\n"
         "       kadrelc --compile [--timing] [--words] [--nodes] [--elf OUT] [--debug FLAGS] [--device TYPE] [--set KEY=VALUE]... [--wave PATH]... FILE|-\n"
         "       kadrelc --register-map CODE   (register table of a device type as CSV)\n"
         "       kadrelc --catalogue\n"
         "       kadrelc --records [--device TYPE] [--listing] [--elf OUT] FILE|-\n"
         "       kadrelc --optimize [--options BITS] [--stage unreachable|optimize|both] [--device TYPE] FILE|-\n"
         "       kadrelc --plan-tree CASE   (program-tree steps of the prefetch planner, see plan_tree_mode.hpp)\n"
         "       kadrelc --help\n"
         "  FLAGS: 2 syntax tree, 4 program tree, 8 scope listing of the top-level declarations\n"
         "  --timing: simulate the timing and print the report as compact JSON\n"
         "  --words: print the assembled machine words after the messages\n"
         "  --nodes: list the program-tree placeholders of the compiled program\n"
         "  --elf OUT: write the program image to OUT\n"
         "  --records: FILE holds a JSON list of instruction records; prints the machine words\n"
         "  --optimize: FILE holds a JSON list of entries (records with line and fixed); prints the\n"
         "    optimised list and the reported messages (options default 255, stage both)\n"
         "  --compile prints messages as \"Compiler Error (line: N): text\", the other modes as \"line: text\"\n"
         "\n"
         "Exit status: 0 done; 1 the program does not compile; 2 a wrong argument, an input that is not\n"
         "  a readable regular file (at most 64 MiB), or an image that cannot be written.\n";
}

int usage() {
  printUsage(std::cerr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--plan-tree") {
    return argc == 3 ? kadrelc::runPlanTreeMode(argv[2]) : usage();
  }
  if (argc >= 2 && std::string(argv[1]) == "--register-map") {
    return argc == 3 ? kadrelc::dumpRegisterMap(argv[2], std::cout, std::cerr) : usage();
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      printUsage(std::cout);
      return 0;
    }
  }
  int debugFlags = 0;
  bool debugGiven = false;
  std::string deviceText = "1";
  quvane::kadrel::SequencerType sequencer = quvane::kadrel::sequencer_type::kAuto;
  std::string imagePath;
  bool compile = false;
  kadrelc::CompileOptions compileOptions;
  bool recordsMode = false;
  bool listing = false;
  bool optimizeMode = false;
  std::uint64_t optimizerOptions = 255;
  kadrelc::OptimizeStage stage = kadrelc::OptimizeStage::Both;
  std::string path;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--stage" && i + 1 < args.size()) {
      const std::string& name = args[++i];
      if (name == "unreachable") stage = kadrelc::OptimizeStage::Unreachable;
      else if (name == "optimize") stage = kadrelc::OptimizeStage::Optimize;
      else if (name == "both") stage = kadrelc::OptimizeStage::Both;
      else return usage();
    } else if (args[i] == "--device" && i + 1 < args.size()) {
      deviceText = args[++i];
    } else if (args[i] == "--sequencer" && i + 1 < args.size()) {
      const std::string& name = args[++i];
      if (name == "qa") sequencer = quvane::kadrel::sequencer_type::kQa;
      else if (name == "sg") sequencer = quvane::kadrel::sequencer_type::kSg;
      else return usage();
    } else if (args[i] == "-o" && i + 1 < args.size()) {
      imagePath = args[++i];
    } else if ((args[i] == "--debug" || args[i] == "--options") && i + 1 < args.size()) {
      const std::string& number = args[++i];
      char* end = nullptr;
      const long value = std::strtol(number.c_str(), &end, 0);
      if (end == number.c_str() || *end != '\0') {
        std::cerr << "kadrelc: not a number: " << number << "\n";
        return usage();
      }
      if (args[i - 1] == "--debug") {
        debugFlags = static_cast<int>(value);
        debugGiven = true;
      } else {
        optimizerOptions = static_cast<std::uint64_t>(value);
      }
    } else if (args[i] == "--compile") {
      compile = true;
    } else if (args[i] == "--set" && i + 1 < args.size()) {
      compileOptions.settings.push_back(args[++i]);
    } else if (args[i] == "--wave" && i + 1 < args.size()) {
      compileOptions.waves.push_back(args[++i]);
    } else if (args[i] == "--catalogue" && args.size() == 1) {
      kadrelc::printCatalogue(std::cout);
      return 0;
    } else if (args[i] == "--timing") {
      compileOptions.timingReport = true;
    } else if (args[i] == "--nodes") {
      compileOptions.placeholderNodes = true;
    } else if (args[i] == "--words") {
      compileOptions.machineWords = true;
    } else if (args[i] == "--records") {
      recordsMode = true;
    } else if (args[i] == "--optimize") {
      optimizeMode = true;
    } else if (args[i] == "--listing") {
      listing = true;
    } else if (args[i] == "--elf" && i + 1 < args.size()) {
      compileOptions.elfPath = args[++i];
    } else if (path.empty() && (args[i] == "-" || args[i].rfind("--", 0) != 0)) {
      path = args[i];
    } else {
      return usage();
    }
  }
  if (path.empty()) {
    return usage();
  }
  const std::uint32_t deviceType = quvane::kadrel::awgDeviceTypeNamed(deviceText, sequencer);
  if (deviceType == quvane::kadrel::awg_type::kNone) {
    std::cerr << "kadrelc: unknown device type " << deviceText
              << (quvane::kadrel::awgDeviceTypeNamed(deviceText, quvane::kadrel::sequencer_type::kSg) != 0
                      ? " without --sequencer qa or sg"
                      : "")
              << "; kadrelc --help lists the models\n";
    return 2;
  }
  if (optimizeMode) {
    return kadrelc::runOptimizeMode(path, deviceType, optimizerOptions, stage);
  }
  if (recordsMode) {
    return kadrelc::runRecordsMode(path, static_cast<uint32_t>(deviceType), listing, compileOptions.elfPath);
  }
  std::string text;
  try {
    text = kadrelc::readInput(path);
  } catch (const std::exception& e) {
    std::cerr << "kadrelc: " << e.what() << "\n";
    return 2;
  }

  if (compile) {
    return kadrelc::compileProgram(text, deviceType, static_cast<std::uint64_t>(debugFlags),
                                   compileOptions);
  }
  if (!debugGiven) {
    return kadrelc::compileToImage(text, path, imagePath, deviceType, compileOptions.settings, compileOptions.waves);
  }

  quvane::kadrel::ParserContext context;
  context.setMessageCallback([&context](int32_t line, const std::string& message) {
    std::cout << line << ": " << message << "\n";
    context.setError();
  });
  std::shared_ptr<quvane::kadrel::Expression> root;
  try {
    root = quvane::kadrel::parseProgram(context, text);
  } catch (const std::exception& e) {
    std::cout << context.line() << ": " << e.what() << "\n";
    return 1;
  }
  if (context.hasError()) {
    return 1;
  }
  if ((debugFlags & kDumpSyntaxTree) != 0) {
    std::cout << "Generated Abstract Syntax Tree:\n" << std::string(47, '-') << "\n";
    quvane::kadrel::printSyntaxTree(std::cout, root, "");
  }
  if ((debugFlags & kDumpScopes) != 0) {
    return kadrelc::printScopeListing(root, deviceType);
  }
  return 0;
}

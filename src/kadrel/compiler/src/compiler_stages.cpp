// The real later stages, put behind the compiler's seams: the built-in table, the waveform
// generator, the load planner and the optimiser.
#include "quvane/kadrel_backend/asm_optimizer.hpp"
#include "quvane/kadrel_builtins/custom_functions.hpp"
#include "quvane/kadrel_compiler/awg_compiler_impl.hpp"
#include "quvane/kadrel_planner/prefetch_load_planner.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"

namespace quvane::kadrel {

namespace {

class GeneratorStage : public WaveformFunctions {
 public:
  explicit GeneratorStage(std::shared_ptr<WaveformGenerator> generator) : generator_(std::move(generator)) {}
  std::shared_ptr<EvalResults> callToEvalResults(const std::string& function,
                                                 const std::vector<Value>& arguments) override {
    return generator_->callToEvalResults(function, arguments);
  }

 private:
  std::shared_ptr<WaveformGenerator> generator_;
};

class OptimizerStage : public InstructionOptimizer {
 public:
  explicit OptimizerStage(Compiler& compiler)
      : optimizer_(compiler.deviceConstants, compiler.config.optimizerOptions,
                   [&compiler](const std::string& text, std::int32_t line) { compiler.error(text, line); },
                   [&compiler](const std::string& text, std::int32_t line) { compiler.info(text, line); }) {
    optimizer_.setCancelCallback(compiler.cancelCallback);
  }
  std::vector<AsmList::Asm> removeUnreachable(std::vector<AsmList::Asm> list) override {
    return optimizer_.removeUnreachable(std::move(list));
  }
  std::vector<AsmList::Asm> optimize(std::vector<AsmList::Asm> list) override {
    return optimizer_.optimize(std::move(list));
  }

 private:
  AsmOptimizer optimizer_;
};

}  // namespace

void AWGCompilerImpl::installStages() {
  Compiler& target = compiler;
  auto warn = [&target](const std::string& text) { target.warning(text, -1); };
  generator = std::make_shared<WaveformGenerator>(wavetable, warn);
  builtins = std::make_shared<CustomFunctions>(config, deviceConstants, wavetable, generator,
                                               compiler.asmCommands, warn);
  CompilerStages stages;
  stages.builtins = builtins;
  stages.waveformFunctions = std::make_shared<GeneratorStage>(generator);
  stages.makePlanner = makePrefetchLoadPlanner;
  stages.makeOptimizer = [](Compiler& owner) { return std::make_unique<OptimizerStage>(owner); };
  compiler.setStages(std::move(stages));
}

}  // namespace quvane::kadrel

// The compile's timing step: the analysis runs on the final list when a report is wanted, its
// failures become warnings, and the indented report is printed on request.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_backend/asm_commands.hpp"
#include "quvane/kadrel_evaluator/compiler.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {
namespace {

using Asm = AsmList::Asm;

// Stands in for the optimiser to put records into the final list that a program without
// control structures cannot produce yet.
class ListEditor : public InstructionOptimizer {
 public:
  using Edit = std::function<void(std::vector<Asm>&)>;
  explicit ListEditor(Edit edit) : edit_(std::move(edit)) {}
  std::vector<Asm> removeUnreachable(std::vector<Asm> list) override { return list; }
  std::vector<Asm> optimize(std::vector<Asm> list) override {
    edit_(list);
    return list;
  }

 private:
  Edit edit_;
};

class TimingStepTest : public ::testing::Test {
 protected:
  TimingStepTest()
      : constants(getDeviceConstants(config.deviceType)),
        wavetable(std::make_shared<Wavetable>(constants, 0, 0, std::string())),
        commands(config.deviceType, nullptr) {
    config.timingReport = true;
    fresh();
  }

  // A report collects over every compile of its compiler: each case gets its own.
  void fresh() { compiler = std::make_unique<Compiler>(config, constants, wavetable); }

  void editFinalList(ListEditor::Edit edit) {
    CompilerStages stages;
    stages.makeOptimizer = [edit](Compiler&) { return std::make_unique<ListEditor>(edit); };
    compiler->setStages(std::move(stages));
  }

  // Compiles and returns what it printed.
  std::string compile(const std::string& program) {
    testing::internal::CaptureStdout();
    try {
      compiler->compile(program);
    } catch (...) {
      testing::internal::GetCapturedStdout();
      throw;
    }
    return testing::internal::GetCapturedStdout();
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> texts;
    for (const auto& m : compiler->getMessages()) {
      if (m.type == CompilerMessage::Warning) texts.push_back(m.message);
    }
    return texts;
  }

  const TimingReport::Link* link(int32_t source, int32_t target) const {
    for (const auto& l : compiler->timingReport.links()) {
      if (l.source == source && l.target == target) return &l;
    }
    return nullptr;
  }

  AWGCompilerConfig config;
  DeviceConstants constants;
  std::shared_ptr<Wavetable> wavetable;
  std::unique_ptr<Compiler> compiler;
  AsmCommands commands;
};

TEST_F(TimingStepTest, DelaysReachTheReportAndTheIndentedFormIsPrintedOnRequest) {
  config.debugFlags = 0x10;
  const std::string printed = compile("var x = 5;\nvar y = x + 1;\n");
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(printed, compiler->timingReport.toJsonPretty());
  EXPECT_EQ(compiler->getTimingReportJson(), compiler->timingReport.toJsonCompact());
  // Every link carries a simulated delay: nothing is left unrecorded.
  ASSERT_FALSE(compiler->timingReport.links().empty());
  for (const auto& l : compiler->timingReport.links()) {
    EXPECT_GE(l.min, 0) << l.source << " to " << l.target;
    EXPECT_EQ(l.count, 1);
  }
}

TEST_F(TimingStepTest, WithoutTheReportNothingIsSimulatedOrPrinted) {
  config.timingReport = false;
  config.debugFlags = 0x10;
  editFinalList([this](std::vector<Asm>& list) { list.insert(list.begin(), commands.JMP("nowhere", false)); });
  EXPECT_EQ(compile("var x = 5;\n"), "");
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(compiler->getTimingReportJson(), "");
  for (const auto& l : compiler->timingReport.links()) EXPECT_EQ(l.min, -1);
}

TEST_F(TimingStepTest, AnalysisFailuresWarnAndTheCompileGoesOn) {
  struct Case {
    std::string what;
    ListEditor::Edit edit;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"missing label",
       [this](std::vector<Asm>& list) { list.insert(list.begin(), commands.JMP("nowhere", false)); },
       "label 'nowhere' not found"},
      {"endless playing loop",
       [this](std::vector<Asm>& list) {
         const int32_t element = list.back().elementId;  // the end element: no step reaches the report
         std::vector<Asm> loop = {commands.label("spin"), commands.WVF(1, 0, 32), commands.JMP("spin", false)};
         for (auto& entry : loop) entry.elementId = element;
         list.insert(list.end() - 1, loop.begin(), loop.end());
       },
       "Ops! Sorry, your simulation didn't reach an end"},
      {"register the model cannot hold",
       [this](std::vector<Asm>& list) { list.insert(list.begin(), commands.ADDI(40, 0, 1).front()); },
       "\taddi R40, R0, 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    config.debugFlags = 0x10;
    editFinalList(c.edit);
    std::vector<Assembler> records;
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(records = compiler->compile("var x = 5;\n"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no report printed after a failure
    EXPECT_FALSE(records.empty());
    EXPECT_EQ(warnings(), std::vector<std::string>{c.warning});
    EXPECT_FALSE(compiler->getTimingReportJson().empty());
  }
}

TEST_F(TimingStepTest, ElementsOfArgumentScopesAreSplicedOutBeforeTheSimulation) {
  // An argument element between the start and the first instruction: its links become one.
  editFinalList([this](std::vector<Asm>&) {
    auto& report = compiler->timingReport;
    const TimingReport::Element start = report.elements().front();
    const TimingReport::Element args{1'000'000'000, 0, "a", "f-args", 1};
    report.addElement(args);
    report.openLink(start, "", 0);
    report.closeLink(args, 0);
    report.openLink(args, "", 0);
    report.closeLink(report.elements()[1], 0);
  });
  compile("var x = 5;\n");
  for (const auto& e : compiler->timingReport.elements()) EXPECT_EQ(e.scope.find("-args"), std::string::npos);
  const int32_t start = compiler->timingReport.elements().front().id;
  const int32_t first = compiler->timingReport.elements()[1].id;
  ASSERT_NE(link(start, first), nullptr);
  EXPECT_GE(link(start, first)->min, 0);
  EXPECT_TRUE(warnings().empty());
}

}  // namespace
}  // namespace quvane::kadrel

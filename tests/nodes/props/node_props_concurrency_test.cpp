// Node properties shared by several threads, as the process-wide objects are by module sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "quvane/test/log_capture.hpp"
#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/node_rule.hpp"
#include "quvane/node_props/standard_node_props.hpp"
#include "quvane/node_props/value_preprocessor.hpp"
#include "test_documents.hpp"

namespace quvane {
namespace {

using test::countOf;

constexpr int kThreads = 8;

template <typename Body>
void runThreads(Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      body(t);
    });
  }
  go = true;
  for (std::thread& thread : threads) {
    thread.join();
  }
}

TEST(NodePropsConcurrency, ConcurrentLookupsGiveWhatOneThreadGets) {
  const NodeProps shared(std::make_shared<GenericNodePropsContext>(test::kNoFile, deviceNodePropsDocument()));
  const NodeProps reference(
      std::make_shared<GenericNodePropsContext>(test::kNoFile, deviceNodePropsDocument()));
  std::vector<std::string> paths;
  for (int device = 0; device < 4; ++device) {
    for (int demod = 0; demod < 8; ++demod) {
      const std::string base = "/dev" + std::to_string(8 + device) + "/demods/" + std::to_string(demod) + "/";
      paths.push_back(base + "order");
      paths.push_back(base + "adcselect");
      paths.push_back(base + "rate");
    }
  }
  std::atomic<int> mismatches{0};
  runThreads([&](int t) {
    const std::string deviceType = t % 2 == 0 ? "DORNIKLI" : "FENVIKLI";
    for (int round = 0; round < 3; ++round) {
      for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[(i + static_cast<size_t>(t) * 7) % paths.size()];
        const std::string desc = shared.getProperty(path, "desc", deviceType);
        const bool exists = shared.existingNode(path);
        const std::size_t options = shared.getOptionsPTree(path, deviceType).size();
        const auto keyword = shared.resolveKeywordValue(path, deviceType, "sigin0", "");
        if (desc.empty() || !exists || (path.ends_with("order") && options != (t % 2 == 0 ? 8u : 4u)) ||
            (path.ends_with("adcselect") && keyword != 0)) {
          ++mismatches;
        }
      }
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
  for (const std::string& path : paths) {
    EXPECT_EQ(shared.getItem(path).values(), reference.getItem(path).values()) << path;
  }
}

TEST(NodePropsConcurrency, MissingEntryIsReportedOnceUnderConcurrentFirstLookups) {
  const NodeProps shared(std::make_shared<GenericNodePropsContext>(test::kNoFile, deviceNodePropsDocument()));
  test::LogCapture capture;
  runThreads([&](int) {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(shared.getItemValue("/dev8/nosuch/" + std::to_string(i), "desc"), "[empty]");
    }
  });
  const std::string log = capture.text();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(countOf(log, "No entry for /dev8/nosuch/" + std::to_string(i) + " in"), 1u) << i;
  }
}

using test::NamedPreprocessor;

TEST(NodePropsConcurrency, PreprocessorsAreRegisteredWhileOthersLookThemUp) {
  static const NamedPreprocessor waveform("FenvikWaveformPreprocessor");
  static const std::vector<std::unique_ptr<NamedPreprocessor>> others = [] {
    std::vector<std::unique_ptr<NamedPreprocessor>> list;
    for (int i = 0; i < kThreads * 10; ++i) {
      list.push_back(std::make_unique<NamedPreprocessor>("Other" + std::to_string(i)));
    }
    return list;
  }();
  NodeProps shared(std::make_shared<GenericNodePropsContext>(test::kNoFile, deviceNodePropsDocument()));
  shared.addValuePreprocessor(&waveform);
  std::atomic<int> wrong{0};
  runThreads([&](int t) {
    for (int i = 0; i < 10; ++i) {
      if (t % 2 == 0) {
        shared.addValuePreprocessor(others[static_cast<size_t>(t * 10 + i)].get());
      }
      if (shared.getValuePreprocessor("/dev8/qachannels/0/generator/waveforms/" + std::to_string(i) + "/wave",
                                      "FENVIKQA4") != &waveform) {
        ++wrong;
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

using test::isLabel;

TEST(NodePropsConcurrency, ExpressionsOfTwoObjectsDoNotMixTheirParameters) {
  const std::string rules = test::withDefaultRule(R"xml(
    <branchRule match="/dev([0-9]+)">
      <branchRule match="/dev[0-9]+/demods">
        <leafRule match="/dev([0-9]+)/demods/([0-9]+)"><label>${p1}/${p2}</label></leafRule>
      </branchRule>
    </branchRule>)xml");
  const test::TextDocument first(rules, {}, isLabel);
  const test::TextDocument second(rules, {}, isLabel);
  const NodeProps a = first.props();
  const NodeProps b = second.props();
  std::atomic<int> wrong{0};
  runThreads([&](int t) {
    const NodeProps& props = t % 2 == 0 ? a : b;
    for (int i = 0; i < 50; ++i) {
      const int device = t * 1000 + i;
      const std::string path = "/dev" + std::to_string(device) + "/demods/" + std::to_string(i);
      if (props.getItemValue(path, "label") != std::to_string(device) + "/" + std::to_string(i)) {
        ++wrong;
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
}

TEST(NodePropsConcurrency, ProcessWideObjectsAreMadeOnceUnderConcurrentFirstUse) {
  std::vector<const NodeProps*> device(kThreads);
  std::vector<const NodeProps*> module(kThreads);
  runThreads([&](int t) {
    device[static_cast<size_t>(t)] = &deviceNodeProps();
    module[static_cast<size_t>(t)] = &moduleNodeProps();
    EXPECT_TRUE(moduleNodeProps().existingNode("common/save/filename"));
  });
  for (int t = 1; t < kThreads; ++t) {
    EXPECT_EQ(device[static_cast<size_t>(t)], device[0]);
    EXPECT_EQ(module[static_cast<size_t>(t)], module[0]);
  }
}

}  // namespace
}  // namespace quvane

#include "quvane/module_daq/signal_selection.hpp"

#include <gtest/gtest.h>

#include "quvane/nodes/path_parsing.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane::daq {
namespace {

using Info = DataAcquisitionModuleSigInfo;

struct Accepted {
  const char* text;
  int64_t index;
  int32_t kind;
  int64_t imagIndex;
  int32_t selector;
  bool fft, pwr, avg, std;
};

TEST(DaqSignalSelection, AcceptedSignalsGiveTheirRecords) {
  const Accepted cases[] = {
      {"/dev1/demods/0/sample.x", 0, Info::kReal, 0, Info::kNoSelector, false, false, false, false},
      {"/dev1/demods/0/sample.r.avg", 2, Info::kReal, 0, Info::kNoSelector, false, false, true, false},
      {"/dev1/demods/0/sample.xiy.fft.abs", 0, Info::kComplex, 1, Info::kAbs, true, false, false, false},
      {"/dev1/demods/0/sample.xiy.fft.abs.filter", 0, Info::kComplex, 1, Info::kFilter, true, false, false, false},
      {"/dev1/demods/0/sample.xiy.fft.real.pwr.avg", 0, Info::kComplex, 1, Info::kRealPart, true, true, true, false},
      {"/dev1/demods/0/sample.theta.fft.phase", 3, Info::kPhase, 0, Info::kPhaseSelector, true, false, false, false},
      {"/dev1/demods/0/sample.df.fft.abs.std", 3, Info::kFrequency, 0, Info::kAbs, true, false, false, true},
      {"/dev1/demods/0/sample.trigout3", 104, Info::kReal, 0, Info::kNoSelector, false, false, false, false},
      {"/dev1/demods/0/sample.trigawgseq", 118, Info::kReal, 0, Info::kNoSelector, false, false, false, false},
      {"/dev1/imps/0/sample.trigout4", 105, Info::kReal, 0, Info::kNoSelector, false, false, false, false},
      {"/dev1/imps/0/sample.z", 0, Info::kComplex, 1, Info::kNoSelector, false, false, false, false},
      {"/dev1/imps/0/sample.phasez", 3, Info::kPhase, 0, Info::kNoSelector, false, false, false, false},
      {"/dev1/imps/0/sample.bias", 11, Info::kReal, 0, Info::kNoSelector, false, false, false, false},
      {"/dev1/auxins/0/sample.auxin1", 1, Info::kReal, 0, Info::kNoSelector, false, false, false, false},
      {"/dev1/cnts/0/sample.trigin1", 102, Info::kReal, 0, Info::kNoSelector, false, false, false, false},
      {"/dev1/cnts/0/sample.triginhd8", 107, Info::kReal, 0, Info::kNoSelector, false, false, false, false},
      {"/dev1/triggers/streams/0/sample.trigin1", 100, Info::kReal, 0, Info::kNoSelector, false, false, false, false},
      {"/dev1/triggers/streams/0/sample.trigmiss8", 127, Info::kReal, 0, Info::kNoSelector, false, false, false, false},
      {"/dev1/pids/0/stream/value.anything", 0, Info::kReal, 0, Info::kNoSelector, false, false, false, false},
      {"/dev1/oscs/0/freq", 0, Info::kReal, 0, Info::kNoSelector, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::LogCapture log;
    const PathSignalPair pair(c.text);
    const auto info = parseSignal(pair);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->signal, pair.signal);
    EXPECT_EQ(info->signalIndex, c.index);
    EXPECT_EQ(info->kind, c.kind);
    EXPECT_EQ(info->imagSignalIndex, c.imagIndex);
    EXPECT_EQ(info->selector, c.selector);
    EXPECT_EQ(info->isFft, c.fft);
    EXPECT_EQ(info->isPwr, c.pwr);
    EXPECT_EQ(info->isAvg, c.avg);
    EXPECT_EQ(info->isStd, c.std);
    EXPECT_EQ(log.text(), "");
  }
}

struct Refused {
  const char* text;
  const char* severity;
  const char* message;
};

TEST(DaqSignalSelection, RefusedSignalsLogTheirReason) {
  const Refused cases[] = {
      {"/dev1/demods/0/sample.xiy.fft", "error",
       "The signal selector 'fft' must be followed by a complex selector, one of 'real', 'imag', 'abs', or 'phase'. "
       "Signal ignored."},
      {"/dev1/demods/0/sample.x.fft.avg", "error",
       "The signal selector 'fft' must be followed by a complex selector, one of 'real', 'imag', 'abs', or 'phase'. "
       "Signal ignored."},
      {"/dev1/demods/0/sample.r.fft.abs.filter", "error",
       "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex selector of demodulator "
       "FFT(X+iY). Signal ignored."},
      {"/dev1/demods/0/sample.xiy.fft.phase.filter", "error",
       "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex selector of demodulator "
       "FFT(X+iY). Signal ignored."},
      {"/dev1/imps/0/sample.z.fft.abs.filter", "error",
       "The signal selector 'filter' can only be applied to 'abs', 'real', or 'imag' complex selector of demodulator "
       "FFT(X+iY). Signal ignored."},
      {"/dev1/demods/0/sample.xiy.fft.abs.filter.avg", "error",
       "No further operations can be applied to the filter output. Signal ignored."},
      {"/dev1/demods/0/sample.x.avg.pwr", "warning", "Unsupported signal extensions 'pwr'. Signal ignored."},
      {"/dev1/demods/0/sample.x.avg.std.pwr", "warning", "Unsupported signal extensions 'std.pwr'. Signal ignored."},
      {"/dev1/demods/0/sample.bogus", "error", "Unknown or not supported demod signal 'bogus'. Ignored."},
      {"/dev1/demods/0/sample", "error", "Unknown or not supported demod signal ''. Ignored."},
      {"/dev1/imps/0/sample", "error", "Node level subscription is not supported for impedance. Ignored."},
      {"/dev1/imps/0/sample.x", "error", "Unknown or not supported impedance signal 'x'. Ignored."},
      {"/dev1/auxins/0/sample", "error", "Node level subscription is not supported for auxins. Ignored."},
      {"/dev1/auxins/0/sample.auxin2", "error", "Unknown or not supported auxin signal 'auxin2'. Ignored."},
      {"/dev1/cnts/0/sample.trigin5", "error", "Unknown or not supported counter signal 'trigin5'. Ignored."},
      {"/dev1/triggers/streams/0/sample.trigout1", "error",
       "Unknown or not supported trigger signal 'trigout1'. Ignored."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test::LogCapture log;
    EXPECT_FALSE(parseSignal(PathSignalPair(c.text)));
    EXPECT_TRUE(log.hasLine(c.severity, c.message)) << log.text();
  }
}

TEST(DaqSignalSelection, ComplexSignalsRegisterBothIndicesOnce) {
  std::list<uint64_t> indices;
  parseSignal(PathSignalPair("/dev1/demods/0/sample.r"))->contribute(indices);
  parseSignal(PathSignalPair("/dev1/demods/0/sample.xiy.fft.abs"))->contribute(indices);
  parseSignal(PathSignalPair("/dev1/demods/0/sample.y"))->contribute(indices);
  parseSignal(PathSignalPair("/dev1/demods/0/sample.x"))->contribute(indices);
  EXPECT_EQ(indices, (std::list<uint64_t>{2, 0, 1}));
}

}  // namespace
}  // namespace quvane::daq

// Golden cases of wave index assignment, size alignment, waveform memory allocation and the
// cache model: each allocation_cases/NAME.case is a small script whose printed tables must
// equal NAME.out. Adding a case is adding two files.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "quvane/foundation/callbacks.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_waves/cache_memory.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {
namespace {

namespace fs = std::filesystem;

class CancelAfter : public CancelCallback {
 public:
  explicit CancelAfter(int calls) : remaining_(calls) {}
  bool cancel() override { return remaining_-- <= 0; }

 private:
  int remaining_;
};

uint32_t& constantField(DeviceConstants& c, const std::string& name) {
  static const std::map<std::string, uint32_t DeviceConstants::*> fields = {
      {"waveformMemorySize", &DeviceConstants::waveformMemorySize},
      {"cacheGranularity", &DeviceConstants::cacheGranularity},
      {"allocationBlockSize", &DeviceConstants::allocationBlockSize},
      {"preloadBlocks", &DeviceConstants::preloadBlocks},
      {"allocationBlockMultiple", &DeviceConstants::allocationBlockMultiple},
      {"waveformAlignment", &DeviceConstants::waveformAlignment},
      {"minWaveformLength", &DeviceConstants::minWaveformLength},
      {"waveformGranularity", &DeviceConstants::waveformGranularity},
      {"sampleBits", &DeviceConstants::sampleBits},
  };
  return c.*fields.at(name);
}

/// Runs one case script and collects what it prints.
class CaseRunner {
 public:
  std::string run(std::istream& script) {
    std::string line;
    while (std::getline(script, line)) {
      std::istringstream words(line);
      std::string command;
      if (!(words >> command) || command[0] == '#') {
        continue;
      }
      try {
        execute(command, words);
      } catch (const WavetableException& e) {
        out_ << "error wavetable: " << e.what() << "\n";
      } catch (const CacheException& e) {
        out_ << "error cache: " << e.what() << "\n";
      } catch (const QVInterruptException& e) {
        out_ << "error interrupt: " << e.what() << "\n";
      }
    }
    return out_.str();
  }

 private:
  void execute(const std::string& command, std::istringstream& words) {
    static const std::map<std::string, void (CaseRunner::*)(std::istringstream&)> commands = {
        {"device", &CaseRunner::device},       {"constant", &CaseRunner::constant},
        {"wavetable", &CaseRunner::wavetable}, {"wave", &CaseRunner::wave},
        {"used", &CaseRunner::used},           {"index", &CaseRunner::index},
        {"implicit", &CaseRunner::implicit},   {"align", &CaseRunner::align},
        {"sizes", &CaseRunner::sizes},         {"allocate", &CaseRunner::allocate},
        {"cancel", &CaseRunner::cancel},       {"dump", &CaseRunner::dump},
        {"cache", &CaseRunner::cache},         {"block", &CaseRunner::block},
        {"best", &CaseRunner::best},           {"alloc", &CaseRunner::alloc},
        {"lock", &CaseRunner::lock},           {"unlock", &CaseRunner::unlock},
        {"play", &CaseRunner::play},           {"keep", &CaseRunner::keep},
        {"contains", &CaseRunner::contains},   {"blocks", &CaseRunner::blocks},
    };
    auto found = commands.find(command);
    if (found == commands.end()) {
      throw std::runtime_error("unknown command " + command);
    }
    (this->*found->second)(words);
  }

  static uint64_t number(std::istringstream& words) {
    std::string text;
    if (!(words >> text)) {
      throw std::runtime_error("missing number");
    }
    return std::stoull(text, nullptr, 0);
  }

  WaveformPtr& named(const std::string& name) {
    auto found = waves_.find(name);
    if (found == waves_.end()) {
      throw std::runtime_error("no wave " + name);
    }
    return found->second;
  }

  // Wavetable scripts.

  void device(std::istringstream& words) {
    constants_ = getDeviceConstants(static_cast<uint32_t>(number(words)));
  }

  void constant(std::istringstream& words) {
    std::string name;
    words >> name;
    constantField(constants_, name) = static_cast<uint32_t>(number(words));
  }

  void wavetable(std::istringstream& words) {
    table_ = std::make_unique<Wavetable>(constants_, static_cast<uint32_t>(number(words)), 0, "");
  }

  // wave NAME LENGTH [channels=N] [placeholder] [unmarked] [fixed] [minlength=N]
  void wave(std::istringstream& words) {
    std::string name;
    words >> name;
    const uint64_t length = number(words);
    uint16_t channels = 1;
    bool placeholder = false;
    bool marked = true;
    bool fixed = false;
    std::optional<uint32_t> minLength;
    std::string option;
    while (words >> option) {
      if (option.rfind("channels=", 0) == 0) {
        channels = static_cast<uint16_t>(std::stoul(option.substr(9)));
      } else if (option.rfind("minlength=", 0) == 0) {
        minLength = static_cast<uint32_t>(std::stoul(option.substr(10)));
      } else if (option == "placeholder") {
        placeholder = true;
      } else if (option == "unmarked") {
        marked = false;
      } else if (option == "fixed") {
        fixed = true;
      } else {
        throw std::runtime_error("unknown wave option " + option);
      }
    }
    const std::vector<uint8_t> markerBits(channels, 0);
    Signal signal = placeholder ? Signal::makePlaceholder(length, markerBits)
                                : Signal(std::vector<double>(length * channels, 0.5),
                                         std::vector<uint8_t>(length * channels, 1), markerBits);
    auto waveform = table_->newWaveformFromSignal(signal, name, {});
    waveform->markedForLoad = marked;
    waveform->fixedAllocation = fixed;
    if (minLength) {
      waveform->minLength = *minLength;
    }
    waves_[name] = waveform;
  }

  void used(std::istringstream& words) {
    std::vector<WaveformPtr> list;
    std::string name;
    while (words >> name) {
      list.push_back(named(name));
    }
    table_->setWaveformList(list);
  }

  void index(std::istringstream& words) {
    std::string name;
    words >> name;
    auto waveform = named(name);
    std::string text;
    words >> text;
    table_->assignWaveIndex(waveform, std::stoi(text));
  }

  void implicit(std::istringstream&) { table_->assignWaveIndexImplicit(); }
  void align(std::istringstream&) { table_->alignWaveformSizes(); }
  void sizes(std::istringstream&) { table_->assignWaveformAllocationSizes(); }

  void allocate(std::istringstream& words) {
    std::string scheme;
    words >> scheme;
    if (scheme == "fifo") {
      table_->allocate(true, false);
    } else if (scheme == "plain" || scheme == "directory") {
      table_->allocate(false, scheme == "plain");
    } else {
      throw std::runtime_error("unknown scheme " + scheme);
    }
  }

  // cancel N: the callback answers true from its (N+1)-th question on.
  void cancel(std::istringstream& words) {
    cancelCallback_ = std::make_shared<CancelAfter>(static_cast<int>(number(words)));
    table_->cancelCallback = cancelCallback_;
  }

  static size_t trailingZeros(const Signal& signal) {
    size_t zeros = 0;
    for (auto it = signal.samples.rbegin(); it != signal.samples.rend() && *it == 0.0; ++it) {
      ++zeros;
    }
    return zeros;
  }

  void dump(std::istringstream&) {
    if (cache_) {
      printBlocks();
      return;
    }
    out_ << "nextAddress=" << table_->nextAddress << " dataStart=" << table_->dataStart << "\n";
    table_->forEachWaveform(
        [&](const WaveformPtr& w) {
          const Signal& s = w->signal;
          out_ << "  " << w->name << " index=" << w->index << " length=" << s.length
               << " samples=" << s.samples.size() << " markers=" << s.markers.size()
               << " zeroTail=" << trailingZeros(s) << " marked=" << w->markedForLoad
               << " alloc=" << w->allocationSize << " address=" << w->address
               << " alignment=" << w->alignment << " pages=" << w->pagesReserved << "\n";
        },
        Wavetable::orderList);
  }

  // Cache scripts.

  void cache(std::istringstream& words) {
    const auto size = static_cast<uint32_t>(number(words));
    const auto granularity = static_cast<uint32_t>(number(words));
    std::string single;
    words >> single;
    cache_ = std::make_unique<Cache>(size, granularity, single == "single");
  }

  WaveformPtr cacheWave(const std::string& name) {
    auto& waveform = waves_[name];
    if (!waveform) {
      waveform = std::make_shared<Waveform>(name, Waveform::originProgram, constants_);
    }
    return waveform;
  }

  // block NAME POSITION SIZE STATE: a block set up directly, as the planner's walk leaves it.
  void block(std::istringstream& words) {
    std::string name;
    words >> name;
    auto pointer = std::make_shared<Cache::Pointer>();
    pointer->position = static_cast<uint32_t>(number(words));
    pointer->size = static_cast<uint32_t>(number(words));
    pointer->state = static_cast<int32_t>(number(words));
    pointer->waveform = cacheWave(name);
    cache_->insert(pointer);
    pointers_[name] = pointer;
  }

  void best(std::istringstream& words) {
    const auto size = static_cast<uint32_t>(number(words));
    std::string mode;
    words >> mode;
    auto pointer = cache_->getBestPosition(size, mode == "fit");
    out_ << "best " << size << " " << mode << ": " << pointer->position << "\n";
  }

  // alloc NAME LENGTH DIVISOR [whole]
  void alloc(std::istringstream& words) {
    std::string name;
    words >> name;
    const auto length = static_cast<uint32_t>(number(words));
    const auto divisor = static_cast<uint32_t>(number(words));
    std::string whole;
    words >> whole;
    auto pointer = cache_->allocate(cacheWave(name), length, divisor, whole == "whole");
    pointers_[name] = pointer;
    out_ << "alloc " << name << ": [" << pointer->position << "," << pointer->position + pointer->size
         << ") segments=" << pointer->segments << " mask=0x" << std::hex << pointer->addressMask
         << std::dec << "\n";
  }

  void lock(std::istringstream& words) {
    std::string name;
    words >> name;
    cacheWave(name)->locked = true;
  }

  void unlock(std::istringstream& words) {
    std::string name;
    words >> name;
    cacheWave(name)->locked = false;
  }

  Cache::PointerPtr pointerNamed(std::istringstream& words) {
    std::string name;
    words >> name;
    return name == "-" ? nullptr : pointers_.at(name);
  }

  // play NAME|- MODE
  void play(std::istringstream& words) {
    auto pointer = pointerNamed(words);
    cache_->play(pointer, static_cast<int32_t>(number(words)));
  }

  void keep(std::istringstream& words) { cache_->keep(pointerNamed(words)); }

  void contains(std::istringstream& words) {
    std::string name;
    words >> name;
    out_ << "contains " << name << ": " << (cache_->contains(pointers_.at(name)) ? "yes" : "no")
         << "\n";
  }

  void blocks(std::istringstream&) { printBlocks(); }

  void printBlocks() {
    out_ << "cache size=" << cache_->getSize() << "\n";
    for (const auto& p : cache_->getPointers()) {
      out_ << "  [" << p->position << "," << p->position + p->size << ") "
           << (p->waveform ? p->waveform->name : "-") << " state=" << p->state << "\n";
    }
  }

  DeviceConstants constants_ = getDeviceConstants(4);
  std::unique_ptr<Wavetable> table_;
  std::unique_ptr<Cache> cache_;
  std::shared_ptr<CancelCallback> cancelCallback_;
  std::map<std::string, WaveformPtr> waves_;
  std::map<std::string, Cache::PointerPtr> pointers_;
  std::ostringstream out_;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(AllocationCases, PrintedTablesEqualTheGoldenText) {
  const fs::path folder = fs::path(QUVANE_WAVES_TEST_DIR) / "allocation_cases";
  std::vector<fs::path> cases;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".case") {
      cases.push_back(entry.path());
    }
  }
  ASSERT_FALSE(cases.empty()) << "no cases in " << folder;
  std::sort(cases.begin(), cases.end());
  for (const auto& path : cases) {
    SCOPED_TRACE(path.filename().string());
    auto expectedPath = path;
    expectedPath.replace_extension(".out");
    ASSERT_TRUE(fs::exists(expectedPath)) << expectedPath;
    std::ifstream script(path);
    EXPECT_EQ(CaseRunner().run(script), readFile(expectedPath));
  }
}

}  // namespace
}  // namespace quvane::kadrel

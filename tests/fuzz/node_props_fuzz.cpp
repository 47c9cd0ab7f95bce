// Feeds arbitrary node-properties documents to the document loader and asks the rules built from
// them about node paths, as a node_props.xml in the working directory would be read in place of
// the compiled-in document.
//
// Input: a first line of lookups, then the document. The line's first byte chooses whether other
// elements of a rule count as plain properties (whose "${...}" expressions are expanded); then come
// comma-separated paths, ";" and a device type. A document that is not well-formed XML
// is refused with the XML reader's error; everything else may raise only a QVException.

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/node_props_context.hpp"
#include "quvane/node_props/node_rule.hpp"
#include "quvane/node_props/node_rule_extras.hpp"

namespace {

using namespace quvane;
using fuzz::refusedOnlyAsQVException;

// No file of this name exists, so the context reads the document from the array.
constexpr const char* kNoFile = "/nonexistent/quvane-fuzz/node_props.xml";

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = std::min(text.find(separator, begin), text.size());
    pieces.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return pieces;
}

bool plainUnlessKnown(const PTreeElement& element) {
  const std::string& name = element.first;
  return name != "desc" && name != "unit" && name != "option" && name != "preprocessor" &&
         name != "<xmlattr>";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = std::min(input.find('\n'), input.size());
  // The matrix constructors of the expression library allocate what their arguments ask for: a
  // document's own "${ones(1e5, 1e5)}" exhausts memory by design, so such documents get no plain
  // properties (the standard contexts have none anyway).
  const bool matrices = input.find("ones") != std::string_view::npos ||
                        input.find("zeros") != std::string_view::npos ||
                        input.find("eye") != std::string_view::npos;
  const bool plainProperties = lineEnd > 0 && (input.front() & 1) != 0 && !matrices;
  const std::size_t lookupsBegin = std::min<std::size_t>(lineEnd, 1);
  const std::string_view lookups = input.substr(lookupsBegin, lineEnd - lookupsBegin);
  const std::string_view document = input.substr(std::min(lineEnd + 1, input.size()));

  auto context = std::make_shared<GenericNodePropsContext>(
      kNoFile, NodePropsArray{document.data(), document.size()}, GenericNodePropsContext::PathNormalizer(),
      plainProperties ? PlainPropertyFilter(plainUnlessKnown) : PlainPropertyFilter());
  std::unique_ptr<NodeProps> props;
  try {
    props = std::make_unique<NodeProps>(context);
  } catch (const boost::property_tree::ptree_error&) {
    return 0;  // not well-formed
  }

  const std::size_t semicolon = std::min(lookups.find(';'), lookups.size());
  const std::string deviceType(lookups.substr(std::min(semicolon + 1, lookups.size())));
  for (const std::string& path : split(lookups.substr(0, semicolon), ',')) {
    refusedOnlyAsQVException([&] {
      const NodePropsItem& item = props->getItem(path);
      if (&props->getItem(path) != &item) {
        __builtin_trap();  // items are made once per key
      }
    });
    refusedOnlyAsQVException([&] { (void)props->getItemValue(path, "desc"); });
    refusedOnlyAsQVException([&] { (void)props->getProperty(path, "unit", deviceType); });
    refusedOnlyAsQVException([&] { (void)props->existingNode(path); });
    refusedOnlyAsQVException([&] { (void)props->resolveNodePath(path, "common"); });
    refusedOnlyAsQVException([&] { (void)props->hasProperty(path, "d"); });
    refusedOnlyAsQVException([&] { (void)props->getValuePreprocessor(path, deviceType); });
    refusedOnlyAsQVException([&] { (void)props->getOptionsPTree(path, deviceType); });
    refusedOnlyAsQVException([&] { (void)props->resolveKeywordValue(path, deviceType, "sigin1", ""); });
  }
  const NodeProps copy(*props);
  refusedOnlyAsQVException([&] { (void)copy.getItem("/dev1/demods/0/adcselect"); });
  return 0;
}

// Feeds arbitrary node-properties documents to the document loader and asks the rules built from
// them about node paths, as a node_props.xml in the working directory would be read in place of
// the compiled-in document.
//
// Input: a first line of lookups, then the document. The lookup line holds comma-separated paths,
// then ";" and a device type; its first byte chooses whether other elements of a rule count as
// plain properties (whose "${...}" expressions are expanded). A document that is not well-formed XML
// is refused with the XML reader's error; everything else may raise only a QVException.

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/node_props/node_props.hpp"
#include "quvane/node_props/node_props_context.hpp"
#include "quvane/node_props/node_rule.hpp"
#include "quvane/node_props/node_rule_extras.hpp"

namespace {

using namespace quvane;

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

template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (const QVException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = std::min(input.find('\n'), input.size());
  const std::string_view lookups = input.substr(0, lineEnd);
  const std::string_view document = input.substr(std::min(lineEnd + 1, input.size()));

  const bool plainProperties = !lookups.empty() && (lookups.front() & 1) != 0;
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
    guarded([&] {
      const NodePropsItem& item = props->getItem(path);
      if (&props->getItem(path) != &item) {
        __builtin_trap();  // items are made once per key
      }
    });
    guarded([&] { (void)props->getItemValue(path, "desc"); });
    guarded([&] { (void)props->getProperty(path, "unit", deviceType); });
    guarded([&] { (void)props->existingNode(path); });
    guarded([&] { (void)props->resolveNodePath(path, "common"); });
    guarded([&] { (void)props->hasProperty(path, "d"); });
    guarded([&] { (void)props->getValuePreprocessor(path, deviceType); });
    guarded([&] { (void)props->getOptionsPTree(path, deviceType); });
    guarded([&] { (void)props->resolveKeywordValue(path, deviceType, "sigin1", ""); });
  }
  const NodeProps copy(*props);
  guarded([&] { (void)copy.getItem("/dev1/demods/0/adcselect"); });
  return 0;
}

#include "quvane/broker/join_results.hpp"

#include <iterator>

#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {

namespace {

template <typename T>
std::vector<T> concatenate(kj::Array<std::vector<T>>&& lists) {
  std::size_t total = 0;
  for (const auto& list : lists) total += list.size();
  std::vector<T> joined;
  joined.reserve(total);
  for (auto& list : lists) {
    std::move(list.begin(), list.end(), std::back_inserter(joined));
  }
  return joined;
}

}  // namespace

std::vector<std::string> JoinResults::operator()(kj::Array<std::vector<std::string>>&& lists) const {
  return concatenate(std::move(lists));
}

std::vector<std::unique_ptr<LazyNodeEvent>> JoinResults::operator()(
    kj::Array<std::vector<std::unique_ptr<LazyNodeEvent>>>&& lists) const {
  return concatenate(std::move(lists));
}

std::vector<SyncTimestamp> JoinResults::operator()(kj::Array<std::vector<SyncTimestamp>>&& lists) const {
  return concatenate(std::move(lists));
}

JsonString JoinResults::operator()(kj::Array<JsonString>&& texts) const {
  std::vector<boost::json::object> objects;
  std::size_t withMembers = 0;
  std::size_t lastWithMembers = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i].string();
    boost::json::object object;
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
      // A listing nests three levels (nodes, a node, its options); the limit is spelt out so that a
      // deeper answer gets its own message.
      boost::json::parse_options options;
      options.max_depth = 16;
      boost::system::error_code error;
      boost::json::value parsed = boost::json::parse(text, error, boost::json::storage_ptr(), options);
      if (error == boost::json::error::too_deep) {
        QV_THROW(QVException("A data server's JSON listing nests more than " + std::to_string(options.max_depth) +
                             " levels deep."));
      }
      if (error || !parsed.is_object()) {
        const std::string what = error ? error.message() : std::string(boost::json::to_string(parsed.kind()));
        QV_THROW(QVException("A data server's JSON listing is no JSON object: " + what));
      }
      object = std::move(parsed.as_object());
    }
    if (!object.empty()) {
      ++withMembers;
      lastWithMembers = i;
    }
    objects.push_back(std::move(object));
  }
  if (texts.size() == 0) {
    return JsonString("{}");
  }
  if (withMembers <= 1) {
    return std::move(texts[withMembers == 0 ? 0 : lastWithMembers]);
  }
  // Written member by member: a node that several data servers list stays once per server.
  std::string merged = "{";
  bool first = true;
  for (const auto& object : objects) {
    for (const auto& member : object) {
      if (!first) merged += ',';
      first = false;
      merged += boost::json::serialize(boost::json::string_view(member.key()));
      merged += ':';
      merged += boost::json::serialize(member.value());
    }
  }
  merged += '}';
  return JsonString(std::move(merged));
}

}  // namespace quvane

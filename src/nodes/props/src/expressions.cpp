#include "quvane/node_props/expressions.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <variant>
#include <vector>

#include <boost/regex.hpp>
#include <mpParser.h>

#include "quvane/foundation/logging.hpp"

namespace quvane {
namespace {

using Parameter = std::variant<mup::int_type, std::string>;

// An integer when strtol with base 0 reads the whole text (the empty text reads as 0), cut to 32
// bits; the text itself otherwise.
Parameter parameterOf(const std::string& text) {
  if (text.empty()) {
    return mup::int_type{0};
  }
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 0);
  if (end == begin || *end != '\0' || end != begin + text.size()) {
    return text;
  }
  return static_cast<mup::int_type>(static_cast<int32_t>(value));
}

std::string parameterName(size_t index) { return "p" + std::to_string(index); }

}  // namespace

struct ParserStateKeeper::Impl {
  Impl() : parser(mup::pckCOMMON | mup::pckUNIT | mup::pckNON_COMPLEX | mup::pckSTRING | mup::pckMATRIX) {
    parser.EnableAutoCreateVar(true);
    parameters.reserve(10);
  }

  void define(size_t index) {
    const std::string name = parameterName(index);
    // A name that an expression used before it was a parameter exists already as a variable
    // created on the fly; it gives way to the parameter.
    if (parser.IsVarDefined(name)) {
      parser.RemoveVar(name);
    }
    parser.DefineVar(name, mup::Variable(parameters[index].get()));
  }

  void set(size_t index, const Parameter& parameter) {
    auto fresh = [&] {
      return std::holds_alternative<std::string>(parameter)
                 ? std::make_shared<mup::Value>(std::get<std::string>(parameter))
                 : std::make_shared<mup::Value>(std::get<mup::int_type>(parameter));
    };
    if (index >= parameters.size()) {
      parameters.push_back(fresh());
      define(index);
      return;
    }
    mup::Value& current = *parameters[index];
    if (std::holds_alternative<std::string>(parameter) && current.IsString()) {
      current = std::get<std::string>(parameter);
      return;
    }
    if (std::holds_alternative<mup::int_type>(parameter) && current.IsScalar() && current.IsInteger()) {
      current = std::get<mup::int_type>(parameter);
      return;
    }
    parameters[index] = fresh();
    parser.RemoveVar(parameterName(index));
    define(index);
  }

  mup::ParserX parser;
  std::vector<std::shared_ptr<mup::Value>> parameters;
  std::recursive_mutex mutex;
};

ParserStateKeeper::ParserStateKeeper() : impl_(std::make_unique<Impl>()) {}

ParserStateKeeper::~ParserStateKeeper() = default;

std::shared_ptr<ParserStateKeeper> ParserStateKeeper::instance() {
  static const std::shared_ptr<ParserStateKeeper> keeper(new ParserStateKeeper());
  return keeper;
}

std::unique_lock<std::recursive_mutex> ParserStateKeeper::lock() {
  return std::unique_lock<std::recursive_mutex>(impl_->mutex);
}

void ParserStateKeeper::setParameters(const NodeCaptures& captures) {
  const auto guard = lock();
  for (size_t i = 0; i < captures.size(); ++i) {
    const Parameter parameter =
        captures[i].matched ? parameterOf(captures[i].text) : Parameter{mup::int_type{0}};
    try {
      impl_->set(i, parameter);
    } catch (const mup::ParserError& error) {
      QV_LOG(error) << "Error creating parameter p" << i << ": " << error.GetMsg();
    }
  }
}

std::string ParserStateKeeper::evaluate(const std::string& expression) {
  const auto guard = lock();
  std::string result = "[ERROR]";
  try {
    impl_->parser.SetExpr(expression);
    const mup::IValue& value = impl_->parser.Eval();
    result = value.GetType() == 's' ? value.GetString() : value.ToString();
  } catch (const mup::ParserError& error) {
    QV_LOG(error) << "Error evaluating '" << expression << "': " << error.GetMsg();
  }
  return result;
}

std::map<std::string, std::string> expandExpressions(const std::map<std::string, std::string>& texts,
                                                     const NodeCaptures& captures) {
  static const boost::regex expressionPattern(R"(\$\{([^}]+)\})");
  std::map<std::string, std::string> result;
  std::shared_ptr<ParserStateKeeper> keeper;
  std::unique_lock<std::recursive_mutex> guard;
  for (const auto& [key, original] : texts) {
    std::string text = original;
    boost::smatch match;
    int replacements = 0;
    while (boost::regex_search(text, match, expressionPattern)) {
      if (replacements == kMaxExpressionReplacements) {
        QV_LOG(warning) << "Stopped expanding expressions of " << key << " after " << replacements
                        << " replacements";
        break;
      }
      if (!keeper) {
        keeper = ParserStateKeeper::instance();
        guard = keeper->lock();
        keeper->setParameters(captures);
      }
      const std::string value = keeper->evaluate(match[1].str());
      text = match.prefix().str() + value + match.suffix().str();
      ++replacements;
    }
    result.emplace(key, std::move(text));
  }
  return result;
}

}  // namespace quvane

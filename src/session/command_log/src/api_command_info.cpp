#include "quvane/command_log/api_command_info.hpp"

#include <boost/format.hpp>

#include "quvane/command_log/api_command_log_writer.hpp"
#include "quvane/foundation/vector_element_type.hpp"
#include "value_text.hpp"

namespace quvane {

std::string makeVectorDummyVar(const VectorParams& params) {
  const auto type = static_cast<QVVectorElementType_enum>(static_cast<int32_t>(params.elementType));
  const std::string name =
      elementTypeToString(type, [](QVVectorElementType_enum) { return std::string("unknown"); });
  return "vector_" + name + "_" + (boost::format("%1%") % params.elementCount).str();
}

std::unique_ptr<ApiCommandInfo> ApiCommandInfo::makeSingleCommand() const { return {}; }

template <typename T>
void GenericApiCommandInfo<T>::writeTo(ApiCommandLogWriter& writer) const {
  writer.writeCommand(code_, path_, value_);
}

template class GenericApiCommandInfo<std::string>;
template class GenericApiCommandInfo<unsigned int>;
template class GenericApiCommandInfo<long long>;
template class GenericApiCommandInfo<double>;
template class GenericApiCommandInfo<std::complex<double>>;
template class GenericApiCommandInfo<VectorParams>;

void BasicApiCommandInfo::writeTo(ApiCommandLogWriter& writer) const {
  if (const auto* poll = std::get_if<Poll>(&argument_)) {
    writer.writeCommand(code_, poll->duration, poll->timeout);
    return;
  }
  if (!writer.accepts(code_)) {
    return;
  }
  writer.writeHeaderIfPending();
  const LogFormatter& f = writer.formatter();
  std::string line = f.apiCommand(code_);
  if (const auto* timeout = std::get_if<int64_t>(&argument_)) {
    line += f.argsOpen() + std::to_string(*timeout);
  } else if (const auto* text = std::get_if<std::string>(&argument_)) {
    line += f.argsOpen() + f.quote(*text);
  }
  writer.writeLine(line + f.commandEnd(), true);
}

void BeginTransactionInfo::writeTo(ApiCommandLogWriter& writer) const {
  if (!writer.accepts(code_)) {
    return;
  }
  writer.setFirstListItem(true);
  writer.writeHeaderIfPending();
  writer.writeLine(writer.formatter().apiCommand(code_), false);
}

namespace {
uint32_t singleCommandCode(double) { return ApiCommand::setDouble; }
uint32_t singleCommandCode(const std::complex<double>&) { return ApiCommand::setComplex; }
uint32_t singleCommandCode(long long) { return ApiCommand::setInt; }
uint32_t singleCommandCode(const VectorParams&) { return ApiCommand::setVector; }
}  // namespace

template <typename T>
void NodeValListItem<T>::writeTo(ApiCommandLogWriter& writer) const {
  if (!writer.accepts(code_)) {
    return;
  }
  writer.writeHeaderIfPending();
  const LogFormatter& f = writer.formatter();
  std::string text = writer.firstListItem() ? std::string() : f.argSeparator() + "\n" + f.listIndent();
  text += f.listOpen() + f.quote(path_) + f.argSeparator() + detail::valueText(f, value_) + f.listClose();
  writer.setFirstListItem(false);
  writer.writeLine(text, false);
}

template <typename T>
std::unique_ptr<ApiCommandInfo> NodeValListItem<T>::makeSingleCommand() const {
  return std::make_unique<GenericApiCommandInfo<T>>(singleCommandCode(value_), path_, value_);
}

template class NodeValListItem<double>;
template class NodeValListItem<std::complex<double>>;
template class NodeValListItem<long long>;
template class NodeValListItem<VectorParams>;

void ConnectServerInfo::writeTo(ApiCommandLogWriter& writer) const {
  writer.setConnectionParameters({host_, port_, apiLevel_});
}

}  // namespace quvane

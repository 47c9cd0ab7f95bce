#include "quvane/kadrel_builtins/custom_functions_exception.hpp"

namespace quvane::kadrel {

namespace {
// Both classes fall back to the same text.
constexpr const char* kEmptyText = "CustomFunctions Exception";
}  // namespace

CustomFunctionsException::CustomFunctionsException(std::string message)
    : MessageException(std::move(message), kEmptyText) {}

CustomFunctionsValueException::CustomFunctionsValueException(std::string message,
                                                             std::size_t argumentIndex)
    : MessageException(std::move(message), kEmptyText), argumentIndex(argumentIndex) {}

}  // namespace quvane::kadrel

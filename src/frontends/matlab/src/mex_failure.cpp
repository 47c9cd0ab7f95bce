#include "quvane/matlab/mex_failure.hpp"

#include <new>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"

namespace quvane::detail {
namespace {

std::string identifierOf(int32_t code) { return "qvAPI:error_" + std::to_string(code); }

}  // namespace

MexFailure mexFailureOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const FrontEndError& e) {
    return {e.identifier(), e.what()};
  } catch (const QVAPIException& e) {
    return {identifierOf(e.code()), e.what()};
  } catch (const std::bad_alloc&) {
    return {identifierOf(QV_ERROR_MALLOC), "Out of memory: qvDAQ could not allocate what the statement needed."};
  } catch (const std::exception& e) {
    return {kFailed, e.what()};
  } catch (...) {
    return {kFailed, "Unhandled error occured in qvDAQ.\n"};
  }
}

}  // namespace quvane::detail

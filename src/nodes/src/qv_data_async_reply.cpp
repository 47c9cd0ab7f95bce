#include "quvane/nodes/qv_data_async_reply.hpp"

#include "record_decoding.hpp"
#include "timed_append.hpp"

namespace quvane {

void SampleTraits<CoreAsyncReply>::decodeEvent(const QVEvent& event, std::vector<CoreAsyncReply>& out) {
  detail::decodeRecords<QVAsyncReply>(event, out);
}

void SampleTraits<CoreAsyncReply>::appendEvent(qvData<CoreAsyncReply>& node, const QVEvent& event) {
  detail::appendTimedRecords(node, event);
}

template class qvData<CoreAsyncReply>;

}  // namespace quvane

#include "quvane/nodes/qv_data_scalar.hpp"
#include "record_decoding.hpp"

namespace quvane {

void SampleTraits<CoreDioSample>::decodeEvent(const QVEvent& event, std::vector<CoreDioSample>& out) {
  detail::decodeRecords<QVDioSample>(event, out);
}

template class qvData<CoreDioSample>;

}  // namespace quvane

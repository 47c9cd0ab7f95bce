#include "quvane/nodes/qv_data_waves.hpp"

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace detail {

void throwNoWaveEvents() { QV_THROW(QVException("Module result waves cannot be appended from events.")); }

}  // namespace detail

template class qvData<CoreSweeperWave>;
template class qvData<CoreSpectrumWave>;
template class qvData<CoreAdvisorWave>;

}  // namespace quvane

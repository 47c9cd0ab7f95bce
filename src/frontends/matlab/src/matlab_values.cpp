#include "quvane/matlab/matlab_values.hpp"

#include "quvane/discovery/device_connectivity.hpp"
#include "quvane/nodes/sample_records.hpp"

namespace quvane {

MxArrayPtr toMatlabString(const std::string& text) {
  return createString(text);
}

MxArrayPtr toMatlabStringCell(const std::vector<std::string>& texts) {
  MxArrayPtr cell = createCell(1, texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    setCell(cell.get(), i, createString(texts[i]));
  }
  return cell;
}

MxArrayPtr toMatlabDouble(double value) {
  return createScalar<double>(mxDOUBLE_CLASS, value);
}

MxArrayPtr toMatlabComplex(double real, double imag) {
  MxArrayPtr array = createNumeric(1, 1, mxDOUBLE_CLASS, mxCOMPLEX);
  *mxGetPr(array.get()) = real;
  *mxGetPi(array.get()) = imag;
  return array;
}

MxArrayPtr toMatlabInt64(int64_t value) {
  return createScalar<int64_t>(mxINT64_CLASS, value);
}

MxArrayPtr toMatlabUint64(uint64_t value) {
  return createScalar<uint64_t>(mxUINT64_CLASS, value);
}

MxArrayPtr toMatlabUint32(uint32_t value) {
  return createScalar<uint32_t>(mxUINT32_CLASS, value);
}

MxArrayPtr toMatlabLogical(bool value) {
  return createLogicalScalar(value);
}

MxArrayPtr toMatlab(const CoreDemodSample& sample) {
  MxArrayPtr result = createStruct(
      1, 1, {"timestamp", "x", "y", "frequency", "phase", "bits", "trigger", "auxin0", "auxin1"});
  mxArray* s = result.get();
  setField(s, 0, 0, toMatlabUint64(sample.timestamp));
  setField(s, 0, 1, toMatlabDouble(sample.x));
  setField(s, 0, 2, toMatlabDouble(sample.y));
  setField(s, 0, 3, toMatlabDouble(sample.frequency));
  setField(s, 0, 4, toMatlabDouble(sample.phase));
  setField(s, 0, 5, toMatlabUint32(sample.bits));
  setField(s, 0, 6, toMatlabUint32(sample.trigger));
  setField(s, 0, 7, toMatlabDouble(sample.auxin0));
  setField(s, 0, 8, toMatlabDouble(sample.auxin1));
  return result;
}

MxArrayPtr toMatlab(const CoreDioSample& sample) {
  MxArrayPtr result = createStruct(1, 1, {"timestamp", "bits"});
  setField(result.get(), 0, 0, toMatlabUint64(sample.timestamp));
  setField(result.get(), 0, 1, toMatlabUint32(sample.bits));
  return result;
}

MxArrayPtr toMatlab(const CoreAuxInSample& sample) {
  MxArrayPtr result = createStruct(1, 1, {"timestamp", "ch0", "ch1"});
  setField(result.get(), 0, 0, toMatlabUint64(sample.timestamp));
  setField(result.get(), 0, 1, toMatlabDouble(sample.ch0));
  setField(result.get(), 0, 2, toMatlabDouble(sample.ch1));
  return result;
}

MxArrayPtr toMatlab(const DiscoveredDevice& device) {
  MxArrayPtr result = createStruct(
      1, 1,
      {"timestamp", "deviceid", "devicetype", "serveraddress", "serverport", "apilevel", "serverversion",
       "minclientrev", "discoverable", "interfaces", "connected", "available", "owner", "status", "statusflags",
       "options", "firmwarerev", "minserverrev"});
  mxArray* s = result.get();
  setField(s, 0, 0, toMatlabUint64(device.timestamp));
  setField(s, 0, 1, toMatlabString(device.id));
  setField(s, 0, 2, toMatlabString(device.type));
  setField(s, 0, 3, toMatlabString(device.serverAddress));
  setField(s, 0, 4, toMatlabDouble(device.serverPort));
  setField(s, 0, 5, toMatlabDouble(device.apiLevel));
  setField(s, 0, 6, toMatlabString(device.serverVersion));
  setField(s, 0, 7, toMatlabUint32(device.minClientRev));
  setField(s, 0, 8, toMatlabLogical(device.discoverable));
  setField(s, 0, 9, toMatlabStringCell(device.interfaces));
  setField(s, 0, 10, toMatlabString(device.connected));
  setField(s, 0, 11, toMatlabLogical(device.available));
  setField(s, 0, 12, toMatlabString(device.owner));
  setField(s, 0, 13, toMatlabString(device.status));
  setField(s, 0, 14, toMatlabUint32(device.statusFlags));
  setField(s, 0, 15, toMatlabStringCell(device.options));
  setField(s, 0, 16, toMatlabUint32(device.firmwareRev));
  setField(s, 0, 17, toMatlabUint32(device.minServRev));
  return result;
}

}  // namespace quvane

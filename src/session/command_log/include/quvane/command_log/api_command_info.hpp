#pragma once

// Entries of the API command log. A session operation builds one entry on the stack and hands
// it to its sink; the entry writes itself through the sink's writer.
//
// Which entry each operation logs:
//   sets (plain and sync)      GenericApiCommandInfo<double | long long | std::string (text or bytes)>
//   setComplex, setVector      GenericApiCommandInfo<std::complex<double>>, <VectorParams>
//   listNodes, get             GenericApiCommandInfo<unsigned int> (path, flags)
//   connectDevice              GenericApiCommandInfo<std::string> (serial, interface)
//   gets, subscribe, unsubscribe, getAsEvent, disconnectDevice   BasicApiCommandInfo (code, path)
//   update, sync, echoDevice   BasicApiCommandInfo (code)
//   pollEvent                  BasicApiCommandInfo (code, time-out in ms)
//   poll                       BasicApiCommandInfo (code, duration in s, time-out in ms)
//   transactions               BeginTransactionInfo, NodeValListItem<T> with code transactionItem,
//                              BasicApiCommandInfo (endTransaction)
//   connect                    ConnectServerInfo (stored for the log's connect line)

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace quvane {

class ApiCommandLogWriter;

/// Command codes of the logged API operations. A code's highest set bit is its bit in the mask
/// of enabled commands, so the three transaction codes share the bit 0x40000000.
struct ApiCommand {
  enum Code : uint32_t {
    setDouble = 0x00000001,
    setInt = 0x00000002,
    setByte = 0x00000004,
    setString = 0x00000008,
    syncSetDouble = 0x00000010,
    syncSetInt = 0x00000020,
    syncSetByte = 0x00000040,
    syncSetString = 0x00000080,
    getDouble = 0x00000100,
    getInt = 0x00000200,
    getByte = 0x00000400,
    getString = 0x00000800,
    getSample = 0x00001000,
    getDIO = 0x00002000,
    getAuxInSample = 0x00004000,
    getComplex = 0x00008000,
    listNodes = 0x00010000,
    subscribe = 0x00020000,
    unsubscribe = 0x00040000,
    getAsEvent = 0x00080000,
    update = 0x00100000,
    pollEvent = 0x00200000,
    poll = 0x00400000,
    connectDevice = 0x00800000,
    disconnectDevice = 0x01000000,
    sync = 0x02000000,
    echoDevice = 0x04000000,
    get = 0x08000000,
    setComplex = 0x10000000,
    setVector = 0x20000000,
    beginTransaction = 0x40000000,
    endTransaction = 0x40000001,
    transactionItem = 0x40000002,
  };
};

/// Every command code enabled.
inline constexpr uint32_t allApiCommands = 0xFFFFFFFFu;

/// What a vector set logs of its vector: the element type (`QVVectorElementType_enum`) and the
/// element count, never the data.
struct VectorParams {
  uint32_t elementType = 0;
  uint64_t elementCount = 0;
};

/// The name that stands for a vector's data in a log line, as in vector_double_1024.
std::string makeVectorDummyVar(const VectorParams& params);

/// One logged operation.
class ApiCommandInfo {
 public:
  virtual ~ApiCommandInfo() = default;
  virtual void writeTo(ApiCommandLogWriter& writer) const = 0;
  /// The stand-alone command of a transaction item; empty for every other entry.
  virtual std::unique_ptr<ApiCommandInfo> makeSingleCommand() const;

 protected:
  ApiCommandInfo() = default;
  ApiCommandInfo(const ApiCommandInfo&) = default;
  ApiCommandInfo& operator=(const ApiCommandInfo&) = default;
};

/// Where a session hands its entries.
class ApiCommandInfoSink {
 public:
  virtual ~ApiCommandInfoSink() = default;
  virtual void record(const ApiCommandInfo& entry) = 0;
};

/// A command with a node path (or device serial) and one typed value.
template <typename T>
class GenericApiCommandInfo : public ApiCommandInfo {
 public:
  GenericApiCommandInfo(uint32_t code, std::string path, T value)
      : code_(code), path_(std::move(path)), value_(std::move(value)) {}

  void writeTo(ApiCommandLogWriter& writer) const override;

  uint32_t code() const noexcept { return code_; }
  const std::string& path() const noexcept { return path_; }
  const T& value() const noexcept { return value_; }

 private:
  uint32_t code_;
  std::string path_;
  T value_;
};

extern template class GenericApiCommandInfo<std::string>;
extern template class GenericApiCommandInfo<unsigned int>;
extern template class GenericApiCommandInfo<long long>;
extern template class GenericApiCommandInfo<double>;
extern template class GenericApiCommandInfo<std::complex<double>>;
extern template class GenericApiCommandInfo<VectorParams>;

/// A command with no argument, a time-out (pollEvent), a duration and a time-out (poll), or a
/// path or device serial. The code 0x40000001 without argument closes a transaction.
class BasicApiCommandInfo : public ApiCommandInfo {
 public:
  struct Poll {
    double duration;
    int64_t timeout;
  };

  explicit BasicApiCommandInfo(uint32_t code) : code_(code) {}
  BasicApiCommandInfo(uint32_t code, int64_t timeout) : code_(code), argument_(timeout) {}
  BasicApiCommandInfo(uint32_t code, double duration, int64_t timeout)
      : code_(code), argument_(Poll{duration, timeout}) {}
  BasicApiCommandInfo(uint32_t code, std::string text) : code_(code), argument_(std::move(text)) {}

  void writeTo(ApiCommandLogWriter& writer) const override;

  uint32_t code() const noexcept { return code_; }

 private:
  uint32_t code_;
  std::variant<std::monostate, int64_t, Poll, std::string> argument_;
};

/// Opens a transaction: the statement stays open until the end-of-transaction entry.
class BeginTransactionInfo : public ApiCommandInfo {
 public:
  explicit BeginTransactionInfo(uint32_t code = ApiCommand::beginTransaction) : code_(code) {}
  void writeTo(ApiCommandLogWriter& writer) const override;

 private:
  uint32_t code_;
};

/// One set inside an open transaction.
template <typename T>
class NodeValListItem : public ApiCommandInfo {
 public:
  NodeValListItem(uint32_t code, std::string path, T value)
      : code_(code), path_(std::move(path)), value_(std::move(value)) {}

  void writeTo(ApiCommandLogWriter& writer) const override;
  /// The same set as a command of its own (setDouble, setComplex, setInt or setVector).
  std::unique_ptr<ApiCommandInfo> makeSingleCommand() const override;

 private:
  uint32_t code_;
  std::string path_;
  T value_;
};

extern template class NodeValListItem<double>;
extern template class NodeValListItem<std::complex<double>>;
extern template class NodeValListItem<long long>;
extern template class NodeValListItem<VectorParams>;

/// Stores the connection of the session, which the log's connect line names; writes nothing.
class ConnectServerInfo : public ApiCommandInfo {
 public:
  ConnectServerInfo(std::string host, uint16_t port, int32_t apiLevel)
      : host_(std::move(host)), port_(port), apiLevel_(apiLevel) {}
  void writeTo(ApiCommandLogWriter& writer) const override;

 private:
  std::string host_;
  uint16_t port_;
  int32_t apiLevel_;
};

}  // namespace quvane

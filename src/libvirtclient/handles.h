#pragma once

// RAII owners for every libvirt object. This file (with handles.cpp, which
// closes connections) is the only one that may call the vir*Free / vir*Close
// functions; everything else holds these pointers. Private to libvirtclient.

#include <libvirt/libvirt.h>
#include <libvirt/virterror.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "libvirtclient/connect_ptr.h"

namespace tovik::libvirtclient {

struct DomainFree {
  void operator()(virDomainPtr domain) const { virDomainFree(domain); }
};
struct StoragePoolFree {
  void operator()(virStoragePoolPtr pool) const { virStoragePoolFree(pool); }
};
struct StorageVolFree {
  void operator()(virStorageVolPtr volume) const { virStorageVolFree(volume); }
};
struct NetworkFree {
  void operator()(virNetworkPtr network) const { virNetworkFree(network); }
};
struct SnapshotFree {
  void operator()(virDomainSnapshotPtr snapshot) const { virDomainSnapshotFree(snapshot); }
};
// A stream must be finished (virStreamFinish) or aborted by its user before it
// is released; release only drops the reference.
struct StreamFree {
  void operator()(virStreamPtr stream) const { virStreamFree(stream); }
};

// The interface list of virDomainInterfaceAddresses.
struct DomainInterfaceFree {
  void operator()(virDomainInterfacePtr interface) const { virDomainInterfaceFree(interface); }
};
using DomainInterfacePtr = std::unique_ptr<virDomainInterface, DomainInterfaceFree>;

// The record list of virConnectGetAllDomainStats (it frees the records' domains too).
struct DomainStatsListFree {
  void operator()(virDomainStatsRecordPtr* records) const { virDomainStatsRecordListFree(records); }
};
using DomainStatsListPtr = std::unique_ptr<virDomainStatsRecordPtr, DomainStatsListFree>;

// A typed parameter list libvirt allocated (job stats) or one built with
// virTypedParamsAdd* (migration parameters).
class TypedParams {
 public:
  TypedParams() = default;
  TypedParams(const TypedParams&) = delete;
  TypedParams& operator=(const TypedParams&) = delete;
  ~TypedParams() { virTypedParamsFree(params_, count_); }
  virTypedParameterPtr get() const { return params_; }
  int count() const { return count_; }
  virTypedParameterPtr* out() { return &params_; }
  int* out_count() { return &count_; }
  int* out_capacity() { return &capacity_; }

 private:
  virTypedParameterPtr params_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

using DomainPtr = std::unique_ptr<virDomain, DomainFree>;
using StoragePoolPtr = std::unique_ptr<virStoragePool, StoragePoolFree>;
using StorageVolPtr = std::unique_ptr<virStorageVol, StorageVolFree>;
using NetworkPtr = std::unique_ptr<virNetwork, NetworkFree>;
using SnapshotPtr = std::unique_ptr<virDomainSnapshot, SnapshotFree>;
using StreamPtr = std::unique_ptr<virStream, StreamFree>;

// Closes the connection now and gives virConnectClose's result (the remaining
// reference count, or -1 with libvirt's error set).
inline int CloseConnection(ConnectPtr connection) { return virConnectClose(connection.release()); }

// Adopts an array returned by a virConnectListAll* style call: every element
// becomes an owner, then the array itself is released.
template <typename Owner, typename Raw>
std::vector<Owner> AdoptList(Raw* items, int count) {
  std::vector<Owner> owners;
  if (items == nullptr) return owners;
  owners.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int i = 0; i < count; ++i) owners.emplace_back(items[i]);
  std::free(items);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
  return owners;
}

// Copies a string that libvirt allocated and releases it; nullptr gives "".
inline std::string TakeString(char* text) {
  if (text == nullptr) return {};
  std::string copy(text);
  std::free(text);  // NOLINT(cppcoreguidelines-no-malloc,cppcoreguidelines-owning-memory)
  return copy;
}

}  // namespace tovik::libvirtclient

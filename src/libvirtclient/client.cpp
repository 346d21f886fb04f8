/*
 * Creates, closes and serves the basic calls of the libvirt client. NewClient opens the
 * connection, makes sure the managed pool exists and clears abandoned imports before a Client is
 * built, so callers never receive a half-prepared one. The Client then owns the connection until
 * Close() and shares its activity log with whoever else holds the pointer.
 */
#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"

#include <libvirt/libvirt.h>

#include "libvirtclient/console_stream.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/image_library_helpers.h"
#include "libvirtclient/managed_pool.h"

namespace tovik::libvirtclient {

namespace {
constexpr std::size_t kActivityLimit = 50;
}  // namespace

std::shared_ptr<activity::Logger> NewActivityLog() { return std::make_shared<activity::Logger>(kActivityLimit); }

// A null log is replaced by a new one, which is why the rest of the class can use activity_
// without a test.
Client::Client(ConnectPtr connection, std::string iso_pool_name, std::string template_pool_name,
               std::shared_ptr<activity::Logger> activity)
    : connection_(std::move(connection)),
      activity_(activity ? std::move(activity) : NewActivityLog()),
      iso_pool_name_(std::move(iso_pool_name)),
      template_pool_name_(std::move(template_pool_name)) {}

Client::~Client() = default;

Result<std::unique_ptr<Client>> NewClient(const std::string& uri, const std::string& iso_pool_name,
                                          const std::string& template_pool_name) {
  InitializeLibvirt();
  // libvirt chooses its default hypervisor when it is given a null name, so an empty URI is passed
  // as null.
  ConnectPtr connection(virConnectOpen(uri.empty() ? nullptr : uri.c_str()));
  if (!connection) return LastError().Wrap("libvirt connect");
  if (Status pool = EnsureManagedPool(connection.get()); !pool) {
    return pool.error().Wrap("failed to setup managed image pool");
  }
  RemoveAbandonedImports(connection.get());
  return std::make_unique<Client>(std::move(connection), iso_pool_name, template_pool_name);
}

Status Client::Close() {
  // Makes a repeated Close a success that does nothing.
  if (!connection_) return {};
  // Only a negative result is a failure; virConnectClose itself answers with a positive count when
  // other references to the connection remain.
  if (CloseConnection(std::move(connection_)) < 0) return LastError();
  return {};
}

std::vector<core::ActivityEvent> Client::GetActivity() { return activity_->Get(); }

Result<std::unique_ptr<ByteChannel>> Client::OpenConsole(const std::string& name) {
  DomainPtr domain(virDomainLookupByName(connection_.get(), name.c_str()));
  if (!domain) return LastError().Wrap(kLookupDomainContext);
  return ConsoleStream::Open(connection_.get(), domain.get());
}

}  // namespace tovik::libvirtclient

#include "libvirtclient/client.h"

#include <libvirt/libvirt.h>

#include "libvirtclient/async_console_stream.h"
#include "libvirtclient/connection.h"
#include "libvirtclient/console_stream.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/event_loop.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/image_library_records.h"
#include "libvirtclient/managed_pool.h"
#include "libvirtclient/pooled_source.h"

namespace tovik::libvirtclient {

namespace {

constexpr std::size_t kActivityLimit = 50;

// The client and connection of the operation running on this thread.
thread_local const Client* t_operation_client = nullptr;
thread_local _virConnect* t_operation_connection = nullptr;

}  // namespace

Result<ConnectPtr> OpenConnection(const std::string& uri) {
  InitializeLibvirt();
  ConnectPtr connection(virConnectOpen(uri.empty() ? nullptr : uri.c_str()));
  if (!connection) return LastError().Wrap("libvirt connect");
  if (Status pool = EnsureManagedPool(connection.get()); !pool) {
    return pool.error().Wrap("failed to setup managed image pool");
  }
  RemoveAbandonedImports(connection.get());
  return connection;
}

std::shared_ptr<activity::Log> NewActivityLog() { return std::make_shared<activity::Log>(kActivityLimit); }

Result<ConnectPtr> OpenRemoteConnection(const std::string& uri) {
  InitializeLibvirt();
  ConnectPtr connection(virConnectOpen(uri.c_str()));
  if (!connection) return LastError().Wrap("libvirt connect");
  if (Status pool = EnsureManagedPool(connection.get(), PoolFolder::kOnHypervisor); !pool) {
    return pool.error().Wrap("failed to setup managed image pool");
  }
  return connection;
}

Client::Client(std::shared_ptr<ConnectionSource> source, std::string iso_pool_name, std::string template_pool_name,
               bool remote, std::shared_ptr<activity::Log> activity)
    : source_(std::move(source)),
      activity_(activity ? std::move(activity) : NewActivityLog()),
      iso_pool_name_(std::move(iso_pool_name)),
      template_pool_name_(std::move(template_pool_name)),
      remote_(remote) {}

Client::~Client() = default;

Result<std::unique_ptr<Client>> NewClient(const std::string& uri, const std::string& iso_pool_name,
                                          const std::string& template_pool_name) {
  auto connection = OpenConnection(uri);
  if (!connection) return connection.error();
  return std::make_unique<Client>(std::make_shared<SingleConnection>(std::move(*connection)), iso_pool_name,
                                  template_pool_name);
}

Result<std::unique_ptr<Client>> NewReconnectingClient(const std::string& uri, const std::string& iso_pool_name,
                                                      const std::string& template_pool_name) {
  StartEventLoop();
  auto connection = OpenConnection(uri);
  if (!connection) return connection.error();
  auto source =
      std::make_shared<PooledSource>(ConnectionSettings{.uri = uri}, PoolSizeFor(uri), std::move(*connection));
  return std::make_unique<Client>(std::move(source), iso_pool_name, template_pool_name);
}

Client::OperationScope::OperationScope(const Client& client, _virConnect* connection)
    : previous_client_(t_operation_client), previous_connection_(t_operation_connection) {
  t_operation_client = &client;
  t_operation_connection = connection;
}

Client::OperationScope::~OperationScope() {
  t_operation_client = previous_client_;
  t_operation_connection = previous_connection_;
}

_virConnect* Client::connection() const {
  if (t_operation_client == this) return t_operation_connection;
  auto link = source_->Current();
  return link ? link->connection() : nullptr;
}

Status Client::Close() { return source_->Close(); }

std::unique_ptr<ConnectionWatch> Client::WatchConnection(const std::function<void()>& on_lost) {
  return source_->Watch(on_lost);
}

std::vector<core::ActivityEvent> Client::GetActivity() { return activity_->Get(); }

Result<std::unique_ptr<ByteChannel>> Client::OpenConsole(const std::string& name) {
  return run([&]() -> Result<std::unique_ptr<ByteChannel>> {
    DomainPtr domain(virDomainLookupByName(connection(), name.c_str()));
    if (!domain) return LastError().Wrap(kLookupDomainContext);
    return ConsoleStream::Open(connection(), domain.get());
  });
}

Result<std::unique_ptr<AsyncConsole>> Client::OpenAsyncConsole(const std::string& name) {
  return run([&]() -> Result<std::unique_ptr<AsyncConsole>> {
    DomainPtr domain(virDomainLookupByName(connection(), name.c_str()));
    if (!domain) return LastError().Wrap(kLookupDomainContext);
    return OpenAsyncConsoleStream(connection(), domain.get());
  });
}

}  // namespace tovik::libvirtclient

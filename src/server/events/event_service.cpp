#include "server/events/event_service.h"

#include <utility>

#include "core/records_json.h"
#include "libvirtclient/events/event.h"
#include "libvirtclient/events/event_monitor.h"

namespace tovik::server::events {

EventFields FieldsOf(const libvirtclient::events::Event& event) {
  EventFields fields;
  fields.kind = libvirtclient::events::KindName(event.kind);
  fields.type = event.type;
  fields.uuid = event.uuid;
  fields.name = event.name;
  fields.state = event.state;
  fields.time = event.time;
  if (event.kind == libvirtclient::events::Kind::kDevice) fields.extra["device"] = event.device;
  return fields;
}

EventFields FieldsOf(const core::ActivityEvent& entry, std::string uuid) {
  EventFields fields;
  fields.kind = "activity";
  fields.type = entry.Action;
  fields.uuid = std::move(uuid);
  fields.name = entry.Target;
  fields.time = entry.Timestamp;
  fields.extra["entry"] = core::ToJSONValue(entry);
  return fields;
}

EventService::EventService(const EventOptions& options)
    : hub_(std::make_shared<EventHub>(options.limits)),
      keep_alive_(options.keep_alive),
      activity_log_(options.activity_log) {
  if (options.watch_hypervisor) {
    monitor_ = std::make_unique<libvirtclient::events::EventMonitor>(
        options.libvirt_uri, [hub = hub_](const libvirtclient::events::Event& event) {
          EventFields fields = FieldsOf(event);
          fields.extra["host"] = "local";
          hub->Publish(fields);
        });
  }
  if (activity_log_) {
    activity_log_->SetObserver([hub = hub_, monitor = monitor_.get()](const core::ActivityEvent& entry) {
      hub->Publish(FieldsOf(entry, monitor ? monitor->DomainUUID(entry.Target) : ""));
    });
  }
}

EventService::~EventService() { Stop(); }

bool EventService::monitor_connected() const { return monitor_ && monitor_->Connected(); }

void EventService::Stop() {
  if (activity_log_) activity_log_->SetObserver({});
  // Forgetting the log lets a second Stop, such as the destructor's, run after the log is gone.
  activity_log_ = nullptr;
  if (monitor_) monitor_->Stop();
  hub_->Close();
}

}  // namespace tovik::server::events

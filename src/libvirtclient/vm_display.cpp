// A running VM's graphical display: its socket for a viewer and its screen
// as an image.

#include <libvirt/libvirt.h>

#include <pugixml.hpp>

#include "libvirtclient/client.h"
#include "libvirtclient/display_transport.h"
#include "libvirtclient/errors.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/vm_lookup.h"

namespace tovik::libvirtclient {

namespace {

// A screenshot larger than this is refused (a 4K screen in PPM is ~25 MB).
constexpr std::size_t kScreenshotLimitBytes = 64 << 20;

bool definesGraphics(virDomainPtr domain) {
  std::string xml = TakeString(virDomainGetXMLDesc(domain, 0));
  if (xml.empty()) {
    virResetLastError();
    return false;
  }
  pugi::xml_document document;
  if (!document.load_buffer(xml.data(), xml.size())) return false;
  return static_cast<bool>(document.document_element().child("devices").child("graphics"));
}

// What a screenshot needs: a running (or paused) domain. Its image comes
// through a stream, which works over any connection.
Status checkRunning(virDomainPtr domain) {
  int state = 0;
  int reason = 0;
  if (virDomainGetState(domain, &state, &reason, 0) < 0) return LastError().Wrap("failed to get domain state");
  if (state != VIR_DOMAIN_RUNNING && state != VIR_DOMAIN_PAUSED) {
    return core::Error(std::string(kVMNotRunning), core::ErrorKind::kConflict);
  }
  return {};
}

core::Error noDisplay() { return core::Error(std::string(kVMHasNoDisplay), core::ErrorKind::kConflict); }

// A display needs a local connection too (libvirt hands its socket over as
// a descriptor), and a display in the definition.
Status checkDisplayable(virConnectPtr connection, virDomainPtr domain) {
  const std::string uri = TakeString(virConnectGetURI(connection));
  if (const std::string transport = RemoteTransportOf(uri); !transport.empty()) {
    return core::Error("graphical display not available over " + transport, core::ErrorKind::kConflict);
  }
  if (Status running = checkRunning(domain); !running) return running;
  if (!definesGraphics(domain)) return noDisplay();
  return {};
}

// Every byte of the stream up to its end, at most the limit; the stream is
// finished, or aborted on failure.
Result<std::string> receiveAll(virStreamPtr stream) {
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    int count = virStreamRecv(stream, chunk, sizeof chunk);
    if (count < 0) {
      core::Error error = LastError().Wrap("failed to receive screenshot");
      virStreamAbort(stream);
      return error;
    }
    if (count == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(count));
    if (bytes.size() > kScreenshotLimitBytes) {
      virStreamAbort(stream);
      return core::Error("screenshot larger than 64 MiB");
    }
  }
  if (virStreamFinish(stream) < 0) return LastError().Wrap("failed to receive screenshot");
  return bytes;
}

// The screen of whatever video device the domain has; a domain without a
// display in its definition is refused only when the hypervisor has no
// screen to give.
Result<ScreenImageBytes> screenshotOf(virConnectPtr connection, virDomainPtr domain) {
  if (Status running = checkRunning(domain); !running) return running.error();
  StreamPtr stream(virStreamNew(connection, 0));
  if (!stream) return LastError().Wrap(kCreateStreamContext);
  std::string mime_type = TakeString(virDomainScreenshot(domain, stream.get(), 0, 0));
  if (mime_type.empty()) {
    core::Error error = LastError().Wrap("failed to take screenshot");
    virStreamAbort(stream.get());
    virResetLastError();
    return definesGraphics(domain) ? error : noDisplay();
  }
  auto bytes = receiveAll(stream.get());
  if (!bytes) return bytes.error();
  return ScreenImageBytes{.mime_type = std::move(mime_type), .bytes = std::move(*bytes)};
}

}  // namespace

Status Client::CheckVMDisplay(const std::string& uuid) {
  return run([&]() -> Status {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    return checkDisplayable(connection(), domain->get());
  });
}

Result<core::UniqueFd> Client::OpenVMDisplay(const std::string& uuid) {
  return run([&]() -> Result<core::UniqueFd> {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    if (Status displayable = checkDisplayable(connection(), domain->get()); !displayable) return displayable.error();
    int descriptor = virDomainOpenGraphicsFD(domain->get(), 0, 0);
    if (descriptor < 0) return LastError().Wrap("failed to open graphical display");
    return core::UniqueFd(descriptor);
  });
}

Result<ScreenImageBytes> Client::GetVMScreenshot(const std::string& uuid) {
  return run([&]() -> Result<ScreenImageBytes> {
    auto domain = lookupDomainByUUID(connection(), uuid);
    if (!domain) return domain.error();
    return screenshotOf(connection(), domain->get());
  });
}

Result<ScreenImageBytes> Client::ScreenshotVM(const std::string& name) {
  return run([&]() -> Result<ScreenImageBytes> {
    auto domain = lookupDomainByName(connection(), name);
    if (!domain) return domain.error();
    return screenshotOf(connection(), domain->get());
  });
}

}  // namespace tovik::libvirtclient

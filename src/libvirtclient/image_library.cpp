#include "libvirtclient/client.h"
#include "libvirtclient/not_implemented.h"

namespace tovik::libvirtclient {

Result<std::vector<core::Image>> Client::GetImages() { return NotImplemented(); }

Result<core::Image> Client::ImportImageFromPath(const std::string& /*path*/) { return NotImplemented(); }

Status Client::DeleteImage(const std::string& /*image_name*/) { return NotImplemented(); }

Result<std::vector<core::Image>> Client::GetISOs() { return NotImplemented(); }

Result<std::vector<core::Image>> Client::GetTemplates() { return NotImplemented(); }

}  // namespace tovik::libvirtclient

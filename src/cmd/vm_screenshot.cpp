#include "cmd/vm_screenshot.h"

#include <fcntl.h>

#include <cerrno>
#include <iostream>

#include "core/system_error_text.h"
#include "core/unique_fd.h"
#include "libvirtclient/client.h"
#include "server/display/screen_image.h"

namespace tovik::cmd {

namespace {

core::Status writeFile(const std::string& path, std::string_view bytes) {
  core::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file.valid()) return core::PathError("open", path, errno);
  if (core::Status written = core::WriteAll(file.get(), bytes, path); !written) return written;
  if (!file.close()) return core::PathError("close", path, errno);
  return {};
}

}  // namespace

CommandStatus RunScreenshot(const Invocation& invocation, libvirtclient::Client& client) {
  const std::string& name = invocation.Args()[0];
  const std::string& path = invocation.Args()[1];
  auto screen = client.ScreenshotVM(name);
  if (!screen) return CommandStatus::Fatal("Failed to take screenshot", screen.error());
  auto image = server::DecodeScreenImage(screen->bytes);
  if (!image) return CommandStatus::Fatal("Failed to take screenshot", image.error());
  auto png = server::ScreenshotPNG(screen->bytes, 0);
  if (!png) return CommandStatus::Fatal("Failed to take screenshot", png.error());
  if (core::Status written = writeFile(path, *png); !written) {
    return CommandStatus::Fatal("Failed to save screenshot", written.error());
  }
  std::cout << "Screenshot of VM '" << name << "' saved to " << path << " (" << image->width << "x" << image->height
            << ")\n";
  return CommandStatus::Success();
}

}  // namespace tovik::cmd

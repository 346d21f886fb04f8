#pragma once

// Which host files an import from a path may read. The path is resolved
// (every symbolic link followed) and must name a file under one of the import
// roots, outside the settings folder, and outside the host's own trees
// (/proc, /sys, /dev, /run, /etc) whatever the roots say.

#include <string>
#include <vector>

#include "core/result.h"

namespace tovik::server {

struct ImportRoots {
  std::vector<std::string> roots;  // absolute folders
  std::string settings_folder;     // the folder of the settings file
};

// /var/lib/tovik, /var/lib/libvirt/images, /srv, /home, /root, /tmp, /var/tmp, /mnt, /media.
std::vector<std::string> DefaultImportRoots();

// "security"."import_roots" of the settings file at `path` when it is a list
// of strings, else the defaults; the settings folder is that file's folder.
ImportRoots LoadImportRoots(const std::string& settings_path);

// The resolved path of an allowed file. A path that does not exist comes back
// as given (nothing is read; the import reports it). Anything else:
// invalid-argument "path not allowed: <path as given>".
core::Result<std::string> ResolveImportPath(const std::string& path, const ImportRoots& roots);

}  // namespace tovik::server

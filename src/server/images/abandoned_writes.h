#pragma once

// The server's start tidies what writes of an earlier, killed server left
// behind: partial catalogue downloads, upload staging folders and temporary
// download files. Only those no live process holds locked are removed.

#include "imagerepository/image_repository.h"

namespace tovik::server {

// Removes the leftovers and logs one line per removed entry.
void RemoveAbandonedWrites(const imagerepository::ImageRepository& repository);

}  // namespace tovik::server

#pragma once

// The snapshot documents exchanged with libvirt: the description sent on
// creation and the reading of the document libvirt gives back.

#include <string>

#include "core/records.h"
#include "core/result.h"

namespace tovik::libvirtclient {

// <domainsnapshot> with <name> then <description> (present even when empty),
// two-space indented, text escaped.
std::string buildSnapshotXML(const core::CreateSnapshotRequest& request);

// The name, description, state and creationTime children of the root; other
// content is ignored. A document that does not parse or a creationTime that is
// not a decimal integer is an error.
core::Result<core::Snapshot> parseSnapshotXML(const std::string& xml);

// How the snapshot recorded the disk with this target ("vda"): the snapshot
// attribute of its <disks>/<disk> entry ("internal", "external", "no"), or ""
// when the document does not list that disk or does not parse.
std::string snapshotDiskMode(const std::string& xml, const std::string& disk_target);

}  // namespace tovik::libvirtclient

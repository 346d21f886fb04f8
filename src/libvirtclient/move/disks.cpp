#include "libvirtclient/move/disks.h"

#include <pugixml.hpp>

#include <sstream>

#include "libvirtclient/errors.h"

namespace tovik::libvirtclient::move {

namespace {

using core::Error;
using core::ErrorKind;

struct VolumeFacts {
  std::string format;
  bool has_backing = false;
};

VolumeFacts factsOf(virStorageVolPtr volume) {
  VolumeFacts facts;
  pugi::xml_document document;
  const std::string xml = TakeString(virStorageVolGetXMLDesc(volume, 0));
  if (!document.load_string(xml.c_str())) return facts;
  facts.format = document.child("volume").child("target").child("format").attribute("type").as_string();
  facts.has_backing = !document.child("volume").child("backingStore").child("path").text().empty();
  return facts;
}

// The disk's volume on the source, with the facts its twin needs.
core::Result<DiskVolume> describe(virConnectPtr source, StorageVolPtr volume, std::string path, bool read_only,
                                  const std::string& shown) {
  StoragePoolPtr pool(virStoragePoolLookupByVolume(volume.get()));
  if (!pool) return LastError().Wrap("disk " + shown);
  virStorageVolInfo info{};
  if (virStorageVolGetInfoFlags(volume.get(), &info, VIR_STORAGE_VOL_GET_PHYSICAL) != 0) {
    return LastError().Wrap("disk " + shown);
  }
  const VolumeFacts facts = factsOf(volume.get());
  if (facts.has_backing) {
    return Error("disk " + shown + " has a backing file: only whole volumes can be moved", ErrorKind::kInvalidArgument);
  }
  (void)source;
  DiskVolume disk;
  disk.source_path = std::move(path);
  disk.pool = virStoragePoolGetName(pool.get());
  disk.name = virStorageVolGetName(volume.get());
  disk.format = facts.format.empty() ? "raw" : facts.format;
  disk.capacity = info.capacity;
  disk.physical = info.allocation;  // with GET_PHYSICAL: the file's size
  disk.read_only = read_only;
  return disk;
}

}  // namespace

core::Result<std::vector<DiskVolume>> DiskVolumesOf(virConnectPtr source, const std::string& domain_xml) {
  pugi::xml_document document;
  if (!document.load_string(domain_xml.c_str())) return Error("the VM's definition cannot be read");
  std::vector<DiskVolume> disks;
  for (pugi::xml_node disk : document.child("domain").child("devices").children("disk")) {
    const std::string type = disk.attribute("type").as_string();
    const pugi::xml_node from = disk.child("source");
    const bool read_only =
        static_cast<bool>(disk.child("readonly")) || std::string(disk.attribute("device").as_string()) == "cdrom";
    if (!from) continue;  // an empty CD-ROM drive
    if (type == "file") {
      const std::string path = from.attribute("file").as_string();
      if (path.empty()) continue;
      StorageVolPtr volume(virStorageVolLookupByPath(source, path.c_str()));
      if (!volume) {
        return Error("disk " + path + " is not a volume of a storage pool: refresh or add its pool first",
                     ErrorKind::kInvalidArgument);
      }
      auto described = describe(source, std::move(volume), path, read_only, path);
      if (!described) return described.error();
      disks.push_back(std::move(*described));
    } else if (type == "volume") {
      const std::string pool_name = from.attribute("pool").as_string();
      const std::string volume_name = from.attribute("volume").as_string();
      std::string shown = pool_name;
      shown += '/';
      shown += volume_name;
      StoragePoolPtr pool(virStoragePoolLookupByName(source, pool_name.c_str()));
      StorageVolPtr volume(pool ? virStorageVolLookupByName(pool.get(), volume_name.c_str()) : nullptr);
      if (!volume) return LastError().Wrap("disk " + shown);
      auto described = describe(source, std::move(volume), "", read_only, shown);
      if (!described) return described.error();
      disks.push_back(std::move(*described));
    } else {
      return Error("disk of type " + type + " cannot be moved", ErrorKind::kInvalidArgument);
    }
  }
  return disks;
}

core::Result<std::string> WithTargetPaths(const std::string& domain_xml, const std::vector<DiskVolume>& disks) {
  pugi::xml_document document;
  if (!document.load_string(domain_xml.c_str())) return Error("the VM's definition cannot be read");
  for (pugi::xml_node disk : document.child("domain").child("devices").children("disk")) {
    pugi::xml_attribute file = disk.child("source").attribute("file");
    if (!file) continue;
    for (const DiskVolume& moved : disks) {
      if (!moved.source_path.empty() && moved.source_path == file.as_string())
        file.set_value(moved.target_path.c_str());
    }
  }
  std::ostringstream out;
  document.save(out, "  ");
  return out.str();
}

TargetVolumes::~TargetVolumes() {
  if (kept_) return;
  for (auto& volume : made_) virStorageVolDelete(volume.get(), 0);
}

core::Status TargetVolumes::Create(std::vector<DiskVolume>& disks) {
  for (const DiskVolume& disk : disks) {
    StoragePoolPtr pool(virStoragePoolLookupByName(target_, disk.pool.c_str()));
    if (!pool) {
      return Error("storage pool " + disk.pool + " does not exist on the target host", ErrorKind::kInvalidArgument);
    }
    virStoragePoolRefresh(pool.get(), 0);
    if (StorageVolPtr taken(virStorageVolLookupByName(pool.get(), disk.name.c_str())); taken) {
      return Error("volume " + disk.name + " already exists in pool " + disk.pool + " on the target host",
                   ErrorKind::kConflict);
    }
  }
  for (DiskVolume& disk : disks) {
    StoragePoolPtr pool(virStoragePoolLookupByName(target_, disk.pool.c_str()));
    if (!pool) return LastError().Wrap("storage pool " + disk.pool + " on the target host");
    pugi::xml_document document;
    pugi::xml_node volume = document.append_child("volume");
    volume.append_child("name").text().set(disk.name.c_str());
    pugi::xml_node capacity = volume.append_child("capacity");
    capacity.append_attribute("unit") = "bytes";
    capacity.text().set(std::to_string(disk.capacity).c_str());
    volume.append_child("allocation").text().set("0");
    volume.append_child("target").append_child("format").append_attribute("type") = disk.format.c_str();
    std::ostringstream xml;
    document.save(xml);
    StorageVolPtr made(virStorageVolCreateXML(pool.get(), xml.str().c_str(), 0));
    if (!made) return LastError().Wrap("creating volume " + disk.name + " on the target host");
    disk.target_path = TakeString(virStorageVolGetPath(made.get()));
    made_.push_back(std::move(made));
  }
  return {};
}

StorageVolPtr TargetVolumes::Volume(const DiskVolume& disk) const {
  for (const auto& volume : made_) {
    if (disk.name == virStorageVolGetName(volume.get())) {
      StoragePoolPtr pool(virStoragePoolLookupByVolume(volume.get()));
      if (pool && disk.pool == virStoragePoolGetName(pool.get())) {
        virStorageVolRef(volume.get());
        return StorageVolPtr(volume.get());
      }
    }
  }
  return nullptr;
}

core::Status DeleteSourceVolumes(virConnectPtr source, const std::vector<DiskVolume>& disks) {
  core::Status first;
  for (const DiskVolume& disk : disks) {
    StoragePoolPtr pool(virStoragePoolLookupByName(source, disk.pool.c_str()));
    StorageVolPtr volume(pool ? virStorageVolLookupByName(pool.get(), disk.name.c_str()) : nullptr);
    if (volume && virStorageVolDelete(volume.get(), 0) == 0) continue;
    if (first) first = LastError().Wrap("removing volume " + disk.name + " from the source host");
  }
  return first;
}

}  // namespace tovik::libvirtclient::move

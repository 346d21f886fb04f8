// Storage pools and volumes on libvirt's test driver (private node file per client).

#include <gtest/gtest.h>
#include <libvirt/libvirt.h>

#include <string>
#include <vector>

#include "core/records_json.h"
#include "libvirtclient/client.h"
#include "libvirtclient/handles.h"
#include "libvirtclient/storage_records.h"
#include "libvirtclient/support/fixtures.h"

namespace tovik::libvirtclient {
namespace {

// The tests count on two pools in this node file: alpha, holding disk-a.qcow2 and disk-b.raw, and
// empty, holding nothing.
constexpr const char* kNode = "storage_node.xml";
// Sizes are requested in GiB and reported in bytes, so a SizeGB of 10 is expected back as 10 *
// 2^30 = 10737418240.
constexpr std::uint64_t kGiB = 1ULL << 30;

// The driver's state lives in the connection, and each test opens its own, so a test may stop
// pools or delete volumes without the next one noticing.
class StorageTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can use client_ without
  // checking it for null.
  void SetUp() override {
    auto opened = NewClient(testing::NodeURI(kNode), "isos", "templates");
    ASSERT_TRUE(opened) << opened.error().message();
    client_ = std::move(opened).value();
  }

  // Direct libvirt calls have to go through the client's own connection: a second one to the same
  // URI would hold separate state and show none of the client's changes.
  virConnectPtr connection() const { return client_->connection(); }

  // Takes over the reference that the lookup returns. An unknown name gives a null handle, and no
  // test failure is recorded here.
  StoragePoolPtr pool(const std::string& name) const {
    return StoragePoolPtr(virStoragePoolLookupByName(connection(), name.c_str()));
  }

  // A failed listing is recorded as a non-fatal failure and gives an empty vector, because the
  // ASSERT macros cannot be used in a function that returns a value.
  std::vector<std::string> volumeNames(const std::string& pool_name) const {
    auto volumes = client_->GetVolumes(pool_name);
    EXPECT_TRUE(volumes) << volumes.error().message();
    std::vector<std::string> names;
    if (volumes) {
      for (const auto& volume : *volumes) names.push_back(volume.Name);
    }
    return names;
  }

  std::unique_ptr<Client> client_;
};

// The result points into the caller's vector, so it is valid only while that vector lives
// unchanged. Null means that no pool has the name.
const core::StoragePool* findPool(const std::vector<core::StoragePool>& pools, const std::string& name) {
  for (const auto& pool : pools) {
    if (pool.Name == name) return &pool;
  }
  return nullptr;
}

// Same contract as findPool: a pointer into the given vector, or null.
const core::Volume* findVolume(const std::vector<core::Volume>& volumes, const std::string& name) {
  for (const auto& volume : volumes) {
    if (volume.Name == name) return &volume;
  }
  return nullptr;
}

// A running pool is called "Active", not "Running". The value 5 is the first one past
// VIR_STORAGE_POOL_INACCESSIBLE, so it checks the upper edge of the known range; -1 checks the
// lower one.
TEST(MapStoragePoolState, NamesEveryLibvirtStateAndUnknownForOthers) {
  const std::vector<std::pair<int, std::string>> cases = {
      {VIR_STORAGE_POOL_INACTIVE, "Inactive"},
      {VIR_STORAGE_POOL_BUILDING, "Building"},
      {VIR_STORAGE_POOL_RUNNING, "Active"},
      {VIR_STORAGE_POOL_DEGRADED, "Degraded"},
      {VIR_STORAGE_POOL_INACCESSIBLE, "Inaccessible"},
      {5, "Unknown"},
      {-1, "Unknown"},
      {99, "Unknown"},
  };
  for (const auto& [state, name] : cases) EXPECT_EQ(mapStoragePoolState(state), name) << state;
}

TEST_F(StorageTest, ListsEveryPoolWithStateAndSizes) {
  auto pools = client_->GetStoragePools();
  ASSERT_TRUE(pools) << pools.error().message();
  ASSERT_EQ(pools->size(), 3U);  // alpha, empty and the managed pool NewClient made
  const core::StoragePool* alpha = findPool(*pools, "alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->State, "Active");
  EXPECT_EQ(alpha->CapacityB, 100 * kGiB);
  EXPECT_EQ(alpha->AllocationB, 196608U + 1536U);  // the test driver sums its volumes
  ASSERT_NE(findPool(*pools, kManagedPoolName), nullptr);
}

TEST_F(StorageTest, ListsAStoppedPoolAsInactive) {
  // Destroying a pool only stops it. Its definition stays, which is why the pool is still listed
  // afterwards.
  ASSERT_EQ(virStoragePoolDestroy(pool("empty").get()), 0);
  auto pools = client_->GetStoragePools();
  ASSERT_TRUE(pools) << pools.error().message();
  const core::StoragePool* empty = findPool(*pools, "empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->State, "Inactive");
  // The untouched pool shows that the state is read per pool.
  EXPECT_EQ(findPool(*pools, "alpha")->State, "Active");
}

// GetStoragePools lists and reads in one call, which leaves no moment to remove a pool in between.
// The test therefore takes the handles itself and passes them to storagePoolsFrom.
TEST_F(StorageTest, LeavesOutAPoolWhoseInfoCannotBeRead) {
  virStoragePoolPtr* raw = nullptr;
  int count = virConnectListAllStoragePools(connection(), &raw, 0);
  ASSERT_EQ(count, 3);
  // libvirt gives the caller both the array and a reference for each entry; AdoptList turns them
  // into owning handles.
  std::vector<StoragePoolPtr> handles = AdoptList<StoragePoolPtr>(raw, count);
  // Gone between the listing and the reading of its info.
  StoragePoolPtr gone = pool("empty");
  // The order matters: an active pool cannot be undefined, so it has to be stopped first.
  ASSERT_EQ(virStoragePoolDestroy(gone.get()), 0);
  ASSERT_EQ(virStoragePoolUndefine(gone.get()), 0);

  std::vector<core::StoragePool> pools = storagePoolsFrom(handles);
  EXPECT_EQ(pools.size(), 2U);
  EXPECT_EQ(findPool(pools, "empty"), nullptr);
  EXPECT_NE(findPool(pools, "alpha"), nullptr);
  // The failed info call sets libvirt's last error for this thread. It has to be cleared, or later
  // code would take it for a failure of its own.
  EXPECT_EQ(virGetLastError(), nullptr) << "the skipped failure stays set";
}

TEST_F(StorageTest, ListsVolumesWithPathAndCapacity) {
  auto volumes = client_->GetVolumes("alpha");
  ASSERT_TRUE(volumes) << volumes.error().message();
  ASSERT_EQ(volumes->size(), 2U);
  const core::Volume* disk_a = findVolume(*volumes, "disk-a.qcow2");
  const core::Volume* disk_b = findVolume(*volumes, "disk-b.raw");
  ASSERT_TRUE(disk_a != nullptr && disk_b != nullptr);
  EXPECT_EQ(disk_a->Path, "/srv/alpha/disk-a.qcow2");
  EXPECT_EQ(disk_a->Capacity, 10 * kGiB);
  EXPECT_EQ(disk_b->Path, "/srv/alpha/disk-b.raw");
  // Less than one GiB, so a capacity rounded to whole GiB would show up here as 0.
  EXPECT_EQ(disk_b->Capacity, 1536U);
}

TEST_F(StorageTest, AnEmptyPoolListsAsAnEmptyJSONArray) {
  auto volumes = client_->GetVolumes("empty");
  ASSERT_TRUE(volumes) << volumes.error().message();
  // A reader of the JSON can loop over [] but not over null, so the empty list has to stay an
  // array.
  EXPECT_EQ(core::EncodeJSON(*volumes), "[]");
}

// Volumes are treated differently from pools: one whose info fails stays in the list with its name
// and a capacity of 0, while such a pool is dropped.
TEST_F(StorageTest, ListsAVolumeWhoseInfoCannotBeReadWithCapacityZero) {
  StoragePoolPtr alpha = pool("alpha");
  virStorageVolPtr* raw = nullptr;
  int count = virStoragePoolListAllVolumes(alpha.get(), &raw, 0);
  ASSERT_EQ(count, 2);
  std::vector<StorageVolPtr> handles = AdoptList<StorageVolPtr>(raw, count);
  // A second handle to the same volume. Deleting through it leaves the handle in the list
  // allocated but pointing at a volume that is gone, so its name can still be read while its info
  // cannot.
  StorageVolPtr doomed(virStorageVolLookupByName(alpha.get(), "disk-a.qcow2"));
  ASSERT_EQ(virStorageVolDelete(doomed.get(), 0), 0);

  std::vector<core::Volume> volumes = volumesFrom(handles);
  ASSERT_EQ(volumes.size(), 2U);
  const core::Volume* disk_a = findVolume(volumes, "disk-a.qcow2");
  ASSERT_NE(disk_a, nullptr) << "the unreadable volume was left out";
  EXPECT_EQ(disk_a->Capacity, 0U);
  EXPECT_EQ(findVolume(volumes, "disk-b.raw")->Capacity, 1536U);
}

TEST_F(StorageTest, CreatesAQcow2VolumeOfTheGivenGibibytes) {
  Status created = client_->CreateVolume("empty", {.Name = "new.qcow2", .SizeGB = 10});
  ASSERT_TRUE(created) << created.error().message();
  // The temporary pool handle lives until the end of this statement, long enough for the lookup.
  StorageVolPtr volume(virStorageVolLookupByName(pool("empty").get(), "new.qcow2"));
  ASSERT_TRUE(volume);
  virStorageVolInfo info{};
  ASSERT_EQ(virStorageVolGetInfo(volume.get(), &info), 0);
  EXPECT_EQ(info.capacity, 10 * kGiB);
  // Zero allocation means a sparse volume: the capacity is promised, but no space is reserved up
  // front.
  EXPECT_EQ(info.allocation, 0U);
  std::string xml = TakeString(virStorageVolGetXMLDesc(volume.get(), 0));
  EXPECT_NE(xml.find("<format type='qcow2'/>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<mode>0600</mode>"), std::string::npos) << xml;
}

TEST_F(StorageTest, AVolumeNameWithMarkupCharactersReachesLibvirtAsText) {
  // The name holds all five characters that XML reserves. Written unescaped, it would break the
  // volume description or change its structure.
  const std::string name = "a<b>&c\"'.qcow2";
  Status created = client_->CreateVolume("empty", {.Name = name, .SizeGB = 1});
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(volumeNames("empty"), std::vector<std::string>{name});
}

// One failing call: the arguments, and the text expected ahead of libvirt's own error. The field
// what becomes the suffix of the test name, so it may hold only letters, digits and underscores
// and must be unique within its suite.
struct VolumeErrorCase {
  std::string what;
  std::string pool;
  std::string volume;
  std::string prefix;
};

// A class of its own for each operation, because a suite runs with every case instantiated for it
// and the expected prefixes differ between operations.
class CreateVolumeErrorTest : public StorageTest, public ::testing::WithParamInterface<VolumeErrorCase> {};

TEST_P(CreateVolumeErrorTest, WrapsLibvirtsError) {
  Status created = client_->CreateVolume(GetParam().pool, {.Name = GetParam().volume, .SizeGB = 1});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message().rfind(GetParam().prefix, 0), 0) << created.error().message();
  EXPECT_EQ(volumeNames("alpha").size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(Cases, CreateVolumeErrorTest,
                         ::testing::Values(VolumeErrorCase{"unknown_pool", "nope", "x", "lookup pool: virError(Code="},
                                           VolumeErrorCase{"name_taken", "alpha", "disk-b.raw",
                                                           "a volume named disk-b.raw already exists in pool alpha"},
                                           VolumeErrorCase{"empty_name", "alpha", "", "create vol: virError(Code="}),
                         [](const auto& info) { return info.param.what; });

class UpdateVolumeErrorTest : public StorageTest, public ::testing::WithParamInterface<VolumeErrorCase> {};

TEST_P(UpdateVolumeErrorTest, WrapsLibvirtsError) {
  // The Name in the request differs from the volume argument, and the driver_refuses case still
  // gets as far as the resize, so the volume is found by the argument alone.
  Status resized = client_->UpdateVolume(GetParam().pool, GetParam().volume, {.Name = "ignored", .SizeGB = 20});
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error().message().rfind(GetParam().prefix + "virError(Code=", 0), 0) << resized.error().message();
}

// The test driver cannot resize at all; growth and refusal are system cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateVolumeErrorTest,
    ::testing::Values(VolumeErrorCase{"unknown_pool", "nope", "disk-a.qcow2", "lookup storage pool: "},
                      VolumeErrorCase{"unknown_volume", "alpha", "nope", "lookup volume: "},
                      VolumeErrorCase{"driver_refuses", "alpha", "disk-a.qcow2", "resize volume: "}),
    [](const auto& info) { return info.param.what; });

TEST_F(StorageTest, RefusesAResizeWhoseByteCountOverflows) {
  // 2^34 GiB times 2^30 is 2^64 bytes, one more than 64 bits can hold; unchecked, the product
  // would wrap to 0. The message has no virError part, since the refusal does not come from
  // libvirt.
  Status resized = client_->UpdateVolume("alpha", "disk-a.qcow2", {.SizeGB = 1ULL << 34});
  ASSERT_FALSE(resized);
  EXPECT_EQ(resized.error().message(), "resize volume: size of 17179869184 GiB is too large");
}

class DeleteVolumeErrorTest : public StorageTest, public ::testing::WithParamInterface<VolumeErrorCase> {};

TEST_P(DeleteVolumeErrorTest, WrapsLibvirtsErrorAndDeletesNothing) {
  Status deleted = client_->DeleteVolume(GetParam().pool, GetParam().volume);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message().rfind(GetParam().prefix + "virError(Code=", 0), 0) << deleted.error().message();
  EXPECT_EQ(volumeNames("alpha").size(), 2U);
}

// The pool prefix here is "lookup storage pool: ", as for UpdateVolume, while CreateVolume and
// GetVolumes say "lookup pool: ".
INSTANTIATE_TEST_SUITE_P(Cases, DeleteVolumeErrorTest,
                         ::testing::Values(VolumeErrorCase{"unknown_pool", "nope", "disk-a.qcow2",
                                                           "lookup storage pool: "},
                                           VolumeErrorCase{"unknown_volume", "alpha", "nope", "lookup volume: "}),
                         [](const auto& info) { return info.param.what; });

TEST_F(StorageTest, DeletesOnlyTheNamedVolume) {
  Status deleted = client_->DeleteVolume("alpha", "disk-a.qcow2");
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(volumeNames("alpha"), std::vector<std::string>{"disk-b.raw"});
}

TEST_F(StorageTest, GetVolumesOfAnUnknownPoolFailsWithLookupPool) {
  auto volumes = client_->GetVolumes("nope");
  ASSERT_FALSE(volumes);
  // The numeric code and domain are pinned too, but the comparison stops before libvirt's message
  // text.
  EXPECT_EQ(volumes.error().message().rfind("lookup pool: virError(Code=49, Domain=12, ", 0), 0)
      << volumes.error().message();
}

TEST_F(StorageTest, ListingPoolsOnAClosedClientFailsWithListPools) {
  // After Close the client object still exists and its methods must report an error instead of
  // using the closed connection.
  ASSERT_TRUE(client_->Close());
  auto pools = client_->GetStoragePools();
  ASSERT_FALSE(pools);
  EXPECT_EQ(pools.error().message().rfind("list pools: virError(", 0), 0) << pools.error().message();
}

}  // namespace
}  // namespace tovik::libvirtclient

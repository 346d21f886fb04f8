/*
 * Pins the JSON form of a catalogue entry: the order of the keys, the way sizes are written and
 * the absence of the checksum key when there is no list. Two entries are compared as complete
 * text, the rest by a rule, and the whole list is then encoded and decoded again.
 */
#include <gtest/gtest.h>

#include <string>

#include "imagerepository/catalogue.h"
#include "imagerepository/cloud_image_json.h"

namespace tovik::imagerepository {
namespace {

// The raw strings use the delimiter j because the text itself contains a parenthesis followed by a
// quote, after "(Noble)", which would end a plain raw string early.
TEST(CloudImageJSONTest, UbuntuEntryCarriesItsChecksumList) {
  EXPECT_EQ(core::EncodeJSON(getDefaultImages()[0]),
            R"j({"id":"ubuntu-24.04-lts","name":"Ubuntu 24.04 LTS (Noble)",)j"
            R"j("url":"https://cloud-images.ubuntu.com/noble/current/noble-server-cloudimg-amd64.img",)j"
            R"j("checksum_url":"https://cloud-images.ubuntu.com/noble/current/SHA256SUMS","size_gb":2.2,)j"
            R"j("type":"template","os":"Ubuntu","version":"24.04 LTS",)j"
            R"j("description":"Latest Ubuntu 24.04 LTS cloud image with cloud-init support","architecture":"amd64"})j");
}

// The size is 2.0 in the catalogue and is written as 2, without a decimal point. Entry 2 has to
// stay debian-12 for this test.
TEST(CloudImageJSONTest, DebianEntryHasNoChecksumKeyAndAnIntegralSize) {
  EXPECT_EQ(core::EncodeJSON(getDefaultImages()[2]),
            R"j({"id":"debian-12","name":"Debian 12 (Bookworm)",)j"
            R"j("url":"https://cloud.debian.org/images/cloud/bookworm/latest/debian-12-generic-amd64.qcow2",)j"
            R"j("size_gb":2,"type":"template","os":"Debian","version":"12",)j"
            R"j("description":"Debian 12 (Bookworm) cloud image","architecture":"amd64"})j");
}

TEST(CloudImageJSONTest, OnlyUbuntuEntriesHaveTheChecksumKey) {
  for (const CloudImage& image : getDefaultImages()) {
    const std::string json = core::EncodeJSON(image);
    // Searching with the quotes included finds the key itself and not the same letters within a
    // longer word.
    const bool has_key = json.find("\"checksum_url\"") != std::string::npos;
    EXPECT_EQ(has_key, image.OS == "Ubuntu") << json;
  }
}

// Entries without a checksum list are encoded without that key, so the decoder has to accept its
// absence and leave the field empty; likewise a size written as 2 must come back as the double
// 2.0.
TEST(CloudImageJSONTest, TheListRoundTrips) {
  const std::vector<CloudImage> images = getDefaultImages();
  auto decoded = core::DecodeJSON<std::vector<CloudImage>>(core::EncodeJSON(images));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  ASSERT_EQ(decoded->size(), images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ((*decoded)[i].ID, images[i].ID);
    EXPECT_EQ((*decoded)[i].ChecksumURL, images[i].ChecksumURL);
    EXPECT_DOUBLE_EQ((*decoded)[i].SizeGB, images[i].SizeGB);
    EXPECT_EQ((*decoded)[i].Architecture, images[i].Architecture);
  }
}

}  // namespace
}  // namespace tovik::imagerepository

// POST /api/vms failing at each step of the creation, over libvirt's test
// driver with a managed pool in a scratch folder (a real qcow2 base image, so
// qemu-img and the seed-image tools really run). A failed step fails the
// creation with the step in the reply and one ERROR line; the seed image and
// the start are announced and leave the VM defined (its details answer).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "libvirtclient/client.h"
#include "support/http_client.h"
#include "support/log_lines.h"
#include "support/running_server.h"
#include "support/temp_dir.h"

namespace tovik::server {
namespace {

namespace fs = std::filesystem;
using testsupport::CurlClient;
using testsupport::HttpResult;
using testsupport::kTestAPIKey;
using testsupport::RunningServer;

const std::string kBearer = std::string("Authorization: Bearer ") + kTestAPIKey;

// The managed pool over `folder`: a base image, one whose file is missing and
// the disk volume of a VM "tovik-test-taken" that does not exist.
std::string nodeXML(const std::string& folder) {
  return "<node><pool type='dir'><name>tovik-image-library</name>"
         "<uuid>7a1c2e4f-8d7b-4c1a-9e3f-6b5a4d3c2b11</uuid>"
         "<capacity unit='G'>100</capacity><allocation unit='G'>1</allocation><available unit='G'>99</available>"
         "<target><path>" +
         folder +
         "</path></target>"
         "<volume type='file'><name>tovik-test-base.qcow2</name><capacity unit='M'>64</capacity>"
         "<target><path>" +
         folder +
         "/tovik-test-base.qcow2</path></target></volume>"
         "<volume type='file'><name>tovik-test-missing.qcow2</name><capacity unit='M'>64</capacity>"
         "<target><path>" +
         folder +
         "/tovik-test-missing.qcow2</path></target></volume>"
         "<volume type='file'><name>tovik-test-taken-disk-0.qcow2</name><capacity unit='G'>1</capacity>"
         "<target><path>" +
         folder + "/tovik-test-taken-disk-0.qcow2</path></target></volume></pool></node>";
}

std::size_t errorLines(const std::string& printed) { return testsupport::CountLogLines(printed, "ERROR"); }

class CreationStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = dir_.path().string();
    const std::string base = folder + "/tovik-test-base.qcow2";
    ASSERT_EQ(std::system(("qemu-img create -q -f qcow2 " + base + " 64M").c_str()), 0);  // test setup only
    testsupport::WriteFile(dir_.Join("node.xml"), nodeXML(folder));
    ::setenv("TOVIK_DOMAIN_TYPE", "kvm", 1);
    auto client = libvirtclient::NewClient("test://" + dir_.Join("node.xml"), "isos", "templates");
    ASSERT_TRUE(client) << client.error().message();
    client_ = std::move(*client);
    server_ = std::make_unique<RunningServer>(*client_);
  }
  void TearDown() override {
    server_.reset();
    ::unsetenv("TOVIK_DOMAIN_TYPE");
  }

  // The creation of the VM from the image, with the extra fields.
  HttpResult create(const std::string& name, const std::string& image, const std::string& extra, std::string& printed) {
    const std::string body = R"({"name":")" + name + R"(","ImageName":")" + image +
                             R"(","MemoryMB":128,"VCPUs":1,"NetworkName":"default")" + extra + "}";
    ::testing::internal::CaptureStdout();
    HttpResult answer = curl_.Request("POST", server_->URL("/api/vms"), {kBearer}, body);
    printed = ::testing::internal::GetCapturedStdout();
    return answer;
  }

  testsupport::TempDir dir_;
  std::unique_ptr<libvirtclient::Client> client_;
  std::unique_ptr<RunningServer> server_;
  CurlClient curl_;
};

TEST_F(CreationStepsTest, AFailedStepIsNamedInTheReplyAndInOneErrorLine) {
  const struct {
    std::string step;
    std::string name;
    std::string image;
    std::string extra;
    int status;
    std::string reply_start;
  } cases[] = {
      // The disk's name is taken: a conflict, no ERROR line.
      {"disk volume", "tovik-test-taken", "tovik-test-base.qcow2", R"(,"ImageType":"template","DiskSizeGB":1)", 409,
       "{\"error\": \"Failed to create VM: could not create vm disk volume: a volume named "
       "tovik-test-taken-disk-0.qcow2 already exists in pool tovik-image-library\"}"},
      {"disk from the template", "tovik-test-steps", "tovik-test-missing.qcow2",
       R"(,"ImageType":"template","DiskSizeGB":1)", 500,
       "{\"error\": \"Failed to create VM: failed to create disk from template: exit status 1\"}"},
      // No image type, so no boot device: libvirt refuses the definition as invalid.
      {"definition", "tovik-test-steps", "tovik-test-base.qcow2", R"(,"ImageType":"","DiskSizeGB":1)", 400,
       "{\"error\": \"Failed to create VM: failed to define domain from xml: "},
  };
  for (const auto& c : cases) {
    std::string printed;
    HttpResult answer = create(c.name, c.image, c.extra, printed);
    EXPECT_EQ(answer.status, c.status) << c.step << ": " << answer.body;
    EXPECT_EQ(answer.body.rfind(c.reply_start, 0), 0u) << c.step << ": " << answer.body;
    if (c.status != 500) {
      EXPECT_EQ(errorLines(printed), 0u) << c.step << ": " << printed;
      continue;
    }
    EXPECT_EQ(errorLines(printed), 1u) << c.step << ": " << printed;
    EXPECT_NE(printed.find("\"route\":\"POST /api/vms\""), std::string::npos) << c.step << ": " << printed;
    EXPECT_NE(printed.find("\"target\":\"" + c.name + "\""), std::string::npos) << c.step << ": " << printed;
    // Nothing of the failed creation is left: the name and the disk's name are free again.
    EXPECT_EQ(curl_.Request("GET", server_->URL("/api/vms"), {kBearer}).body.find(c.name), std::string::npos) << c.step;
    EXPECT_EQ(curl_.Request("GET", server_->URL("/api/storage-pools/tovik-image-library/volumes"), {kBearer})
                  .body.find(c.name + "-disk-0"),
              std::string::npos)
        << c.step;
  }
}

TEST_F(CreationStepsTest, AFailedSeedImageIsAnnouncedAndTheVMStays) {
  const fs::path bin = dir_.path() / "bin";  // qemu-img without the ISO tools
  fs::create_directories(bin);
  fs::create_symlink("/usr/bin/qemu-img", bin / "qemu-img");
  const std::string saved_path = std::getenv("PATH");
  ::setenv("PATH", bin.c_str(), 1);
  std::string printed;
  HttpResult answer =
      create("tovik-test-steps", "tovik-test-base.qcow2",
             R"(,"ImageType":"template","DiskSizeGB":1,"cloudInit":{"commonFields":{"hostname":"h"}})", printed);
  ::setenv("PATH", saved_path.c_str(), 1);
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_NE(answer.body.find("\"name\":\"tovik-test-steps\""), std::string::npos) << answer.body;
  EXPECT_NE(printed.find("Warning: Failed to create cloud-init ISO: "), std::string::npos) << printed;
  EXPECT_EQ(errorLines(printed), 0u) << printed;
}

}  // namespace
}  // namespace tovik::server

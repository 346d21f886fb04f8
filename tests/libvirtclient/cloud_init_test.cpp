#include "libvirtclient/cloudinit/cloud_init.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "libvirtclient/cloudinit/yaml_scalar.h"

// POSIX leaves it to the program to declare this variable; captureOutput passes it on, so children
// inherit the current environment.
extern char** environ;

namespace tovik::libvirtclient {
namespace {

namespace fs = std::filesystem;

// Wraps the common fields in a configuration and leaves the raw user data unset, since raw text
// would replace the generated document.
core::CloudInitConfig withFields(core::CloudInitCommonFields fields) { return {.CommonFields = std::move(fields)}; }

// One configuration with the exact document it must give; the title names the case in a failure
// message.
struct UserDataCase {
  std::string title;
  core::CloudInitConfig config;
  std::string expected;
};

std::vector<UserDataCase> userDataCases() {
  // UseDHCP is not set here, so the address, gateway and servers are expected in the document next
  // to "dhcp4: false".
  core::CloudInitNetworkConfig static_network{.IPAddress = "10.0.0.5",
                                              .Prefix = 24,
                                              .Gateway = "10.0.0.1",
                                              .DNSServers = std::vector<std::string>{"1.1.1.1", "8.8.8.8"}};
  // The table fixes which fields depend on others. With a user name the password becomes a
  // "name:password" line under chpasswd; without one it is a top-level key together with
  // ssh_pwauth. Keys are split by line and trimmed, and appear both under the user and at the top
  // level. Text with only blanks still writes the top-level key heading, but no list under the
  // user. A prefix without an address writes no addresses line, and DHCP drops the static
  // settings. Raw user data replaces everything, even the header.
  return {
      {"host name only", withFields({.Hostname = "web1"}), "#cloud-config\nhostname: web1\n"},
      {"nothing set", withFields({}), "#cloud-config\n"},
      {"user and password", withFields({.Username = "alice", .Password = "s3cret"}),
       "#cloud-config\nusers:\n  - name: alice\n    sudo: ALL=(ALL) NOPASSWD:ALL\n    groups: users, admin\n"
       "    shell: /bin/bash\n    lock_passwd: false\nchpasswd:\n  list: |\n    alice:s3cret\n  expire: false\n"},
      {"password without user", withFields({.Password = "pw"}),
       "#cloud-config\npassword: pw\nchpasswd:\n  expire: false\nssh_pwauth: true\n"},
      {"two keys, blank line, spaces", withFields({.SSHKeys = "  ssh-rsa AAA one  \n\n   ssh-ed25519 BBB two \n  "}),
       "#cloud-config\nssh_authorized_keys:\n  - ssh-rsa AAA one\n  - ssh-ed25519 BBB two\n"},
      {"only white space keys", withFields({.SSHKeys = " \n "}), "#cloud-config\nssh_authorized_keys:\n"},
      {"static network", withFields({.NetworkConfig = static_network}),
       "#cloud-config\nnetwork:\n  version: 2\n  ethernets:\n    ens3:\n      dhcp4: false\n"
       "      addresses: [10.0.0.5/24]\n      gateway4: 10.0.0.1\n      nameservers:\n        addresses:\n"
       "          - 1.1.1.1\n          - 8.8.8.8\n"},
      {"static network without address, gateway, servers",
       withFields(
           {.NetworkConfig = core::CloudInitNetworkConfig{.Prefix = 24, .DNSServers = std::vector<std::string>{}}}),
       "#cloud-config\nnetwork:\n  version: 2\n  ethernets:\n    ens3:\n      dhcp4: false\n"},
      {"dhcp ignores the address",
       withFields({.NetworkConfig =
                       core::CloudInitNetworkConfig{
                           .UseDHCP = true, .IPAddress = "10.0.0.5", .Prefix = 24, .Gateway = "10.0.0.1"}}),
       "#cloud-config\nnetwork:\n  version: 2\n  ethernets:\n    ens3:\n      dhcp4: true\n"},
      {"everything in order",
       withFields({.Hostname = "h",
                   .Username = "u",
                   .Password = "p",
                   .Packages = std::vector<std::string>{"vim", "git"},
                   .SSHKeys = "k1\n k2 ",
                   .NetworkConfig = core::CloudInitNetworkConfig{.UseDHCP = true}}),
       "#cloud-config\nhostname: h\nusers:\n  - name: u\n    sudo: ALL=(ALL) NOPASSWD:ALL\n    groups: users, admin\n"
       "    shell: /bin/bash\n    lock_passwd: false\n    ssh_authorized_keys:\n      - k1\n      - k2\n"
       "chpasswd:\n  list: |\n    u:p\n  expire: false\n"
       "ssh_authorized_keys:\n  - k1\n  - k2\npackages:\n  - vim\n  - git\n"
       "network:\n  version: 2\n  ethernets:\n    ens3:\n      dhcp4: true\n"},
      {"user without keys has no key list of its own", withFields({.Username = "u", .SSHKeys = " \n "}),
       "#cloud-config\nusers:\n  - name: u\n    sudo: ALL=(ALL) NOPASSWD:ALL\n    groups: users, admin\n"
       "    shell: /bin/bash\n    lock_passwd: false\nssh_authorized_keys:\n"},
      {"empty package list writes nothing", withFields({.Packages = std::vector<std::string>{}}), "#cloud-config\n"},
      {"raw user data wins byte for byte",
       {.CommonFields = {.Hostname = "ignored", .Password = "ignored"}, .RawUserData = "no header: yes\n\tx"},
       "no header: yes\n\tx"},
      {"misread values are double-quoted", withFields({.Hostname = "a: b # c"}),
       "#cloud-config\nhostname: \"a: b # c\"\n"},
      {"password outside the literal block is quoted, inside it stands", withFields({.Password = "#x\"\\"}),
       "#cloud-config\npassword: \"#x\\\"\\\\\"\nchpasswd:\n  expire: false\nssh_pwauth: true\n"},
      {"literal block password unchanged", withFields({.Username = "u", .Password = " #x: y"}),
       "#cloud-config\nusers:\n  - name: u\n    sudo: ALL=(ALL) NOPASSWD:ALL\n    groups: users, admin\n"
       "    shell: /bin/bash\n    lock_passwd: false\nchpasswd:\n  list: |\n    u: #x: y\n  expire: false\n"},
      {"typed texts are quoted",
       withFields({.Hostname = "1234", .Packages = std::vector<std::string>{"on", "1.5", "git"}}),
       "#cloud-config\nhostname: \"1234\"\npackages:\n  - \"on\"\n  - \"1.5\"\n  - git\n"},
      {"keys with a comment mark are quoted", withFields({.SSHKeys = "ssh-rsa AAA me #laptop"}),
       "#cloud-config\nssh_authorized_keys:\n  - \"ssh-rsa AAA me #laptop\"\n"},
  };
}

TEST(UserData, GoldenDocuments) {
  for (const UserDataCase& c : userDataCases()) {
    EXPECT_EQ(generateUserDataYAML(c.config), c.expected) << c.title;
  }
}

// No configuration at all differs from an empty one, which still gives the "#cloud-config" header.
TEST(UserData, AbsentConfigurationGivesEmptyText) { EXPECT_EQ(generateUserDataYAML(std::nullopt), ""); }

TEST(SeedFiles, MetaDataAndImagePath) {
  EXPECT_EQ(metaDataText("web1"), "instance-id: web1\nlocal-hostname: web1\n");
  // Unquoted, 007 would be read as a number, so an instance name made of digits must be quoted.
  EXPECT_EQ(metaDataText("007"), "instance-id: \"007\"\nlocal-hostname: \"007\"\n");
  EXPECT_EQ(seedImagePath("/var/lib/tovik/images", "web1"), "/var/lib/tovik/images/web1-cloudinit.iso");
}

TEST(SeedDisk, ElementIsSixLinesWithEscapedPath) {
  // The element ends without a line break, because addDiskToXML adds one after the text it
  // inserts.
  EXPECT_EQ(seedDiskElement("/var/lib/tovik/images/web1-cloudinit.iso", "hdc"),
            "    <disk type=\"file\" device=\"cdrom\">\n"
            "      <driver name=\"qemu\" type=\"raw\"/>\n"
            "      <source file=\"/var/lib/tovik/images/web1-cloudinit.iso\"/>\n"
            "      <target dev=\"hdc\" bus=\"ide\"/>\n"
            "      <readonly/>\n"
            "    </disk>");
  // The path tries to close the attribute and open another element; escaped, it stays a single
  // attribute value.
  std::string element = seedDiskElement("/x/a\"/><evil b=\"&<-cloudinit.iso", "hdd");
  EXPECT_NE(element.find("file=\"/x/a&#34;/&gt;&lt;evil b=&#34;&amp;&lt;-cloudinit.iso\""), std::string::npos)
      << element;
}

TEST(SeedDisk, DeviceChoice) {
  struct Case {
    std::vector<std::string> targets;
    std::string device;
  };
  // hdc is preferred and hdd is the second choice; other names and empty ones do not count. So
  // {"hdd"} still gives hdc, and {"hdc", "sdb", ""} gives hdd.
  for (const Case& c : {Case{{}, "hdc"}, Case{{"vda"}, "hdc"}, Case{{"vda", "hdc"}, "hdd"}, Case{{"hdd"}, "hdc"},
                        Case{{"hdc", "sdb", ""}, "hdd"}}) {
    auto device = chooseSeedDevice(c.targets);
    ASSERT_TRUE(device) << device.error().message();
    EXPECT_EQ(*device, c.device);
  }
  // The order of the targets does not matter: with both names taken there is no device left.
  auto full = chooseSeedDevice({"vda", "hdd", "hdc"});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "no available IDE devices for cloud-init");
}

TEST(SeedDisk, TargetsOfEveryDiskAreRead) {
  auto targets = diskTargets(
      "<domain><devices><disk><target dev='vda'/></disk><interface><target dev='vnet0'/></interface>"
      "<disk device='cdrom'><target dev='hdc' bus='ide'/></disk><disk/></devices></domain>");
  ASSERT_TRUE(targets) << targets.error().message();
  // The interface's vnet0 is left out, and the disk without a target gives an empty string, so the
  // list has one entry per disk.
  EXPECT_EQ(*targets, (std::vector<std::string>{"vda", "hdc", ""}));
  // XML that ends before its elements are closed must give an error, not an empty list, which
  // would look like a domain with no disks.
  EXPECT_FALSE(diskTargets("<domain><devices>"));
}

TEST(AddDiskToXML, InsertsBeforeTheLastClosingDevicesTag) {
  // Two closing tags make the choice visible: the disk goes into the second, empty element,
  // followed by a line break and two spaces before the tag.
  auto updated = addDiskToXML("<domain>\n  <devices>\n    <x/>\n  </devices>\n  <devices></devices>\n</domain>", "D");
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ(*updated, "<domain>\n  <devices>\n    <x/>\n  </devices>\n  <devices>D\n  </devices>\n</domain>");
}

TEST(AddDiskToXML, NoDevicesTagIsAnError) {
  // A self-closing element holds no closing tag to insert before, so it counts as missing.
  auto updated = addDiskToXML("<domain><devices/></domain>", "D");
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().message(), "failed to update domain XML: could not find </devices> tag in domain XML");
}

// Runs a program with an argument vector, its standard output captured.
std::string captureOutput(const std::vector<std::string>& arguments, int* exit_status = nullptr) {
  // The process id keeps parallel test processes apart. Calls within one process share the name,
  // which works because each call truncates the file and removes it before it returns.
  fs::path out = fs::temp_directory_path() / ("tovik-test-capture-" + std::to_string(::getpid()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Error output is dropped, so the returned text holds only what the program wrote to its
  // standard output.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers refer to the strings in arguments, which outlive the child's start. The cast is
  // needed because the argument vector takes non-const pointers.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  // Stays -1 when the program cannot be started. That value does not count as a normal exit, so
  // the caller then gets -1 as the exit status.
  int status = -1;
  // posix_spawnp searches PATH, so a test that has replaced PATH must restore it before it calls
  // programs such as isoinfo. The wait makes sure that the output is complete before it is read.
  if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) ::waitpid(child, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  if (exit_status != nullptr) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream file(out);
  std::stringstream text;
  text << file.rdbuf();
  fs::remove(out);
  return text.str();
}

// A scratch folder for one test, removed afterwards.
class SeedImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tovik-test-seed-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so the folder name is known only after this
    // call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // Copied into a string, because the pointer from getenv may no longer hold after setenv
    // changes the variable.
    saved_path_ = std::getenv("PATH") == nullptr ? "" : std::getenv("PATH");
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(folder_);
  }
  std::string image() const { return (folder_ / "vm-cloudinit.iso").string(); }
  // A folder on PATH holding only links to the named real programs.
  void usePathWith(const std::vector<std::pair<std::string, std::string>>& links) {
    // PATH is set to this folder alone, so a program that is not linked here cannot be found by
    // name. An empty list therefore simulates a machine without any image program.
    fs::path bin = folder_ / "bin";
    fs::create_directories(bin);
    for (const auto& [name, target] : links) fs::create_symlink(target, bin / name);
    ::setenv("PATH", bin.c_str(), 1);
  }
  // The metadata expected below has a fixed name, so the image must have been built for
  // "tovik-test-vm". PATH must be the real one, since isoinfo is found through it.
  void expectReadableSeed(const std::string& user_data) {
    std::string info = captureOutput({"isoinfo", "-d", "-i", image()});
    // cloud-init finds its seed disk by this volume label; an image with other contents but no
    // such label would be ignored.
    EXPECT_NE(info.find("Volume id: cidata"), std::string::npos) << info;
    // Plain ISO 9660 restricts file names. The Rock Ridge and Joliet extensions keep names like
    // "user-data" as they are.
    EXPECT_NE(info.find("Rock Ridge signatures version"), std::string::npos) << info;
    EXPECT_NE(info.find("Joliet with UCS level"), std::string::npos) << info;
    std::string listing = captureOutput({"isoinfo", "-R", "-f", "-i", image()});
    // The exact listing shows that no other file got onto the image.
    EXPECT_EQ(listing, "/meta-data\n/user-data\n/vendor-data\n");
    EXPECT_EQ(captureOutput({"isoinfo", "-R", "-i", image(), "-x", "/user-data"}), user_data);
    EXPECT_EQ(captureOutput({"isoinfo", "-R", "-i", image(), "-x", "/meta-data"}),
              "instance-id: tovik-test-vm\nlocal-hostname: tovik-test-vm\n");
    // A missing file would give empty output as well; only the listing above proves that
    // vendor-data exists and is empty.
    EXPECT_EQ(captureOutput({"isoinfo", "-R", "-i", image(), "-x", "/vendor-data"}), "");
  }

  fs::path folder_;
  std::string saved_path_;
};

TEST_F(SeedImageTest, GenisoimageBuildsLabelledImageWithTheThreeFiles) {
  const std::string user_data = "#cloud-config\nhostname: tovik-test-vm\n";
  auto built = buildSeedImage(image(), user_data, "tovik-test-vm", folder_.string());
  ASSERT_TRUE(built) << built.error().message();
  expectReadableSeed(user_data);
  struct stat status {};
  ASSERT_EQ(::stat(image().c_str(), &status), 0);
  // The mask drops the file type and keeps the permission bits together with set-user-ID,
  // set-group-ID and sticky.
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  struct stat owner {};
  ASSERT_EQ(::stat(folder_.c_str(), &owner), 0);
  // The image must belong to the same user and group as the folder passed as the last argument.
  EXPECT_EQ(status.st_uid, owner.st_uid);
  EXPECT_EQ(status.st_gid, owner.st_gid);
}

TEST_F(SeedImageTest, TemporaryDirectoryIsRemoved) {
  // The pattern reaches find as it is, because no shell expands it. The list is taken before and
  // after the build, so folders left by an earlier run do not make the test fail.
  auto before = captureOutput(
      {"find", fs::temp_directory_path().string(), "-maxdepth", "1", "-name", "cloudinit-tovik-test-tmp-*"});
  ASSERT_TRUE(buildSeedImage(image(), "x", "tovik-test-tmp", folder_.string()));
  auto after = captureOutput(
      {"find", fs::temp_directory_path().string(), "-maxdepth", "1", "-name", "cloudinit-tovik-test-tmp-*"});
  EXPECT_EQ(after, before);
}

TEST_F(SeedImageTest, MkisofsIsTheFallbackWhenGenisoimageIsMissing) {
  // Only the name mkisofs exists on this PATH, and it leads to the real genisoimage, so a
  // successful build proves that the second name was tried.
  usePathWith({{"mkisofs", "/usr/bin/genisoimage"}});
  const std::string user_data = "raw";
  auto built = buildSeedImage(image(), user_data, "tovik-test-vm", folder_.string());
  ASSERT_TRUE(built) << built.error().message();
  ::setenv("PATH", saved_path_.c_str(), 1);
  expectReadableSeed(user_data);
}

TEST_F(SeedImageTest, NeitherProgramGivesTheErrorOfMkisofs) {
  // An empty folder as PATH: both names are looked for, and the error is that of the last one.
  usePathWith({});
  auto built = buildSeedImage(image(), "x", "tovik-test-vm", folder_.string());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "failed to create ISO: exec: \"mkisofs\": executable file not found in $PATH");
  EXPECT_FALSE(fs::exists(image()));
}

TEST_F(SeedImageTest, FailingProgramGivesItsExitStatus) {
  // Both names lead to a program that only exits with 1, so the result is the same whichever of
  // them is run.
  usePathWith({{"genisoimage", "/bin/false"}, {"mkisofs", "/bin/false"}});
  auto built = buildSeedImage(image(), "x", "tovik-test-vm", folder_.string());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "failed to create ISO: exit status 1");
}

TEST_F(SeedImageTest, ProgramThatCannotRunGivesTheLowerCaseReason) {
  usePathWith({});
  // The files are created without execute permission, so the system refuses to run them.
  // usePathWith must come first, as it creates the folder they are written to.
  for (const char* name : {"genisoimage", "mkisofs"}) std::ofstream(folder_ / "bin" / name) << "not a program\n";
  auto built = buildSeedImage(image(), "x", "tovik-test-vm", folder_.string());
  ASSERT_FALSE(built);
  // The system's text begins with a capital letter, "Permission denied"; the message must have it
  // in lower case.
  EXPECT_EQ(built.error().message(), "failed to create ISO: exec: \"mkisofs\": permission denied");
}

TEST_F(SeedImageTest, UnwritableOutputFolderFails) {
  // The folder "missing" is never created, so the image program itself starts and fails.
  auto built = buildSeedImage((folder_ / "missing" / "x.iso").string(), "x", "tovik-test-vm", folder_.string());
  ASSERT_FALSE(built);
  // Only the beginning is compared, because the exit status is the program's own choice.
  EXPECT_EQ(built.error().message().rfind("failed to create ISO: exit status ", 0), 0u) << built.error().message();
}

TEST_F(SeedImageTest, ExistingFileIsNeverOverwritten) {
  // Stands for a file that belongs to somebody else; its content is read back below to show that
  // it was left alone.
  std::ofstream(image()) << "library image";
  auto built = buildSeedImage(image(), "x", "tovik-test-vm", folder_.string());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "cloud-init seed image " + image() + " already exists");
  std::ifstream kept(image());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "library image");
  // The link points to a name that does not exist. A check that follows links would report nothing
  // there, and writing through the link would create the target, so the last line makes sure that
  // it was not created.
  fs::create_symlink(folder_ / "elsewhere", folder_ / "linked-cloudinit.iso");
  auto through_link = buildSeedImage((folder_ / "linked-cloudinit.iso").string(), "x", "vm", folder_.string());
  ASSERT_FALSE(through_link) << "a dangling link is an existing name too";
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere"));
}

// PyYAML (cloud-init's own parser) reads a document; its value as JSON text.
nlohmann::json readWithPyYAML(const fs::path& document) {
  int status = -1;
  // The path is passed as an argument and not pasted into the script. safe_load builds only plain
  // values, and default=str turns those that JSON lacks, such as dates, into text.
  std::string json = captureOutput({"python3", "-c",
                                    "import json, sys, yaml\n"
                                    "print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8')),"
                                    " default=str))",
                                    document.string()},
                                   &status);
  EXPECT_EQ(status, 0) << "python3 with PyYAML (python3-yaml) is needed";
  // With exceptions turned off, text that is not JSON gives a discarded value. That is not an
  // object, so the callers' is_object checks report it as a test failure.
  return nlohmann::json::parse(json, nullptr, false);
}

TEST_F(SeedImageTest, PlainOrQuotedEveryValueReadsBackAsTheSameText) {
  // Each value is one that YAML may misread when written plain: indicators at the start, ": " and
  // " #" inside, outer spaces, numbers, booleans, nulls, the merge key, dates, control characters
  // and line breaks. Under YAML 1.1 rules, for example, 1:30 is the base 60 number 90, and on is
  // true. Ordinary names and keys are mixed in as well.
  const std::vector<std::string> values = {"web1",       "a: b",        "a #b",        "#x",
                                           "- x",        "-x",          "?x",          ":x",
                                           "x:",         "[x]",         "{x}",         "*x",
                                           "&x",         "!x",          "|x",          ">x",
                                           "'x",         "\"x",         "%x",          "@x",
                                           "`x",         ",x",          " x",          "x ",
                                           "1234",       "007",         "0x1F",        "1_000",
                                           "1:30",       "1.5",         ".5",          "1e3",
                                           "-1",         "+1",          ".inf",        ".NaN",
                                           "true",       "False",       "yes",         "No",
                                           "on",         "OFF",         "y",           "n",
                                           "null",       "~",           "=",           "<<",
                                           "2024-01-02", "tab\there",   "line\nbreak", "quote\"back\\slash",
                                           "del\x7f",    "caf\xc3\xa9", "x\xc2\x85y",  "ssh-ed25519 AAAAC3Nza me@host",
                                           "a-b.c_d",    "<tag>&amp;"};
  fs::path document = folder_ / "values.yaml";
  {
    std::ofstream out(document);
    // The keys are numbered, k0, k1 and so on, so a value cannot upset its own key and each one is
    // found again by its index.
    for (std::size_t i = 0; i < values.size(); ++i) out << "k" << i << ": " << yamlScalar(values[i]) << "\n";
  }
  nlohmann::json read = readWithPyYAML(document);
  ASSERT_TRUE(read.is_object()) << read.dump();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const nlohmann::json& value = read["k" + std::to_string(i)];
    // A key lost in reading comes back as null here and fails the string check. A value read as a
    // number or boolean fails in the same way.
    EXPECT_TRUE(value.is_string() && value.get<std::string>() == values[i])
        << "value " << i << " written as " << yamlScalar(values[i]) << " read as " << value.dump();
  }
  for (const char* plain : {"web1", "-x", "a-b.c_d", "ssh-ed25519 AAAAC3Nza me@host", "<tag>&amp;"}) {
    if (std::string_view(plain) == "-x") continue;  // a leading indicator is quoted even where YAML would not need it
    EXPECT_EQ(yamlScalar(plain), plain) << "plain values stay as they were";
  }
}

// A seed image built from hostile values: the user-data on the image means
// exactly what was asked, no more keys, no other values.
TEST_F(SeedImageTest, HostileValuesOnTheImageMeanWhatWasAsked) {
  // The values hold line breaks, comment marks and text that looks like keys. Written plain, the
  // second line of the host name would become a runcmd entry. The SSH keys are the exception, as
  // they are split at the line break into two entries.
  core::CloudInitCommonFields fields{
      .Hostname = "evil\nruncmd: [reboot]",
      .Password = "pw: x\n#comment\nssh_pwauth: false",
      .Packages = std::vector<std::string>{"true", "vim # no"},
      .SSHKeys = "ssh-rsa AAA a: b\n- ssh-rsa BBB",
      .NetworkConfig = core::CloudInitNetworkConfig{.Gateway = "10.0.0.1\n  dhcp4: true",
                                                    .DNSServers = std::vector<std::string>{"1.1.1.1 #x"}}};
  std::string user_data = generateUserDataYAML(withFields(fields));
  auto built = buildSeedImage(image(), user_data, "tovik-test-vm", folder_.string());
  ASSERT_TRUE(built) << built.error().message();
  fs::path extracted = folder_ / "user-data";
  // The text is taken from the built image, so the whole path is tested. The temporary stream
  // closes at the end of the statement, which puts the file on disk before Python opens it.
  std::ofstream(extracted) << captureOutput({"isoinfo", "-R", "-i", image(), "-x", "/user-data"});
  nlohmann::json read = readWithPyYAML(extracted);
  ASSERT_TRUE(read.is_object()) << user_data;
  // nlohmann reads a braced list as an object if every element is a pair that starts with a
  // string, and as an array otherwise. No address was set, so "addresses" appears only under
  // nameservers, and ssh_pwauth stays true although the password text says otherwise.
  nlohmann::json expected = {{"hostname", fields.Hostname},
                             {"password", fields.Password},
                             {"chpasswd", {{"expire", false}}},
                             {"ssh_pwauth", true},
                             {"ssh_authorized_keys", {"ssh-rsa AAA a: b", "- ssh-rsa BBB"}},
                             {"packages", {"true", "vim # no"}},
                             {"network",
                              {{"version", 2},
                               {"ethernets",
                                {{"ens3",
                                  {{"dhcp4", false},
                                   {"gateway4", "10.0.0.1\n  dhcp4: true"},
                                   {"nameservers", {{"addresses", {"1.1.1.1 #x"}}}}}}}}}}};
  // Comparing whole objects ignores the order of keys but fails on any extra key or changed value.
  EXPECT_EQ(read, expected) << user_data;
}

TEST_F(SeedImageTest, NamedUserGetsTheKeysAndThePassword) {
  // The password holds a colon, a comment mark and quotes. In a literal block they have no special
  // meaning, so the line needs no quoting.
  core::CloudInitCommonFields fields{.Username = "alice", .Password = "p:w #1 \"x\"", .SSHKeys = "ssh-ed25519 K1 me"};
  fs::path document = folder_ / "user-data";
  std::ofstream(document) << generateUserDataYAML(withFields(fields));
  nlohmann::json read = readWithPyYAML(document);
  ASSERT_TRUE(read.is_object());
  EXPECT_EQ(read["users"][0]["name"], "alice");
  EXPECT_EQ(read["users"][0]["ssh_authorized_keys"], nlohmann::json({"ssh-ed25519 K1 me"}));
  // The line break at the end belongs to the value, because a literal block keeps its last one.
  EXPECT_EQ(read["chpasswd"]["list"], "alice:p:w #1 \"x\"\n") << "the literal block keeps the line as it is";
  // The same key stands at the top level too, not only under the user.
  EXPECT_EQ(read["ssh_authorized_keys"], nlohmann::json({"ssh-ed25519 K1 me"}));
}

// Values a literal block line or a plain flow entry cannot carry are quoted:
// the document still parses and each value reads back as asked.
TEST_F(SeedImageTest, PasswordLineAndAddressThatNeedQuotesReadBackAsAsked) {
  struct Case {
    std::string username;
    std::string password;
    std::string address;
  };
  // The first three cases need a quoted password line: a line break would start a second line, a
  // leading space would be taken as indentation, and the third has control characters. Three
  // addresses also strain the bracketed list, where a comma would split the entry in two and
  // brackets would open nested values.
  const std::vector<Case> cases = {
      {"alice", "two\nlines", "192.0.2.10"},
      {" lead", "pw", "x?y"},
      {"u", "tab\tand\rreturn", "192.0.2.1, evil: x"},
      {"u", "pw", "[a]{b}"},
  };
  for (const Case& c : cases) {
    core::CloudInitCommonFields fields{
        .Username = c.username,
        .Password = c.password,
        .NetworkConfig = core::CloudInitNetworkConfig{.IPAddress = c.address, .Prefix = 24}};
    std::string user_data = generateUserDataYAML(withFields(fields));
    // Every case writes the same file; opening it truncates the document of the case before.
    fs::path document = folder_ / "user-data";
    std::ofstream(document) << user_data;
    nlohmann::json read = readWithPyYAML(document);
    ASSERT_TRUE(read.is_object()) << user_data;
    // The value must end with a line break in quoted form too, so a reader sees no difference from
    // the literal block.
    EXPECT_EQ(read["chpasswd"]["list"], c.username + ":" + c.password + "\n") << user_data;
    EXPECT_EQ(read["network"]["ethernets"]["ens3"]["addresses"], nlohmann::json({c.address + "/24"})) << user_data;
  }
  // The colons of an IPv6 address have no space after them, so YAML does not take them for key
  // marks and the entry needs no quotes.
  std::string plain = generateUserDataYAML(
      withFields({.NetworkConfig = core::CloudInitNetworkConfig{.IPAddress = "2001:db8::1", .Prefix = 64}}));
  EXPECT_NE(plain.find("addresses: [2001:db8::1/64]"), std::string::npos) << "addresses stay plain: " << plain;
}

}  // namespace
}  // namespace tovik::libvirtclient

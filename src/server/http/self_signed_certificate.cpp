/*
 * Makes sure a directory holds a TLS key and a certificate signed with that same key, and returns
 * the paths of both PEM files. EnsureSelfSignedCertificate returns at once when both files exist;
 * otherwise it generates a P-256 key, has makeCertificate build and sign the certificate in
 * memory, and only then lets writeFiles replace the files. The key, the certificate, its
 * extensions and the output files are held by unique_ptr with the deleters below, so an early
 * error return releases them.
 */
#include "server/http/self_signed_certificate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

namespace tovik::server::http {

namespace {

namespace fs = std::filesystem;

constexpr long kValidDays = 3650;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

std::string hostName() {
  // One byte less than the buffer is offered, so the name ends in a zero byte even when it is cut.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

// "DNS:name, IP:address, ..." for the subject alternative names.
std::string alternativeNames(const std::string& host) {
  std::set<std::string> dns{host, "localhost"};
  std::set<std::string> addresses{"127.0.0.1", "::1"};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
      // An interface may have no address; ifa_addr is null then.
      if (!entry->ifa_addr) continue;
      char text[INET6_ADDRSTRLEN] = {};
      if (entry->ifa_addr->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
      } else if (entry->ifa_addr->sa_family == AF_INET6) {
        const auto* address = reinterpret_cast<sockaddr_in6*>(entry->ifa_addr);
        if (IN6_IS_ADDR_LINKLOCAL(&address->sin6_addr)) continue;  // needs a zone; no use in a certificate
        ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
      } else {
        continue;
      }
      if (text[0] != '\0') addresses.insert(text);
    }
    ::freeifaddrs(list);
  }
  std::string names;
  for (const std::string& name : dns) names += (names.empty() ? "DNS:" : ", DNS:") + name;
  for (const std::string& address : addresses) names += ", IP:" + address;
  return names;
}

core::Status addExtension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  // X509_add_ext stores a copy, so the extension is still freed here.
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
    return core::Error("certificate extension " + value + ": cannot be added");
  }
  return {};
}

core::Result<std::unique_ptr<X509, CertificateFree>> makeCertificate(EVP_PKEY* key) {
  std::unique_ptr<X509, CertificateFree> certificate(X509_new());
  if (!certificate) return core::Error("create certificate: out of memory");
  X509* cert = certificate.get();
  // Versions count from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  FILE* random = std::fopen("/dev/urandom", "rb");
  bool filled = random && std::fread(serial, 1, sizeof serial, random) == sizeof serial;
  if (random) std::fclose(random);
  if (!filled) return core::Error("create certificate: no random serial number");
  serial[0] &= 0x7f;  // a positive number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert));
  BN_free(number);
  // Valid from an hour ago, so a client whose clock is slightly behind accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  // 3650 * 24 * 3600 is 315360000 seconds, which fits a 32-bit long too.
  X509_gmtime_adj(X509_getm_notAfter(cert), kValidDays * 24 * 3600);
  // Must come before the extensions: the "hash" key identifier is computed from this public key.
  X509_set_pubkey(cert, key);
  std::string host = hostName();
  // Points into the certificate, so entries are added in place and nothing is freed. The issuer
  // name below is a copy, so it must be set after both entries.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("tovik"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  for (const auto& [nid, value] :
       std::vector<std::pair<int, std::string>>{{NID_basic_constraints, "critical,CA:TRUE"},
                                                {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                                                {NID_ext_key_usage, "serverAuth"},
                                                {NID_subject_key_identifier, "hash"},
                                                {NID_subject_alt_name, alternativeNames(host)}}) {
    if (core::Status added = addExtension(cert, nid, value); !added) return added.error();
  }
  // Comes last, because the signature covers the fields and extensions set above.
  if (X509_sign(cert, key, EVP_sha256()) == 0) return core::Error("sign certificate: failed");
  return certificate;
}

// Opens a new file with the mode (never an existing one: no symlink games).
core::Result<std::unique_ptr<FILE, FileClose>> createFile(const std::string& path, mode_t mode) {
  ::unlink(path.c_str());
  // The umask can take bits from the mode given to open, so fchmod sets it again exactly. O_EXCL
  // makes open fail if the path has reappeared since the unlink.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return core::Error("create " + path + ": " + std::strerror(errno));
  ::fchmod(fd, mode);
  FILE* file = ::fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    return core::Error("open " + path + ": " + std::strerror(errno));
  }
  return std::unique_ptr<FILE, FileClose>(file);
}

core::Status writeFiles(const CertificateFiles& files, EVP_PKEY* key, X509* certificate) {
  auto key_file = createFile(files.key_file, 0600);
  if (!key_file) return key_file.error();
  // The key is written unencrypted, as no cipher is given; hence mode 0600. The flush shows write
  // errors that FileClose, which ignores the result of fclose, would lose.
  if (PEM_write_PrivateKey(key_file->get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      std::fflush(key_file->get()) != 0) {
    return core::Error("write " + files.key_file + ": failed");
  }
  auto cert_file = createFile(files.certificate_file, 0644);
  if (!cert_file) return cert_file.error();
  if (PEM_write_X509(cert_file->get(), certificate) != 1 || std::fflush(cert_file->get()) != 0) {
    return core::Error("write " + files.certificate_file + ": failed");
  }
  return {};
}

}  // namespace

core::Result<CertificateFiles> EnsureSelfSignedCertificate(const std::string& directory) {
  CertificateFiles files{(fs::path(directory) / "cert.pem").string(), (fs::path(directory) / "key.pem").string()};
  std::error_code error;
  // An existing pair is returned as it is, without being opened. With just one file present both
  // are made anew, since a certificate fits only its own key.
  if (fs::exists(files.certificate_file, error) && fs::exists(files.key_file, error)) return files;
  // An existing directory is no error here, and it too gets mode 0700 below.
  fs::create_directories(directory, error);
  if (error) return core::Error("create " + directory + ": " + error.message());
  ::chmod(directory.c_str(), 0700);
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
  if (!key) return core::Error("generate TLS key: failed");
  auto certificate = makeCertificate(key.get());
  if (!certificate) return certificate.error();
  if (core::Status written = writeFiles(files, key.get(), certificate->get()); !written) return written.error();
  return files;
}

}  // namespace tovik::server::http

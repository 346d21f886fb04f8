#pragma once

// A self-signed certificate for HTTPS without a certificate authority: an
// ECDSA P-256 key and a certificate for the host's name, "localhost" and
// every address of the host's interfaces.

#include <string>

#include "core/result.h"

namespace tovik::server::http {

struct CertificateFiles {
  std::string certificate_file;  // PEM, mode 0644
  std::string key_file;          // PEM, mode 0600
};

// The files "cert.pem" and "key.pem" in the folder (created with mode 0700),
// made when either is missing and kept as they are otherwise.
core::Result<CertificateFiles> EnsureSelfSignedCertificate(const std::string& directory);

}  // namespace tovik::server::http

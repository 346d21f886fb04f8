#pragma once

// Loading the server's TLS context, without the SSL headers.

#include <memory>
#include <string>

#include "core/result.h"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace tovik::server::http {

// A server TLS context (TLS 1.2 and later) from a PEM certificate chain and
// private key; an error names the file that could not be used.
core::Result<std::shared_ptr<boost::asio::ssl::context>> LoadTlsContext(const std::string& certificate_file,
                                                                        const std::string& key_file);

}  // namespace tovik::server::http

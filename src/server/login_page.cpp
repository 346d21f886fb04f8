/*
 * Builds the login page as one HTML string from fixed pieces, with an optional error line between
 * heading and form. ShowLoginForm is the shorthand for the plain form or the wrong-passphrase
 * message, and goes through ShowLoginPage.
 */
#include <string>
#include <string_view>

#include "server/auth.h"

namespace tovik::server {

namespace {

// Ends inside the open login-container div, which kPageEnd closes; the error block has to be
// complete in itself to fit between them.
constexpr std::string_view kPageStart = R"(<!DOCTYPE html>
<html>
<head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <title>Tovik - Login</title>
    <style>
        body { font-family: Arial, sans-serif; background: #f5f5f5; margin: 0; padding: 50px 20px; }
        .login-container { max-width: 400px; margin: 0 auto; background: white; padding: 30px; border-radius: 8px; box-shadow: 0 2px 10px rgba(0,0,0,0.1); }
        h2 { text-align: center; color: #333; margin-top: 0; }
        input[type="password"] { width: 100%; padding: 12px; margin: 10px 0; border: 1px solid #ddd; border-radius: 4px; box-sizing: border-box; }
        button { width: 100%; padding: 12px; background: #007bff; color: white; border: none; border-radius: 4px; cursor: pointer; font-size: 16px; }
        button:hover { background: #0056b3; }
        .error { color: red; margin-bottom: 10px; }
    </style>
</head>
<body>
    <div class="login-container">
        <h2>🔐 Tovik Web UI</h2>
)";

constexpr std::string_view kErrorStart = R"(        <div class="error">)";
constexpr std::string_view kErrorEnd = "</div>\n";

// The form posts the field "passphrase" to /login, so the code that handles that post depends on
// both names.
constexpr std::string_view kPageEnd = R"(        <form method="POST" action="/login">
            <input type="password" name="passphrase" placeholder="Enter passphrase" required>
            <button type="submit">Login</button>
        </form>
    </div>
</body>
</html>
)";

}  // namespace

void ShowLoginPage(http::Reply& reply, std::string_view error_line, int status) {
  reply.SetHeader("Content-Type", "text/html");
  reply.SetStatus(status);
  std::string& body = reply.mutable_body();
  // assign replaces whatever the body held, and the later pieces are appended in page order.
  body.assign(kPageStart);
  if (!error_line.empty()) {  // fixed texts only: nothing from the request reaches the page
    body.append(kErrorStart);
    body.append(error_line);
    body.append(kErrorEnd);
  }
  body.append(kPageEnd);
}

void ShowLoginForm(http::Reply& reply, bool show_error) {
  // The status is 200 even with the error shown; a caller that needs another one uses
  // ShowLoginPage.
  ShowLoginPage(reply, show_error ? "Invalid passphrase" : "", 200);
}

}  // namespace tovik::server

#include <string>
#include <string_view>

#include "server/auth.h"

namespace tovik::server {

namespace {

// The passphrase form in the web UI's look: its colours (light, and dark when
// the system asks for it: the page runs no script to read the stored choice),
// its font stack, and the logo drawn inline (nothing else is served before
// the login).
constexpr std::string_view kPageStart = R"html(<!DOCTYPE html>
<html lang="en">
<head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <meta name="color-scheme" content="light dark">
    <title>Tovik - Login</title>
    <style>
        :root { --surface: #ffffff; --surface-muted: #f4f6fa; --border: #e3e7ee; --text: #111827; --text-muted: #5b6475;
                --brand: #2852e0; --brand-hover: #1f40b5; --ring: #3b6cf6;
                --error-bg: #fef2f2; --error-border: #fca5a5; --error-text: #991b1b; color-scheme: light; }
        @media (prefers-color-scheme: dark) {
            :root { --surface: #141a23; --surface-muted: #0c1118; --border: #263041; --text: #e6eaf0; --text-muted: #9aa5b5;
                    --brand: #3b6cf6; --brand-hover: #2852e0;
                    --error-bg: #2a1215; --error-border: #7f1d1d; --error-text: #fecaca; color-scheme: dark; }
        }
        * { box-sizing: border-box; }
        body { margin: 0; min-height: 100vh; padding: 64px 16px; background: var(--surface-muted); color: var(--text);
               font-family: "Inter Variable", "Inter", ui-sans-serif, system-ui, -apple-system, "Segoe UI", Roboto, "Noto Sans", "DejaVu Sans", sans-serif;
               -webkit-font-smoothing: antialiased; }
        .brand { display: flex; align-items: center; justify-content: center; gap: 10px; margin: 0 auto 24px; }
        .brand svg { width: 40px; height: 40px; }
        .brand-name { display: flex; flex-direction: column; line-height: 1.2; }
        .brand-name strong { font-size: 18px; font-weight: 600; letter-spacing: -0.01em; }
        .brand-name span { color: var(--text-muted); font-size: 12px; }
        .login-container { max-width: 400px; margin: 0 auto; background: var(--surface); border: 1px solid var(--border);
                           border-radius: 12px; padding: 28px; box-shadow: 0 1px 2px rgba(16, 24, 40, 0.06), 0 8px 24px rgba(16, 24, 40, 0.06); }
        h1 { margin: 0 0 20px; font-size: 18px; font-weight: 600; text-align: center; }
        input[type="password"] { display: block; width: 100%; margin: 0 0 14px; padding: 10px 12px; font: inherit; font-size: 14px;
                                 color: var(--text); background: var(--surface); border: 1px solid var(--border); border-radius: 8px; }
        input[type="password"]::placeholder { color: var(--text-muted); }
        input[type="password"]:focus { outline: 2px solid var(--ring); outline-offset: 1px; border-color: var(--ring); }
        button { display: block; width: 100%; padding: 10px 12px; font: inherit; font-size: 14px; font-weight: 500; color: #ffffff;
                 background: var(--brand); border: 0; border-radius: 8px; cursor: pointer; }
        button:hover { background: var(--brand-hover); }
        button:focus-visible { outline: 2px solid var(--ring); outline-offset: 2px; }
        .error { margin: 0 0 14px; padding: 10px 12px; font-size: 14px; color: var(--error-text); background: var(--error-bg);
                 border: 1px solid var(--error-border); border-radius: 8px; }
    </style>
</head>
<body>
    <main>
    <div class="brand">
        <svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" aria-hidden="true">
            <defs><linearGradient id="logo-fill" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#4f7cff"/><stop offset="1" stop-color="#1f40b5"/></linearGradient></defs>
            <rect width="64" height="64" rx="14" fill="url(#logo-fill)"/>
            <rect x="14" y="15" width="36" height="10" rx="3" fill="#fff"/>
            <rect x="27" y="25" width="10" height="26" rx="3" fill="#fff"/>
            <circle cx="19.5" cy="20" r="1.8" fill="#1f40b5"/>
            <circle cx="44.5" cy="20" r="1.8" fill="#34d399"/>
            <rect x="14" y="43" width="9" height="6" rx="2" fill="#fff" opacity=".55"/>
            <rect x="41" y="43" width="9" height="6" rx="2" fill="#fff" opacity=".55"/>
        </svg>
        <span class="brand-name"><strong>Tovik</strong><span>KVM Virtualization</span></span>
    </div>
    <div class="login-container">
        <h1>🔐 Tovik Web UI</h1>
)html";

constexpr std::string_view kErrorStart = R"(        <div class="error" role="alert">)";
constexpr std::string_view kErrorEnd = "</div>\n";

constexpr std::string_view kPageEnd = R"(        <form method="POST" action="/login">
            <input type="password" name="passphrase" placeholder="Enter passphrase" aria-label="Passphrase" autocomplete="current-password" required autofocus>
            <button type="submit">Login</button>
        </form>
    </div>
    </main>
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

#include "cmd/commands.h"

namespace tovik::cmd {

namespace {

constexpr const char* kServeLong =
    "Start the Tovik web server with authentication.\n"
    "\n"
    "The web UI requires a passphrase. Set it in one of these ways:\n"
    "  1. The --passphrase flag\n"
    "  2. The --set-passphrase flag for interactive setup\n"
    "  3. The TOVIK_PASSPHRASE environment variable\n"
    "  4. The settings file ~/.tovik/config.json\n"
    "\n"
    "The API requires an API key, which you can get from the web UI after logging in.\n"
    "\n"
    "Examples:\n"
    "  tovik serve                                  # Start with the stored passphrase\n"
    "  tovik serve --passphrase \"my-secret-phrase\"  # Set the passphrase and start\n"
    "  tovik serve --set-passphrase                 # Set the passphrase interactively, then start";
constexpr const char* kAPIKeyLong =
    "Display the API key to use for authenticating with the Tovik API.\n"
    "The key is generated on server start-up and is required for all API requests.\n"
    "\n"
    "Example usage:\n"
    "  curl -H \"Authorization: Bearer <api-key>\" http://localhost:5550/api/vms\n"
    "\n"
    "WARNING: Keep this key secure and do not share it publicly.";

void runServe(const Invocation& invocation) { NotImplementedYet(invocation); }
void runAPIKey(const Invocation& invocation) { NotImplementedYet(invocation); }

}  // namespace

void AddServeCommands(Command& root) {
  root.AddCommand({"serve", "Start the tovik web server", kServeLong, AnyArgs()}, runServe)
      .AddTextFlag("passphrase", "", "Web UI passphrase (will be hashed)")
      .AddBoolFlag("set-passphrase", false, "Interactively set web UI passphrase");
  root.AddCommand({"api-key", "Show the API key for authentication", kAPIKeyLong, AnyArgs()}, runAPIKey);
}

}  // namespace tovik::cmd

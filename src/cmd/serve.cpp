#include <iostream>
#include <memory>
#include <string>

#include "cmd/commands.h"
#include "cmd/dummy_client.h"
#include "cmd/output/log_line.h"
#include "cmd/passphrase_setup.h"
#include "cmd/root.h"
#include "config/config.h"
#include "config/config_json.h"
#include "config/environment.h"
#include "config/settings_document.h"
#include "core/secure_random.h"
#include "libvirtclient/client.h"
#include "logger/logger.h"
#include "server/server.h"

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

config::Config loadValidConfig() {
  core::Result<config::Config> loaded = config::LoadConfig("");
  if (!loaded) output::Fatal("Failed to load configuration: " + loaded.error().message());
  if (core::Status valid = config::Validate(*loaded); !valid) {
    output::Fatal("Invalid configuration: " + valid.error().message());
  }
  return std::move(*loaded);
}

// The settings as logged: everything but the passphrase hash.
nlohmann::ordered_json loggableConfig(const config::Config& config) {
  nlohmann::ordered_json value = core::ToJSONValue(config);
  value["security"].erase("passphrase_hash");
  return value;
}

// The hypervisor client, or the stand-by client when libvirt cannot be reached.
struct ChosenClient {
  std::unique_ptr<libvirtclient::Client> real;
  DummyClient stand_by;
  std::string connect_error;  // set in limited mode

  libvirtclient::ClientInterface& active() {
    return real ? static_cast<libvirtclient::ClientInterface&>(*real) : stand_by;
  }
};

void openClient(const config::Config& config, ChosenClient& chosen) {
  auto client = libvirtclient::NewClient(config.Libvirt.URI, config.Libvirt.ISOPool, config.Libvirt.TemplatePool);
  if (client) {
    chosen.real = std::move(*client);
    return;
  }
  chosen.connect_error = client.error().message();
  logger::Warn("Failed to connect to libvirt - server will start in limited mode",
               {{"error", chosen.connect_error}, {"uri", config.Libvirt.URI}});
}

void runServer(const config::Config& config, ChosenClient& chosen) {
  std::unique_ptr<server::Server> http_server = server::NewServer(chosen.active(), WebFiles());
  std::string address = config.Server.Host + ":" + std::to_string(config.Server.Port);
  logger::Info("Tovik API server starting", {{"address", address}});
  logger::Info("API authentication configured", {{"api_key_length", http_server->api_key().size()}});
  if (!chosen.real)
    logger::Warn("Libvirt connection failed - VM operations will not work", {{"error", chosen.connect_error}});
  if (core::Status started = http_server->Start(address); !started) {
    logger::Fatal("Failed to start server", {{"error", started.error().message()}});
  }
}

void runServe(const Invocation& invocation) {
  config::Config config = loadValidConfig();
  logger::SetGlobalLevel(logger::LevelFromName(config.Logging.Level));
  PassphraseFlags flags{invocation.Text("passphrase"), invocation.Bool("set-passphrase")};
  if (core::Status ready = HandlePassphraseSetup(config, flags); !ready) {
    logger::Fatal("Failed to setup passphrase", {{"error", ready.error().message()}});
  }
  logger::Info("Starting Tovik server", {{"config", loggableConfig(config)}});
  ChosenClient chosen;
  openClient(config, chosen);
  runServer(config, chosen);
  if (chosen.real) (void)chosen.real->Close();
}

// The stored key, or a fresh one (not stored) with the two note lines.
std::string keyToShow() {
  auto document = config::ReadSettingsDocument(config::DefaultConfigPath());
  std::string key = document ? config::APIKeyOf(*document) : "";
  if (!key.empty()) return key;
  core::Result<std::string> fresh = core::RandomHex(32);
  if (!fresh) output::Fatal("Failed to generate API key: " + fresh.error().message());
  std::cout << "📝 Note: No existing API key found. Generated a new one.\n"
            << "   Start the server first with 'tovik serve' to generate and save a key.\n\n";
  return *fresh;
}

void runAPIKey(const Invocation&) {
  std::string key = keyToShow();
  std::cout << "🔑 Tovik API Key: " << key << "\n\n"
            << "Use this key in the Authorization header:\n"
            << "  Authorization: Bearer " << key << "\n\n"
            << "⚠️  WARNING: Keep this key secure!\n";
}

}  // namespace

void AddServeCommands(Command& root) {
  root.AddCommand({"serve", "Start the tovik web server", kServeLong, AnyArgs()}, runServe)
      .AddTextFlag("passphrase", "", "Web UI passphrase (will be hashed)")
      .AddBoolFlag("set-passphrase", false, "Interactively set web UI passphrase");
  root.AddCommand({"api-key", "Show the API key for authentication", kAPIKeyLong, AnyArgs()}, runAPIKey);
}

}  // namespace tovik::cmd

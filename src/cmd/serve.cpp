#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cmd/commands.h"
#include "cmd/passphrase_setup.h"
#include "cmd/root.h"
#include "cmd/serve_settings.h"
#include "config/config.h"
#include "config/config_json.h"
#include "config/environment.h"
#include "config/settings_document.h"
#include "core/secure_random.h"
#include "host/environment_secret.h"
#include "libvirtclient/client.h"
#include "libvirtclient/standby_client.h"
#include "logger/logger.h"
#include "server/access/access_file.h"
#include "server/http/self_signed_certificate.h"
#include "server/images/abandoned_writes.h"
#include "server/server.h"
#include "server/stop_signal.h"

namespace tovik::cmd {

namespace {

constexpr const char* kServeLong =
    "Start the Tovik web server with authentication.\n"
    "\n"
    "The web UI requires a passphrase. Set it in one of these ways:\n"
    "  1. The --passphrase flag\n"
    "  2. The --set-passphrase flag for interactive setup\n"
    "  3. The TOVIK_PASSPHRASE environment variable\n"
    "  4. The settings file (--config, $TOVIK_CONFIG, else ~/.tovik/config.json)\n"
    "\n"
    "The API requires an API key, which you can get from the web UI after logging in.\n"
    "\n"
    "Examples:\n"
    "  tovik serve                                  # Start with the stored passphrase\n"
    "  tovik serve --passphrase \"my-secret-phrase\"  # Set the passphrase and start\n"
    "  tovik serve --set-passphrase                 # Set the passphrase interactively, then start";
constexpr const char* kAPIKeyLong =
    "Display the API key to use for authenticating with the Tovik API.\n"
    "The key is made when the server first starts and kept in the settings file; it is\n"
    "required for all API requests and holds every right. 'tovik api-key rotate' replaces\n"
    "it: a running server refuses the old key within a second.\n"
    "\n"
    "Example usage:\n"
    "  curl -H \"Authorization: Bearer <api-key>\" http://localhost:5550/api/vms\n"
    "\n"
    "WARNING: Keep this key secure and do not share it publicly.";

// The audit trail of the API's changes, kept across restarts.
constexpr const char* kActivityFile = "/var/lib/tovik/activity.jsonl";

// The settings, or the failing step's fatal line.
std::variant<config::Config, CommandStatus> loadValidConfig() {
  core::Result<config::Config> loaded = config::LoadConfig("");
  if (!loaded) return CommandStatus::Fatal("Failed to load configuration", loaded.error());
  if (core::Status valid = config::Validate(*loaded); !valid) {
    return CommandStatus::Fatal("Invalid configuration", valid.error());
  }
  return std::move(*loaded);
}

// A failure of serve after logging started: its FATAL entry, then exit status 1.
CommandStatus loggedFailure(std::string_view message, const core::Error& error) {
  logger::LogFatal(message, {{"error", error.message()}});
  return CommandStatus::Logged();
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
  libvirtclient::StandByClient stand_by;
  std::string connect_error;  // set in limited mode

  libvirtclient::ClientInterface& active() { return real ? *real : stand_by; }
};

// Fills exactly one of chosen.real and chosen.connect_error. The error is kept as well as logged
// because runServer repeats it once the server has been created.
void openClient(const config::Config& config, ChosenClient& chosen) {
  auto client =
      libvirtclient::NewReconnectingClient(config.Libvirt.URI, config.Libvirt.ISOPool, config.Libvirt.TemplatePool);
  if (client) {
    chosen.real = std::move(*client);
    return;
  }
  chosen.connect_error = client.error().message();
  logger::Warn("Failed to connect to libvirt - server will start in limited mode",
               {{"error", chosen.connect_error}, {"uri", config.Libvirt.URI}});
}

// Keeps a timeout between one second and one day before converting it. A setting of 0 or -5
// becomes 1 second (1000 ms), 30 becomes 30000 ms, and 100000 is cut to 86400 seconds.
std::chrono::milliseconds secondsSetting(std::int64_t seconds) {
  constexpr std::int64_t kLongest = std::int64_t{24} * 3600;
  return std::chrono::seconds(std::clamp<std::int64_t>(seconds, 1, kLongest));
}

server::ServerOptions serverOptions(const config::Config& config) {
  server::ServerOptions options;
  options.http.read_timeout = secondsSetting(config.Server.ReadTimeout);
  options.http.write_timeout = secondsSetting(config.Server.WriteTimeout);
  options.http.tls_cert_file = config.Server.TLSCertFile;
  options.http.tls_key_file = config.Server.TLSKeyFile;
  options.auth.rate_limit_per_minute = config.Security.RateLimitRequests;
  options.auth.rate_limit_burst = config.Security.RateLimitBurst;
  options.events.watch_hypervisor = true;
  options.events.libvirt_uri = config.Libvirt.URI;
  return options;
}

// --tls-self-signed: the certificate in tls/ beside the settings file (made once), its two
// paths stored in the settings file and used for this run.
core::Status setUpSelfSignedTLS(config::Config& config) {
  // The directory sits beside the settings file, so it follows wherever DefaultConfigPath points.
  std::string directory = (std::filesystem::path(config::DefaultConfigPath()).parent_path() / "tls").string();
  auto files = server::http::EnsureSelfSignedCertificate(directory);
  if (!files) return files.error();
  // Storing comes before the change in memory: if the write fails, config still holds the old
  // paths. Just these two values are passed on, not the whole config, so values that exist only in
  // memory are not written by this step.
  core::Status stored = config::StoreSettingValues(
      config::DefaultConfigPath(),
      {{"server", "tls_cert_file", files->certificate_file}, {"server", "tls_key_file", files->key_file}});
  if (!stored) return stored.error().Wrap("failed to save config file");
  config.Server.TLSCertFile = files->certificate_file;
  config.Server.TLSKeyFile = files->key_file;
  logger::Info("Self-signed TLS certificate ready", {{"certificate", files->certificate_file}});
  return {};
}

CommandStatus runServer(const config::Config& config, ChosenClient& chosen) {
  server::ServerOptions options = serverOptions(config);
  if (chosen.real) options.events.activity_log = &chosen.real->activity();
  options.activity_log = options.events.activity_log;
  const char* activity_file = std::getenv("TOVIK_ACTIVITY_FILE");
  options.activity_file = activity_file && *activity_file ? activity_file : kActivityFile;
  core::Result<std::unique_ptr<server::Server>> built =
      server::NewServer(chosen.active(), WebFiles(), std::move(options));
  if (!built) return loggedFailure("Failed to start server", built.error());
  std::unique_ptr<server::Server>& http_server = *built;
  std::string address = config.Server.Host + ":" + std::to_string(config.Server.Port);
  logger::Info("Tovik API server starting", {{"address", address}});
  logger::Info("API authentication configured", {{"api_key_length", http_server->api_key().size()}});
  if (!chosen.real)
    logger::Warn("Libvirt connection failed - VM operations will not work", {{"error", chosen.connect_error}});
  server::RemoveAbandonedWrites(http_server->image_repository());
  if (core::Status started = http_server->Start(address); !started) {
    return loggedFailure("Failed to start server", started.error());
  }
  return CommandStatus::Success();
}

CommandStatus runServe(const Invocation& invocation) {
  server::IgnoreBrokenPipes();
  auto loaded = loadValidConfig();
  if (auto* failed = std::get_if<CommandStatus>(&loaded)) return *failed;
  config::Config& config = std::get<config::Config>(loaded);
  logger::SetGlobalLevel(logger::LevelFromName(config.Logging.Level));
  std::optional<std::string> environment_passphrase = host::TakenEnvironmentSecret(kPassphraseEnvironment);
  PassphraseFlags flags{invocation.Text("passphrase"), invocation.Bool("set-passphrase"),
                        invocation.Text("passphrase-file"), environment_passphrase.value_or("")};
  if (core::Status ready = HandlePassphraseSetup(config, flags); !ready) {
    return loggedFailure("Failed to setup passphrase", ready.error());
  }
  if (invocation.Bool("tls-self-signed")) {
    if (core::Status ready = setUpSelfSignedTLS(config); !ready)
      return loggedFailure("Failed to set up TLS", ready.error());
  }
  logger::Info("Starting Tovik server", {{"config", loggableConfig(config)}});
  ChosenClient chosen;
  openClient(config, chosen);
  CommandStatus served = runServer(config, chosen);
  if (chosen.real) (void)chosen.real->Close();
  return served;
}

// --config first (every later step reads the settings), then the check or the server.
CommandStatus runServeCommand(const Invocation& invocation) {
  UseSettingsFile(invocation.Text("config"));
  if (invocation.Bool("check-config")) return CheckSettings();
  return runServe(invocation);
}

// The stored key, or a fresh one (not stored) with the two note lines.
core::Result<std::string> keyToShow() {
  auto document = config::ReadSettingsDocument(config::DefaultConfigPath());
  std::string key = document ? config::APIKeyOf(*document) : "";
  if (!key.empty()) return key;
  core::Result<std::string> fresh = core::RandomHex(32);
  if (!fresh) return fresh.error();
  std::cout << "📝 Note: No existing API key found. Generated a new one.\n"
            << "   Start the server first with 'tovik serve' to generate and save a key.\n\n";
  return *fresh;
}

CommandStatus rotateAPIKey() {
  auto key = server::RotateAPIKey(config::DefaultConfigPath());
  if (!key) return CommandStatus::Fatal("Failed to rotate API key", key.error());
  std::cout << "🔑 New Tovik API Key: " << *key << "\n\n"
            << "The old key no longer works.\n";
  return CommandStatus::Success();
}

CommandStatus runAPIKey(const Invocation& invocation) {
  if (!invocation.Args().empty() && invocation.Args()[0] == "rotate") return rotateAPIKey();
  core::Result<std::string> shown = keyToShow();
  if (!shown) return CommandStatus::Fatal("Failed to generate API key", shown.error());
  const std::string& key = *shown;
  std::cout << "🔑 Tovik API Key: " << key << "\n\n"
            << "Use this key in the Authorization header:\n"
            << "  Authorization: Bearer " << key << "\n\n"
            << "⚠️  WARNING: Keep this key secure!\n";
  return CommandStatus::Success();
}

}  // namespace

void AddServeCommands(Command& root) {
  root.AddCommand({"serve", "Start the tovik web server", kServeLong, AnyArgs()}, runServeCommand)
      .AddTextFlag("passphrase", "", "Web UI passphrase (will be hashed)")
      .AddTextFlag("passphrase-file", "", "Read the web UI passphrase from the first line of this file")
      .AddBoolFlag("set-passphrase", false, "Interactively set web UI passphrase")
      .AddBoolFlag("tls-self-signed", false, "Serve HTTPS with a self-signed certificate made beside the settings")
      .AddTextFlag("config", "", "Settings file (default $TOVIK_CONFIG, else ~/.tovik/config.json)")
      .AddBoolFlag("check-config", false, "Check the settings file and its TLS files, then exit (0 when usable)");
  root.AddCommand({"api-key", "Show the API key for authentication", kAPIKeyLong, AnyArgs()}, runAPIKey);
}

}  // namespace tovik::cmd

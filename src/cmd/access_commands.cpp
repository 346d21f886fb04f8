// Named API tokens and the passphrase, straight in the settings file: a
// running server takes the change in within a second.

#include <unistd.h>

#include <charconv>
#include <iostream>

#include "cmd/commands.h"
#include "cmd/output/table.h"
#include "cmd/output_flag.h"
#include "cmd/passphrase_setup.h"
#include "cmd/terminal.h"
#include "config/environment.h"
#include "server/access/access_file.h"

namespace tovik::cmd {

namespace {

constexpr const char* kTokenLong =
    "Named API tokens for scripts and other programs. Each token carries a scope:\n"
    "  read     GET requests of everything but secrets, the event stream, metrics\n"
    "  operate  read, plus VM actions, console and display tokens, snapshot create and revert\n"
    "  admin    everything\n"
    "Send a token as \"Authorization: Bearer tvk_...\". The settings file keeps only the\n"
    "SHA-256 digest of each token: the secret is shown once, when it is made.";

constexpr const char* kPassphraseLong =
    "Set the web UI passphrase (8 to 72 bytes), typed at the terminal or read from the\n"
    "first line of a file. A running server accepts the new passphrase within a second.";

std::string timeText(std::int64_t seconds) { return seconds == 0 ? "never" : server::RFC3339(seconds); }

CommandStatus runTokenCreate(const Invocation& invocation) {
  std::optional<server::Scope> scope = server::ParseScope(invocation.Text("scope"));
  if (!scope) return CommandStatus::Fatal("scope must be read, operate or admin");
  std::int64_t days = 0;
  const std::string& days_text = invocation.Text("expires");
  auto [end, error] = std::from_chars(days_text.data(), days_text.data() + days_text.size(), days);
  if (error != std::errc() || end != days_text.data() + days_text.size()) {
    return CommandStatus::Fatal("expires must be a whole number of days");
  }
  auto created = server::CreateNamedToken(config::DefaultConfigPath(), invocation.Args()[0], *scope, days,
                                          server::SystemAccessSeconds());
  if (!created) return CommandStatus::Fatal("Failed to create token", created.error());
  std::cout << created->secret << "\n";
  std::cerr << "Token " << created->token.name << " (scope " << server::ScopeName(*scope) << ", expires "
            << timeText(created->token.expires) << ") created. It is shown only this once.\n";
  return CommandStatus::Success();
}

CommandStatus runTokenList(const Invocation& invocation) {
  auto format = OutputFormatOf(invocation);
  if (!format) return UnknownOutputFormat(format.error());
  const std::vector<server::NamedToken> tokens = server::ReadNamedTokens(config::DefaultConfigPath());
  if (*format == OutputFormat::kJSON) {  // the records GET /api/tokens answers
    std::vector<server::TokenReply> list;
    for (const server::NamedToken& token : tokens) list.push_back(server::TokenReplyOf(token));
    PrintJSONDocument(list);
    return CommandStatus::Success();
  }
  output::TableWriter table;
  table.AddLine("NAME\tSCOPE\tCREATED\tEXPIRES\tLAST USED");
  for (const server::NamedToken& token : tokens) {
    table.AddRow({token.name, std::string(server::ScopeName(token.scope)), timeText(token.created),
                  timeText(token.expires), timeText(token.last_used)});
  }
  table.WriteTo(std::cout);
  return CommandStatus::Success();
}

CommandStatus runTokenRevoke(const Invocation& invocation) {
  core::Status revoked = server::RevokeNamedToken(config::DefaultConfigPath(), invocation.Args()[0]);
  if (!revoked) return CommandStatus::Fatal("Failed to revoke token", revoked.error());
  std::cout << "Token " << invocation.Args()[0] << " revoked\n";
  return CommandStatus::Success();
}

core::Result<std::string> typedPassphrase() {
  std::cout << "New passphrase: " << std::flush;
  core::Result<std::string> typed = ReadSecretLine(STDIN_FILENO);
  std::cout << "\n";
  if (!typed) return typed.error().Wrap("failed to read password");
  std::cout << "Repeat passphrase: " << std::flush;
  core::Result<std::string> again = ReadSecretLine(STDIN_FILENO);
  std::cout << "\n";
  if (!again) return again.error().Wrap("failed to read password");
  if (*again != *typed) return core::Error("the passphrases differ");
  return typed;
}

CommandStatus runPassphraseSet(const Invocation& invocation) {
  const std::string& file = invocation.Text("from-file");
  core::Result<std::string> passphrase = file.empty() ? typedPassphrase() : ReadPassphraseFile(file);
  if (!passphrase) return CommandStatus::Fatal("Failed to set passphrase", passphrase.error());
  if (core::Status allowed = CheckPassphraseRules(*passphrase); !allowed) {
    return CommandStatus::Fatal("Failed to set passphrase", allowed.error());
  }
  core::Result<std::string> hash = HashPassphrase(*passphrase);
  if (!hash) return CommandStatus::Fatal("Failed to set passphrase", hash.error());
  core::Status stored = server::StorePassphraseHashLocked(config::DefaultConfigPath(), *hash);
  if (!stored) return CommandStatus::Fatal("Failed to set passphrase", stored.error());
  std::cout << "Passphrase set\n";
  return CommandStatus::Success();
}

}  // namespace

void AddAccessCommands(Command& root) {
  Command& token = root.AddGroup({"token", "Manage named API tokens", kTokenLong});
  token
      .AddCommand({"create [name]", "Create a token and print its secret once", kTokenLong, ExactArgs(1)},
                  runTokenCreate)
      .AddTextFlag("scope", "", "read, operate or admin (required)")
      .AddTextFlag("expires", "0", "Days until the token expires (0: never)")
      .MarkRequired("scope");
  AddOutputFlag(
      token.AddCommand({"list", "List the tokens (never their secrets)", kTokenLong, ExactArgs(0)}, runTokenList));
  token.AddCommand({"revoke [name]", "Revoke a token", kTokenLong, ExactArgs(1)}, runTokenRevoke);
  Command& passphrase = root.AddGroup({"passphrase", "Manage the web UI passphrase", kPassphraseLong});
  passphrase.AddCommand({"set", "Set the web UI passphrase", kPassphraseLong, ExactArgs(0)}, runPassphraseSet)
      .AddTextFlag("from-file", "", "Read the passphrase from the first line of this file");
}

}  // namespace tovik::cmd

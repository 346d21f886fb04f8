// The manual page holds every command of the tree (its usage line as a
// subsection) and every flag of each command inside that command's section.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>

#include "cmd/man_page.h"
#include "cmd/root.h"

namespace tovik::cmd {
namespace {

std::string roffDashes(std::string text) {
  std::string escaped;
  for (char c : text) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
  return escaped;
}

TEST(ManPageTest, EveryCommandAndFlagOfTheTreeIsOnThePage) {
  CLI::App app("", "tovik");
  std::unique_ptr<Command> owner;
  const Command& root = NewRootCommand(app, owner);
  const std::string page = RenderManPage(root, "1.2.3");
  EXPECT_TRUE(page.starts_with(".TH TOVIK 1 \"\" \"tovik 1.2.3\" \"User Commands\"\n")) << page.substr(0, 80);
  int commands = 0;
  std::function<void(const Command&)> check = [&](const Command& command) {
    for (const Command* child : command.Children()) {
      ++commands;
      const std::string usage =
          child->IsGroup() ? child->Path() + " [command]" : command.Path() + " " + child->Spec().use + " [flags]";
      const std::size_t section = page.find(".SS \"" + roffDashes(usage) + "\"\n");
      ASSERT_NE(section, std::string::npos) << usage;
      const std::size_t next = page.find(".SS ", section + 4);
      const std::string text = page.substr(section, next - section);
      for (const auto& flag : child->LocalFlags()) {
        EXPECT_NE(text.find("\\fB\\-\\-" + roffDashes(flag.name) + "\\fR"), std::string::npos)
            << usage << " --" << flag.name;
      }
      check(*child);
    }
  };
  check(root);
  EXPECT_GT(commands, 30);
  EXPECT_NE(page.find("\\fB\\-\\-socket\\fR \\fIstring\\fR"), std::string::npos) << "the global flags";
  EXPECT_NE(page.find("\\fB\\-\\-version\\fR"), std::string::npos);
}

TEST(ManPageTest, RoffRequestsInHelpTextsAreGuarded) {
  CLI::App app("", "x");
  Command root(app, {"tovik", "short", "", AnyArgs(), {}}, nullptr);
  root.AddCommand({"odd", "Has 'quotes' and \\backslashes", ".SH not a section\n'also not", AnyArgs()},
                  [](const Invocation&) {});
  const std::string page = RenderManPage(root, "1");
  EXPECT_NE(page.find("\\&.SH not a section\n\\&'also not"), std::string::npos) << page;
  EXPECT_NE(page.find("\\ebackslashes"), std::string::npos);
  EXPECT_EQ(page.find("\n.SH not"), std::string::npos);
}

}  // namespace
}  // namespace tovik::cmd

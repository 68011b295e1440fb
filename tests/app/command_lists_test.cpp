// The lists of command names kept outside the app's table, each checked against it: the fuzz
// dictionary's names and the pages' stand-in shell's (the browser tests' window.k7rShell).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "k7r/app/commands.hpp"

namespace k7r {
namespace {

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const app::Command& command : app::commands()) names.emplace(command.name);
  return names;
}

// Every match's first group.
std::set<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    found.insert((*it)[1]);
  }
  return found;
}

// The dictionary's first block, up to its first blank line, is the command names, one quoted
// name a line under a comment; near misses and JSON pieces follow.
TEST(CommandListsTest, TheFuzzDictionaryNamesEveryCommand) {
  const std::string dictionary = read_text(K7R_DISPATCH_DICTIONARY);
  std::istringstream names_block(dictionary.substr(0, dictionary.find("\n\n")));
  std::set<std::string> names;
  std::smatch name;
  for (std::string line; std::getline(names_block, line);) {
    if (std::regex_match(line, name, std::regex(R"re("([^"]*)")re"))) names.insert(name[1]);
  }
  EXPECT_EQ(names, table_names());
}

// The stand-in answers each command in a `case 'name':` of its invoke switch, and rejects
// every other name as the dispatcher does.
TEST(CommandListsTest, ThePagesStandInShellAnswersEveryCommand) {
  const std::string shell = read_text(K7R_FAKE_SHELL);
  EXPECT_EQ(matches(shell, std::regex(R"(case '([^']*)':)")), table_names());
  EXPECT_NE(shell.find("Promise.reject(`command ${name} not found`)"), std::string::npos);
}

}  // namespace
}  // namespace k7r

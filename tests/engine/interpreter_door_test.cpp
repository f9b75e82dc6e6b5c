// The engine and the binding reach the interpreter through script/driver.h
// alone: a source of theirs that includes another of the interpreter's
// headers depends on what the driver keeps to itself, and a change behind
// the door then breaks it without a word.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Every "script/..." header a source includes, other than the driver's.
std::vector<std::string> OtherInterpreterIncludes(const fs::path& source) {
  std::vector<std::string> found;
  std::ifstream in(source);
  std::string line;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, 1, "#") != 0) {
      continue;
    }
    const size_t quote = line.find("\"script/");
    if (line.find("include", start) == std::string::npos || quote == std::string::npos) {
      continue;
    }
    const size_t end = line.find('"', quote + 1);
    const std::string header = line.substr(quote + 1, end - quote - 1);
    if (header != "script/driver.h") {
      found.push_back(header);
    }
  }
  return found;
}

TEST(InterpreterDoorTest, EngineAndBindingIncludeOnlyTheDriver) {
  size_t sources = 0;
  for (const char* folder : {"engine", "binding"}) {
    const fs::path root = fs::path(LUDORA_SOURCE_DIR) / folder;
    ASSERT_TRUE(fs::is_directory(root)) << root;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) {
        continue;
      }
      ++sources;
      for (const std::string& header : OtherInterpreterIncludes(entry.path())) {
        ADD_FAILURE() << entry.path().string() << " includes " << header;
      }
    }
  }
  EXPECT_GT(sources, 20u);
}

}  // namespace

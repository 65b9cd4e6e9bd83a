// The kernel folders never include Python: only the binding layer and the classes do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

TEST(Layout, KernelFoldersDoNotIncludePython) {
  const char* dirs[] = {"core", "error", "io", "hashing", "serializer", "translate", "transform",
                        "transpiler"};
  for (const char* dir : dirs) {
    fs::path root = fs::path(OM_SOURCE_DIR) / "src" / dir;
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      std::string name = entry.path().filename().string();
      if (name.rfind("py_", 0) == 0) continue;  // Python-side files of a subsystem
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      SCOPED_TRACE(entry.path().string());
      EXPECT_EQ(text.str().find("Python.h"), std::string::npos);
    }
  }
}

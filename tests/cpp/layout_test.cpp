// The folders of src/ form layers: a folder includes only itself and the folders below it, and
// the kernel folders (everything below the binding layer) never include Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bottom first. The binding layer and the Python classes sit on top of the Python-free kernel.
const std::vector<std::string> kLayers = {"error",      "core",      "hashing",    "io",
                                          "serializer", "translate", "transpiler", "transform",
                                          "binding",    "python"};
// Layers allowed to use Python. The kernel check skips them.
const std::set<std::string> kPythonLayers = {"binding", "python"};

// Position in kLayers counts from the bottom: "io" is 3 and "python" is 9. A folder not in the
// list gives -1.
int layer_of(const std::string& folder) {
  auto it = std::find(kLayers.begin(), kLayers.end(), folder);
  return it == kLayers.end() ? -1 : static_cast<int>(it - kLayers.begin());
}

// OM_SOURCE_DIR must be defined by the build as the source tree's root.
fs::path src_root() { return fs::path(OM_SOURCE_DIR) / "src"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every source file of a folder (headers and sources, any depth).
std::vector<fs::path> files_of(const std::string& folder) {
  std::vector<fs::path> files;
  fs::path root = src_root() / folder;
  // A layer with no folder under src/ yields no files rather than an error.
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext == ".h" || ext == ".cpp") files.push_back(entry.path());
  }
  // Sorting makes the order of files, and so the order of failures, the same on every run.
  std::sort(files.begin(), files.end());
  return files;
}

// The quoted includes of a file, as written.
std::vector<std::string> quoted_includes(const std::string& text) {
  // This matches only quoted includes, with spaces allowed around '#', and captures the path
  // between the quotes. Angle-bracket includes are not matched.
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  std::smatch m;
  // Each line is searched alone, so '^' anchors at the start of that line.
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, kInclude)) out.push_back(m[1].str());
  }
  return out;
}

TEST(Layout, EveryFolderIsALayer) {
  for (const auto& entry : fs::directory_iterator(src_root())) {
    if (!entry.is_directory()) continue;
    const std::string folder = entry.path().filename().string();
    EXPECT_NE(layer_of(folder), -1) << "src/" << folder << " has no place in the layers";
  }
}

TEST(Layout, KernelFoldersDoNotIncludePython) {
  for (const std::string& folder : kLayers) {
    if (kPythonLayers.count(folder) != 0) continue;
    for (const fs::path& file : files_of(folder)) {
      SCOPED_TRACE(file.string());
      const std::string text = read_file(file);
      // This is a plain text search, so "Python.h" anywhere fails the check, even in a comment or
      // an angle-bracket include.
      EXPECT_EQ(text.find("Python.h"), std::string::npos);
      for (const std::string& inc : quoted_includes(text)) {
        // rfind(prefix, 0) == 0 is true only when inc starts with the prefix.
        EXPECT_NE(inc.rfind("binding/", 0), 0u) << inc;
        EXPECT_NE(inc.rfind("python/", 0), 0u) << inc;
      }
    }
  }
}

TEST(Layout, FoldersIncludeOnlyThemselvesAndFoldersBelow) {
  for (const std::string& folder : kLayers) {
    const int layer = layer_of(folder);
    for (const fs::path& file : files_of(folder)) {
      SCOPED_TRACE(file.string());
      for (const std::string& inc : quoted_includes(read_file(file))) {
        const size_t slash = inc.find('/');
        // An include without a slash gets -1 and fails. As an example, "core/x.h" from io gives 1
        // <= 3 and passes, while "binding/x.h" from io gives 8 > 3 and fails.
        const int target = slash == std::string::npos ? -1 : layer_of(inc.substr(0, slash));
        EXPECT_NE(target, -1) << inc << ": a quoted include names its folder under src/";
        EXPECT_LE(target, layer) << inc << " lies above src/" << folder;
      }
    }
  }
}

}  // namespace

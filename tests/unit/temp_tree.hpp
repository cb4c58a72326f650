#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quibex::test {

// The whole content of a file, as raw bytes ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below `root`, relative to it, sorted.
inline std::vector<std::string> tree_entries(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    out.push_back(std::filesystem::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quibex-files-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = made ? std::filesystem::path(made) : std::filesystem::path();
  }
  ~TempTree() {
    // rm walks by directory handles, so it also removes trees deeper than the path limit.
    if (!root_.empty()) std::system(("rm -rf '" + root_.string() + "'").c_str());
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::string str() const { return root_.string(); }

  // Writes `content` to `relative` (raw bytes), creating the folders above it.
  std::filesystem::path file(std::string_view relative, std::string_view content = "x") const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
  }
  std::filesystem::path dir(std::string_view relative) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path);
    return path;
  }
  std::filesystem::path link(std::string_view relative, const std::filesystem::path& target) const {
    const auto path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(target, path);
    return path;
  }

 private:
  std::filesystem::path root_;
};

// Creates `levels` nested folders named `name` below `base`, level by level through directory
// handles, so the whole path may grow past the system's path limit. Writes `leaf_file` (a name)
// into the deepest folder. Returns false on failure.
inline bool make_deep_chain(const std::filesystem::path& base, const std::string& name, int levels,
                            const std::string& leaf_file) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  for (int i = 0; i < levels; ++i) {
    if (::mkdirat(fd, name.c_str(), 0755) != 0) {
      ::close(fd);
      return false;
    }
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    if (next < 0) return false;
    fd = next;
  }
  const int file = ::openat(fd, leaf_file.c_str(), O_WRONLY | O_CREAT, 0644);
  ::close(fd);
  if (file < 0) return false;
  ::close(file);
  return true;
}

}  // namespace quibex::test

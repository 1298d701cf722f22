#pragma once
// A fresh folder per test, removed afterwards, and small file helpers.
#include <filesystem>
#include <string>

namespace dtm::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace dtm::testing

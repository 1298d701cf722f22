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

// A DTM's run record (site.dtm.run) beside the DTM it goes with: part of
// a written DTM, so the checks of what a run left in a folder pass it.
inline bool IsRunRecordBesideItsDtm(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  if (name.size() <= 4 || !name.ends_with(".run")) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(file.parent_path() / name.substr(0, name.size() - 4), ec);
}

}  // namespace dtm::testing

#pragma once
// Small fixtures shared by the tests: a private temporary folder and a scoped environment variable.

#include <filesystem>
#include <optional>
#include <string>

namespace yurn::test {

// A fresh folder under the system temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A temporary folder shared by a test process and the children that death tests re-run it as:
// the first process makes it and names it in the environment variable, children find it there.
// Only the process that made it removes it.
class InheritedTempDir {
public:
    InheritedTempDir(std::string variable, const std::string& prefix);
    ~InheritedTempDir();
    InheritedTempDir(const InheritedTempDir&) = delete;
    InheritedTempDir& operator=(const InheritedTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::string variable_;
    std::filesystem::path path_;
    bool owned_ = false;
};

// Sets (or unsets, with nullopt) an environment variable and restores the old value on destruction.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace yurn::test

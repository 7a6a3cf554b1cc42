#pragma once
// A fresh folder below the system's temporary folder, removed with its
// content when the object goes.
#include <string>

class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    // The folder, without a final "/".
    const std::string& Path() const { return path; }
    // Path() + "/" + name.
    std::string operator/(const std::string& name) const { return path + "/" + name; }

private:
    std::string path;
};

// Sets an environment variable for the lifetime of the object and restores
// the old value (or its absence) afterwards.
class TScopedEnv {
public:
    TScopedEnv(const std::string& name, const std::string& value);
    ~TScopedEnv();

private:
    std::string name;
    std::string old;
    bool had;
};

// A whole file's bytes (empty when it cannot be read), and writing them.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);

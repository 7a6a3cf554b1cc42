/*
 * Makes a unique folder with mkdtemp and deletes it with its content on destruction. TScopedEnv
 * records whether a variable existed, and its value, so the destructor can restore or unset it.
 * The file helpers read and write whole files in binary mode.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TTempDir::TTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "grv-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why the string's own buffer is passed and
    // then kept.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TTempDir::~TTempDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path, ec);
}

TScopedEnv::TScopedEnv(const std::string& n, const std::string& value) : name(n) {
    const char* v = std::getenv(name.c_str());
    had = v != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (had) old = v;
    setenv(name.c_str(), value.c_str(), 1);
}

TScopedEnv::~TScopedEnv() {
    if (had)
        setenv(name.c_str(), old.c_str(), 1);
    else
        unsetenv(name.c_str());
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

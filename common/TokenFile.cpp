#include "TokenFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lu {

namespace {

// The directory of |path| once its links are resolved: an installed configuration is a link
// into /etc/lumigrid/, and a token file named beside it lies there too.
std::string RealDirectoryOf(const std::string& path) {
    char resolved[PATH_MAX];
    std::string real = ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
    const size_t slash = real.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : real.substr(0, slash);
}

}  // namespace

namespace {

// The token |setting| stands for, and in |file| the token file it was read from (empty when
// none); see ResolveToken.
bool ReadToken(const TokenSetting& setting, const std::string& config_path, std::string* token,
               std::string* file, std::string* why) {
    file->clear();
    if (setting.token_file.empty()) {
        *token = setting.token;
        return true;
    }
    if (!setting.token.empty()) {
        *why = "\"token\" and \"token_file\" are both set; keep one of them";
        return false;
    }
    std::string path = setting.token_file;
    if (path[0] != '/') path = RealDirectoryOf(config_path) + "/" + path;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *why = "\"token_file\" " + path + " cannot be read: " + std::strerror(errno);
        return false;
    }
    std::string line;
    int c = 0;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    const bool failed = std::ferror(in) != 0;
    const int read_errno = errno;
    std::fclose(in);
    if (failed) {
        *why = "\"token_file\" " + path + " cannot be read: " + std::strerror(read_errno);
        return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        *why = "\"token_file\" " + path + " holds no token on its first line";
        return false;
    }
    *token = line;
    *file = path;
    return true;
}

}  // namespace

bool ResolveToken(const TokenSetting& setting, const std::string& config_path, std::string* token,
                  std::set<std::string>* warned, std::string* why) {
    std::string file;
    if (!ReadToken(setting, config_path, token, &file, why)) return false;
    const std::string holder = file.empty() ? config_path : file;
    if (!token->empty() && (warned == nullptr || warned->insert(holder).second)) {
        const std::string warning = OthersCanReadWarning(holder);
        if (!warning.empty()) LU_WARN("{}", warning);
    }
    return true;
}

std::string OthersCanReadWarning(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return path + " holds an access token and users other than its owner may read it (mode " +
           mode + "); make it readable by its owner only";
}

}  // namespace lu
